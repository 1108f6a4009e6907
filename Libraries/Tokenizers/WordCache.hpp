#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tokenizers {

// Token ids of words already encoded. Keys and ids live in two flat arenas indexed by an
// open-addressing table, so a hit costs one hash, about one probe and one compare. Bounded: when
// the arenas outgrow their budget the cache starts again empty. Thread-safe.
class WordCache {
public:
    static constexpr std::size_t maximumWordBytes = 256;

    // Appends the ids of `word` to `ids` and returns true when it is cached.
    bool find(std::string_view word, std::vector<int>& ids) const;
    // Words longer than maximumWordBytes are not kept.
    void insert(std::string_view word, std::span<const int> wordIDs);

private:
    struct Slot {
        std::uint64_t hash = 0;  // 0 marks an empty slot
        std::uint32_t keyOffset = 0;
        std::uint32_t idsOffset = 0;
        std::uint32_t keyLength = 0;
        std::uint32_t idCount = 0;
    };
    static std::uint64_t hashOf(std::string_view word);
    std::size_t findSlot(std::uint64_t hash, std::string_view word) const;
    void grow();

    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    std::string keys_;
    std::vector<int> ids_;
};

}  // namespace tokenizers
