/*
 * Tests how text is cut for reading aloud, measured in characters as a reader sees them and not in
 * bytes. ReaderChunker::chunks splits a complete text, while ReaderStreamingChunker::next takes
 * one piece off the front of a text that may still grow and returns the rest with it.
 * ReaderSpokenText::prepared replaces angle brackets with words. The pieces of either chunker,
 * joined again, must give the input back, so that no text is lost or spoken twice.
 */
#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENFaldimere/Reader/ReaderChunker.hpp"
#include "PLOVENFaldimere/Reader/ReaderSpokenText.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace ploven::readerChunkerTests {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Counts characters, so an emoji made of several scalars adds one, however many bytes it takes.
std::vector<std::size_t> lengths(const std::vector<std::string>& chunks) {
    std::vector<std::size_t> result;
    for (const auto& chunk : chunks) result.push_back(characterCount(chunk));
    return result;
}

// Fixes the maximum at 800 characters and the preferred word boundary at 96, so that a case needs
// just its text and whether more may follow.
std::optional<ReaderStreamingPiece> next(std::string_view text, bool isTerminal) {
    return ReaderStreamingChunker::next(text, isTerminal, 800, 96);
}

}  // namespace

TEST(ReaderSpokenText, SpellsOutAngleBracketsOnly) {
    // The words bring their own spaces, whatever is there already: a bracket between spaces ends
    // up with two on each side, one between letters with one.
    EXPECT_EQ(ReaderSpokenText::prepared("x < y > z"), "x  less than  y  greater than  z");
    EXPECT_EQ(ReaderSpokenText::prepared("a<b"), "a less than b");
    EXPECT_EQ(ReaderSpokenText::prepared(""), "");
    // A bracket carrying a combining mark is another character; markup and emoji stay.
    EXPECT_EQ(ReaderSpokenText::prepared("<\u0338 **b** \U0001F44D"), "<\u0338 **b** \U0001F44D");
}

TEST(ReaderChunker, CutsAtTheLastBoundaryOfTheSecondHalfAndKeepsTheText) {
    EXPECT_TRUE(ReaderChunker::chunks("", 800).empty());
    // A maximum of zero or less gives no chunks; a loop that took that many characters at a time
    // would not get anywhere.
    EXPECT_TRUE(ReaderChunker::chunks("abc", 0).empty());
    EXPECT_TRUE(ReaderChunker::chunks("abc", -3).empty());
    EXPECT_EQ(ReaderChunker::chunks(repeated("a", 800), 800).size(), 1U);
    EXPECT_EQ(lengths(ReaderChunker::chunks(repeated("a", 801), 800)), (std::vector<std::size_t>{800, 1}));
    // No boundary at all, and a boundary only outside the 400-character look-back.
    EXPECT_EQ(lengths(ReaderChunker::chunks(repeated("a", 1000), 800)), (std::vector<std::size_t>{800, 200}));
    // The space is the 300th character, ahead of the stretch from 401 to 800 that is searched, so
    // the cut falls at 800 as if there were none.
    const std::string early = repeated("a", 299) + " " + repeated("a", 700);
    EXPECT_EQ(lengths(ReaderChunker::chunks(early, 800)), (std::vector<std::size_t>{800, 200}));
    // The look-back ends at a chunk's 401st character: a space there cuts, one at the 400th does not.
    const std::string at401 = repeated("a", 400) + " " + repeated("a", 599);
    EXPECT_EQ(lengths(ReaderChunker::chunks(at401, 800)), (std::vector<std::size_t>{401, 599}));
    const std::string at400 = repeated("a", 399) + " " + repeated("a", 600);
    EXPECT_EQ(lengths(ReaderChunker::chunks(at400, 800)), (std::vector<std::size_t>{800, 200}));
    // A terminator counts like white space; the chunk keeps it.
    const std::string terminated = repeated("a", 599) + ";" + repeated("a", 400);
    // The semicolon is the 600th of 1,000 characters and the last boundary up to 800, so the
    // chunks have 600 and 400.
    const auto chunks = ReaderChunker::chunks(terminated, 800);
    EXPECT_EQ(lengths(chunks), (std::vector<std::size_t>{600, 400}));
    EXPECT_EQ(chunks[0].back(), ';');
    // The space becomes a chunk of its own: white space is kept, never trimmed.
    EXPECT_EQ(ReaderChunker::chunks("ab cd", 1), (std::vector<std::string>{"a", "b", " ", "c", "d"}));

    // 1,700 characters of prose: three chunks, every one but the last ending after a space.
    std::string prose;
    while (characterCount(prose) < 1700) prose += "tiny word ";
    // resize counts bytes, which equals characters here because the prose is plain ASCII.
    prose.resize(1700);
    const auto proseChunks = ReaderChunker::chunks(prose, 800);
    // Every fifth character is a space, so the cuts fall at 800 and 1,600 and leave 100
    // characters.
    ASSERT_EQ(proseChunks.size(), 3U);
    for (std::size_t i = 0; i + 1 < proseChunks.size(); ++i) {
        EXPECT_EQ(proseChunks[i].back(), ' ');
        EXPECT_GT(characterCount(proseChunks[i]), 400U);
    }
    EXPECT_EQ(std::accumulate(proseChunks.begin(), proseChunks.end(), std::string()), prose);
}

