#pragma once

#include "PLOVENDORUravuza/Flash/PLOVENFlashHostEnvironment.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tokenizers {
class Tokenizer;
}

namespace ploven {

// How a tokenizer's token string becomes output bytes.
enum class PLOVENFlashVocabularyModel {
    // One scalar per byte in the byte-to-unicode alphabet of byte-level BPE.
    byteLevel,
    // "<0xNN>" is one raw byte, U+2581 a space, anything else its own UTF-8.
    sentencePiece,
};

// `count` values of `size` bytes, freed with std::free; throws std::bad_alloc when the system refuses.
// From a huge page on, the block starts on a huge-page boundary, runs to the next one and is advised onto
// huge pages before anything touches it.
void* allocateOnHugePages(std::size_t count, std::size_t size);

// Memory for the tries' large arrays. A walk reads them at random from main memory, and on small pages
// nearly every node it reads would miss the TLB as well. The rounding up to whole huge pages stays out of
// the vocabulary's accounted size.
template <class T>
struct PLOVENFlashHugePageAllocator {
    using value_type = T;

    PLOVENFlashHugePageAllocator() = default;
    template <class U>
    explicit PLOVENFlashHugePageAllocator(const PLOVENFlashHugePageAllocator<U>&) {}

    T* allocate(std::size_t count) { return static_cast<T*>(allocateOnHugePages(count, sizeof(T))); }
    void deallocate(T* data, std::size_t) { std::free(data); }
    friend bool operator==(const PLOVENFlashHugePageAllocator&, const PLOVENFlashHugePageAllocator&) { return true; }
};

template <class T>
using PLOVENFlashHugePageVector = std::vector<T, PLOVENFlashHugePageAllocator<T>>;

// The bytes each usable token adds to the output, in a byte trie, so that one walk beside a
// grammar decides for all tokens sharing a prefix at once. Immutable once built; decoders of
// every request share it.
class PLOVENFlashVocabulary {
public:
    using Piece = std::vector<std::uint8_t>;
    using TokenForID = std::function<std::optional<std::string>(std::int64_t id)>;

    // `tokenForID` is asked once per id that is not an end id, in ascending order. Ids whose
    // string is absent, empty, a bracketed control token or not decodable get no piece. Checks
    // cancellation and the resource guard before the loop, every 1024 ids and once at the end;
    // their errors pass unchanged.
    PLOVENFlashVocabulary(std::int64_t vocabularySize, PLOVENFlashVocabularyModel model, std::set<std::int64_t> eosIDs,
                          const TokenForID& tokenForID,
                          const PLOVENFlashHostEnvironment& environment = PLOVENFlashHostEnvironment::system());
    PLOVENFlashVocabulary(const tokenizers::Tokenizer& tokenizer, std::int64_t vocabularySize,
                          PLOVENFlashVocabularyModel model, std::set<std::int64_t> eosIDs,
                          const PLOVENFlashHostEnvironment& environment = PLOVENFlashHostEnvironment::system());
    // Nodes point into the vocabulary's own arrays.
    PLOVENFlashVocabulary(const PLOVENFlashVocabulary&) = delete;
    PLOVENFlashVocabulary& operator=(const PLOVENFlashVocabulary&) = delete;

    // A byte trie laid out breadth first in flat arrays: a node's children are one run of indices, so that
    // a walk reads a node's edges in one place, and the nodes near the root, which every walk passes,
    // lie together instead of spread over the whole vocabulary.
    class Trie {
    public:
        using ByteSet = std::array<std::uint64_t, 4>;

        struct Node {
            // The children are `firstChild` to `firstChild + childCount - 1`, in byte order.
            std::uint32_t firstChild = 0;
            std::uint32_t childCount = 0;
            // The subtree's tokens are this range of `subtreeTokens()`, the node's own first.
            std::uint32_t tokenBegin = 0;
            std::uint32_t tokenEnd = 0;
        };

        Trie() = default;
        Trie(const Trie&) = delete;
        Trie& operator=(const Trie&) = delete;

