/*
 * Compiles small schemas into grammars and checks which texts a grammar accepts, which error code
 * a schema outside the supported subset gets, and where the limits on nesting and node count lie.
 * Most schemas are raw JSON text passed through `grammarOf`; the limit tests build theirs in code
 * because of their size. `flashCode` turns a compilation into its error code, with an empty text
 * for success, so schemas that compile and schemas that do not are compared the same way. The last
 * test asks the compiler directly whether values match a type.
 */
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammarCompiler.hpp"
#include "PLOVENCore/tests/PLOVENFlashTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::plovenFlashJSONGrammarCompilerTests {

using flashtest::accepts;
using flashtest::allowAll;
using flashtest::flashCode;
using flashtest::grammarOf;
using Object = PLOVENFlashJSON::Object;
using Array = PLOVENFlashJSON::Array;

namespace {

struct LanguageCase {
    const char* schema;
    std::vector<std::string> accepted;
    // Includes texts that merely stop too soon, such as `tru`, as well as ones with a wrong byte.
    std::vector<std::string> refused;
};

struct RefusalCase {
    const char* schema;
    // Empty when the schema must compile.
    const char* code;
};

// A root that follows a chain of references a1 -> a2 -> ... ending in a string schema at `last`.
PLOVENFlashJSON referenceChain(int last) {
    Object definitions;
    // For `last` = 3 the loop adds a1 -> a2 and a2 -> a3, and a3 becomes the string schema; for 1
    // it adds nothing and the root refers straight to the string.
    for (int i = 1; i < last; ++i) {
        definitions.emplace("a" + std::to_string(i), Object{{"$ref", "#/$defs/a" + std::to_string(i + 1)}});
    }
    definitions.emplace("a" + std::to_string(last), Object{{"type", "string"}});
    return Object{{"$ref", "#/$defs/a1"}, {"$defs", std::move(definitions)}};
}

}  // namespace

TEST(PLOVENFlashJSONGrammarCompilerTests, ConstructsAcceptExactlyTheirTexts) {
    // Objects take their members in key order whatever order the schema lists them in: with `b`
    // listed before `a`, `{"a":1,"b":2}` is accepted and `{"b":2,"a":1}` refused. Values under
    // `enum` and `const` have a single compact text, so 1.5 does not match `1.50`, and an object
    // literal allows no space and has its keys sorted. In a type list `maxItems` binds only the
    // array and leaves null alone. In references `~1` stands for `/` and `~0` for `~`.
    const std::vector<LanguageCase> cases{
        {R"({"type":"string"})", {"\"\xC3\xA9\"", R"("\u00e9")"}, {"1", "null"}},
        {R"({"type":"integer"})", {"12"}, {"1.0"}},
        {R"({"type":"boolean"})", {"true", " false "}, {"null", "tru"}},
        {R"({"type":"null"})", {"null"}, {"nul", "0"}},
        {R"({"type":"object","properties":{"b":{"type":"integer"},"a":{"type":"integer"}},"required":["b"],
            "additionalProperties":false})",
         {R"({"b":1})", R"({"a":1,"b":2})", "{ \"a\" : 1 ,\n \"b\" : 2 }"},
         {R"({"b":2,"a":1})", R"({"a":1})", R"({"b":1,"c":2})", R"({"b":1,})", R"({,"b":1})", "{}"}},
        {R"({"type":"object","properties":{"a":{"type":"null"},"b":{"type":"null"},"c":{"type":"null"}},
            "additionalProperties":false})",
         {"{}", R"({"b":null})", R"({"a":null,"c":null})", R"({"a":null,"b":null,"c":null})"},
         {R"({"a":null,"a":null})", R"({"c":null,"a":null})", R"({"a":null,,"c":null})"}},
        {R"({"type":"object","properties":{},"additionalProperties":false})", {"{}", "{ \n}"}, {R"({"a":1})"}},
        {R"({"type":"array","items":{"type":"null"},"minItems":2,"maxItems":3})",
         {"[null,null]", "[ null , null , null ]"},
         {"[null]", "[null,null,null,null]", "[]", "[null,,null]"}},
        {R"({"type":"array","items":{"type":"null"},"maxItems":0})", {"[]", "[ ]"}, {"[null]"}},
        {R"({"type":"array","items":{"type":"integer"}})", {"[]", "[1]", "[1, 2,3 ,4]"}, {"[1,]", "[,1]", "[1 2]"}},
        {R"({"type":"array","items":{"type":"integer"},"minItems":2})", {"[1,2]", "[1,2,3,4,5]"}, {"[1]", "[]"}},
        {R"({"type":["string","null"]})", {"null", R"("x")"}, {"1"}},
        {R"({"type":["string","null"],"maxItems":2})", {"null"}, {"[]"}},
        {R"({"type":["array","null"],"items":{"type":"boolean"},"maxItems":1})", {"null", "[true]"}, {"[true,true]"}},
        {R"({"enum":["a",true,null]})", {R"("a")", "true", " null "}, {"false", R"("b")", "[]"}},
        {R"({"enum":[1.5,{"b":[1],"a":"/"}]})", {"1.5", R"({"a":"/","b":[1]})"}, {"1.50", R"({"b":[1],"a":"/"})"}},
        {R"({"const":{"x":true}})", {R"({"x":true})"}, {R"({"x": true})", "true"}},
        {R"({"anyOf":[{"type":"integer"},{"type":"string"}]})", {"3", R"("3")"}, {"3.5", "null"}},
        {R"({"$ref":"#/$defs/a~1b","$defs":{"a/b":{"type":"boolean"}}})", {"true"}, {"1"}},
        {R"({"$ref":"#/$defs/t~0","$defs":{"t~":{"type":"null"}}})", {"null"}, {"true"}},
        {R"({"$ref":"#/definitions/p","definitions":{"p":{"type":"integer","description":"d","title":"t","default":1}}})",
         {"4"}, {"\"4\""}},
    };
    for (const auto& c : cases) {
        const auto grammar = grammarOf(c.schema);
        for (const auto& text : c.accepted) EXPECT_TRUE(accepts(grammar, text)) << c.schema << " should accept " << text;
        for (const auto& text : c.refused) EXPECT_FALSE(accepts(grammar, text)) << c.schema << " should refuse " << text;
    }
}

