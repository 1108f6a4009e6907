/*
 * Drives compiled grammars one byte at a time and checks the states that come out. Text goes
 * through the shared run helper or straight into advance, and the resulting state is asked whether
 * it may end, which bytes may follow and how much storage it reports. States are treated as plain
 * values that can be copied, compared and hashed. The last tests cover the cap on continuations
 * and the hook calls made after compilation.
 */
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"
#include "PLOVENCore/tests/PLOVENFlashTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace ploven::plovenFlashJSONGrammarRuntimeTests {

using flashtest::allowAll;
using flashtest::anyObjectGrammar;
using flashtest::flashCode;
using flashtest::grammarOf;
using flashtest::run;
using Grammar = PLOVENFlashJSONGrammar;
using Object = PLOVENFlashJSON::Object;
using Array = PLOVENFlashJSON::Array;

namespace {

// The cast keeps bytes from 0x80 up in the range 128 to 255 where char is signed. Only the
// presence of a next state is reported; the state passed in stays usable for further probes.
bool acceptsByte(const Grammar& grammar, const Grammar::State& state, char byte) {
    return grammar.advance(state, static_cast<std::uint8_t>(byte)).has_value();
}

// Its own type lets EXPECT_THROW tell the hook's exception from an error raised by the grammar.
struct HookRefusal : std::runtime_error {
    HookRefusal() : std::runtime_error("refused") {}
};

}  // namespace

TEST(PLOVENFlashJSONGrammarRuntimeTests, AnyObjectStatesAcceptAtTheEndAndStillTakeWhitespace) {
    const auto grammar = anyObjectGrammar();
    EXPECT_FALSE(Grammar::accepting(grammar.initial()));
    const auto closed = run(grammar, "{}");
    ASSERT_TRUE(closed);
    EXPECT_TRUE(Grammar::accepting(*closed));
    EXPECT_TRUE(acceptsByte(grammar, *closed, ' '));
    // The object is complete, so a second closing brace has nothing left to close.
    EXPECT_FALSE(acceptsByte(grammar, *closed, '}'));
    // Every stack of a finished state is empty or waits for a byte.
    for (std::size_t i = 0; i < closed->stackCount(); ++i) {
        const auto stack = closed->stack(i);
        if (!stack.empty()) {
            // The back of a stack is its next symbol. A rule there would mean the closure stopped
            // before expanding it into bytes.
            EXPECT_NE(stack.back().kind(), Grammar::Symbol::Kind::rule);
        }
    }
}

TEST(PLOVENFlashJSONGrammarRuntimeTests, StringStatesFollowEscapes) {
    const auto grammar = grammarOf(R"({"type":"string"})");
    EXPECT_TRUE(Grammar::accepting(*run(grammar, "\"ab\"")));
    EXPECT_FALSE(Grammar::accepting(*run(grammar, "\"ab")));
    // The text stops right after a backslash, so the next byte must name an escape: n does, q does
    // not.
    const auto escaping = run(grammar, "\"a\\");
    ASSERT_TRUE(escaping);
    EXPECT_FALSE(acceptsByte(grammar, *escaping, 'q'));
    EXPECT_TRUE(acceptsByte(grammar, *escaping, 'n'));
}

TEST(PLOVENFlashJSONGrammarRuntimeTests, NumberStatesKnowWhatMayFollow) {
    const auto integer = grammarOf(R"({"type":"integer"})");
    const auto zero = run(integer, "0");
    EXPECT_TRUE(Grammar::accepting(*zero));
    // A leading zero ends the integer part, so 01 already fails at its second byte.
    EXPECT_FALSE(acceptsByte(integer, *zero, '1'));
    // A lone minus is a live prefix: run still yields a state, but that state may not end.
    EXPECT_FALSE(Grammar::accepting(*run(integer, "-")));

    const auto number = grammarOf(R"({"type":"number"})");
    const auto one = run(number, "1");
    EXPECT_TRUE(Grammar::accepting(*one));
    // Looping over a std::string leaves out the terminating zero byte that a loop over the bare
    // literal would also visit.
    for (const char byte : std::string(".eE0123456789 \t\r\n")) EXPECT_TRUE(acceptsByte(number, *one, byte)) << byte;
    EXPECT_FALSE(acceptsByte(number, *one, '-'));
}

