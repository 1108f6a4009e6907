/*
 * Checks which texts compiled grammars accept and how compilation limits its own cost. Language
 * tests compile a schema and judge whole texts against it. Budget tests call the builder directly,
 * or construct a grammar, and read the error code at the exact edge of a limit. Hook tests record
 * the byte counts announced during compilation, whose order is part of what is checked: a fixed
 * amount first, then one based on the schema's size, then one for work done.
 */
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammarBuilder.hpp"
#include "PLOVENCore/tests/PLOVENFlashTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven::plovenFlashJSONGrammarTests {

using flashtest::accepts;
using flashtest::allowAll;
using flashtest::anyObjectGrammar;
using flashtest::flashCode;
using flashtest::grammarOf;
using Limits = PLOVENFlashJSONGrammar::Limits;
using Object = PLOVENFlashJSON::Object;
using Array = PLOVENFlashJSON::Array;

namespace {

// Thrown from a hook, so a test can see that the grammar constructor lets a foreign exception
// through with its type intact.
struct HookRefusal : std::runtime_error {
    HookRefusal() : std::runtime_error("refused") {}
};

// The verdict is for the complete text, so a valid but unfinished prefix such as a lone opening
// brace counts as not accepted.
struct LanguageCase {
    std::string text;
    bool accepted;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run shows every text that is judged
// wrongly.
void expectLanguage(const PLOVENFlashJSONGrammar& grammar, const std::vector<LanguageCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(accepts(grammar, c.text), c.accepted) << "text: " << c.text;
}

// A schema whose ignored "default" nests arrays so that the deepest value sits at `depth`.
PLOVENFlashJSON schemaNestedTo(int depth) {
    // The schema object is at depth 0 and its default at depth 1. For a depth of 3 the loop wraps
    // twice, giving arrays at depths 1, 2 and 3. Only the input check cares about this nesting,
    // since the default does not change the accepted language.
    PLOVENFlashJSON value = Array{};
    for (int level = 1; level < depth; ++level) value = Array{std::move(value)};
    return Object{{"type", "string"}, {"default", std::move(value)}};
}

}  // namespace

TEST(PLOVENFlashJSONGrammarTests, WithoutSchemaAcceptsAnyObject) {
    // With no schema the top level must still be an object, although nested values may be of any
    // kind. Whitespace may surround the object and its tokens.
    expectLanguage(anyObjectGrammar(), {
                                           {R"( {"a": [1, "x", null]} )", true},
                                           {"{}", true},
                                           {"\t{ }\n", true},
                                           {R"({"a":{"b":[true,false,{"c":-1.5e3}]},"d":[]})", true},
                                           {"[]", false},
                                           {R"("x")", false},
                                           {"1", false},
                                           {R"({"a":1,})", false},
                                           {R"({"a" 1})", false},
                                           {R"({a:1})", false},
                                           {"{", false},
                                       });
}

TEST(PLOVENFlashJSONGrammarTests, StringRuleAcceptsWellFormedUTF8AndEscapesOnly) {
    // Raw bytes must be well-formed UTF-8. C0 80 and E0 80 80 are overlong forms, ED A0 80 encodes
    // a surrogate, and F4 90 80 80 lies just past U+10FFFF, whose own encoding F4 8F BF BF is
    // accepted. The grammar is stricter than JSON on one point: a raw 0x7F is refused.
    const auto grammar = grammarOf(R"({"type":"string"})");
    // In escapes a high surrogate must be followed at once by an escaped low one. The pair d83d
    // de00 passes, while either half alone fails.
    expectLanguage(grammar, {
                                {"\"\xC3\xA9\"", true},
                                {R"("\u00e9")", true},
                                {R"("\u00E9")", true},
                                {R"("\ud83d\ude00")", true},
                                {R"("\"\\\/\b\f\n\r\t")", true},
                                {"\"\xF0\x9F\x98\x80 \xE2\x82\xAC \xF4\x8F\xBF\xBF\"", true},
                                {"\"\x7F\"", false},
                                {"\"\x01\"", false},
                                {"\"\xC0\x80\"", false},
                                {"\"\xE0\x80\x80\"", false},
                                {"\"\xED\xA0\x80\"", false},
                                {"\"\xF4\x90\x80\x80\"", false},
                                {"\"\xC3\"", false},
                                {R"("\ude00")", false},
                                {R"("\ud83d")", false},
                                {R"("\ud83dx")", false},
                                {R"("\q")", false},
                                {R"("\u12")", false},
                                {R"("open)", false},
                            });
}

TEST(PLOVENFlashJSONGrammarTests, NumberRulesFollowJSON) {
    // The rule looks at spelling, not value: 1.0 and 1e2 are whole numbers but are refused for
    // their point and exponent, while -0 passes.
    expectLanguage(grammarOf(R"({"type":"integer"})"), {
                                                           {"-0", true},
                                                           {"10", true},
                                                           {" 7 ", true},
                                                           {"01", false},
                                                           {"1.0", false},
                                                           {"1e2", false},
                                                           {"-", false},
                                                           {"+1", false},
                                                       });
    // A point needs digits on both sides and an exponent needs at least one digit, so .5, 1. and
    // 1e all fail. Zeros may lead in the exponent but not in the integer part.
    expectLanguage(grammarOf(R"({"type":"number"})"), {
                                                          {"1.5e-3", true},
                                                          {"0", true},
                                                          {"-0.0E+10", true},
                                                          {"12e5", true},
                                                          {".5", false},
                                                          {"1.", false},
                                                          {"+1", false},
                                                          {"1e", false},
                                                          {"00", false},
                                                      });
}

TEST(PLOVENFlashJSONGrammarTests, InputCheckBoundsDepthValuesAndBytesBeforeBuilding) {
    // Depth 96 is the last one allowed.
    EXPECT_EQ(flashCode([] { PLOVENFlashJSONGrammarBuilder::checkInput(schemaNestedTo(96)); }), "");
    EXPECT_EQ(flashCode([] { PLOVENFlashJSONGrammarBuilder::checkInput(schemaNestedTo(97)); }),
              "schema_complexity_exceeded");

    // The object, its "type" text and the "default" array leave room for 131069 elements.
    const auto withElements = [](std::size_t count) {
        // Values are counted even inside an ignored default: 3 + 131069 = 131072 passes, and one
        // more is refused.
        return PLOVENFlashJSON(Object{{"type", "string"}, {"default", Array(count, PLOVENFlashJSON(0))}});
    };
    EXPECT_EQ(flashCode([&] { PLOVENFlashJSONGrammar(withElements(131069), allowAll); }), "");
    EXPECT_EQ(flashCode([&] { PLOVENFlashJSONGrammar(withElements(131070), allowAll); }), "schema_complexity_exceeded");

    // Keys and strings share 8388608 bytes; "type", "string" and "default" take 17 of them.
    const auto withText = [](std::size_t bytes) {
        // 17 + 8388591 = 8388608 fills the budget exactly. Key bytes count as well as string
        // values, so a longer key would leave less room for the text.
        return PLOVENFlashJSON(Object{{"type", "string"}, {"default", std::string(bytes, 'x')}});
    };
    EXPECT_EQ(flashCode([&] { PLOVENFlashJSONGrammarBuilder::checkInput(withText(8388591)); }), "");
    EXPECT_EQ(flashCode([&] { PLOVENFlashJSONGrammarBuilder::checkInput(withText(8388592)); }),
              "schema_complexity_exceeded");
}

TEST(PLOVENFlashJSONGrammarTests, DeepSchemaFailsBeforeAnyRuleIsBuilt) {
    int calls = 0;
    const auto counting = [&](std::uint64_t) { ++calls; };
    // The input check runs after the fixed first announcement and before the one sized by the
    // schema, so a schema that is too deep costs a single hook call.
    EXPECT_EQ(flashCode([&] { PLOVENFlashJSONGrammar(schemaNestedTo(97), counting); }), "schema_complexity_exceeded");
    EXPECT_EQ(calls, 1);  // only the announcement at the start
}

TEST(PLOVENFlashJSONGrammarTests, RuleTableAndLiteralBytesAreCapped) {
    PLOVENFlashJSONGrammarBuilder rules(allowAll);
    // These rules carry no symbols, so the number of rules is what reaches its cap.
    for (std::int64_t i = 0; i < Limits::rules; ++i) rules.addRule({{}});
    EXPECT_EQ(flashCode([&] { rules.addRule({{}}); }), "schema_complexity_exceeded");
    // The refused rule was not added; the count stays at the cap.
    EXPECT_EQ(rules.ruleCount(), Limits::rules);

    // Literal bytes add up over the life of a builder: the first literal leaves room for one byte,
    // b takes it and c is refused. A literal yields one symbol per byte.
    PLOVENFlashJSONGrammarBuilder literals(allowAll);
    EXPECT_EQ(literals.literal(std::string(Limits::literalBytes - 1, 'a')).size(), Limits::literalBytes - 1);
    EXPECT_EQ(literals.literal("b").size(), 1U);
    EXPECT_EQ(flashCode([&] { literals.literal("c"); }), "schema_complexity_exceeded");
}

TEST(PLOVENFlashJSONGrammarTests, BudgetOperationsCheckWhatIsLeft) {
    PLOVENFlashJSONGrammarBuilder builder(allowAll);
    // Leaves exactly 10 units of work, which the checks below measure against.
    builder.chargeWork(Limits::compilerWork - 10);
    // checkExpansion only asks whether the amounts would fit and spends nothing, so the same 10
    // units are still there afterwards.
    EXPECT_EQ(flashCode([&] { builder.checkExpansion(0, 0, 0, 0, 10); }), "");
    EXPECT_EQ(flashCode([&] { builder.checkExpansion(0, 0, 0, 0, 11); }), "schema_complexity_exceeded");
    // Nothing but work has been used yet, so each of the other budgets can be asked for in full.
    EXPECT_EQ(flashCode([&] { builder.checkExpansion(Limits::rules, Limits::symbols, Limits::alternatives,
                                                     Limits::expandedNodes, 0); }),
              "");
    // Negative amounts are refused, so no caller can win budget back by charging less than zero.
    EXPECT_EQ(flashCode([&] { builder.checkExpansion(-1, 0, 0, 0, 0); }), "schema_complexity_exceeded");
    EXPECT_EQ(flashCode([&] { builder.chargeWork(-1); }), "schema_complexity_exceeded");
    EXPECT_EQ(flashCode([&] { builder.chargeWork(11); }), "schema_complexity_exceeded");
    // A rule with 2 alternatives of 3 symbols charges 2 + 3 + 1 work units.
    EXPECT_EQ(flashCode([&] { builder.addRule({{builder.literal("ab")}, {builder.literal("c")}}); }), "");
    // The literals cost one unit per byte, 2 + 1 = 3, and the rule costs 6, which uses 9 of the 10
    // units left. The refused charges above left no trace in the counter.
    EXPECT_EQ(builder.counters().compilerWork, Limits::compilerWork - 10 + 3 + 6);
    EXPECT_EQ(builder.counters().compiledSymbols, 3);
    EXPECT_EQ(builder.counters().compiledAlternatives, 2);
}

TEST(PLOVENFlashJSONGrammarTests, WorkAnnouncesOneMebibytePerBlockOf4096) {
    std::vector<std::uint64_t> calls;
    const PLOVENFlashAllocationHook hook = [&](std::uint64_t bytes) { calls.push_back(bytes); };
    PLOVENFlashJSONGrammarBuilder builder(hook);
    // Totals after each charge are 4095, 4096, 8191 and 16384. Only the second and the last reach
    // a new multiple of 4096.
    builder.chargeWork(4095);
    EXPECT_TRUE(calls.empty());
    builder.chargeWork(1);
    builder.chargeWork(4095);
    EXPECT_EQ(calls, (std::vector<std::uint64_t>{1048576}));
    builder.chargeWork(8193);
    // The last charge passes 8192, 12288 and 16384 at once, yet it makes one hook call and not
    // three.
    EXPECT_EQ(calls.size(), 2U);
}

TEST(PLOVENFlashJSONGrammarTests, HookSeesTheAnnouncementsOfCompilation) {
    // The very first announcement throws, so no grammar comes into being.
    EXPECT_THROW(PLOVENFlashJSONGrammar(std::nullopt, [](std::uint64_t) { throw HookRefusal(); }), HookRefusal);

    std::vector<std::uint64_t> calls;
    Array members;
    for (int i = 0; i < 1000; ++i) members.emplace_back("member-" + std::to_string(i));
    const PLOVENFlashJSON schema = Object{{"enum", members}};
    const PLOVENFlashJSONGrammar grammar(schema, [&](std::uint64_t bytes) { calls.push_back(bytes); });
    // Must stop the test on failure, because the checks below index the first three calls.
    ASSERT_GE(calls.size(), 3U);
    EXPECT_EQ(calls[0], 16777216U);
    // The second announcement is 64 bytes for each byte of the schema's JSON text.
    EXPECT_EQ(calls[1], 64 * schema.json().size());
    // Without a full block of 4096 work units there would be no work announcement for the third
    // call to hold.
    EXPECT_GE(grammar.counters().compilerWork, 4096);
    EXPECT_EQ(calls[2], 1048576U);
    EXPECT_EQ(grammar.counters().compiledDepth, 0);
    // The 1000 enum members are data, not schemas, so only the root counts as a node, at depth 0.
    EXPECT_EQ(grammar.counters().compiledNodes, 1);

    // The first grammar's calls must go, or the searches below could match one of them.
    calls.clear();
    const PLOVENFlashJSONGrammar counted(PLOVENFlashJSON::parse(R"({"type":"array","items":{"type":"null"},"minItems":3,"maxItems":5})"),
                                         [&](std::uint64_t bytes) { calls.push_back(bytes); });
    // 3072 is 3 * 1024 and 5120 is 5 * 1024, for minItems and maxItems. Searching the list leaves
    // their place among the other announcements open.
    EXPECT_NE(std::find(calls.begin(), calls.end(), 3072U), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), 5120U), calls.end());
}

TEST(PLOVENFlashJSONGrammarTests, ByteSetsAreSharedByMembership) {
    PLOVENFlashJSONGrammarBuilder builder(allowAll);
    const auto digits = builder.ranges({{'0', '9'}});
    // Two ranges that together cover 0 to 9 give the same symbol as the single range: sets are
    // matched by the bytes they hold, not by how they were written.
    EXPECT_EQ(builder.ranges({{'0', '4'}, {'5', '9'}}), digits);
    EXPECT_NE(builder.ranges({{'0', '8'}}), digits);
    const auto table = builder.take();
    // The payload of a byte set symbol is its index in the table's byteSets, and it still holds
    // after take() has handed the table over.
    EXPECT_TRUE(table.byteSets[digits.payload()].contains('7'));
    EXPECT_FALSE(table.byteSets[digits.payload()].contains('a'));
}

}  // namespace ploven::plovenFlashJSONGrammarTests
