#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Libraries/Tokenizers/JSONFields.hpp"

namespace tokenizers {

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using Vocabulary = std::unordered_map<std::string, int, StringHash, std::equal_to<>>;

// The "model" of tokenizer.json when its type is "BPE": byte-level vocabularies (Llama 3, Qwen)
// and SentencePiece-style vocabularies with byte fallback (Gemma). Merging uses a priority queue,
// so a word of n characters costs O(n log n). Thread-safe.
class BPEModel {
public:
    explicit BPEModel(const Json& json);

    // Appends the ids of one pre-tokenized word.
    void tokenize(std::string_view word, std::vector<int>& ids) const;

    std::optional<int> tokenToID(std::string_view token) const;
    const std::string* idToToken(int id) const;
    // One more than the largest id of the vocabulary.
    int vocabularySize() const { return static_cast<int>(tokens_.size()); }
    const Vocabulary& vocabulary() const { return vocabulary_; }

private:
    struct Merge {
        int rank;
        int id;
    };
    static std::uint64_t pairKey(int left, int right) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32) | static_cast<std::uint32_t>(right);
    }
    void mergeWord(std::string_view word, std::vector<int>& ids) const;

    Vocabulary vocabulary_;
    std::vector<std::string> tokens_;
    std::unordered_map<std::uint64_t, Merge> merges_;
    std::optional<int> unknownID_;
    std::string continuingSubwordPrefix_;
    std::string endOfWordSuffix_;
    bool fuseUnknown_ = false;
    bool byteFallback_ = false;
    bool ignoreMerges_ = false;
    std::array<int, 256> byteIDs_{};

    // Words seen before; short words only, so the cache stays small.
    mutable std::mutex cacheMutex_;
    mutable std::unordered_map<std::string, std::vector<int>, StringHash, std::equal_to<>> cache_;
};

}  // namespace tokenizers
