// The reference count shared by the render process's runtime objects.
#pragma once

#include <atomic>
#include <cstdint>

// The runtime adds and releases references on threads other than the renderer thread, so the
// count moves atomically. Release() reports when the last reference went; the owner deletes itself.
class RenderRefCount {
public:
    void Increment() const { count_.fetch_add(1, std::memory_order_relaxed); }
    // True when this call dropped the count to 0.
    bool Decrement() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    bool IsOne() const { return count_.load(std::memory_order_acquire) == 1; }
    bool IsNotZero() const { return count_.load(std::memory_order_acquire) != 0; }

private:
    mutable std::atomic<std::int32_t> count_{0};
};
