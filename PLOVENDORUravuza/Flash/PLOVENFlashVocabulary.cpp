#include "PLOVENDORUravuza/Flash/PLOVENFlashVocabulary.hpp"

#include "Libraries/Tokenizers/Tokenizer.hpp"
#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashResourceGuard.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>

namespace ploven {

namespace {

constexpr std::uint64_t bytesPerID = 32;
constexpr std::uint64_t bytesPerPiece = 16;
constexpr std::uint64_t bytesPerNode = 128;
constexpr std::uint64_t guardStepBytes = 8388608;
constexpr std::uint64_t finalGuardBytes = 1048576;
constexpr std::int64_t idsPerCheck = 1024;

// Byte-level BPE's alphabet: printable bytes stand for themselves, the other 68 bytes take the
// scalars U+0100 to U+0143 in byte order. Indexed by scalar; -1 where a scalar stands for no byte.
constexpr char32_t lastAlphabetScalar = 0x143;

constexpr std::array<std::int16_t, lastAlphabetScalar + 1> byteForScalar = [] {
    std::array<std::int16_t, lastAlphabetScalar + 1> table{};
    table.fill(-1);
    const auto printable = [](int b) { return (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255); };
    int shifted = 0;
    for (int b = 0; b < 256; ++b) {
        if (printable(b)) {
            table[static_cast<std::size_t>(b)] = static_cast<std::int16_t>(b);
        } else {
            table[static_cast<std::size_t>(256 + shifted++)] = static_cast<std::int16_t>(b);
        }
    }
    return table;
}();

// Control tokens are written in angle brackets; the thinking terminator and byte tokens are text.
bool isControlToken(std::string_view token) {
    if (token == "</think>") return false;
    if (token.starts_with("<|")) return true;
    return token.starts_with('<') && token.ends_with('>') && !token.starts_with("<0x");
}

std::optional<PLOVENFlashVocabulary::Piece> byteLevelPiece(std::string_view token) {
    const auto scalars = unicodeScalars(token);
    if (!scalars) return std::nullopt;
    PLOVENFlashVocabulary::Piece piece;
    piece.reserve(scalars->size());
    for (const char32_t scalar : *scalars) {
        if (scalar > lastAlphabetScalar || byteForScalar[scalar] < 0) return std::nullopt;
        piece.push_back(static_cast<std::uint8_t>(byteForScalar[scalar]));
    }
    return piece;
}

std::optional<PLOVENFlashVocabulary::Piece> sentencePiece(std::string_view token) {
    if (token.starts_with("<0x") && token.ends_with('>') && token.size() > 4) {
        const std::string_view digits = token.substr(3, token.size() - 4);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        if (error == std::errc{} && end == digits.data() + digits.size() && value <= 255) {
            return PLOVENFlashVocabulary::Piece{static_cast<std::uint8_t>(value)};
        }
    }
    static constexpr std::string_view spaceMark = "\u2581";
    PLOVENFlashVocabulary::Piece piece;
    piece.reserve(token.size());
    for (std::size_t i = 0; i < token.size();) {
        if (token.substr(i).starts_with(spaceMark)) {
            piece.push_back(' ');
            i += spaceMark.size();
        } else {
            piece.push_back(static_cast<std::uint8_t>(token[i++]));
        }
    }
    if (piece.empty()) return std::nullopt;
    return piece;
}

// The edge for `byte` or the place to insert it.
template <class Edges>
auto edgeFor(Edges& edges, std::uint8_t byte) {
    return std::lower_bound(edges.begin(), edges.end(), byte, [](const auto& edge, std::uint8_t b) { return edge.first < b; });
}

}  // namespace

std::int32_t PLOVENFlashVocabulary::Node::child(std::uint8_t byte) const {
    const auto found = edgeFor(children, byte);
    return found != children.end() && found->first == byte ? found->second : -1;
}

std::optional<PLOVENFlashVocabulary::Piece> PLOVENFlashVocabulary::pieceOf(std::string_view token,
                                                                          PLOVENFlashVocabularyModel model) {
    if (token.empty() || isControlToken(token)) return std::nullopt;
    auto piece = model == PLOVENFlashVocabularyModel::byteLevel ? byteLevelPiece(token) : sentencePiece(token);
    if (piece && piece->empty()) return std::nullopt;
    return piece;
}

PLOVENFlashVocabulary::PLOVENFlashVocabulary(std::int64_t vocabularySize, PLOVENFlashVocabularyModel model,
                                             std::set<std::int64_t> eosIDs, const TokenForID& tokenForID,
                                             const PLOVENFlashHostEnvironment& environment)
    : eosIDs_(std::move(eosIDs)) {
    if (vocabularySize < 0) throw std::invalid_argument("A vocabulary size is never negative.");
    const auto size = static_cast<std::uint64_t>(vocabularySize);
    PLOVENFlashResourceGuard::require(bytesPerID * size, environment);
    pieces_.resize(static_cast<std::size_t>(size));
    std::uint64_t estimate = bytesPerID * size;
    std::vector<BuildNode> built(1);
    for (std::int64_t id = 0; id < vocabularySize; ++id) {
        if (eosIDs_.contains(id)) continue;
        if (id % idsPerCheck == 0) {
            environment.checkCancellation();
            PLOVENFlashResourceGuard::require(guardStepBytes, environment);
        }
        const auto token = tokenForID(id);
        if (!token) continue;
        auto piece = pieceOf(*token, model);
        if (!piece) continue;
        std::int32_t node = 0;
        for (const std::uint8_t byte : *piece) {
            auto& children = built[static_cast<std::size_t>(node)].children;
            const auto found = edgeFor(children, byte);
            if (found != children.end() && found->first == byte) {
                node = found->second;
                continue;
            }
            const auto created = static_cast<std::int32_t>(built.size());
            children.insert(found, {byte, created});
            built.emplace_back();
            node = created;
        }
        built[static_cast<std::size_t>(node)].tokens.push_back(static_cast<std::int32_t>(id));
        estimate += piece->size() + bytesPerPiece;
        pieces_[static_cast<std::size_t>(id)] = std::move(piece);
    }
    accountedBytes_ = estimate + bytesPerNode * built.size();
    PLOVENFlashResourceGuard::require(finalGuardBytes, environment);
    layOut(built);
}

void PLOVENFlashVocabulary::layOut(const std::vector<BuildNode>& built) {
    // Depth-first order (a parent still comes before its children) in flat arrays: a decoder's
    // depth-first walk then reads the trie front to back, and each subtree's tokens are one range.
    std::vector<std::int32_t> order;
    order.reserve(built.size());
    std::vector<std::int32_t> renumbered(built.size());
    std::vector<std::int32_t> pending{0};
    std::size_t edgeCount = 0;
    std::size_t tokenCount = 0;
    while (!pending.empty()) {
        const std::int32_t old = pending.back();
        pending.pop_back();
        renumbered[static_cast<std::size_t>(old)] = static_cast<std::int32_t>(order.size());
        order.push_back(old);
        const auto& node = built[static_cast<std::size_t>(old)];
        edgeCount += node.children.size();
        tokenCount += node.tokens.size();
        for (auto edge = node.children.rbegin(); edge != node.children.rend(); ++edge) pending.push_back(edge->second);
    }
    edges_.reserve(edgeCount);
    tokens_.reserve(tokenCount);
    nodes_.resize(order.size());
    subtrees_.assign(order.size(), Subtree{});
    for (std::size_t n = 0; n < order.size(); ++n) {
        const auto& node = built[static_cast<std::size_t>(order[n])];
        const std::size_t firstEdge = edges_.size();
        for (const auto& [byte, child] : node.children) edges_.emplace_back(byte, renumbered[static_cast<std::size_t>(child)]);
        const std::size_t firstToken = tokens_.size();
        tokens_.insert(tokens_.end(), node.tokens.begin(), node.tokens.end());
        nodes_[n].children = {edges_.data() + firstEdge, node.children.size()};
        nodes_[n].tokens = {tokens_.data() + firstToken, node.tokens.size()};
        subtrees_[n].tokenBegin = static_cast<std::uint32_t>(firstToken);
    }
    // Children come after their parents: one backward pass gathers each subtree's bytes and end.
    for (std::size_t n = nodes_.size(); n-- > 0;) {
        auto& subtree = subtrees_[n];
        subtree.tokenEnd = subtree.tokenBegin + static_cast<std::uint32_t>(nodes_[n].tokens.size());
        for (const auto& [byte, child] : nodes_[n].children) {
            const auto& below = subtrees_[static_cast<std::size_t>(child)];
            subtree.bytes[byte >> 6] |= std::uint64_t{1} << (byte & 63);
            for (std::size_t w = 0; w < subtree.bytes.size(); ++w) subtree.bytes[w] |= below.bytes[w];
            subtree.tokenEnd = std::max(subtree.tokenEnd, below.tokenEnd);
        }
    }
}

PLOVENFlashVocabulary::PLOVENFlashVocabulary(const tokenizers::Tokenizer& tokenizer, std::int64_t vocabularySize,
                                             PLOVENFlashVocabularyModel model, std::set<std::int64_t> eosIDs,
                                             const PLOVENFlashHostEnvironment& environment)
    : PLOVENFlashVocabulary(
          vocabularySize, model, std::move(eosIDs),
          [&tokenizer](std::int64_t id) { return tokenizer.idToToken(static_cast<int>(id)); }, environment) {}

}  // namespace ploven
