/*
 * Cuts text at tokens that have to be found whole, leaving the stretches between them as plain
 * text. Parsed entries go to the constructor, which builds a byte trie of their contents and two
 * indexes, by id and by content; all three refer to a token by its position in tokens_. split then
 * scans from left to right, collects the tokens the trie finds at a position and takes the longest
 * one whose flags allow it. Nothing is modified after construction, so lookups and splitting only
 * read.
 */
#include "Libraries/Tokenizers/AddedVocabulary.hpp"

#include <cctype>

#include "Libraries/Tokenizers/Utf8.hpp"

namespace tokenizers {

AddedToken AddedToken::fromJSON(const Json& json) {
    const std::string where = "an entry of \"added_tokens\"";
    const Json& id = requiredField(json, "id", where);
    // As in the vocabulary: the vocabulary size, one past the largest id, must still be an int.
    if (!id.is_number_integer() || id.get<std::int64_t>() < 0 || id.get<std::int64_t>() > INT32_MAX - 1) {
        throw TokenizerError(where + " has an invalid id");
    }
    AddedToken token{.id = id.get<int>(), .content = requiredText(json, "content", where)};
    if (token.content.empty()) throw TokenizerError(where + " has empty content");
    token.singleWord = optionalFlag(json, "single_word", false, where);
    token.lstrip = optionalFlag(json, "lstrip", false, where);
    token.rstrip = optionalFlag(json, "rstrip", false, where);
    token.special = optionalFlag(json, "special", false, where);
    // The default depends on `special`, which must therefore be read first: an entry without this
    // field is normalized exactly when it is not special.
    token.normalized = optionalFlag(json, "normalized", !token.special, where);
    return token;
}

AddedVocabulary::AddedVocabulary(std::vector<AddedToken> tokens) : tokens_(std::move(tokens)) {
    // Node 0 is the root and must exist before the first token is added. Its children go to
    // rootChildren_ and never to edges_.
    nodes_.emplace_back();
    rootChildren_.fill(-1);
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
        const auto& token = tokens_[i];
        // When two entries share an id or a content, the later one wins in these indexes, and for
        // a content in the trie too.
        byID_[token.id] = i;
        byContent_[token.content] = i;
        hasNormalized_ = hasNormalized_ || token.normalized;
        int node = 0;
        for (char c : token.content) {
            int next = child(node, static_cast<unsigned char>(c));
            if (next < 0) {
                next = static_cast<int>(nodes_.size());
                nodes_.emplace_back();
                if (node == 0) rootChildren_[static_cast<unsigned char>(c)] = next;
                else edges_.insert((static_cast<std::uint64_t>(node) << 8) | static_cast<unsigned char>(c), next);
            }
            node = next;
        }
        nodes_[static_cast<std::size_t>(node)].token = static_cast<int>(i);
    }
}

// Returns -1 where the trie has no such edge. The shift keeps the low eight bits free for the
// byte: node 3 with byte 0x41 has the key 0x341.
int AddedVocabulary::child(int node, unsigned char byte) const {
    if (node == 0) return rootChildren_[byte];
    const int* found = edges_.find((static_cast<std::uint64_t>(node) << 8) | byte);
    return found == nullptr ? -1 : *found;
}

const AddedToken* AddedVocabulary::byID(int id) const {
    auto found = byID_.find(id);
    return found == byID_.end() ? nullptr : &tokens_[found->second];
}

const AddedToken* AddedVocabulary::byContent(std::string_view content) const {
    auto found = byContent_.find(std::string(content));
    return found == byContent_.end() ? nullptr : &tokens_[found->second];
}

namespace {

// `at` is a boundary between bytes: `before` looks at the byte ending there, otherwise at the one
// starting there. Beyond either end of the text there is no word character.
bool isWordByte(std::string_view text, std::size_t at, bool before) {
    // A word character next to the match: ASCII alphanumerics, underscore, or any non-ASCII letter byte.
    if (before ? at == 0 : at >= text.size()) return false;
    auto c = static_cast<unsigned char>(text[before ? at - 1 : at]);
    return std::isalnum(c) || c == '_' || c >= 0x80;
}

bool isSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Plain pieces view `text`, but the piece of a found token views its content in tokens_, so the
// result must outlive neither. Empty text gives no pieces.
std::vector<TextPiece> AddedVocabulary::split(std::string_view text, bool normalized, bool matchSpecial) const {
    std::vector<TextPiece> pieces;
    if (tokens_.empty()) {
        if (!text.empty()) pieces.push_back({text, std::nullopt});
        return pieces;
    }
    std::size_t textStart = 0;  // start of the text not yet emitted
    std::size_t at = 0;
    std::vector<std::pair<std::size_t, int>> candidates;  // (end, token index), shortest first
    while (at < text.size()) {
        if (rootChildren_[static_cast<unsigned char>(text[at])] < 0) {
            ++at;
            continue;
        }
        candidates.clear();
        int node = 0;
        // Follows the trie as far as the text allows and notes each token passed. With "ab" and
        // "abcd", the text "abcx" walks three bytes and notes only "ab".
        for (std::size_t i = at; i < text.size(); ++i) {
            node = child(node, static_cast<unsigned char>(text[i]));
            if (node < 0) break;
            int token = nodes_[static_cast<std::size_t>(node)].token;
            if (token >= 0) candidates.emplace_back(i + 1, token);
        }
        bool matched = false;
        // A longer token rejected by its flags does not hide a shorter one at the same position.
        for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
            const AddedToken& token = tokens_[static_cast<std::size_t>(candidate->second)];
            if (token.normalized != normalized || (token.special && !matchSpecial)) continue;
            std::size_t begin = at, end = candidate->first;
            if (token.singleWord && (isWordByte(text, begin, true) || isWordByte(text, end, false))) continue;
            // Stops at textStart, since whitespace before it already belongs to the previous
            // token.
            if (token.lstrip) {
                while (begin > textStart && isSpaceByte(text[begin - 1])) --begin;
            }
            if (token.rstrip) {
                while (end < text.size() && isSpaceByte(text[end])) ++end;
            }
            if (begin > textStart) pieces.push_back({text.substr(textStart, begin - textStart), std::nullopt});
            pieces.push_back({token.content, token.id});
            // Whitespace taken by rstrip is skipped along with the token and appears in no piece.
            textStart = at = end;
            matched = true;
            break;
        }
        // Steps over a whole character, so the search does not resume in its middle. textStart
        // stays, which keeps the skipped bytes in the pending plain text.
        if (!matched) at += sequenceLength(static_cast<unsigned char>(text[at]));
    }
    if (textStart < text.size()) pieces.push_back({text.substr(textStart), std::nullopt});
    return pieces;
}

}  // namespace tokenizers
