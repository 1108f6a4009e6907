#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Libraries/Tokenizers/Regex.hpp"

namespace regex_tests {

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// The word-splitting pattern of Llama 3's tokenizer.json. Its "\s*[\r\n]+" runs to the end of a
// run of white space and steps back over all of it, one step per character.
constexpr const char* llama3Pattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

std::string repeated(const std::string& unit, std::size_t count) {
    std::string out;
    out.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

// Runs of white space longer than PCRE2's default budget of ten million steps per match; the
// matches must be those of the pattern read without any budget.
TEST(RegexTests, WhiteSpaceRunsPastTheDefaultMatchBudgetMatchInFull) {
    const tokenizers::Regex regex(llama3Pattern);
    constexpr std::size_t run = 10'500'000;
    struct Case {
        const char* name;
        std::string text;
        Spans expected;
    };
    const Case cases[] = {
        // The run but its last space, which joins the word after it.
        {"spaces between words", "a" + std::string(run, ' ') + "b", {{0, 1}, {1, run}, {run, run + 2}}},
        {"spaces ending the text", std::string(run, ' '), {{0, run}}},
        {"tabs and spaces", "a" + repeated("\t ", run / 2) + "b", {{0, 1}, {1, run}, {run, run + 2}}},
        // A new line at the end: the whole run is one match.
        {"spaces before a new line", std::string(run, ' ') + "\nb", {{0, run + 1}, {run + 1, run + 2}}},
    };
    for (const auto& [name, text, expected] : cases) {
        Spans matches;
        EXPECT_NO_THROW(matches = regex.findAll(text)) << name;
        EXPECT_EQ(matches, expected) << name;
    }
}

}  // namespace regex_tests
