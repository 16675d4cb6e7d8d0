// Reference counting of the layer's own classes (the same rule everywhere: an atomic count,
// delete on the last release).
#pragma once

#include <atomic>

#define QS_CEF_REFCOUNTING(ClassName)                                                                  \
public:                                                                                                \
    void AddRef() const override { ref_count_.fetch_add(1, std::memory_order_relaxed); }               \
    bool Release() const override {                                                                    \
        if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {                                 \
            delete static_cast<const ClassName*>(this);                                                \
            return true;                                                                               \
        }                                                                                              \
        return false;                                                                                  \
    }                                                                                                  \
    bool HasOneRef() const override { return ref_count_.load(std::memory_order_acquire) == 1; }        \
    bool HasAtLeastOneRef() const override { return ref_count_.load(std::memory_order_acquire) != 0; } \
                                                                                                       \
private:                                                                                               \
    mutable std::atomic<int> ref_count_ { 0 }