        // Index 0 is the root.
        std::span<const Node> nodes() const { return nodes_; }
        // The byte of the edge into each node (0 for the root): a node's edge bytes are one run.
        std::span<const std::uint8_t> bytes() const { return bytes_; }
        // Every byte on an edge below each node, so that a walk can take a whole subtree at once when
        // none of those bytes changes the grammar's state.
        std::span<const ByteSet> subtreeBytes() const { return subtreeBytes_; }
        // Every token of the trie, depth first, so that each subtree's tokens are one range.
        std::span<const std::int32_t> subtreeTokens() const { return tokens_; }
        // Where the node's own tokens end in `subtreeTokens()`: at its first child's range.
        std::uint32_t ownTokenEnd(const Node& node) const {
            return node.childCount == 0 ? node.tokenEnd : nodes_[node.firstChild].tokenBegin;
        }
        // The ids whose piece ends exactly at the node, ascending.
        std::span<const std::int32_t> tokens(std::int32_t node) const;
        // The child's index, or -1.
        std::int32_t child(std::int32_t node, std::uint8_t byte) const;
        // What the arrays hold.
        std::uint64_t storageBytes() const;

    private:
        friend class PLOVENFlashVocabulary;
        // A path of bytes and the id whose piece ends there.
        struct Entry {
            std::span<const std::uint8_t> bytes;
            std::int32_t id;
        };
        // Lays out the trie of `entries`; the bytes they view need not outlive it.
        void build(std::vector<Entry> entries);
        // The node at the end of `path`, which the trie holds.
        std::int32_t node(std::span<const std::uint8_t> path) const;

        PLOVENFlashHugePageVector<Node> nodes_;
        PLOVENFlashHugePageVector<std::uint8_t> bytes_;
        PLOVENFlashHugePageVector<ByteSet> subtreeBytes_;
        PLOVENFlashHugePageVector<std::int32_t> tokens_;
    };

    // Every piece.
    const Trie& trie() const { return trie_; }
    // One entry per id.
    const std::vector<std::optional<Piece>>& pieces() const { return pieces_; }
    const std::set<std::int64_t>& eosIDs() const { return eosIDs_; }
    // 32 per id, 16 plus the length per piece, and what the tries and the tables beside them hold.
    std::uint64_t accountedBytes() const { return accountedBytes_; }

    // Plain string content: whole characters other than the quote, the backslash, control characters
    // and DEL, that is printable ASCII or a well-formed UTF-8 sequence of two to four bytes. A string
    // state that every such character leads back to allows every piece made only of them, whatever
    // lies around the string; the decoder then walks only the rest.
    //
    // Well-formed sequences: each row is a range of lead bytes and the ranges of the continuation
    // bytes that follow them.
    struct UTF8Sequence {
        std::uint8_t leadLow;
        std::uint8_t leadHigh;
        std::uint8_t length;
        std::array<std::pair<std::uint8_t, std::uint8_t>, 3> continuations;
    };
    static const std::array<UTF8Sequence, 8> utf8Sequences;
    static constexpr bool isPlainStringByte(std::uint8_t byte) {
        return byte >= 0x20 && byte <= 0x7E && byte != '"' && byte != '\\';
    }
    // The length of the longest prefix of `bytes` made of whole plain-content characters.
    static std::size_t plainStringPrefix(std::span<const std::uint8_t> bytes);

    // Membership by id (64 to a word) of the pieces made only of plain string content, and their count.
    const std::vector<std::uint64_t>& plainStringPieces() const { return plainStringPieces_; }
    std::size_t plainStringPieceCount() const { return plainStringPieceIDs_.size(); }
    // The same pieces' ids, ascending: most of a string state's allowed list, copied in runs.
    const std::vector<std::int32_t>& plainStringPieceIDs() const { return plainStringPieceIDs_; }
    // How many plain pieces have ids below `id`, which lies below the vocabulary size: where `id` would
    // stand in `plainStringPieceIDs()`.
    std::size_t plainStringPiecesBefore(std::size_t id) const {
        const std::size_t word = id >> 6;
        return plainStringPiecesBeforeWord_[word] +
               static_cast<std::size_t>(std::popcount(plainStringPieces_[word] & ((std::uint64_t{1} << (id & 63)) - 1)));
    }
    // Every other piece, by what follows its plain-content prefix: a string state that keeps the plain
    // content takes a piece exactly when it takes that rest. Node tokens are the pieces' ids.
    const Trie& stringTails() const { return stringTails_; }

