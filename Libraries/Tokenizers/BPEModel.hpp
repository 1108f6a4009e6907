#pragma once

#include <cstdint>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Libraries/Tokenizers/IntegerMap.hpp"
#include "Libraries/Tokenizers/JSONFields.hpp"
#include "Libraries/Tokenizers/WordCache.hpp"

namespace tokenizers {

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using Vocabulary = std::unordered_map<std::string, int, StringHash, std::equal_to<>>;

// The "model" of tokenizer.json when its type is "BPE": byte-level vocabularies (Llama 3, Qwen)
// and SentencePiece-style vocabularies with byte fallback (Gemma). Merging uses a priority queue,
// so a word of n characters costs O(n log n); words seen before come from a bounded cache.
// Thread-safe.
class BPEModel {
public:
    explicit BPEModel(const Json& json);

    // Appends the ids of one pre-tokenized word.
    void tokenize(std::string_view word, std::vector<int>& ids) const;

    std::optional<int> tokenToID(std::string_view token) const;
    const std::string* idToToken(int id) const;
    // One more than the largest id of the vocabulary.
    int vocabularySize() const { return largestID_ + 1; }
    const Vocabulary& vocabulary() const { return vocabulary_; }

private:
    struct Merge {
        int rank;  // -1 in a lookup of a pair that does not merge
        int id;
    };
    static std::uint64_t pairKey(int left, int right) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32) | static_cast<std::uint32_t>(right);
    }
    void tokenizeUncached(std::string_view word, std::vector<int>& ids) const;
    void mergeWord(std::string_view word, std::vector<int>& ids) const;

    Vocabulary vocabulary_;
    // Tokens by id: ids below the vocabulary's entry count in a table, the few above it (which a
    // file may number anywhere up to the int range) in a map, so memory follows the entry count.
    std::vector<std::string> tokens_;
    std::unordered_map<int, std::string> sparseTokens_;
    int largestID_ = -1;
    IntegerMap<Merge> merges_;
    // The merged token of each merge, by rank.
    std::vector<int> mergedIDs_;
    // Tokens of exactly one code point, by code point: the starting symbols of a word. The
    // basic plane, where nearly all text lies, is a table (-1 for none); the rest a map.
    const int* codePointID(char32_t codePoint) const {
        if (codePoint < basicPlaneIDs_.size()) return basicPlaneIDs_[codePoint] >= 0 ? &basicPlaneIDs_[codePoint] : nullptr;
        return otherCodePointIDs_.find(codePoint);
    }
    std::vector<int> basicPlaneIDs_ = std::vector<int>(0x10000, -1);
    IntegerMap<int> otherCodePointIDs_;
    std::optional<int> unknownID_;
    std::string continuingSubwordPrefix_;
    std::string endOfWordSuffix_;
    bool fuseUnknown_ = false;
    bool byteFallback_ = false;
    bool ignoreMerges_ = false;
    std::array<int, 256> byteIDs_{};

    mutable WordCache cache_;
    // Tells this model's answers apart in the per-thread cache of recent merge lookups.
    std::uint64_t serial_;
};

}  // namespace tokenizers
