#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENCore/OutputFormats/PLOVENGenerationRepetitionGuard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ploven::plovenGenerationRepetitionGuardTests {

namespace {

using Guard = PLOVENGenerationRepetitionGuard;

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// The answer of `append` for each chunk.
std::vector<bool> answers(const std::vector<std::string>& chunks) {
    Guard guard;
    std::vector<bool> result;
    for (const std::string& chunk : chunks) result.push_back(guard.append(chunk));
    return result;
}

// Rows of zeros under distinct labels.
std::string labelledRows(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "| row " + std::to_string(i) + " | 0 | 0 | 0 | 0 |\n";
    return text;
}

bool appendedWhole(const std::string& text) { return Guard().append(text); }

}  // namespace

TEST(PLOVENGenerationRepetitionGuardTests, TokensAreLowerCasedRunsOfLettersAndNumbers) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"Ha, HA! ha...", {"ha", "ha", "ha"}},
        {"  \n\t.,;!?", {}},
        {"x1 2\xC2\xBD caf\xC3\xA9 \xC3\x89T\xC3\x89", {"x1", "2\xC2\xBD", "caf\xC3\xA9", "\xC3\xA9t\xC3\xA9"}},
        // A combining mark stays with its letter; emoji and symbols only separate.
        {"e\xCC\x81t\xC3\xA9\xF0\x9F\x98\x80ok+1", {"e\xCC\x81t\xC3\xA9", "ok", "1"}},
        {"\xE4\xB8\xAD\xE6\x96\x87-\xD9\xA3", {"\xE4\xB8\xAD\xE6\x96\x87", "\xD9\xA3"}},
    };
    for (const auto& [text, tokens] : cases) EXPECT_EQ(Guard::normalizedTokens(text), tokens) << text;
}

TEST(PLOVENGenerationRepetitionGuardTests, TrailingCountsLookBackFromTheEnd) {
    const std::vector<std::string> tokens{"x", "a", "b", "a", "b", "a", "b", "b", "b"};
    EXPECT_EQ(Guard::identicalTrailingTokenCount(tokens), 3U);
    EXPECT_EQ(Guard::identicalTrailingTokenCount({}), 0U);
    EXPECT_EQ(Guard::trailingSequenceRepeatCount(tokens, 2), 1U);
    EXPECT_EQ(Guard::trailingSequenceRepeatCount({"x", "a", "b", "a", "b", "a", "b"}, 2), 3U);
    EXPECT_EQ(Guard::trailingSequenceRepeatCount({"a", "b", "a"}, 2), 0U);
    EXPECT_EQ(Guard::trailingSequenceRepeatCount({"b", "a", "b", "a", "b"}, 2), 2U);
}

TEST(PLOVENGenerationRepetitionGuardTests, ReportsLoopsOfOneWordAndOfShortRuns) {
    const std::vector<std::pair<std::string, bool>> cases{
        {repeated("ha ", 23), false},
        {repeated("ha ", 24), true},
        {repeated("Ha!", 8) + repeated("HA, ", 8) + repeated("ha\n", 8), true},
        {repeated("a b ", 12), true},
        {repeated("a b ", 11) + "c d", false},
        {repeated("a b ", 12) + "a", true},
        {repeated("one two three ", 11), false},
        {repeated("one two three ", 12), true},
        {repeated("1 2 3 4 5 6 ", 12), true},
        {repeated("1 2 3 4 5 6 7 ", 20), false},
        // A table of zeros is a run of one token like any other.
        {"| a | b |\n" + repeated("| 0 ", 24) + "|", true},
        {labelledRows(20), false},
        {repeated("| row | 0 | 0 | 0 | 0 |\n", 12), true},
        {repeated("?! ", 100), false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(appendedWhole(text), expected) << text;
}

TEST(PLOVENGenerationRepetitionGuardTests, AnswersTrueWhenTheLoopCompletes) {
    std::vector<std::string> chunks(24, "ha ");
    std::vector<bool> expected(23, false);
    expected.push_back(true);
    EXPECT_EQ(answers(chunks), expected);

    // A word split across chunks is one token: 23 times "hello", then "hel" and "lo".
    chunks.assign(23, "hello ");
    chunks.push_back("hel");
    chunks.push_back("lo");
    EXPECT_EQ(answers(chunks).back(), true);
    chunks.back() = "p";
    EXPECT_EQ(answers(chunks).back(), false);

    // Separators alone add nothing.
    chunks.assign(23, "ha ");
    for (int i = 0; i < 50; ++i) chunks.push_back(" .");
    const auto separated = answers(chunks);
    EXPECT_EQ(std::count(separated.begin(), separated.end(), true), 0);
}

TEST(PLOVENGenerationRepetitionGuardTests, KeepsOnlyTheLast8192Characters) {
    Guard guard;
    // 2 bytes a character; the window ends with 8192 characters of the 9000.
    const std::string first = repeated("\xC3\xA9", 9000 - 30) + repeated(" ab", 10);
    EXPECT_FALSE(guard.append(first));
    EXPECT_EQ(characterCount(guard.rollingText()), Guard::maximumRollingCharacters);
    EXPECT_EQ(guard.rollingText(), repeated("\xC3\xA9", 8192 - 30) + repeated(" ab", 10));
    // The earlier text falls out of the window, so a long word cut at its start is still a token.
    EXPECT_EQ(Guard::normalizedTokens(guard.rollingText()).front().size(), (8192U - 30U) * 2U);
}

}  // namespace ploven::plovenGenerationRepetitionGuardTests
