#include "PLOVENDORUravuza/Flash/PLOVENFlashVocabulary.hpp"

#include "Libraries/Tokenizers/Tokenizer.hpp"
#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashResourceGuard.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <stdexcept>

namespace ploven {

namespace {

constexpr std::uint64_t bytesPerID = 32;
constexpr std::uint64_t bytesPerPiece = 16;
constexpr std::uint64_t bytesPerNode = 128;
constexpr std::uint64_t vocabularyGuardStepBytes = 8388608;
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

std::size_t firstRunDigit(std::span<const std::uint8_t> bytes) {
    return static_cast<std::size_t>(std::find_if(bytes.begin(), bytes.end(), PLOVENFlashVocabulary::isRunDigit) -
                                    bytes.begin());
}

std::size_t firstQuote(std::span<const std::uint8_t> bytes) {
    return static_cast<std::size_t>(std::find(bytes.begin(), bytes.end(), '"') - bytes.begin());
}

// The piece with every digit run from its first 1-9 digit on written as one '1'.
PLOVENFlashVocabulary::Piece withDigitRunsCut(std::span<const std::uint8_t> bytes) {
    PLOVENFlashVocabulary::Piece key;
    bool cut = false;
    for (const std::uint8_t byte : bytes) {
        const bool digit = byte >= '0' && byte <= '9';
        if (digit && cut) continue;
        cut = digit && PLOVENFlashVocabulary::isRunDigit(byte);
        key.push_back(cut ? '1' : byte);
    }
    return key;
}

// The piece with the plain ASCII after its first quote cut out.
PLOVENFlashVocabulary::Piece withQuotedContentCut(std::span<const std::uint8_t> bytes) {
    const std::size_t open = firstQuote(bytes) + 1;
    const auto plain = std::find_if_not(bytes.begin() + static_cast<std::ptrdiff_t>(open), bytes.end(),
                                        PLOVENFlashVocabulary::isPlainStringByte);
    PLOVENFlashVocabulary::Piece key(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(open));
    key.insert(key.end(), plain, bytes.end());
    return key;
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
    plainStringPieces_.assign((static_cast<std::size_t>(size) + 63) / 64, 0);
    for (std::int64_t id = 0; id < vocabularySize; ++id) {
        if (eosIDs_.contains(id)) continue;
        if (id % idsPerCheck == 0) {
            environment.checkCancellation();
            PLOVENFlashResourceGuard::require(vocabularyGuardStepBytes, environment);
        }
        const auto token = tokenForID(id);
        if (!token) continue;
        auto piece = pieceOf(*token, model);
        if (!piece) continue;
        estimate += piece->size() + bytesPerPiece;
        pieces_[static_cast<std::size_t>(id)] = std::move(piece);
    }
    // The entries view the pieces, which stay where they are.
    std::vector<Trie::Entry> entries;
    std::vector<Trie::Entry> tails;
    for (std::size_t id = 0; id < pieces_.size(); ++id) {
        if (!pieces_[id]) continue;
        const std::span<const std::uint8_t> bytes(*pieces_[id]);
        const auto index = static_cast<std::int32_t>(id);
        entries.push_back({bytes, index});
        const std::size_t plain = plainStringPrefix(bytes);
        if (plain == bytes.size()) {
            plainStringPieces_[id >> 6] |= std::uint64_t{1} << (id & 63);
            plainStringPieceIDs_.push_back(index);
        } else {
            tails.push_back({bytes.subspan(plain), index});
        }
    }
    plainStringPiecesBeforeWord_.resize(plainStringPieces_.size());
    std::uint32_t before = 0;
    for (std::size_t word = 0; word < plainStringPieces_.size(); ++word) {
        plainStringPiecesBeforeWord_[word] = before;
        before += static_cast<std::uint32_t>(std::popcount(plainStringPieces_[word]));
    }
    PLOVENFlashResourceGuard::require(finalGuardBytes, environment);
    trie_.build(std::move(entries));
    stringTails_.build(std::move(tails));
    buildShortcuts();
    accountedBytes_ = estimate + bytesPerNode * trie_.nodes().size();
}

std::int32_t PLOVENFlashVocabulary::Trie::node(std::span<const std::uint8_t> path) const {
    std::int32_t at = 0;
    for (const std::uint8_t byte : path) at = nodes_[static_cast<std::size_t>(at)].child(byte);
    return at;
}

void PLOVENFlashVocabulary::buildShortcuts() {
    struct Cut {
        Trie& trie;
        // Where a piece's first run begins; the length when it has none.
        std::size_t (*start)(std::span<const std::uint8_t>);
        Piece (*key)(std::span<const std::uint8_t>);
    };
    const std::array<Cut, 2> cuts{
        {{digitRuns_, firstRunDigit, withDigitRunsCut}, {quotedStrings_, firstQuote, withQuotedContentCut}}};
    shortcuts_.assign(trie_.nodes().size(), -1);
    for (const Cut& cut : cuts) {
        // The keys are new bytes, not views of the pieces: they are kept until the trie is laid out.
        std::vector<Piece> keys;
        std::vector<std::int32_t> ids;
        for (std::size_t id = 0; id < pieces_.size(); ++id) {
            if (!pieces_[id] || cut.start(*pieces_[id]) == pieces_[id]->size()) continue;
            keys.push_back(cut.key(*pieces_[id]));
            ids.push_back(static_cast<std::int32_t>(id));
        }
        std::vector<Trie::Entry> entries;
        entries.reserve(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i], ids[i]});
        cut.trie.build(std::move(entries));
        // Before its first run a piece's key is the piece itself.
        for (const std::int32_t id : ids) {
            const std::span<const std::uint8_t> bytes(*pieces_[static_cast<std::size_t>(id)]);
            const auto path = bytes.first(cut.start(bytes) + 1);
            shortcuts_[static_cast<std::size_t>(trie_.node(path))] = cut.trie.node(cut.key(path));
        }
    }
    // A '1' of a cut key stands for a whole run, so a subtree that holds one holds every digit.
    constexpr std::uint64_t one = std::uint64_t{1} << '1';
    constexpr std::uint64_t digits = std::uint64_t{0x3FF} << '0';
    for (Subtree& subtree : digitRuns_.subtrees_) {
        if ((subtree.bytes[0] & one) != 0) subtree.bytes[0] |= digits;
    }
}

