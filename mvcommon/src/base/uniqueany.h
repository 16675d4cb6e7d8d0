// One owner for every kind of handle: the close function is a template argument, so each kind is
// an alias, not a class. Move-only; closed in the destructor. Modelled on wil's unique_any.
#pragma once

#include <utility>

namespace morvi {

// Traits of one kind: the stored type, the value that means "none" and how to close a value.
// Close is a plain function (or a lambda converted to one) taking the stored value; what it
// returns is handed back by UniqueAny::close.
template <typename T, auto Close, T Invalid = T{}>
struct HandleTraits {
    using Type = T;
    static constexpr T Invalid_() { return Invalid; }
    static bool IsValid(T value) { return value != Invalid; }
    static auto Free(T value) { return Close(value); }
};

template <typename Traits>
class UniqueAny {
public:
    using Type = typename Traits::Type;

    UniqueAny() = default;
    explicit UniqueAny(Type value) : m_value(value) {}
    ~UniqueAny() { reset(); }
    UniqueAny(UniqueAny&& other) noexcept : m_value(other.release()) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;

    bool valid() const { return Traits::IsValid(m_value); }
    explicit operator bool() const { return valid(); }
    Type get() const { return m_value; }

    // Gives the value up without closing it.
    Type release() {
        Type value = m_value;
        m_value = Traits::Invalid_();
        return value;
    }

    // Closes what is held (if anything) and takes value. Taking the value already held closes
    // nothing: the owner keeps it, as it would have been closed twice otherwise.
    void reset(Type value = Traits::Invalid_()) {
        Type old = m_value;
        m_value = value;
        if (Traits::IsValid(old) && !(old == value)) {
            Traits::Free(old);
        }
    }

    // Closes what is held now and returns what the close function reported, for owners whose
    // release order and status matter. Holds nothing afterwards, whatever was reported. Call it
    // on a valid owner only: the close function is called as it stands.
    auto close() { return Traits::Free(release()); }

    // The slot itself, for calls that read the value through a pointer; nothing is closed.
    Type* addressof() { return &m_value; }
    const Type* addressof() const { return &m_value; }

    // For out-parameters: closes what is held and hands out the empty slot.
    Type* put() {
        reset();
        return &m_value;
    }

private:
    Type m_value = Traits::Invalid_();
};

}  // namespace morvi
