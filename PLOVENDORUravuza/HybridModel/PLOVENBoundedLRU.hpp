#pragma once

// A least-recently-used map holding at most `capacity` entries. A read hit and a write both make the entry
// the newest; inserting a new key into a full map evicts the oldest one. Every operation is constant time.
// The list owns the entries and releases them one after another, so even a full cache of thousands of
// entries is freed without recursion. Not synchronised: the owner serialises every call.

#include <cassert>
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

namespace ploven {

template <class Key, class Value, class Hash = std::hash<Key>>
class PLOVENBoundedLRU {
public:
    explicit PLOVENBoundedLRU(std::int64_t capacity) : capacity_(capacity) { assert(capacity > 0); }

    PLOVENBoundedLRU(const PLOVENBoundedLRU&) = delete;
    PLOVENBoundedLRU& operator=(const PLOVENBoundedLRU&) = delete;

    // The value of `key`, which becomes the newest entry; null and nothing changed on a miss. The pointer
    // is valid until the next setValue.
    const Value* value(const Key& key) {
        const auto found = nodes_.find(key);
        if (found == nodes_.end()) {
            return nullptr;
        }
        promote(found->second);
        return &found->second->second;
    }

    // Inserts or replaces; the key becomes the newest entry. Replacing never evicts.
    void setValue(Value value, const Key& key) {
        const auto found = nodes_.find(key);
        if (found != nodes_.end()) {
            found->second->second = std::move(value);
            promote(found->second);
            return;
        }
        entries_.emplace_back(key, std::move(value));
        nodes_.emplace(key, std::prev(entries_.end()));
        if (std::int64_t(nodes_.size()) > capacity_) {
            nodes_.erase(entries_.front().first);
            entries_.pop_front();
        }
    }

    std::int64_t count() const { return std::int64_t(nodes_.size()); }
    std::int64_t capacity() const { return capacity_; }

private:
    using Entries = std::list<std::pair<Key, Value>>;

    void promote(typename Entries::iterator node) { entries_.splice(entries_.end(), entries_, node); }

    std::int64_t capacity_;
    // Oldest first.
    Entries entries_;
    std::unordered_map<Key, typename Entries::iterator, Hash> nodes_;
};

} // namespace ploven
