/*
 * Feeds texts to compiled grammars one byte at a time and checks exactly where each is refused. A
 * table pairs schemas with whole instances and with broken ones split at their breaking byte;
 * `firstRefusedByte` walks a text from the initial state and hands back both the index reached and
 * the last state, because taking every byte does not yet make a text complete. The same walk then
 * checks that strings produced by the JSON writer fit the string grammar.
 */
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONSchema.hpp"
#include "PLOVENCore/tests/PLOVENFlashTestSupport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ploven::plovenFlashJSONGrammarByteTests {

namespace {

using flashtest::allowAll;

// An instance that breaks at the first byte of `rest`; an empty `rest` means every byte is taken
// but the text ends unfinished.
struct Broken {
    // Its length is the index at which the refusal must come.
    std::string accepted;
    std::string rest;
};

struct GrammarCase {
    std::string name;
    std::optional<PLOVENFlashJSON> schema;  // the any-object grammar without one
    std::vector<std::string> valid;
    std::vector<Broken> invalid;
};

// Members are taken in key order, age, name, tags, and not in the order written here: after
// `{"name":"x","` an `a` is refused because `age` can no longer come. After `{"age":3` a `}` is
// refused because the required `name` is still missing.
const std::string person = R"({"type":"object","properties":{"name":{"type":"string"},"age":{"type":"integer"},
    "tags":{"type":"array","items":{"enum":["a","b"]},"maxItems":2}},"required":["name"],"additionalProperties":false})";

const std::vector<GrammarCase>& cases() {
    static const std::vector<GrammarCase> table{
        {"any object", std::nullopt,
         {"{}", " { } \n", R"({"a": [1, "x", null], "b": {"c": true}})", "{\"\":-0.5E+3}"},
         {{"", "["}, {"", "\"a\""}, {"", "1"}, {"{", "]"}, {"{\"a\"", "}"}, {"{\"a\":1", "]"}, {"{\"a\":1,", "}"},
          {"{\"a\":[1,", "]"}, {"{\"a\":tr", "x"}, {"{}", "}"}, {"{\"a\":1", ""}}},
        {"string", PLOVENFlashJSON::parse(R"({"type":"string"})"),
         {R"("")", R"("ab")", "\"d\xC3\xA9j\xC3\xA0\"", R"("\u00e9\uD83D\uDE00\"\\\/\b\f\n\r\t")",
          "\"\xF4\x8F\xBF\xBF\xEF\xBF\xBD\"", " \"x\" "},
         {{"\"", "\x7F"}, {"\"", "\x1F"}, {"\"", "\xC0"}, {"\"\xED", "\xA0"}, {"\"\xF4", "\x90"}, {"\"\xE0", "\x80"},
          {"\"\xC3", "A"}, {"\"\\", "q"}, {"\"\\u00", "g"}, {"\"\\uD", "C"}, {"\"\\ud", "e"}, {"\"\\uD83D", "\""},
          {"\"\\uD83D\\u", "0"}, {"\"\\uD83D\\uD", "8"}, {"\"a\"", "\""}, {"", "a"}, {"\"ab", ""}}},
        {"integer", PLOVENFlashJSON::parse(R"({"type":"integer"})"),
         {"0", "-0", "10", "-9007199254740991", "\t7\r\n"},
         {{"0", "1"}, {"1", "."}, {"1", "e"}, {"", "+"}, {"-", "-"}, {"", "."}, {"-", ""}, {"", ""}}},
        {"number", PLOVENFlashJSON::parse(R"({"type":"number"})"),
         {"1.5e-3", "0.0", "-0E0", "12E+12", "3"},
         {{"", "."}, {"1.", ""}, {"1.", "e"}, {"1e", "e"}, {"1e+", ""}, {"0", "0"}, {"1.5", "."}}},
        {"object with a required and an optional member", PLOVENFlashJSON::parse(person),
         {R"({"name":"x"})", R"({"age":3,"name":"x"})", R"({ "age" : 3 , "name" : "x" , "tags" : [ "a" , "b" ] })",
          R"({"name":"x","tags":[]})"},
         {{"{", "}"}, {"{\"", "b"}, {"{\"name\":\"x\",\"", "a"}, {"{\"age\":3", "}"}, {"{\"age\":3", "."}, {"{\"name\":\"x\",\"tags\":[\"a\",\"b\"", ","}, {"{\"name\":\"x\",\"tags\":[\"", "c"},
          {"{\"name\":\"x\",\"", "n"}, {"{\"name\":\"x\"}", "x"}}},
        {"bounded array", PLOVENFlashJSON::parse(R"({"type":"array","items":{"type":"null"},"minItems":2,"maxItems":3})"),
         {"[null,null]", "[ null , null , null ]"},
         {{"[null", "]"}, {"[", "]"}, {"[null,null,null", ","}, {"[nul", "x"}, {"[null,null", ""}}},
        {"unbounded array with a minimum", PLOVENFlashJSON::parse(R"({"type":"array","items":{"type":"boolean"},"minItems":1})"),
         {"[true]", "[false,true,false,true]"},
         {{"[", "]"}, {"[true,", "]"}, {"[true", "true"}}},
        {"enum and const", PLOVENFlashJSON::parse(R"({"anyOf":[{"enum":["a",true,null]},{"const":{"x":[1,2]}}]})"),
         {R"("a")", "true", " null ", R"({"x":[1,2]})"},
         {{"\"a", "b"}, {"tru", "x"}, {"{\"x\":", " "}, {"{\"x\":[1,", "3"}, {"", "false"}}},
        {"type list", PLOVENFlashJSON::parse(R"({"type":["string","null"]})"), {"null", R"("n")"}, {{"nul", "x"}, {"", "1"}}},
        {"reference through escaped keys", PLOVENFlashJSON::parse(R"({"$ref":"#/$defs/a~1b/c~0d","$defs":{"a/b":{"c~d":{"type":"boolean"}}}})"),
         {"true", "false"}, {{"", "n"}}},
        {"tool envelope",
         PLOVENFlashJSONSchema::toolEnvelope(
             {{"f", "Does it.",
               PLOVENFlashJSON::parse(R"({"type":"object","properties":{"x":{"type":"integer"}},"required":["x"],
                   "additionalProperties":false})"),
               std::nullopt}},
             "auto", false, allowAll),
         {R"({"response":"Hi"})", R"({"tool_calls":[{"arguments":{"x":1},"name":"f"}]})",
          R"( { "tool_calls" : [ { "arguments" : { "x" : -2 } , "name" : "f" } ] } )"},
         {{"{\"tool_calls\":[", "]"}, {"{\"tool_calls\":[{\"", "n"},
          {"{\"tool_calls\":[{\"arguments\":{\"x\":1},\"name\":\"f\"}", ","},
          {"{\"tool_calls\":[{\"arguments\":{\"x\":1},\"name\":\"", "g"}, {"{\"", "x"},
          {"{\"response\":\"Hi\"", ","}}},
    };
    return table;
}

