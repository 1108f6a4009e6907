/*
 * Stores a fixed number of optional arrays together with a token offset, and converts them to and
 * from a plain list of arrays plus a list of strings. The array list leaves out empty slots, so it
 * can't tell by itself where an array belongs; the flags in the strings carry that. Restoring
 * therefore has an order: setState first packs the arrays into the leading slots, then
 * setMetaState spreads them to the flagged slots and sets the offset.
 */
#include "Libraries/LM/ArraysCache.hpp"

#include <stdexcept>

namespace lm {

// The slots are sized before the body runs, so a negative count is clamped to 0 first; converted
// directly to std::size_t it would become a huge size. A count of -1 thus builds an empty vector
// and then throws.
ArraysCache::ArraysCache(int slotCount) : slots_(std::size_t(std::max(slotCount, 0))) {
    if (slotCount < 1) {
        throw std::invalid_argument("ArraysCache needs at least one slot.");
    }
}

const std::optional<Array>& ArraysCache::operator[](int slot) const {
    if (slot < 0 || slot >= slotCount()) {
        throw std::out_of_range("ArraysCache has no slot " + std::to_string(slot) + " of " +
                                std::to_string(slotCount()) + ".");
    }
    return slots_[std::size_t(slot)];
}

// The discarded read through operator[] is the range check: a bad slot throws before anything is
// written. Passing nullopt empties the slot.
void ArraysCache::set(int slot, std::optional<Array> value) {
    (void)(*this)[slot];
    slots_[std::size_t(slot)] = std::move(value);
}

std::pair<Array, Array> ArraysCache::update(const Array&, const Array&) {
    throw std::logic_error("An array-slot cache holds recurrent state, not keys and values.");
}

std::vector<Array> ArraysCache::state() const {
    std::vector<Array> arrays;
    for (const auto& slot : slots_) {
        if (slot) {
            arrays.push_back(*slot);
        }
    }
    return arrays;
}

// Fewer arrays than slots leave the remaining slots empty, and more are refused before any slot
// changes. The offset isn't touched here.
void ArraysCache::setState(std::vector<Array> state) {
    if (state.size() > slots_.size()) {
        throw std::invalid_argument("ArraysCache has " + std::to_string(slots_.size()) + " slots, not " +
                                    std::to_string(state.size()) + ".");
    }
    // Without meta state the arrays fill the first slots.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        slots_[i] = i < state.size() ? std::optional<Array>(std::move(state[i])) : std::nullopt;
    }
}

std::vector<std::string> ArraysCache::metaState() const {
    std::vector<std::string> texts{std::to_string(slots_.size())};
    for (const auto& slot : slots_) {
        texts.push_back(slot ? "1" : "0");
    }
    texts.push_back(std::to_string(offset_));
    return texts;
}

void ArraysCache::setMetaState(const std::vector<std::string>& metaState) {
    // Two slots take four strings: "2", "0", "1", "7" means slot 0 empty, slot 1 set and offset 7.
    if (metaState.size() != slots_.size() + 2 || metaState.front() != std::to_string(slots_.size())) {
        throw std::invalid_argument("ArraysCache meta state must give the slot count, every slot and the offset.");
    }
    // Moves the arrays setState put in the first slots to the slots marked set.
    std::vector<std::optional<Array>> packed = std::move(slots_);
    slots_.assign(packed.size(), std::nullopt);
    std::size_t next = 0;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const std::string& flag = metaState[i + 1];
        if (flag == "1") {
            if (next >= packed.size() || !packed[next]) {
                throw std::invalid_argument("ArraysCache meta state marks more slots set than the state holds.");
            }
            // next moves on only at a set flag. With A packed in slot 0 and the flags "0", "1",
            // slot 0 stays empty and slot 1 receives A.
            slots_[i] = std::move(packed[next++]);
        } else if (flag != "0") {
            throw std::invalid_argument("ArraysCache meta state marks a slot with \"" + flag + "\".");
        }
    }
    try {
        // std::stoi throws one type for text without a number and another for a number too large
        // for int; both leave here as the same invalid_argument.
        offset_ = std::stoi(metaState.back());
    } catch (const std::exception&) {
        throw std::invalid_argument("ArraysCache meta state holds an offset that is not a number.");
    }
}

std::unique_ptr<KVCache> ArraysCache::copy() const { return std::make_unique<ArraysCache>(*this); }

// Overridden again so that the copy stays a MambaCache; the inherited version would build a plain
// ArraysCache.
std::unique_ptr<KVCache> MambaCache::copy() const { return std::make_unique<MambaCache>(*this); }

} // namespace lm
