/*
 * Checks how a vocabulary turns token strings into byte strings and builds its lookup structures
 * from them. The constructor asks a callback for the string of each id that is not an end id,
 * converts it by the vocabulary model, and puts the resulting pieces into a trie in breadth-first
 * order. From the same pieces come the set of plain string pieces, a trie of the tails of the
 * others, and an index of whitespace paths with the edges leaving them. The tests read these
 * structures directly and compare the byte accounting. The last ones use a fake host to count the
 * checks made during a build and to end it early.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashVocabulary.hpp"

#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashHostFake.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashVocabularySupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <system_error>

namespace ploven::flashVocabularyTests {

using flashhost::FakeHost;
using flashvocabulary::byteLevelText;
using Piece = PLOVENFlashVocabulary::Piece;
using Model = PLOVENFlashVocabularyModel;

// Copies the characters byte by byte, so bytes of 0x80 and above are kept as they are and not
// decoded.
Piece bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::optional<Piece> piece(std::string_view token, Model model) { return PLOVENFlashVocabulary::pieceOf(token, model); }

TEST(FlashVocabulary, TokenStringsBecomeBytes) {
    struct Case {
        const char* name;
        std::string token;
        Model model;
        // Empty when the token stands for no text, as with control tokens and strings outside the
        // alphabet.
        std::optional<Piece> expected;
    };
    // In the byte-level alphabet one character stands for one byte: U+0120 is a space, U+010A a
    // line feed, and U+00E9 the single byte 0xE9 and not its two UTF-8 bytes. A real space is not
    // in the alphabet, so it gives nothing. The sentence-piece model keeps UTF-8 text, reads
    // U+2581 as a space, and takes a token such as <0x0A> as one byte. When the hexadecimal part
    // is missing, invalid, signed or beyond FF, the token stays literal text.
    const std::vector<Case> cases = {
        {"terminator, byte level", "</think>", Model::byteLevel, bytes("</think>")},
        {"terminator, sentence piece", "</think>", Model::sentencePiece, bytes("</think>")},
        {"opening marker", "<think>", Model::byteLevel, std::nullopt},
        {"bracketed control", "<tool_call>", Model::sentencePiece, std::nullopt},
        {"pipe control", "<|im_end|>", Model::byteLevel, std::nullopt},
        {"pipe without close", "<|x", Model::sentencePiece, std::nullopt},
        {"empty", "", Model::byteLevel, std::nullopt},
        {"byte-level space", "\u0120hello", Model::byteLevel, bytes(" hello")},
        {"byte-level line feed", "\u010A", Model::byteLevel, bytes("\n")},
        {"byte-level NUL and 0xAD", "\u0100\u0143", Model::byteLevel, Piece{0x00, 0xAD}},
        {"byte-level high byte", "\u00e9", Model::byteLevel, Piece{0xE9}},
        {"byte-level byte token is literal", "<0x0A>", Model::byteLevel, bytes("<0x0A>")},
        {"outside the alphabet", "\u65e5", Model::byteLevel, std::nullopt},
        {"the scalar for 0x20 is not a space", " ", Model::byteLevel, std::nullopt},
        {"byte token", "<0x0A>", Model::sentencePiece, Piece{0x0A}},
        {"byte token upper bound", "<0xFF>", Model::sentencePiece, Piece{0xFF}},
        {"byte token without digits", "<0x>", Model::sentencePiece, bytes("<0x>")},
        {"byte token not hexadecimal", "<0xZZ>", Model::sentencePiece, bytes("<0xZZ>")},
        {"byte token past a byte", "<0x100>", Model::sentencePiece, bytes("<0x100>")},
        {"byte token with a sign", "<0x-1>", Model::sentencePiece, bytes("<0x-1>")},
        {"space mark", "\u2581hi\u2581there", Model::sentencePiece, bytes(" hi there")},
        {"plain UTF-8", "\u65e5", Model::sentencePiece, bytes("\u65e5")},
    };
    for (const auto& c : cases) EXPECT_EQ(piece(c.token, c.model), c.expected) << c.name;
}

TEST(FlashVocabulary, AlphabetCoversEveryByteOnce) {
    for (int b = 0; b < 256; ++b) {
        // Built with an explicit length of 1, so byte 0 gives a string of one NUL and not an empty
        // one.
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(piece(byteLevelText(one), Model::byteLevel), bytes(one)) << b;
    }
}

TEST(FlashVocabulary, TrieHoldsEveryPieceOnceWithSharedNodes) {
    FakeHost host;
    const auto environment = host.environment();
    // 4 and 1 share "ab"; 2 and 5 are equal; 3 is an end id; 6 is filtered; 7 has no string.
    const std::map<std::int64_t, std::string> strings = {{0, "a"},  {1, "abc"},  {2, "\u0120x"}, {3, "ab"},
                                                         {4, "ab"}, {5, "\u0120x"}, {6, "<pad>"}};
    int asked = 0;
    const PLOVENFlashVocabulary vocabulary(
        8, Model::byteLevel, {3},
        [&](std::int64_t id) -> std::optional<std::string> {
            ++asked;
            // An end id must be skipped before its string is requested.
            EXPECT_NE(id, 3);
            const auto found = strings.find(id);
            return found == strings.end() ? std::nullopt : std::optional(found->second);
        },
        environment);
    // Eight ids less the one end id.
    EXPECT_EQ(asked, 7);
    ASSERT_EQ(vocabulary.pieces().size(), 8U);
    // Three ways to have no piece: 3 is an end id, 6 is a control token, and 7 got no string from
    // the callback.
    EXPECT_FALSE(vocabulary.pieces()[3]);
    EXPECT_FALSE(vocabulary.pieces()[6]);
    EXPECT_FALSE(vocabulary.pieces()[7]);
    EXPECT_EQ(vocabulary.eosIDs(), std::set<std::int64_t>{3});
    const auto& trie = vocabulary.trie();
    // The root stands for the empty prefix, and no piece is empty.
    EXPECT_TRUE(trie.tokens(0).empty());

    // Breadth first: each node's children are one run in byte order after every node before it.
    std::map<std::int32_t, int> listed;
    // Node 0 is the root, so the first child is node 1. The root has two children, space and a,
    // which moves the next run to 3. The space takes node 3 for x, a takes node 4 for b, and b
    // takes node 5 for c, so the count ends at 6. Nodes without children still record where their
    // run would begin.
    std::uint32_t nextChild = 1;
    for (std::size_t n = 0; n < trie.nodes().size(); ++n) {
        const auto& node = trie.nodes()[n];
        EXPECT_EQ(node.firstChild, nextChild) << n;
        nextChild += node.childCount;
        // The bytes array holds, for each node, the byte on the edge leading to it, so a run of
        // children can be searched in byte order.
        const auto first = trie.bytes().begin() + node.firstChild;
        EXPECT_TRUE(std::is_sorted(first, first + node.childCount));
        const auto tokens = trie.tokens(static_cast<std::int32_t>(n));
        EXPECT_TRUE(std::is_sorted(tokens.begin(), tokens.end()));
        for (const auto id : tokens) ++listed[id];
    }
    // A mismatch would mean nodes that no parent points to.
    EXPECT_EQ(nextChild, trie.nodes().size());
    // Ids 3, 6 and 7 are absent because they have no piece.
    EXPECT_EQ(listed, (std::map<std::int32_t, int>{{0, 1}, {1, 1}, {2, 1}, {4, 1}, {5, 1}}));
    // Following each piece from the root reaches the node that lists it.
    for (std::size_t id = 0; id < 8; ++id) {
        if (!vocabulary.pieces()[id]) continue;
        std::int32_t node = 0;
        for (const auto byte : *vocabulary.pieces()[id]) node = trie.child(node, byte);
        ASSERT_GE(node, 0);
        const auto tokens = trie.tokens(node);
        // Reaching some node is not enough; the id must also be listed there, as several pieces
        // pass through the same nodes.
        EXPECT_NE(std::find(tokens.begin(), tokens.end(), static_cast<std::int32_t>(id)), tokens.end());
    }
    // A missing edge is reported as -1, which is not a valid node index.
    EXPECT_EQ(trie.child(0, 'b'), -1);
    const std::int32_t space = trie.child(0, ' ');
    const std::int32_t x = trie.child(space, 'x');
    const auto shared = trie.tokens(x);
    // Equal pieces share one node, which lists their ids in ascending order.
    EXPECT_EQ(std::vector<std::int32_t>(shared.begin(), shared.end()), (std::vector<std::int32_t>{2, 5}));
    // Each subtree's range holds exactly the tokens whose piece starts with the node's bytes, and
    // its byte set exactly the bytes that follow them.
    const std::int32_t a = trie.child(0, 'a');
    // Takes the slice of subtree tokens that the node's record marks out, and sorts it because the
    // order within a subtree is not under test.
    const auto range = [&](std::int32_t node) {
        const auto& record = trie.nodes()[static_cast<std::size_t>(node)];
        std::vector<std::int32_t> ids(trie.subtreeTokens().begin() + record.tokenBegin,
                                      trie.subtreeTokens().begin() + record.tokenEnd);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    EXPECT_EQ(range(0), (std::vector<std::int32_t>{0, 1, 2, 4, 5}));
    EXPECT_EQ(range(a), (std::vector<std::int32_t>{0, 1, 4}));
    EXPECT_EQ(range(x), (std::vector<std::int32_t>{2, 5}));
    const auto byteSet = [](std::string_view text) {
        std::array<std::uint64_t, 4> bits{};
        // The upper two bits of the byte choose one of four words and the lower six the bit in it.
        // For 'b', which is 98, that is word 1, bit 34.
        for (const char c : text) bits[static_cast<std::uint8_t>(c) >> 6] |= std::uint64_t{1} << (c & 63);
        return bits;
    };
    // The node's own byte is not in its set: below a come just the b and c of "abc" and "ab".
    EXPECT_EQ(trie.subtreeBytes()[static_cast<std::size_t>(a)], byteSet("bc"));
    EXPECT_EQ(trie.subtreeBytes()[0], byteSet("abc x"));
    EXPECT_EQ(trie.subtreeBytes()[static_cast<std::size_t>(x)], byteSet(""));
    // Nodes: root, a, ab, abc, space, space-x, at 49 bytes each, and the five ids. The other tries are
    // their roots alone (no piece leaves plain text, holds a digit or a quote); beside them a node's
    // shortcut, the plain pieces as one word of members, five ids and one count, and the whitespace
    // runs of the root and the space with the end (16 bytes each), their exits 'a' and 'x' in run and
    // in byte order (8 each), the 257 begins by byte and the runs' two places by node (8 each).
    EXPECT_EQ(trie.storageBytes(), 49U * 6 + 4 * 5);
    // The 10 is the summed length of the five pieces, 1 + 3 + 2 + 2 + 2, and the 8 counts all ids,
    // with or without a piece. A change to any stored structure has to be matched in this sum,
    // which comes to 1987 bytes here.
    EXPECT_EQ(vocabulary.accountedBytes(), 32U * 8 + (10 + 5 * 16) + trie.storageBytes() + 3 * 49 + 4 * 6 + 8 + 4 * 5 +
                                               4 + 3 * 16 + 4 * 8 + 257 * 4 + 2 * 8);
}

TEST(FlashVocabulary, PlainStringContentIsWholeCharactersBesideQuotesEscapesAndControls) {
    struct Case {
        const char* name;
        std::string bytes;
        // Counted in bytes and not characters: the four characters of the "two bytes" case make 5.
        std::size_t plain;
    };
    // A character counts when all its bytes are there and well formed, so the prefix stops before
    // a cut-off or invalid sequence. The bytes ED A0 80 would encode the surrogate U+D800, and F4
    // 90 80 80 would be U+110000, one past the last code point. DEL ends the prefix like the other
    // control characters.
    const std::vector<Case> cases = {
        {"printable ASCII", "a b~", 4},
        {"quote", "ab\"c", 2},
        {"backslash", "\\n", 0},
        {"line feed", "a\n", 1},
        {"DEL", "a\x7F", 1},
        {"two bytes", "caf\xC3\xA9", 5},
        {"three bytes", "\xE6\x97\xA5", 3},
        {"four bytes", "\xF0\x9F\x98\x80!", 5},
        {"cut short", "x\xC3", 1},
        {"a continuation first", "\xA9y", 0},
        {"overlong lead", "\xC0\xAF", 0},
        {"overlong three bytes", "\xE0\x80\x80", 0},
        {"surrogate", "\xED\xA0\x80", 0},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"no lead past F4", "\xF5\x80\x80\x80", 0},
    };
    for (const Case& c : cases) {
        const Piece value = bytes(c.bytes);
        EXPECT_EQ(PLOVENFlashVocabulary::plainStringPrefix(value), c.plain) << c.name;
    }

    // Plain pieces are members by id; every other piece sits in the tails trie under what follows its plain prefix.
    FakeHost host;
    const auto environment = host.environment();
    // Ids 0 and 2 are plain from end to end; the other four each hold a quote, a backslash or an
    // unfinished character.
    const std::vector<std::string> tokens{"ab", "ab\"", "\xC3\xA9", "x\xC3", "\"", "\\n"};
    const PLOVENFlashVocabulary vocabulary(
        static_cast<std::int64_t>(tokens.size()), Model::byteLevel, {},
        [&](std::int64_t id) { return std::optional(byteLevelText(tokens[static_cast<std::size_t>(id)])); }, environment);
    std::vector<std::int32_t> plain;
    for (std::int32_t id = 0; id < static_cast<std::int32_t>(tokens.size()); ++id) {
        // One bit for each id. Six ids fit in the first 64-bit word, so no other word is read.
        if ((vocabulary.plainStringPieces()[0] >> id) & 1) plain.push_back(id);
    }
    EXPECT_EQ(plain, (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(vocabulary.plainStringPieceCount(), 2U);
    const auto& tails = vocabulary.stringTails();
    const auto tailOf = [&](std::string_view tail) {
        std::int32_t node = 0;
        // Once an edge is missing the node stays negative, so the trie is never asked about an
        // invalid node.
        for (const char c : tail) node = node < 0 ? node : tails.child(node, static_cast<std::uint8_t>(c));
        if (node < 0) return std::vector<std::int32_t>{};
        const auto ids = tails.tokens(node);
        return std::vector<std::int32_t>(ids.begin(), ids.end());
    };
    // Id 1 has the plain prefix "ab" and the tail of a single quote, so it shares a node with id
    // 4, which is that quote alone.
    EXPECT_EQ(tailOf("\""), (std::vector<std::int32_t>{1, 4}));
    EXPECT_EQ(tailOf("\xC3"), (std::vector<std::int32_t>{3}));
    EXPECT_EQ(tailOf("\\n"), (std::vector<std::int32_t>{5}));
    // Six pieces less the two plain ones.
    EXPECT_EQ(tails.subtreeTokens().size(), 4U) << "each other piece once";
}

// Each run's range lists exactly the pieces made of whitespace below its node, and its exits exactly the
// edges that leave the whitespace there.
TEST(FlashVocabulary, WhitespaceRunsListThePiecesAndExitsOfWhitespacePaths) {
    FakeHost host;
    const auto environment = host.environment();
    const std::vector<std::string> tokens{" ", "\n", " \n", "  ", " a", "\n\"", "x", "\t\t", " \t1", "\r\n"};
    const PLOVENFlashVocabulary vocabulary(
        static_cast<std::int64_t>(tokens.size()), Model::byteLevel, {},
        [&](std::int64_t id) { return std::optional(byteLevelText(tokens[static_cast<std::size_t>(id)])); },
        environment);
    const auto& trie = vocabulary.trie();
    const auto& runs = vocabulary.whitespaceRuns();
    // Expects a path that exists in the trie; a missing edge is not handled here.
    const auto nodeOf = [&](std::string_view path) {
        std::int32_t node = 0;
        for (const char c : path) node = trie.child(node, static_cast<std::uint8_t>(c));
        return node;
    };
    struct Case {
        std::string path;
        std::vector<std::int32_t> pieces;
        std::string exits;
    };
    // The root's range covers the six pieces made up of whitespace alone. After space and tab no
    // piece ends, since " \t1" goes on to a digit, so that path has an exit but no pieces. Ids 4,
    // 5, 6 and 8 are in no range, because they contain other characters.
    const std::vector<Case> cases = {
        {"", {0, 1, 2, 3, 7, 9}, "x\"a1"},
        {" ", {0, 2, 3}, "a1"},
        {" \t", {}, "1"},
        {"\n", {1}, "\""},
        {"\t", {7}, ""},
        {"\r", {9}, ""},
    };
    for (const Case& c : cases) {
        const std::size_t first = vocabulary.whitespaceRun(nodeOf(c.path));
        // Checked first, as the index is of use just for nodes that have a run of their own.
        ASSERT_EQ(runs[first].node, nodeOf(c.path)) << c.path;
        // The runs of a subtree lie next to each other, so a path and all whitespace paths below
        // it are the indexes from first up to but not including end.
        const std::size_t end = runs[first].end;
        std::vector<std::int32_t> pieces(vocabulary.whitespaceRunTokens().begin() + runs[first].tokenBegin,
                                         vocabulary.whitespaceRunTokens().begin() + runs[end].tokenBegin);
        std::sort(pieces.begin(), pieces.end());
        EXPECT_EQ(pieces, c.pieces) << c.path;
        std::string exits;
        // An exit is stored with the run it leaves from, so those of the whole subtree are
        // gathered run by run.
        for (std::size_t run = first; run < end; ++run) {
            for (std::uint32_t i = runs[run].exitBegin; i < runs[run + 1].exitBegin; ++i) {
                const auto& exit = vocabulary.whitespaceExits()[i];
                // The exit names the trie node it leads to, and its byte must be the one on that
                // node's edge.
                EXPECT_EQ(trie.bytes()[static_cast<std::size_t>(exit.child)], exit.byte);
                exits.push_back(static_cast<char>(exit.byte));
            }
        }
        std::sort(exits.begin(), exits.end());
        std::string expected = c.exits;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(exits, expected) << c.path;
    }
    EXPECT_EQ(runs.size(), 11U) << "the root, nine whitespace paths and the end";
    // By byte, every run's exits: the quote of "\n\"", the digit of " \t1", the letters of " a" and "x".
    std::string byByte;
    for (std::size_t byte = 0; byte < 256; ++byte) {
        // There are 257 begins, so byte 255 also has a following entry that ends its range.
        const auto& begins = vocabulary.whitespaceExitByteBegins();
        for (std::uint32_t i = begins[byte]; i < begins[byte + 1]; ++i) {
            EXPECT_EQ(vocabulary.whitespaceExitsByByte()[i].byte, byte);
            byByte.push_back(static_cast<char>(byte));
        }
    }
    // The same four exits as for the root, now in byte order: 0x22, 0x31, 0x61, 0x78.
    EXPECT_EQ(byByte, "\"1ax");
    ASSERT_EQ(vocabulary.whitespaceRunDigitExits().size(), 1U);
    EXPECT_EQ(vocabulary.whitespaceRunDigitExits()[0].child, nodeOf(" \t1"));
}

// Arrays of a huge page or more start on a huge-page boundary; smaller ones and refusals as usual.
TEST(FlashVocabulary, LargeTrieArraysStartOnHugePages) {
    constexpr std::size_t hugePage = std::size_t{2} << 20;
    // Counts are in elements of 4 bytes, so the sizes are 4 bytes, exactly one huge page of 2 MiB,
    // 4 bytes more than that, and three huge pages.
    for (const std::size_t count : {std::size_t{1}, hugePage / 4, hugePage / 4 + 1, 3 * hugePage / 4}) {
        void* data = allocateOnHugePages(count, 4);
        ASSERT_NE(data, nullptr);
        if (count * 4 >= hugePage) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % hugePage, 0U) << count;
        }
        // The memory is released with free, so the allocator must return a pointer that free
        // accepts, aligned or not.
        std::free(data);
    }
    // The first product overflows the size type. The second is SIZE_MAX - 3, which still fits but
    // leaves no room to round up to a huge page. Both must throw instead of allocating a small
    // wrapped size.
    EXPECT_THROW(allocateOnHugePages(SIZE_MAX / 2, 4), std::bad_alloc);
    EXPECT_THROW(allocateOnHugePages(SIZE_MAX / 4, 4), std::bad_alloc);
}

TEST(FlashVocabulary, EmptyVocabulary) {
    FakeHost host;
    const auto environment = host.environment();
    const PLOVENFlashVocabulary vocabulary(0, Model::byteLevel, {}, [](std::int64_t) { return std::nullopt; }, environment);
    // Even without tokens the trie keeps its root, so a walk can always start at node 0.
    EXPECT_EQ(vocabulary.trie().nodes().size(), 1U);
    EXPECT_TRUE(vocabulary.pieces().empty());
    EXPECT_EQ(vocabulary.accountedBytes(), 4 * 49U + 4 + 2 * 16 + 257 * 4 + 8)
        << "four roots, the root's shortcut and run";
    // A negative size is a mistake by the caller, so it is reported as invalid_argument and not
    // with an error code like the refusals below.
    EXPECT_THROW(PLOVENFlashVocabulary(-1, Model::byteLevel, {}, [](std::int64_t) { return std::nullopt; }, environment),
                 std::invalid_argument);
}

// The guard samples the host once per check: before the loop, at each 1024th id that is not an
// end id, and at the end.
TEST(FlashVocabulary, ChecksAreSpreadOverTheBuildAndSkipEndIDs) {
    // Gives each id the same piece, so the number of checks depends on the ids alone.
    const auto none = [](std::int64_t) { return std::optional<std::string>("a"); };
    struct Case {
        std::int64_t size;
        std::set<std::int64_t> eos;
        int samples;
    };
    // With 2048 ids the checks fall before the loop, at ids 0 and 1024, and at the end, which
    // makes 4; an end id at either place takes one away. With 3000 ids, 2048 would be checked too,
    // so losing 0 and 1024 still leaves 3.
    for (const auto& c : std::vector<Case>{{2048, {}, 4}, {2048, {0}, 3}, {2048, {1024}, 3}, {3000, {0, 1024}, 3}, {1, {}, 3}}) {
        // A new host for each case, so the sample count starts again.
        FakeHost host;
        const auto environment = host.environment();
        const PLOVENFlashVocabulary vocabulary(c.size, Model::byteLevel, c.eos, none, environment);
        EXPECT_EQ(host.samplesTaken, c.samples) << c.size << " " << c.eos.size();
    }
}

TEST(FlashVocabulary, RefusalsAndCancellationEndTheBuild) {
    const auto letters = [](std::int64_t) { return std::optional<std::string>("a"); };
    {
        FakeHost host;
        host.thermal = true;
        const auto environment = host.environment();
        try {
            PLOVENFlashVocabulary(10, Model::byteLevel, {}, letters, environment);
            // Reached just when the constructor returns, which would mean that the refusal was
            // missed.
            ADD_FAILURE() << "built under thermal pressure";
        } catch (const PLOVENFlashError& error) {
            EXPECT_EQ(error.code(), "thermal_pressure");
        }
    }
    {
        // Host memory runs out after the first checks: the build stops at the next one.
        FakeHost host;
        // The first sample is used before the loop and the second at id 0, so the scarce one is
        // met at id 1024.
        host.samples = {flashhost::fine(), flashhost::fine(), flashhost::scarce()};
        const auto environment = host.environment();
        int asked = 0;
        try {
            PLOVENFlashVocabulary(5000, Model::byteLevel, {},
                                  [&](std::int64_t id) {
                                      ++asked;
                                      return letters(id);
                                  },
                                  environment);
            ADD_FAILURE() << "built without memory";
        } catch (const PLOVENFlashError& error) {
            EXPECT_EQ(error.code(), "host_memory_unavailable");
        }
        // Ids 0 to 1023 were looked up; the check at 1024 comes before that id's own lookup.
        EXPECT_EQ(asked, 1024);
    }
    {
        FakeHost host;
        auto environment = host.environment();
        std::stop_source stop;
        environment.cancellation = stop.get_token();
        int asked = 0;
        try {
            PLOVENFlashVocabulary(5000, Model::byteLevel, {},
                                  [&](std::int64_t id) {
                                      // The request is made during the lookup of id 1499, between
                                      // two checks, so the build runs on to the one at id 2048.
                                      if (++asked == 1500) stop.request_stop();
                                      return letters(id);
                                  },
                                  environment);
            ADD_FAILURE() << "not cancelled";
        } catch (const std::system_error& error) {
            // Cancellation arrives as a system_error and not as the project's own error type, so
            // callers can tell it from a refusal.
            EXPECT_EQ(error.code(), std::errc::operation_canceled);
        }
        // Ids 0 to 2047. A stop request can therefore cost up to 1024 more lookups before it takes
        // effect, or more where an end id takes the place of a check.
        EXPECT_EQ(asked, 2048);
    }
}

}  // namespace ploven::flashVocabularyTests