const std::array<PLOVENFlashVocabulary::UTF8Sequence, 8> PLOVENFlashVocabulary::utf8Sequences{{
    {0xC2, 0xDF, 2, {{{0x80, 0xBF}}}},
    {0xE0, 0xE0, 3, {{{0xA0, 0xBF}, {0x80, 0xBF}}}},
    {0xE1, 0xEC, 3, {{{0x80, 0xBF}, {0x80, 0xBF}}}},
    {0xED, 0xED, 3, {{{0x80, 0x9F}, {0x80, 0xBF}}}},
    {0xEE, 0xEF, 3, {{{0x80, 0xBF}, {0x80, 0xBF}}}},
    {0xF0, 0xF0, 4, {{{0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}}},
    {0xF1, 0xF3, 4, {{{0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}}},
    {0xF4, 0xF4, 4, {{{0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}}},
}};

std::size_t PLOVENFlashVocabulary::plainStringPrefix(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t lead = bytes[at];
        if (isPlainStringByte(lead)) {
            ++at;
            continue;
        }
        const auto sequence = std::find_if(utf8Sequences.begin(), utf8Sequences.end(), [lead](const UTF8Sequence& s) {
            return lead >= s.leadLow && lead <= s.leadHigh;
        });
        if (sequence == utf8Sequences.end() || at + sequence->length > bytes.size()) return at;
        for (std::size_t i = 1; i < sequence->length; ++i) {
            const auto [low, high] = sequence->continuations[i - 1];
            if (bytes[at + i] < low || bytes[at + i] > high) return at;
        }
        at += sequence->length;
    }
    return at;
}

void PLOVENFlashVocabulary::Trie::build(std::vector<Entry> entries) {
    // In byte order (a prefix first) the entries list the trie depth first: each node is made where an
    // entry first leaves the path of the one before, after its parent and its smaller siblings, and
    // each subtree's tokens are one range.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const auto order = std::lexicographical_compare_three_way(a.bytes.begin(), a.bytes.end(), b.bytes.begin(),
                                                                  b.bytes.end());
        return order != 0 ? order < 0 : a.id < b.id;
    });
    std::vector<std::int32_t> parents{-1};
    std::vector<std::uint8_t> bytes{0};
    std::vector<std::uint32_t> firstTokens{0};
    std::vector<std::uint32_t> ownTokens{0};
    std::vector<std::int32_t> path{0};
    std::span<const std::uint8_t> previous;
    tokens_.reserve(entries.size());
    for (const Entry& entry : entries) {
        const auto common = static_cast<std::size_t>(
            std::mismatch(previous.begin(), previous.end(), entry.bytes.begin(), entry.bytes.end()).first -
            previous.begin());
        path.resize(common + 1);
        for (std::size_t depth = common; depth < entry.bytes.size(); ++depth) {
            const auto node = static_cast<std::int32_t>(parents.size());
            parents.push_back(path.back());
            bytes.push_back(entry.bytes[depth]);
            firstTokens.push_back(static_cast<std::uint32_t>(tokens_.size()));
            ownTokens.push_back(0);
            path.push_back(node);
        }
        ++ownTokens[static_cast<std::size_t>(path.back())];
        tokens_.push_back(entry.id);
        previous = entry.bytes;
    }

    const std::size_t count = parents.size();
    // Each node's edges in one run, in the order its children were made, which is byte order.
    std::vector<std::size_t> firstEdges(count + 1, 0);
    for (std::size_t n = 1; n < count; ++n) ++firstEdges[static_cast<std::size_t>(parents[n]) + 1];
    for (std::size_t n = 0; n < count; ++n) firstEdges[n + 1] += firstEdges[n];
    edges_.resize(count - 1);
    std::vector<std::size_t> filled(firstEdges.begin(), firstEdges.end() - 1);
    for (std::size_t n = 1; n < count; ++n) {
        edges_[filled[static_cast<std::size_t>(parents[n])]++] = {bytes[n], static_cast<std::int32_t>(n)};
    }
    edgeBytes_.resize(edges_.size());
    for (std::size_t e = 0; e < edges_.size(); ++e) edgeBytes_[e] = edges_[e].first;
    nodes_.resize(count);
    subtrees_.assign(count, Subtree{});
    for (std::size_t n = 0; n < count; ++n) {
        nodes_[n].children = {edges_.data() + firstEdges[n], firstEdges[n + 1] - firstEdges[n]};
        nodes_[n].tokens = {tokens_.data() + firstTokens[n], ownTokens[n]};
        subtrees_[n].tokenBegin = firstTokens[n];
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
