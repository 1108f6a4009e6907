/*
 * Remembers the token ids of words in a hash table whose slots hold offsets into one string of
 * keys and one vector of ids. Both find and insert hash the word before taking the mutex, then let
 * findSlot lead them to the matching slot or the first empty one. Entries are never removed
 * singly, only all together, so a probe may stop at an empty slot.
 */
#include "Libraries/Tokenizers/WordCache.hpp"

#include <cstring>

namespace tokenizers {

namespace {

// Must be a power of two, since slots are chosen with a mask; grow keeps this by doubling.
constexpr std::size_t initialSlots = 1 << 12;
// About 11 MiB at most: the table, 4 MiB of keys and 4 MiB of ids.
constexpr std::size_t maximumEntries = 1 << 16;
constexpr std::size_t maximumKeyBytes = 4 << 20;
constexpr std::size_t maximumIDs = 1 << 20;

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93ull;
    x ^= x >> 32;
    return x;
}

}  // namespace

std::uint64_t WordCache::hashOf(std::string_view word) {
    const char* at = word.data();
    const std::size_t size = word.size();
    auto load = [](const char* from, std::size_t bytes) {
        std::uint64_t value = 0;
        std::memcpy(&value, from, bytes);
        return value;
    };
    // Seeding with the length separates "aa" from "aaa", whose sampled bytes below are equal.
    std::uint64_t hash = mix(0x9E3779B97F4A7C15ull ^ size);
    if (size >= 8) {
        std::size_t offset = 0;
        for (; offset + 8 <= size; offset += 8) hash = mix(hash ^ load(at + offset, 8));
        // The last eight bytes, overlapping what came before; the length is in the hash already.
        if (offset < size) hash = mix(hash ^ load(at + size - 8, 8));
    } else if (size >= 4) {
        hash = mix(hash ^ (load(at, 4) << 32 | load(at + size - 4, 4)));
    } else if (size > 0) {
        auto byte = [&](std::size_t index) { return static_cast<std::uint64_t>(static_cast<unsigned char>(at[index])); };
        // These three positions cover every byte of a word of one to three bytes.
        hash = mix(hash ^ (byte(0) << 16 | byte(size / 2) << 8 | byte(size - 1)));
    }
    return hash | 1;  // never the empty marker
}

// Needs the lock held and a table that is not empty. The loop ends because insert keeps at least
// half the slots free.
std::size_t WordCache::findSlot(std::uint64_t hash, std::string_view word) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.hash == 0) return at;
        // The bytes are compared too, so two words with equal hashes never share ids.
        if (slot.hash == hash && slot.keyLength == word.size() && std::memcmp(keys_.data() + slot.keyOffset, word.data(), word.size()) == 0) {
            return at;
        }
    }
}

bool WordCache::find(std::string_view word, std::vector<int>& ids) const {
    if (word.size() > maximumWordBytes) return false;
    const std::uint64_t hash = hashOf(word);
    std::lock_guard lock(mutex_);
    if (slots_.empty()) return false;
    const Slot& slot = slots_[findSlot(hash, word)];
    if (slot.hash == 0) return false;
    // Copied under the lock, as an insert may move or clear ids_.
    ids.insert(ids.end(), ids_.begin() + slot.idsOffset, ids_.begin() + slot.idsOffset + slot.idCount);
    return true;
}

void WordCache::insert(std::string_view word, std::span<const int> wordIDs) {
    if (word.size() > maximumWordBytes) return;
    const std::uint64_t hash = hashOf(word);
    std::lock_guard lock(mutex_);
    if (slots_.empty()) slots_.resize(initialSlots);
    std::size_t at = findSlot(hash, word);
    if (slots_[at].hash != 0) return;  // another thread was first
    if (size_ >= maximumEntries || keys_.size() + word.size() > maximumKeyBytes || ids_.size() + wordIDs.size() > maximumIDs) {
        // The table keeps its grown size, but the slot found earlier is stale and must be looked
        // up again.
        slots_.assign(slots_.size(), Slot{});
        size_ = 0;
        keys_.clear();
        ids_.clear();
        at = findSlot(hash, word);
    }
    // At most half full: with 4096 slots, the 2049th entry doubles the table first.
    if ((size_ + 1) * 2 > slots_.size()) {
        grow();
        at = findSlot(hash, word);
    }
    // The offsets are the arena sizes before the appends below, so this order matters.
    slots_[at] = {hash, static_cast<std::uint32_t>(keys_.size()), static_cast<std::uint32_t>(ids_.size()),
                  static_cast<std::uint32_t>(word.size()), static_cast<std::uint32_t>(wordIDs.size())};
    keys_.append(word);
    ids_.insert(ids_.end(), wordIDs.begin(), wordIDs.end());
    ++size_;
}

void WordCache::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    // Stored hashes are reused and no keys compared, because the entries are already distinct.
    for (const Slot& slot : old) {
        if (slot.hash == 0) continue;
        std::size_t at = slot.hash & mask;
        while (slots_[at].hash != 0) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

}  // namespace tokenizers
