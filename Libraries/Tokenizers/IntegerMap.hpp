#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace tokenizers {

// A read-mostly map from 64-bit keys to small values: open addressing with linear probing in one
// flat array, so a lookup is a multiply and usually one cache line. Filled once, then only read.
// The all-ones key is reserved as the empty marker.
template <typename Value>
class IntegerMap {
public:
    static constexpr std::uint64_t emptyKey = ~std::uint64_t{0};

    void reserve(std::size_t count) {
        std::size_t capacity = std::bit_ceil(count * 2 + 16);
        if (capacity <= slots_.size()) return;
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(capacity, Slot{emptyKey, Value{}});
        mask_ = capacity - 1;
        for (const auto& slot : old) {
            if (slot.key != emptyKey) place(slot.key, slot.value);
        }
    }

    // Keeps the first value stored for a key.
    void insert(std::uint64_t key, const Value& value) {
        if ((size_ + 1) * 2 > slots_.size()) reserve(size_ + 1);
        if (place(key, value)) ++size_;
    }

    const Value* find(std::uint64_t key) const {
        if (slots_.empty()) return nullptr;
        for (std::size_t at = index(key);; at = (at + 1) & mask_) {
            const Slot& slot = slots_[at];
            if (slot.key == key) return &slot.value;
            if (slot.key == emptyKey) return nullptr;
        }
    }

    std::size_t size() const { return size_; }

private:
    struct Slot {
        std::uint64_t key;
        Value value;
    };

    std::size_t index(std::uint64_t key) const {
        // Fibonacci hashing: the high bits of the product mix every bit of the key.
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
    }

    bool place(std::uint64_t key, const Value& value) {
        for (std::size_t at = index(key);; at = (at + 1) & mask_) {
            Slot& slot = slots_[at];
            if (slot.key == key) return false;
            if (slot.key == emptyKey) {
                slot = {key, value};
                return true;
            }
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace tokenizers