    // Pieces keyed past a digit run or an opening quote, for the states that read such a run to its end
    // without changing: inside a number every further digit keeps the state, inside a string every plain
    // ASCII character does. `digitRuns()` holds each piece with a digit 1-9, every digit run from its first 1-9
    // digit on written as one '1' (the zeros before it stay: a leading zero ends an integer);
    // `quotedStrings()` holds each piece with a quote, the plain ASCII after its first quote cut out.
    // Node tokens are the pieces' ids.
    const Trie& digitRuns() const { return digitRuns_; }
    const Trie& quotedStrings() const { return quotedStrings_; }
    // By node of `trie()`: when the node's edge is the first digit 1-9 or the first quote of its path,
    // the node of the cut path in `digitRuns()` or `quotedStrings()`, which holds the same pieces and,
    // for a digit, those with any other 1-9 digit there; otherwise -1.
    std::span<const std::int32_t> shortcuts() const { return shortcuts_; }
    static bool isRunDigit(std::uint8_t byte) { return byte >= '1' && byte <= '9'; }

    // The nodes of `trie()` whose path from the root is whitespace alone, for the states between JSON
    // tokens that every whitespace byte leaves as they are: from such a state at such a node, every
    // whitespace path below it is read alike, so its pieces are allowed and only the edges that leave
    // the whitespace ("exits") need a step. Depth first along whitespace edges, so that the whitespace
    // below a run is the runs up to its `end`, and their pieces and exits one range each.
    struct WhitespaceRun {
        std::int32_t node = 0;
        std::uint32_t end = 0;
        // Where the run's own pieces and exits begin in `whitespaceRunTokens()` and `whitespaceExits()`;
        // the next run's begin where they end.
        std::uint32_t tokenBegin = 0;
        std::uint32_t exitBegin = 0;
    };
    struct WhitespaceExit {
        std::uint8_t byte = 0;
        std::int32_t child = 0;
    };
    static bool isWhitespace(std::uint8_t byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }
    // The runs, then one past the last with the ends of the arrays.
    const std::vector<WhitespaceRun>& whitespaceRuns() const { return whitespaceRuns_; }
    const std::vector<std::int32_t>& whitespaceRunTokens() const { return whitespaceRunTokens_; }
    // In byte order within a run.
    const std::vector<WhitespaceExit>& whitespaceExits() const { return whitespaceExits_; }
    // The run of a node whose path is whitespace alone.
    std::size_t whitespaceRun(std::int32_t node) const;
    // The exits of every run, by byte, so that a state at the root reads those of the bytes it takes and
    // no others: the exits with byte b are `whitespaceExitsByByte()` from `[b]` to `[b + 1]` of the begins.
    const std::vector<WhitespaceExit>& whitespaceExitsByByte() const { return whitespaceExitsByByte_; }
    const std::array<std::uint32_t, 257>& whitespaceExitByteBegins() const { return whitespaceExitByteBegins_; }
    // Each run's first exit with a digit 1-9, which stands for its others where a whole digit run is read alike.
    const std::vector<WhitespaceExit>& whitespaceRunDigitExits() const { return whitespaceRunDigitExits_; }

    // The bytes of one token string, or nothing when it gets no piece.
    static std::optional<Piece> pieceOf(std::string_view token, PLOVENFlashVocabularyModel model);

private:
    void buildShortcuts();
    void buildWhitespaceRuns();

    Trie trie_;
    std::vector<std::optional<Piece>> pieces_;
    std::set<std::int64_t> eosIDs_;
    std::uint64_t accountedBytes_ = 0;
    std::vector<std::uint64_t> plainStringPieces_;
    std::vector<std::int32_t> plainStringPieceIDs_;
    // By word of `plainStringPieces_`: the plain pieces in the words before it.
    std::vector<std::uint32_t> plainStringPiecesBeforeWord_;
    Trie stringTails_;
    Trie digitRuns_;
    Trie quotedStrings_;
    PLOVENFlashHugePageVector<std::int32_t> shortcuts_;
    std::vector<WhitespaceRun> whitespaceRuns_;
    std::vector<std::int32_t> whitespaceRunTokens_;
    std::vector<WhitespaceExit> whitespaceExits_;
    std::vector<WhitespaceExit> whitespaceExitsByByte_;
    std::array<std::uint32_t, 257> whitespaceExitByteBegins_{};
    std::vector<WhitespaceExit> whitespaceRunDigitExits_;
    // (node, run) by node, for `whitespaceRun`.
    std::vector<std::pair<std::int32_t, std::uint32_t>> whitespaceRunOfNode_;
};

}  // namespace ploven