TEST(PLOVENFlashJSONGrammarCompilerTests, RefusesWhatLiesOutsideTheSubset) {
    // The code names the construct at fault, but bad `required` lists get the general code, not
    // the object one. `maxItems` beside the single type `string` is refused, though the table
    // above takes it beside a list without `array`. A `const` of 2 compiles under
    // `["string","integer"]` since one matching type is enough. `#/anyOf/0` is refused although it
    // points at a schema, and so is `~2`, even when a key is spelled that way. Item counts that
    // are too large give the complexity code rather than the array one.
    const std::vector<RefusalCase> cases{
        {R"([])", "unsupported_json_schema"},
        {R"({"type":"string","minLength":1})", "unsupported_json_schema"},
        {R"({"type":["string","null"],"minLength":1})", "unsupported_json_schema"},
        {R"({"type":"string","maxItems":2})", "unsupported_json_schema"},
        {R"({"description":"no type"})", "unsupported_json_schema"},
        {R"({"type":1})", "unsupported_json_schema"},
        {R"({"type":"date"})", "unsupported_json_schema"},
        {R"({"type":[]})", "unsupported_json_schema"},
        {R"({"type":["string",1]})", "unsupported_json_schema"},
        {R"({"enum":[]})", "unsupported_json_schema"},
        {R"({"anyOf":[]})", "unsupported_json_schema"},
        {R"({"anyOf":[{"type":"null"}],"default":null})", "unsupported_json_schema"},
        {R"({"anyOf":[{"type":"null"}],"type":"null"})", "unsupported_json_schema"},
        {R"({"const":1,"enum":[1]})", "unsupported_json_schema"},
        {R"({"enum":"a","type":"string"})", "unsupported_json_schema"},
        {R"({"anyOf":[1]})", "unsupported_json_schema"},
        {R"({"type":"object","properties":{"a":{"type":"null"}},"additionalProperties":false,"required":["b"]})",
         "unsupported_json_schema"},
        {R"({"type":"object","properties":{"a":{"type":"null"}},"additionalProperties":false,"required":["a","a"]})",
         "unsupported_json_schema"},
        {R"({"type":"object","properties":{},"additionalProperties":false,"required":"a"})", "unsupported_json_schema"},
        {R"({"type":"object","properties":{}})", "unsupported_json_schema_object"},
        {R"({"type":"object","properties":{},"additionalProperties":true})", "unsupported_json_schema_object"},
        {R"({"type":"object","additionalProperties":false})", "unsupported_json_schema_object"},
        {R"({"type":"object","properties":{},"additionalProperties":false,"items":{}})", "unsupported_json_schema_object"},
        {R"({"type":"array"})", "unsupported_json_schema_array"},
        {R"({"type":"array","items":{"type":"null"},"minItems":1.5})", "unsupported_json_schema_array"},
        {R"({"type":"array","items":{"type":"null"},"minItems":-1})", "unsupported_json_schema_array"},
        {R"({"type":"array","items":{"type":"null"},"maxItems":"2"})", "unsupported_json_schema_array"},
        {R"({"type":"array","items":{"type":"null"},"minItems":3,"maxItems":2})", "unsupported_json_schema_array"},
        {R"({"type":"array","items":{"type":"null"},"properties":{}})", "unsupported_json_schema_array"},
        {R"({"type":"array","items":{"type":"null"},"minItems":262145})", "schema_complexity_exceeded"},
        {R"({"type":"array","items":{"type":"null"},"maxItems":70000})", "schema_complexity_exceeded"},
        {R"({"enum":[1.5],"type":"integer"})", "invalid_json_schema_enum"},
        {R"({"const":"x","type":"number"})", "invalid_json_schema_const"},
        {R"({"const":2,"type":["string","integer"]})", ""},
        {R"({"$ref":"#/$defs/a~2","$defs":{"a~2":{"type":"null"}}})", "unsupported_json_schema_reference"},
        {R"({"$ref":"#/$defs/self","$defs":{"self":{"$ref":"#/$defs/self"}}})", "unsupported_json_schema_reference"},
        {R"({"$ref":"#/$defs/b","default":1,"$defs":{"b":{"type":"null"}}})", "unsupported_json_schema_reference"},
        {R"({"$ref":"#/$defs/missing","$defs":{}})", "unsupported_json_schema_reference"},
        {R"({"$ref":"other.json#/a"})", "unsupported_json_schema_reference"},
        {R"({"$ref":"#/anyOf/0","anyOf":[{"type":"null"}]})", "unsupported_json_schema_reference"},
        {R"({"$ref":1,"type":"null"})", "unsupported_json_schema"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flashCode([&] { grammarOf(c.schema); }), c.code) << c.schema;
    }
}

TEST(PLOVENFlashJSONGrammarCompilerTests, NestingOfCompileStopsAt96) {
    // The root and a1 to a95 make 96 nested schemas, which still compile and match a string; one
    // more link makes 97 and is refused. Nothing here is circular, so it is the depth alone that
    // counts.
    EXPECT_EQ(flashCode([] { EXPECT_TRUE(accepts(PLOVENFlashJSONGrammar(referenceChain(95), allowAll), "\"x\"")); }), "");
    EXPECT_EQ(flashCode([] { PLOVENFlashJSONGrammar(referenceChain(96), allowAll); }), "schema_complexity_exceeded");
}

TEST(PLOVENFlashJSONGrammarCompilerTests, ReferencedDefinitionsAreCompiledAtEveryUse) {
    const auto grammar = grammarOf(R"({"type":"object","properties":{"a":{"$ref":"#/$defs/n"},"b":{"$ref":"#/$defs/n"}},
        "required":["a","b"],"additionalProperties":false,"$defs":{"n":{"type":"boolean"}}})");
    EXPECT_TRUE(accepts(grammar, R"({"a":true,"b":false})"));
    // One object, two references and the boolean schema once for each reference make 5; a shared
    // definition would give 4. Repeated use of a definition therefore uses up the node budget.
    EXPECT_EQ(grammar.counters().compiledNodes, 5);
}

TEST(PLOVENFlashJSONGrammarCompilerTests, ObjectPropertiesAreBoundedByTheNodeBudget) {
    // The object is one node and each property schema another; 16384 nodes in all.
    const auto objectWith = [](int count) {
        Object properties;
        // Each index gives a new name, so the object holds exactly `count` members.
        for (int i = 0; i < count; ++i) properties.emplace("p" + std::to_string(i), Object{{"type", "string"}});
        return PLOVENFlashJSON(Object{{"type", "object"}, {"properties", properties}, {"additionalProperties", false}});
    };
    // 16383 properties and the object itself fill the budget exactly; one more property makes
    // 16385 nodes.
    const PLOVENFlashJSONGrammar full(objectWith(16383), allowAll);
    EXPECT_EQ(full.counters().compiledNodes, 16384);
    EXPECT_EQ(flashCode([&] { PLOVENFlashJSONGrammar(objectWith(16384), allowAll); }), "schema_complexity_exceeded");
}

TEST(PLOVENFlashJSONGrammarCompilerTests, MatchesTypeByJSONKind) {
    using Compiler = PLOVENFlashJSONGrammarCompiler;
    // `integer` goes by value, not by how the number is stored: 2.0 has no fraction and matches,
    // 2.5 does not. A boolean is not a number.
    EXPECT_TRUE(Compiler::matchesType(2.0, "integer"));
    EXPECT_TRUE(Compiler::matchesType(2.0, "number"));
    EXPECT_FALSE(Compiler::matchesType(2.5, "integer"));
    EXPECT_FALSE(Compiler::matchesType(true, "number"));
    // A list of types matches when one of its names does.
    EXPECT_TRUE(Compiler::matchesType(nullptr, Array{"string", "null"}));
    EXPECT_TRUE(Compiler::matchesType(Object{}, "object"));
    EXPECT_TRUE(Compiler::matchesType(Array{}, "array"));
    // A type that is neither a text nor a list matches nothing; the call answers false instead of
    // throwing.
    EXPECT_FALSE(Compiler::matchesType("s", Object{}));
}

}  // namespace ploven::plovenFlashJSONGrammarCompilerTests
