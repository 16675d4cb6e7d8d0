// An ordered map behind its own re-entrant lock; reads hand out copies.
#pragma once

#include <cstddef>
#include <map>

#include "thread/lock.h"

namespace morvi {

template <typename K, typename V>
class SafeMap {
public:
    SafeMap() = default;
    ~SafeMap() { Clear(); }
    SafeMap(const SafeMap&) = delete;
    SafeMap& operator=(const SafeMap&) = delete;

    void Set(const K& key, const V& value) {
        ScopedLock guard(m_lock);
        m_map.insert_or_assign(key, value);
    }

    // Leaves out untouched when the key is absent.
    bool Find(const K& key, V& out) const {
        ScopedLock guard(m_lock);
        auto it = m_map.find(key);
        if (it == m_map.end()) {
            return false;
        }
        out = it->second;
        return true;
    }

    bool Contains(const K& key) const {
        ScopedLock guard(m_lock);
        return m_map.find(key) != m_map.end();
    }

    void Erase(const K& key) {
        ScopedLock guard(m_lock);
        m_map.erase(key);
    }

    // Erases the key's entry only while it holds value (an owner taking back its own entry,
    // which another may have replaced meanwhile); true when it did.
    bool EraseIfHolds(const K& key, const V& value) {
        ScopedLock guard(m_lock);
        auto it = m_map.find(key);
        if (it == m_map.end() || !(it->second == value)) {
            return false;
        }
        m_map.erase(it);
        return true;
    }

    void Clear() {
        ScopedLock guard(m_lock);
        m_map.clear();
    }

    std::size_t Size() const {
        ScopedLock guard(m_lock);
        return m_map.size();
    }

    // Visits entries in key order until pred(key, value) returns true. The lock is held
    // throughout: pred may read this map but must not change its entries.
    template <typename Pred>
    void ForEach(Pred pred) {
        ScopedLock guard(m_lock);
        for (auto& entry : m_map) {
            if (pred(entry.first, entry.second)) {
                return;
            }
        }
    }

private:
    std::map<K, V> m_map;
    mutable CriticalSection m_lock;
};

}  // namespace morvi