// The index of the first refused byte, or the text's length when every byte is taken; the state
// reached is left in `last`.
std::size_t firstRefusedByte(const PLOVENFlashJSONGrammar& grammar, const std::string& text,
                             PLOVENFlashJSONGrammar::State& last) {
    last = grammar.initial();
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto next = grammar.advance(last, static_cast<std::uint8_t>(text[i]));
        // `last` keeps the state before the refused byte. For `01` under the integer schema the
        // result is 1 and `last` is the state after `0`.
        if (!next) return i;
        last = std::move(*next);
    }
    return text.size();
}

}  // namespace

TEST(PLOVENFlashJSONGrammarByteTests, EveryInstanceIsDecidedAtItsFirstBreakingByte) {
    for (const GrammarCase& test : cases()) {
        const PLOVENFlashJSONGrammar grammar(test.schema, allowAll);
        PLOVENFlashJSONGrammar::State last = grammar.initial();
        for (const std::string& text : test.valid) {
            EXPECT_EQ(firstRefusedByte(grammar, text, last), text.size()) << test.name << ": " << text;
            // Both checks are needed: under the integer schema `-` is taken to its end but is not
            // a complete value.
            EXPECT_TRUE(PLOVENFlashJSONGrammar::accepting(last)) << test.name << ": " << text;
        }
        for (const Broken& broken : test.invalid) {
            const std::string text = broken.accepted + broken.rest;
            EXPECT_EQ(firstRefusedByte(grammar, text, last), broken.accepted.size()) << test.name << ": " << text;
            // Only unfinished texts are checked for acceptance. With a byte refused, `last` may
            // well be accepting: `0` is a complete integer although `01` breaks after it.
            if (broken.rest.empty()) {
                EXPECT_FALSE(PLOVENFlashJSONGrammar::accepting(last)) << test.name << ": " << text;
            }
        }
    }
}

// The compact writer and the string rule agree on every character: whatever a string holds, its
// written form is a sentence of the string grammar.
TEST(PLOVENFlashJSONGrammarByteTests, WrittenStringsAreAlwaysSentencesOfTheStringRule) {
    const PLOVENFlashJSONGrammar grammar = flashtest::grammarOf(R"({"type":"string"})");
    PLOVENFlashJSONGrammar::State last = grammar.initial();
    std::vector<std::string> texts;
    // The count form of the constructor makes one-character strings even for the zero byte, which
    // a C string would lose.
    for (int c = 0; c < 0x80; ++c) texts.emplace_back(1, static_cast<char>(c));
    // First come the edges of the well-formed UTF-8 ranges, on both sides of the surrogates, then
    // ill-formed bytes: an overlong zero, an encoded surrogate, FF and a cut-off sequence. The
    // string rule refuses such bytes, so the writer cannot pass them through unchanged.
    texts.insert(texts.end(), {"\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
                               "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xC0\x80", "\xED\xA0\x80", "\xFF", "a\xC3"});
    for (const std::string& text : texts) {
        const std::string written = PLOVENFlashJSON(text).json();
        EXPECT_EQ(firstRefusedByte(grammar, written, last), written.size()) << written;
        EXPECT_TRUE(PLOVENFlashJSONGrammar::accepting(last)) << written;
    }
}

}  // namespace ploven::plovenFlashJSONGrammarByteTests
