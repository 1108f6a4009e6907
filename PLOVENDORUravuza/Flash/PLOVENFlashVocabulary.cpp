/*
 * Turns each token ID's text into the raw bytes it stands for and lays those bytes out in tries
 * and flat tables that can be searched by byte. The constructor decodes the pieces first and sorts
 * them into wholly plain string pieces and the rest. It then builds `trie_` over whole pieces and
 * `stringTails_` over what follows a plain prefix. The shortcuts and the whitespace runs are read
 * off `trie_`, so it must be complete before either is built. The byte total comes last because it
 * measures every finished table.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashVocabulary.hpp"

#include "Libraries/Tokenizers/Tokenizer.hpp"
#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashResourceGuard.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <new>
#include <stdexcept>

#include <sys/mman.h>

namespace ploven {

namespace {

// Charged for every ID up front, before any text is read, whether or not the ID turns out to have
// a piece.
constexpr std::uint64_t bytesPerID = 32;
// Added to a piece's own length for each stored piece, so a 5-byte piece adds 21 to the estimate.
constexpr std::uint64_t bytesPerPiece = 16;
constexpr std::uint64_t vocabularyGuardStepBytes = 8388608;
constexpr std::uint64_t finalGuardBytes = 1048576;
constexpr std::int64_t idsPerCheck = 1024;
// 2 << 20 is 2097152 bytes, or 2 MiB: both the alignment and the rounding unit of large
// allocations.
constexpr std::size_t hugePage = std::size_t{2} << 20;

// Byte-level BPE's alphabet: printable bytes stand for themselves, the other 68 bytes take the
// scalars U+0100 to U+0143 in byte order. Indexed by scalar; -1 where a scalar stands for no byte.
constexpr char32_t lastAlphabetScalar = 0x143;

// Built at compile time. Space (32) follows 32 other shifted bytes, so it lands at 256 + 32 = 288,
// U+0120, while 'a' (97) stays at 97. Slot 32 itself keeps -1, so a literal space in a token's
// text stands for no byte.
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
    // This must come first: the text starts with '<' and ends with '>', so the last test would
    // take it for a control token.
    if (token == "</think>") return false;
    // The opening alone decides here; no closing bracket is needed.
    if (token.starts_with("<|")) return true;
    return token.starts_with('<') && token.ends_with('>') && !token.starts_with("<0x");
}

// Maps a token's scalars back to bytes, one byte for each scalar. U+0120 followed by 'a' gives
// 0x20 0x61. One scalar outside the alphabet voids the whole token, since a partial piece would
// stand for the wrong bytes.
std::optional<PLOVENFlashVocabulary::Piece> byteLevelPiece(std::string_view token) {
    const auto scalars = unicodeScalars(token);
    if (!scalars) return std::nullopt;
    PLOVENFlashVocabulary::Piece piece;
    piece.reserve(scalars->size());
    for (const char32_t scalar : *scalars) {
        // The range test has to precede the lookup, because the table ends at U+0143.
        if (scalar > lastAlphabetScalar || byteForScalar[scalar] < 0) return std::nullopt;
        piece.push_back(static_cast<std::uint8_t>(byteForScalar[scalar]));
    }
    return piece;
}

// Reads "<0xNN>" as a single byte and other text as its own UTF-8 bytes, with the space mark
// turned into a space.
std::optional<PLOVENFlashVocabulary::Piece> sentencePiece(std::string_view token) {
    if (token.starts_with("<0x") && token.ends_with('>') && token.size() > 4) {
        // Drops "<0x" and ">": "<0x0A>" has 6 characters, so 2 are kept, "0A", giving byte 10.
        const std::string_view digits = token.substr(3, token.size() - 4);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        // The digits must be used up and fit a byte. "<0x1G>" stops early and "<0x100>" gives 256,
        // so both fall through and are kept as literal text.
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
            // The mark takes three bytes in UTF-8 and yields one, so the reserved size is an upper
            // bound.
            i += spaceMark.size();
        } else {
            piece.push_back(static_cast<std::uint8_t>(token[i++]));
        }
    }
    if (piece.empty()) return std::nullopt;
    return piece;
}

// Gives the length of `bytes` when there is no such digit; `buildShortcuts` relies on that to pass
// over the piece.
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
        // Drops the rest of a run already written as '1'. "a007x20" becomes "a001x1": the leading
        // zeros stay because only a 1-9 digit starts a cut, and the 'x' ends the first run so that
        // the second gets its own '1'.
        if (digit && cut) continue;
        cut = digit && PLOVENFlashVocabulary::isRunDigit(byte);
        key.push_back(cut ? '1' : byte);
    }
    return key;
}

// The piece with the plain ASCII after its first quote cut out.
PLOVENFlashVocabulary::Piece withQuotedContentCut(std::span<const std::uint8_t> bytes) {
    // `bytes` must hold a quote: without one `firstQuote` gives the length, and one past that lies
    // beyond the end. `buildShortcuts` passes only pieces, and prefixes of pieces, that have one.
    const std::size_t open = firstQuote(bytes) + 1;
    const auto plain = std::find_if_not(bytes.begin() + static_cast<std::ptrdiff_t>(open), bytes.end(),
                                        PLOVENFlashVocabulary::isPlainStringByte);
    PLOVENFlashVocabulary::Piece key(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(open));
    // Only the stretch directly after the quote goes; whatever follows its first non-plain byte is
    // kept. With a non-ASCII é, x"abédc becomes x"édc.
    key.insert(key.end(), plain, bytes.end());
    return key;
}

}  // namespace

// Returns uninitialized memory for `count` items of `size` bytes, to be released with `free` on
// either path. `size` must not be zero, since it is a divisor in the overflow test.
void* allocateOnHugePages(std::size_t count, std::size_t size) {
    if (count > SIZE_MAX / size) throw std::bad_alloc();
    const std::size_t bytes = count * size;
    void* data = nullptr;
    if (bytes < hugePage) {
        data = std::malloc(bytes);
    } else if (bytes <= SIZE_MAX - (hugePage - 1)) {
        // Rounds up to whole huge pages, as `aligned_alloc` expects a multiple of the alignment: 3
        // MiB becomes 4 MiB. A request too large to round skips this branch, leaves `data` null
        // and ends in `bad_alloc`.
        const std::size_t capacity = (bytes + hugePage - 1) / hugePage * hugePage;
        data = std::aligned_alloc(hugePage, capacity);
        // Only a hint, so its result is ignored: if the kernel declines, the memory still works on
        // ordinary pages.
        if (data != nullptr) ::madvise(data, capacity, MADV_HUGEPAGE);
    }
    // `malloc(0)` may return null, so null counts as failure only when bytes were asked for.
    if (data == nullptr && bytes != 0) throw std::bad_alloc();
    return data;
}

// No value means that the ID gets no piece and appears in none of the tries: its text is empty, is
// a control token or cannot be decoded.
std::optional<PLOVENFlashVocabulary::Piece> PLOVENFlashVocabulary::pieceOf(std::string_view token,
                                                                          PLOVENFlashVocabularyModel model) {
    if (token.empty() || isControlToken(token)) return std::nullopt;
    auto piece = model == PLOVENFlashVocabularyModel::byteLevel ? byteLevelPiece(token) : sentencePiece(token);
    // Keeps empty pieces out, so every trie entry has at least one byte and the root never holds a
    // token of its own.
    if (piece && piece->empty()) return std::nullopt;
    return piece;
}

PLOVENFlashVocabulary::PLOVENFlashVocabulary(std::int64_t vocabularySize, PLOVENFlashVocabularyModel model,
                                             std::set<std::int64_t> eosIDs, const TokenForID& tokenForID,
                                             const PLOVENFlashHostEnvironment& environment)
    : eosIDs_(std::move(eosIDs)) {
    // Checked before the cast below, which would turn a negative size into a huge one.
    if (vocabularySize < 0) throw std::invalid_argument("A vocabulary size is never negative.");
    const auto size = static_cast<std::uint64_t>(vocabularySize);
    // Asked before the resize, so that a refusal comes before the large allocation.
    PLOVENFlashResourceGuard::require(bytesPerID * size, environment);
    pieces_.resize(static_cast<std::size_t>(size));
    std::uint64_t estimate = bytesPerID * size;
    // One bit per ID, rounded up to whole 64-bit words: 65 IDs need 2 words.
    plainStringPieces_.assign((static_cast<std::size_t>(size) + 63) / 64, 0);
    for (std::int64_t id = 0; id < vocabularySize; ++id) {
        // End-of-sequence IDs keep an unset piece whatever their text, so no table built below
        // contains them.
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
        // A piece that is plain to its end goes into the bit set and the ID list. Any other leaves
        // its remainder as a tail: 'a' followed by a lone 0xC3 has a plain prefix of 1 and the
        // tail 0xC3. Tails are therefore never empty.
        const std::size_t plain = plainStringPrefix(bytes);
        if (plain == bytes.size()) {
            plainStringPieces_[id >> 6] |= std::uint64_t{1} << (id & 63);
            // IDs are appended in ascending order, the same order as the bits, so the two can be
            // matched by rank.
            plainStringPieceIDs_.push_back(index);
        } else {
            tails.push_back({bytes.subspan(plain), index});
        }
    }
    plainStringPiecesBeforeWord_.resize(plainStringPieces_.size());
    std::uint32_t before = 0;
    for (std::size_t word = 0; word < plainStringPieces_.size(); ++word) {
        // Counts the plain pieces in all earlier words: words with 3 and 5 bits set get 0 and 3.
        // Adding the set bits below an ID's own bit gives its position in `plainStringPieceIDs_`.
        plainStringPiecesBeforeWord_[word] = before;
        before += static_cast<std::uint32_t>(std::popcount(plainStringPieces_[word]));
    }
    PLOVENFlashResourceGuard::require(finalGuardBytes, environment);
    trie_.build(std::move(entries));
    stringTails_.build(std::move(tails));
    buildShortcuts();
    buildWhitespaceRuns();
    // Adds the exact sizes of the finished tables to the running estimate for the pieces. A new
    // table member has to be added here too, or its bytes go uncounted.
    accountedBytes_ =
        estimate + trie_.storageBytes() + stringTails_.storageBytes() + digitRuns_.storageBytes() +
        quotedStrings_.storageBytes() + shortcuts_.size() * sizeof(std::int32_t) +
        plainStringPieces_.size() * sizeof(std::uint64_t) + plainStringPieceIDs_.size() * sizeof(std::int32_t) +
        plainStringPiecesBeforeWord_.size() * sizeof(std::uint32_t) + whitespaceRuns_.size() * sizeof(WhitespaceRun) +
        whitespaceRunTokens_.size() * sizeof(std::int32_t) +
        (whitespaceExits_.size() + whitespaceExitsByByte_.size() + whitespaceRunDigitExits_.size()) *
            sizeof(WhitespaceExit) +
        sizeof(whitespaceExitByteBegins_) + whitespaceRunOfNode_.size() * sizeof(whitespaceRunOfNode_.front());
}

// `tokenBegin` to `tokenEnd` spans the whole subtree; only the front of that range ends at this
// node, because a prefix sorts before its extensions.
std::span<const std::int32_t> PLOVENFlashVocabulary::Trie::tokens(std::int32_t node) const {
    const Node& record = nodes_[static_cast<std::size_t>(node)];
    return {tokens_.data() + record.tokenBegin, ownTokenEnd(record) - record.tokenBegin};
}

// `bytes_[i]` is the byte that leads into node i and siblings are adjacent, so the position found
// is itself the child's number. The search needs siblings in ascending byte order, which `build`
// provides. Gives -1 when no child has the byte.
std::int32_t PLOVENFlashVocabulary::Trie::child(std::int32_t node, std::uint8_t byte) const {
    const Node& record = nodes_[static_cast<std::size_t>(node)];
    const auto begin = bytes_.begin() + record.firstChild;
    const auto end = begin + record.childCount;
    const auto found = std::lower_bound(begin, end, byte);
    return found != end && *found == byte ? static_cast<std::int32_t>(found - bytes_.begin()) : -1;
}

std::uint64_t PLOVENFlashVocabulary::Trie::storageBytes() const {
    return nodes_.size() * (sizeof(Node) + sizeof(std::uint8_t) + sizeof(ByteSet)) +
           tokens_.size() * sizeof(std::int32_t);
}

// The whole path must exist in the trie: a -1 from `child` is not checked before it is used as the
// next node. An empty path gives the root.
std::int32_t PLOVENFlashVocabulary::Trie::node(std::span<const std::uint8_t> path) const {
    std::int32_t at = 0;
    for (const std::uint8_t byte : path) at = child(at, byte);
    return at;
}

void PLOVENFlashVocabulary::buildShortcuts() {
    struct Cut {
        Trie& trie;
        // Where a piece's first run begins; the length when it has none.
        std::size_t (*start)(std::span<const std::uint8_t>);
        Piece (*key)(std::span<const std::uint8_t>);
    };
    // The two cuts never write the same slot of `shortcuts_`: one path ends in a 1-9 digit, the
    // other in a quote.
    const std::array<Cut, 2> cuts{
        {{digitRuns_, firstRunDigit, withDigitRunsCut}, {quotedStrings_, firstQuote, withQuotedContentCut}}};
    // Indexed by node of `trie_`; -1 marks a node where no first run begins.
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
        // The views are taken in a second pass, once `keys` has stopped growing and its elements
        // no longer move.
        for (std::size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i], ids[i]});
        cut.trie.build(std::move(entries));
        // Before its first run a piece's key is the piece itself.
        for (const std::int32_t id : ids) {
            const std::span<const std::uint8_t> bytes(*pieces_[static_cast<std::size_t>(id)]);
            // Includes the first byte of the run. For "a42b" the path is "a4", its key is "a1" and
            // the full key is "a1b", so `trie_`'s node for "a4" points to the node for "a1" in
            // `digitRuns_`. Pieces that share a path write the same value again.
            const auto path = bytes.first(cut.start(bytes) + 1);
            shortcuts_[static_cast<std::size_t>(trie_.node(path))] = cut.trie.node(cut.key(path));
        }
    }
    // A '1' of a cut key stands for a whole run, so a subtree that holds one holds every digit.
    constexpr std::uint64_t one = std::uint64_t{1} << '1';
    // Ten bits from '0' (48) to '9' (57), all within the first 64-bit word. A key holds a '1' only
    // where a run was cut, so testing that one bit is enough.
    constexpr std::uint64_t digits = std::uint64_t{0x3FF} << '0';
    for (Trie::ByteSet& bytes : digitRuns_.subtreeBytes_) {
        if ((bytes[0] & one) != 0) bytes[0] |= digits;
    }
}

void PLOVENFlashVocabulary::buildWhitespaceRuns() {
    // Depth first along whitespace edges, a run's whitespace children after its exits; a run's end is
    // the first later run no deeper than it.
    std::vector<std::pair<std::int32_t, std::uint32_t>> pending{{0, 0}};
    std::vector<std::uint32_t> depths;
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        // The zero `end` is a placeholder, filled in once all runs are known. The two begins are
        // the current table lengths, so each run's tokens and exits stop where the next run's
        // start.
        whitespaceRuns_.push_back({node, 0, static_cast<std::uint32_t>(whitespaceRunTokens_.size()),
                                   static_cast<std::uint32_t>(whitespaceExits_.size())});
        depths.push_back(depth);
        const auto own = trie_.tokens(node);
        whitespaceRunTokens_.insert(whitespaceRunTokens_.end(), own.begin(), own.end());
        const Trie::Node& record = trie_.nodes()[static_cast<std::size_t>(node)];
        for (std::uint32_t i = 0; i < record.childCount; ++i) {
            const std::uint32_t child = record.firstChild + i;
            if (!isWhitespace(trie_.bytes()[child]))
                whitespaceExits_.push_back({trie_.bytes()[child], static_cast<std::int32_t>(child)});
        }
        // Pushed in reverse because the stack pops the last one first; the smallest byte is then
        // visited first and the runs stay in byte order.
        for (std::uint32_t i = record.childCount; i-- > 0;) {
            const std::uint32_t child = record.firstChild + i;
            if (isWhitespace(trie_.bytes()[child])) pending.emplace_back(static_cast<std::int32_t>(child), depth + 1);
        }
    }
    const auto count = static_cast<std::uint32_t>(whitespaceRuns_.size());
    std::vector<std::uint32_t> open;
    // The extra pass at `count` closes the runs still open. Depths 0, 1, 2, 1 give the ends 4, 3,
    // 3, 4: run 3 closes runs 2 and 1, and the extra pass closes runs 3 and 0.
    for (std::uint32_t run = 0; run <= count; ++run) {
        while (!open.empty() && (run == count || depths[run] <= depths[open.back()])) {
            whitespaceRuns_[open.back()].end = run;
            open.pop_back();
        }
        if (run < count) open.push_back(run);
    }
    // A sentinel with no node, so that the last real run can also read its token and exit ends
    // from the entry after it.
    whitespaceRuns_.push_back({-1, count + 1, static_cast<std::uint32_t>(whitespaceRunTokens_.size()),
                               static_cast<std::uint32_t>(whitespaceExits_.size())});
    for (std::uint32_t run = 0; run < count; ++run) {
        whitespaceRunOfNode_.emplace_back(whitespaceRuns_[run].node, run);
        const auto begin = whitespaceExits_.begin() + whitespaceRuns_[run].exitBegin;
        const auto end = whitespaceExits_.begin() + whitespaceRuns_[run + 1].exitBegin;
        // One digit exit per run is enough to reach `digitRuns_`: the keys write every 1-9 digit
        // as '1', so all such children of a run share one shortcut target.
        const auto digit = std::find_if(begin, end, [](const WhitespaceExit& exit) { return isRunDigit(exit.byte); });
        if (digit != end) whitespaceRunDigitExits_.push_back(*digit);
    }
    // `whitespaceRun` searches this by node, while the runs were listed depth first.
    std::sort(whitespaceRunOfNode_.begin(), whitespaceRunOfNode_.end());
    whitespaceExitsByByte_ = whitespaceExits_;
    // Stable, so exits with the same byte remain in the order of their runs.
    std::stable_sort(whitespaceExitsByByte_.begin(), whitespaceExitsByByte_.end(),
                     [](const WhitespaceExit& a, const WhitespaceExit& b) { return a.byte < b.byte; });
    // Counts go one slot up, so that after the running sum byte b's exits lie from slot b to slot
    // b + 1. Exits on 'a', 'a' and 'b' give begins of 0 for 'a', 2 for 'b' and 3 for 'c'.
    for (const WhitespaceExit& exit : whitespaceExitsByByte_) ++whitespaceExitByteBegins_[exit.byte + 1U];
    for (std::size_t byte = 0; byte < 256; ++byte)
        whitespaceExitByteBegins_[byte + 1] += whitespaceExitByteBegins_[byte];
}

// `node` must be reachable from the root by whitespace alone; the result is not checked for a
// miss. Run 0 in the search key is the lowest possible, so the search lands on the node's own
// pair.
std::size_t PLOVENFlashVocabulary::whitespaceRun(std::int32_t node) const {
    const auto found = std::lower_bound(whitespaceRunOfNode_.begin(), whitespaceRunOfNode_.end(),
                                        std::pair<std::int32_t, std::uint32_t>{node, 0});
    return found->second;
}

// The lead ranges do not overlap, so at most one row fits. The second byte is narrower after 0xE0
// and 0xF0 to bar overlong forms, after 0xED to bar surrogates and after 0xF4 to stay within
// U+10FFFF.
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

// Multi-byte characters count whole or not at all. For 'a', 0xC3 0xA9, 'b', 0xC3 the result is 4:
// the last lead lacks its continuation, so the prefix ends before it.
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
        // The length test must precede the loop below, which reads the continuation bytes without
        // further bounds checks.
        if (sequence == utf8Sequences.end() || at + sequence->length > bytes.size()) return at;
        for (std::size_t i = 1; i < sequence->length; ++i) {
            const auto [low, high] = sequence->continuations[i - 1];
            if (bytes[at + i] < low || bytes[at + i] > high) return at;
        }
        at += sequence->length;
    }
    return at;
}

// The bytes that the entries view must stay alive until this returns; afterwards the trie holds
// its own copies. It is meant for an empty trie, since `tokens_` is appended to and not cleared.
void PLOVENFlashVocabulary::Trie::build(std::vector<Entry> entries) {
    // In byte order (a prefix first) the entries list the trie depth first: each node is made where an
    // entry first leaves the path of the one before, after its parent and its smaller siblings, and
    // each subtree's tokens are one range.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const auto order = std::lexicographical_compare_three_way(a.bytes.begin(), a.bytes.end(), b.bytes.begin(),
                                                                  b.bytes.end());
        // IDs break ties, so tokens with equal bytes lie in ascending ID order.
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
        // Keeps the root and the nodes shared with the previous entry. After "ab" the path is 0,
        // 1, 2; "ac" shares one byte, so it shrinks to 0, 1 and 'c' becomes node 3 under node 1.
        path.resize(common + 1);
        for (std::size_t depth = common; depth < entry.bytes.size(); ++depth) {
            const auto node = static_cast<std::int32_t>(parents.size());
            parents.push_back(path.back());
            bytes.push_back(entry.bytes[depth]);
            firstTokens.push_back(static_cast<std::uint32_t>(tokens_.size()));
            ownTokens.push_back(0);
            path.push_back(node);
        }
        // An entry equal to the one before makes no node and only raises this count.
        ++ownTokens[static_cast<std::size_t>(path.back())];
        tokens_.push_back(entry.id);
        previous = entry.bytes;
    }

    const std::size_t count = parents.size();
    // Made in depth-first order, children after their parents: one backward pass gathers each
    // subtree's bytes and the end of its tokens.
    std::vector<std::uint32_t> tokenEnds(count);
    std::vector<ByteSet> below(count);
    for (std::size_t n = count; n-- > 0;) {
        tokenEnds[n] = std::max(tokenEnds[n], firstTokens[n] + ownTokens[n]);
        // The root has parent -1, so it must not reach the lines below.
        if (n == 0) break;
        const auto parent = static_cast<std::size_t>(parents[n]);
        // A node's set holds the bytes on the edges beneath it, not the byte that leads into it.
        below[parent][bytes[n] >> 6] |= std::uint64_t{1} << (bytes[n] & 63);
        for (std::size_t w = 0; w < below[n].size(); ++w) below[parent][w] |= below[n][w];
        tokenEnds[parent] = std::max(tokenEnds[parent], tokenEnds[n]);
    }
    // Each node's children in one run, in the order they were made, which is byte order.
    std::vector<std::uint32_t> firstChildren(count + 1, 0);
    for (std::size_t n = 1; n < count; ++n) ++firstChildren[static_cast<std::size_t>(parents[n]) + 1];
    for (std::size_t n = 0; n < count; ++n) firstChildren[n + 1] += firstChildren[n];
    std::vector<std::uint32_t> children(count - 1);
    // A copy to serve as write positions; `firstChildren` itself must stay intact, as the
    // renumbering below still reads it.
    std::vector<std::uint32_t> filled(firstChildren.begin(), firstChildren.end() - 1);
    for (std::size_t n = 1; n < count; ++n)
        children[filled[static_cast<std::size_t>(parents[n])]++] = static_cast<std::uint32_t>(n);
    // Renumbered breadth first: the children of consecutive nodes follow each other.
    std::vector<std::uint32_t> order{0};
    order.reserve(count);
    nodes_.resize(count);
    bytes_.resize(count);
    subtreeBytes_.resize(count);
    // `order` grows while it is read. If the root has children a and b, and a has child c, the
    // depth-first numbers are a 1, c 2, b 3, and `order` becomes 0, 1, 3, 2. Every parent precedes
    // its children, so the entry at `at` is already there.
    for (std::size_t at = 0; at < count; ++at) {
        const std::uint32_t n = order[at];
        Node& node = nodes_[at];
        // The children are appended at the end of this pass, so the current length is the number
        // the first one will get. A leaf gets a position too, but with a count of 0.
        node.firstChild = static_cast<std::uint32_t>(order.size());
        node.childCount = firstChildren[n + 1] - firstChildren[n];
        // `tokens_` stays in depth-first order, so the token ranges remain valid under the new
        // node numbers.
        node.tokenBegin = firstTokens[n];
        node.tokenEnd = tokenEnds[n];
        bytes_[at] = bytes[n];
        subtreeBytes_[at] = below[n];
        order.insert(order.end(), children.begin() + firstChildren[n], children.begin() + firstChildren[n + 1]);
    }
}

// Forwards to the main constructor with a lookup into `tokenizer`. The lambda holds a reference
// and is called only while the pieces are read, so the tokenizer need not outlive construction on
// its account.
PLOVENFlashVocabulary::PLOVENFlashVocabulary(const tokenizers::Tokenizer& tokenizer, std::int64_t vocabularySize,
                                             PLOVENFlashVocabularyModel model, std::set<std::int64_t> eosIDs,
                                             const PLOVENFlashHostEnvironment& environment)
    : PLOVENFlashVocabulary(
          vocabularySize, model, std::move(eosIDs),
          [&tokenizer](std::int64_t id) { return tokenizer.idToToken(static_cast<int>(id)); }, environment) {}

}  // namespace ploven