TEST(ReaderChunker, NeverSplitsACharacter) {
    // A family emoji is several scalars; an accented letter two.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    // Ten characters in all. A family takes 18 bytes and the accented letter 3, so a cut by bytes
    // or scalars would land inside one of them.
    const std::string text = repeated(family, 5) + repeated("e\u0301", 5);
    const auto chunks = ReaderChunker::chunks(text, 3);
    EXPECT_EQ(lengths(chunks), (std::vector<std::size_t>{3, 3, 3, 1}));
    EXPECT_EQ(chunks[0], repeated(family, 3));
    EXPECT_EQ(std::accumulate(chunks.begin(), chunks.end(), std::string()), text);
    // Four characters with a maximum of three and no white space: the forced cut must still fall
    // between two families.
    const auto piece = ReaderStreamingChunker::next(repeated(family, 4), false, 3, 96);
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->raw, repeated(family, 3));
}

TEST(ReaderStreamingChunker, TakesTheNextSpeakablePiece) {
    const std::string letters900 = repeated("x", 900);
    // Thirty times five characters make exactly 150, with spaces at 95, 100, 105 and so on. The
    // first one from the 96th character on is at 100, where the case below expects the cut.
    const std::string words150 = [] {
        std::string text;
        while (characterCount(text) < 150) text += "word ";
        return text.substr(0, 150);
    }();
    // No expected piece means that the caller has to wait for more text. "3." is held back because
    // "3.5" may follow, unless the text is complete. Carriage return and line feed form one
    // character, which does not count as a line feed. In "Hello " plus 900 letters the space comes
    // long before the 96th character; it serves because the text has passed the maximum. 500
    // letters without a space stay below it and wait.
    const struct {
        std::string name;
        std::string text;
        bool isTerminal;
        std::optional<ReaderStreamingPiece> expected;
    } cases[] = {
        {"no boundary yet", "Hello wor", false, std::nullopt},
        {"no boundary, terminal", "Hello wor", true, ReaderStreamingPiece{"Hello wor", ""}},
        {"sentence end", "Hello world. How", false, ReaderStreamingPiece{"Hello world.", " How"}},
        {"period after a digit may go on", "It costs 3.", false, std::nullopt},
        {"period after a digit, terminal", "It costs 3.", true, ReaderStreamingPiece{"It costs 3.", ""}},
        {"other terminator at the end", "Done!", false, ReaderStreamingPiece{"Done!", ""}},
        {"period as the first character", ".", false, ReaderStreamingPiece{".", ""}},
        {"line feed", "First line\nSecond", false, ReaderStreamingPiece{"First line\n", "Second"}},
        {"leading line feed", "\nText", false, ReaderStreamingPiece{"\n", "Text"}},
        {"closing quote after the terminator", "He said \"Hi.\" and left", false, std::nullopt},
        {"carriage return and line feed is no line feed", "Line\r\nmore", false, std::nullopt},
        {"word boundary from the 96th character", words150, false,
         ReaderStreamingPiece{words150.substr(0, 100), words150.substr(100)}},
        {"falls back to the early white space", "Hello " + letters900, false,
         ReaderStreamingPiece{"Hello ", letters900}},
        {"no white space at all", letters900, false, ReaderStreamingPiece{repeated("x", 800), repeated("x", 100)}},
        {"shorter than the maximum, no white space", repeated("x", 500), false, std::nullopt},
        {"empty", "", true, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(next(c.text, c.isTerminal), c.expected) << c.name;
    }
    EXPECT_FALSE(ReaderStreamingChunker::next("Done!", true, 0, 96)) << "no maximum";
}

}  // namespace ploven::readerChunkerTests