TEST(PLOVENFlashJSONGrammarRuntimeTests, AdvancingLeavesTheStateUnchanged) {
    const auto grammar = anyObjectGrammar();
    // The state stands where a member value must begin, so a digit and a quote both fit and lead
    // to different states.
    const auto state = *run(grammar, "{\"k\":");
    const auto copy = state;
    const auto digit = grammar.advance(state, '1');
    const auto quote = grammar.advance(state, '"');
    ASSERT_TRUE(digit && quote);
    EXPECT_NE(*digit, *quote);
    EXPECT_EQ(state, copy);
    EXPECT_EQ(grammar.advance(state, '1'), digit);
    EXPECT_EQ(digit->hashValue(), grammar.advance(state, '1')->hashValue());
    // A byte that does not fit yields an empty result, not an exception.
    EXPECT_EQ(grammar.advance(state, '}'), std::nullopt);

    // Three states go in and two remain, because the repeated digit state must match the first in
    // both hash and equality.
    std::unordered_set<Grammar::State> seen{*digit, *quote, *grammar.advance(state, '1')};
    EXPECT_EQ(seen.size(), 2U);
}

TEST(PLOVENFlashJSONGrammarRuntimeTests, LongTextsKeepStacksShort) {
    const auto grammar = grammarOf(R"({"type":"array","items":{"type":"string"}})");
    std::string text = "[";
    // The comma comes before each element except the first. The text grows to 1 + 500 * 22 + 499 =
    // 11500 bytes.
    for (int i = 0; i < 500; ++i) text += (i ? ",\"" : "\"") + std::string(20, 'x') + "\"";
    const auto open = run(grammar, text);
    ASSERT_TRUE(open);
    const auto finished = run(grammar, text + "]");
    ASSERT_TRUE(finished);
    EXPECT_TRUE(Grammar::accepting(*finished));
    // After 500 strings the state costs as much as after one, so storage follows the position in
    // the grammar and not the length of the text read.
    EXPECT_EQ(open->estimatedStorageBytes(), run(grammar, "[\"x\"")->estimatedStorageBytes());
}

TEST(PLOVENFlashJSONGrammarRuntimeTests, StorageEstimateCountsStacksAndSymbols) {
    const auto grammar = anyObjectGrammar();
    // The prefixes stop before any input, after the opening brace, inside a nested array and in
    // the middle of a Unicode escape.
    for (const char* text : {"", "{", "{\"a\":[1", "{\"a\":[1,\"\\u00"}) {
        const auto state = *run(grammar, text);
        std::uint64_t symbols = 0;
        for (std::size_t i = 0; i < state.stackCount(); ++i) symbols += state.stack(i).size();
        // Two stacks holding three symbols in total would give 256 + 128 * 2 + 64 * 3 = 704.
        EXPECT_EQ(state.estimatedStorageBytes(), 256 + 128 * state.stackCount() + 64 * symbols) << text;
    }
}

TEST(PLOVENFlashJSONGrammarRuntimeTests, TooManyContinuationsFailTheClosure) {
    Array members;
    // Each enum member is a separate way to begin, so the first closure has to hold all of them at
    // once. Building the grammar succeeds; the cap is met in initial().
    for (int i = 0; i < 5000; ++i) members.emplace_back(i);
    const Grammar grammar(PLOVENFlashJSON(Object{{"enum", members}}), allowAll);
    EXPECT_EQ(flashCode([&] { (void)grammar.initial(); }), "schema_state_complexity_exceeded");

    // Members 0 to 3999 remain, so the text 3999 is the last one kept. For this schema the cap
    // lies between 4000 and 5000 members.
    members.resize(4000);
    const Grammar fits(PLOVENFlashJSON(Object{{"enum", members}}), allowAll);
    EXPECT_EQ(flashCode([&] { EXPECT_TRUE(flashtest::accepts(fits, "3999")); }), "");
}

TEST(PLOVENFlashJSONGrammarRuntimeTests, LargeClosuresAnnounceTheirSymbols) {
    // The hook captures both variables by reference, so arming it later also affects grammars that
    // already exist. Until then it ignores the calls made while they are compiled.
    bool armed = false;
    int calls = 0;
    const auto hook = [&](std::uint64_t bytes) {
        if (!armed) return;
        ++calls;
        // Announcements come in whole symbols of 64 bytes, the same size the storage estimate
        // uses.
        EXPECT_EQ(bytes % 64, 0U);
        throw HookRefusal();
    };
    const Grammar small(std::nullopt, hook);
    Array members;
    for (int i = 0; i < 300; ++i) members.emplace_back("value-" + std::to_string(i));
    const Grammar large(PLOVENFlashJSON(Object{{"enum", members}}), hook);
    armed = true;
    EXPECT_TRUE(flashtest::accepts(small, R"({"a": [1, {"b": "c"}]})"));
    EXPECT_EQ(calls, 0);
    EXPECT_THROW((void)large.initial(), HookRefusal);
    // One call only: the exception leaves initial() at the first announcement.
    EXPECT_EQ(calls, 1);
}

}  // namespace ploven::plovenFlashJSONGrammarRuntimeTests
