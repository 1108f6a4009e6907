#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Libraries/Tokenizers/IntegerMap.hpp"
#include "Libraries/Tokenizers/JSONFields.hpp"

namespace tokenizers {

// One entry of "added_tokens" in tokenizer.json.
struct AddedToken {
    int id = 0;
    std::string content;
    bool singleWord = false;
    bool lstrip = false;
    bool rstrip = false;
    bool normalized = false;
    bool special = false;

    static AddedToken fromJSON(const Json& json);
};

// A run of input text (a view into the text that was split): either plain text still to be
// encoded, or an added token already found.
struct TextPiece {
    std::string_view text;
    std::optional<int> id;
};

// Finds added tokens in text, leftmost and longest first, honouring their flags.
class AddedVocabulary {
public:
    explicit AddedVocabulary(std::vector<AddedToken> tokens);

    // Splits `text` at the tokens whose `normalized` flag equals `normalized`; special tokens are
    // left as text unless `matchSpecial`.
    std::vector<TextPiece> split(std::string_view text, bool normalized, bool matchSpecial) const;

    const std::vector<AddedToken>& tokens() const { return tokens_; }
    const AddedToken* byID(int id) const;
    const AddedToken* byContent(std::string_view content) const;
    bool hasNormalizedTokens() const { return hasNormalized_; }

private:
    struct Node {
        // Index into tokens_ of the token ending here, or -1.
        int token = -1;
    };
    int child(int node, unsigned char byte) const;

    std::vector<AddedToken> tokens_;
    std::unordered_map<int, std::size_t> byID_;
    std::unordered_map<std::string, std::size_t> byContent_;
    // A byte trie of the contents; edges keyed by (node << 8) | byte, those of the root in a table
    // because most positions of a text start no token at all.
    std::vector<Node> nodes_;
    IntegerMap<int> edges_;
    std::array<int, 256> rootChildren_{};
    bool hasNormalized_ = false;
};

}  // namespace tokenizers
