/*
 * Checks how a finished model output is split into content, reasoning and tool calls, and which
 * error code each malformed output gives. Small helpers build the call markup, and one wrapper
 * supplies defaults so that a case names just what differs. Two tables cover accepted and rejected
 * outputs; a third aims at the function's schema instead of the text, since parameter text can't
 * be turned into a JSON value until its schema type is resolved. The last tests cover the guard
 * asked during that resolution and the rule for argument keys.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashExecutor.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashToolResponse.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashRequestSupport.hpp"

#include <gtest/gtest.h>


namespace ploven::flashToolResponseTests {

using flashrequest::allowAll;
using flashrequest::outcome;

// The declared types decide how parameter text becomes JSON: "3" for days turns into a number,
// while "42" for city stays a string. As additional properties are forbidden, an undeclared key is
// an error.
const char* const weatherSchema =
    R"({"type":"object","properties":{"city":{"type":"string"},"days":{"type":"integer"},)"
    R"("flag":{"type":"boolean"}},"required":["city"],"additionalProperties":false})";

// The second function takes no parameters. It serves as the other half of a parallel call and as
// the wrong target for a forced function choice.
std::vector<PLOVENFlashFunction> functions() {
    return {{"get", "", PLOVENFlashJSON::parse(weatherSchema), true},
            {"other", "", PLOVENFlashJSON::parse(R"({"type":"object","properties":{},"additionalProperties":false})"),
             true}};
}

// The defaults describe an output that ended normally under a free choice with parallel calls
// allowed. The last argument passed on is the guard, which ResolutionAsksTheGuard replaces with a
// refusing one.
PLOVENFlashToolResponse parse(std::string_view text, std::string_view choice = "auto", bool parallel = true,
                              std::string_view finish = "stop",
                              const std::vector<PLOVENFlashFunction>& offered = functions()) {
    return PLOVENFlashToolResponse::parse(text, offered, choice, parallel, finish, {}, allowAll);
}

// The parameters go in unchanged, so each must end with its own line feed, as parameter() makes
// sure. An empty string gives a call without arguments, and an empty name gives a function marker
// with nothing after its equals sign.
std::string xmlCall(std::string_view parameters, std::string_view name = "get") {
    return "<tool_call>\n<function=" + std::string(name) + ">\n" + std::string(parameters) + "</function>\n</tool_call>";
}

// Puts the value on lines of its own. The parser takes off one line feed on each side, so "Paris"
// arrives bare and further line feeds belong to the value.
std::string parameter(std::string_view key, std::string_view value) {
    return "<parameter=" + std::string(key) + ">\n" + std::string(value) + "\n</parameter>\n";
}

// Value-initialized, it describes an empty result: no content, no reasoning, no calls.
struct Expected {
    std::string content;
    std::string reasoning;
    // Name and arguments text of each call.
    std::vector<std::pair<std::string, std::string>> calls;
};

TEST(FlashToolResponse, ValidOutputs) {
    struct Case {
        const char* name;
        std::string text;
        std::string choice;
        std::string finish;
        Expected expected;
    };
    const std::string paris = xmlCall(parameter("city", "Paris") + parameter("days", "3"));
    // Text around thinking blocks and calls is joined into the content, so "b" and "d" become
    // "bd". Unclosed thinking is accepted here because the output ended for "length"; with "stop"
    // it is rejected in the next test. A value that starts on its own line may contain the closing
    // parameter marker in mid-line, because such a value ends at a marker standing on its own
    // line. In JSON calls, braces inside strings must not count towards the nesting.
    const Case cases[] = {
        {"plain text", "Just text < and > too.", "auto", "stop", {"Just text < and > too.", "", {}}},
        {"empty", "", "none", "stop", {}},
        {"two thinking blocks", "<think>a</think>b<think>c</think>d", "auto", "stop", {"bd", "ac", {}}},
        {"cut-off thinking", "x<think>still", "auto", "length", {"x", "still", {}}},
        {"xml call", "Sure." + paris, "required", "stop", {"Sure.", "", {{"get", R"({"city":"Paris","days":3})"}}}},
        {"function choice", paris, "function:get", "stop", {"", "", {{"get", R"({"city":"Paris","days":3})"}}}},
        {"string stays a string", xmlCall(parameter("city", "42")), "auto", "stop", {"", "", {{"get", R"({"city":"42"})"}}}},
        {"boolean", xmlCall(parameter("city", "x") + parameter("flag", " true ")), "auto", "stop",
         {"", "", {{"get", R"({"city":"x","flag":true})"}}}},
        {"value on its own lines keeps an inner marker",
         xmlCall("<parameter=city>\n\nline </parameter> more\n\n</parameter>\n"), "auto", "stop",
         {"", "", {{"get", R"({"city":"\nline </parameter> more\n"})"}}}},
        {"inline value", "<tool_call><function=get><parameter=city>Rome</parameter></function></tool_call>", "auto",
         "stop", {"", "", {{"get", R"({"city":"Rome"})"}}}},
        {"json call with braces in strings",
         R"(<tool_call>{"name":"get","arguments":{"city":"a}{\"b"}}</tool_call>)", "auto", "stop",
         {"", "", {{"get", R"({"city":"a}{\"b"})"}}}},
        {"json arguments as text", R"(<tool_call> {"name":"get","arguments":"{\"city\":\"x\"}"} </tool_call>)", "auto",
         "stop", {"", "", {{"get", R"({"city":"x"})"}}}},
        {"parallel calls in order", paris + " and " + xmlCall("", "other"), "auto", "stop",
         {" and ", "", {{"get", R"({"city":"Paris","days":3})"}, {"other", "{}"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = parse(c.text, c.choice, true, c.finish);
        EXPECT_EQ(response.content, c.expected.content);
        EXPECT_EQ(response.reasoning, c.expected.reasoning);
        // Has to be an assertion that ends the test, because the loop below indexes the parsed
        // calls by the expected count.
        ASSERT_EQ(response.toolCalls.size(), c.expected.calls.size());
        for (std::size_t i = 0; i < c.expected.calls.size(); ++i) {
            EXPECT_EQ(response.toolCalls[i].function.name, c.expected.calls[i].first);
            // Compared as text, so spacing and key order count as well as the values.
            EXPECT_EQ(response.toolCalls[i].function.arguments, c.expected.calls[i].second);
            EXPECT_EQ(response.toolCalls[i].type, "function");
            EXPECT_TRUE(flashrequest::isCallID(response.toolCalls[i].id));
        }
        // Two calls in one response need different ids, or their results could not be told apart.
        if (response.toolCalls.size() == 2) {
            EXPECT_NE(response.toolCalls[0].id, response.toolCalls[1].id);
        }
    }
}

TEST(FlashToolResponse, RejectedOutputs) {
    const std::string city = parameter("city", "x");
    // The defaulted members come last, so a case can stop after its code and get a normal,
    // free-choice output.
    struct Case {
        const char* name;
        std::string text;
        std::string code;
        std::string choice = "auto";
        bool parallel = true;
        std::string finish = "stop";
    };
    // The finish reason changes the verdict: an unfinished call is output_token_limit after
    // "length" but missing_call_terminator after "stop". Integers must fit 64 bits, and -1e19 lies
    // below the minimum of about -9.22e18. The number 9007199254740993 is 2^53 + 1, which a double
    // can't hold exactly, so it is refused and not rounded. The two nesting cases need an ordinary
    // error from 100000 open braces and from 5000 balanced brackets, so the parser must not run
    // out of stack on either.
    const Case cases[] = {
        {"required without a call", "text", "required_call_missing", "required"},
        {"function choice without a call", "", "required_call_missing", "function:get"},
        {"unfinished thinking", "<think>abc", "incomplete_thought_channel"},
        {"call cut off", "<tool_call><function=get>", "output_token_limit", "auto", true, "length"},
        {"call under none", xmlCall(city), "tool_choice_violation", "none"},
        {"call to another function", xmlCall(city), "tool_choice_violation", "function:other"},
        {"second call without parallel calls", xmlCall(city) + xmlCall(city), "call_count_limit", "auto", false},
        {"stray closing marker", "a </tool_call>", "unexpected_tool_marker"},
        {"stray function", "<function=get>", "unexpected_tool_marker"},
        {"stray end of thinking", "</think>", "unexpected_tool_marker"},
        {"prefix-like marker", "<tool_callx>", "unexpected_tool_marker"},
        {"function without its >", "<tool_call><function=get", "missing_call_prefix"},
        {"empty function name", xmlCall(city, ""), "unknown_function"},
        {"unknown function", xmlCall(city, "nope"), "unknown_function"},
        {"undeclared parameter", xmlCall(city + parameter("zip", "1")), "invalid_argument_key"},
        {"forbidden key character", xmlCall(parameter("ci'ty", "x")), "invalid_argument_key"},
        {"empty key", xmlCall(parameter("", "x")), "invalid_argument_key"},
        {"duplicate parameter", xmlCall(city + city), "duplicate_argument_key"},
        {"required parameter missing", xmlCall(parameter("days", "1")), "required_call_missing"},
        {"parameter never closed", "<tool_call><function=get><parameter=city>x", "missing_call_terminator"},
        {"text after a parameter", xmlCall(city + "junk"), "unexpected_tool_marker"},
        {"marker followed by junk", "<tool_call><function=get><parameter=city>x</parameter>junk", "unexpected_tool_marker"},
        {"call never closed", "<tool_call><function=get>" + city + "</function>", "missing_call_terminator"},
        {"integer with a fraction", xmlCall(city + parameter("days", "3.5")), "invalid_scalar"},
        {"integer that is text", xmlCall(city + parameter("days", "three")), "invalid_scalar"},
        {"integer beyond 64 bits", xmlCall(city + parameter("days", "1e300")), "invalid_scalar"},
        {"integer below 64 bits", xmlCall(city + parameter("days", "-1e19")), "invalid_scalar"},
        {"json not an object", "<tool_call>[1]</tool_call>", "arguments_not_object"},
        {"json unterminated string", R"(<tool_call>{"name":"get)", "unterminated_string"},
        {"json unfinished object", R"(<tool_call>{"name":"get","arguments":{})", "missing_call_terminator"},
        {"json that does not parse", R"(<tool_call>{"name":"get",}</tool_call>)", "invalid_scalar"},
        {"json extra key", R"(<tool_call>{"name":"get","arguments":{},"x":1}</tool_call>)", "unknown_function"},
        {"json name not text", R"(<tool_call>{"name":1,"arguments":{}}</tool_call>)", "unknown_function"},
        {"json arguments array", R"(<tool_call>{"name":"get","arguments":[]}</tool_call>)", "arguments_not_object"},
        {"json arguments text not json", R"(<tool_call>{"name":"get","arguments":"{"}</tool_call>)",
         "arguments_not_object"},
        {"json huge number", R"(<tool_call>{"name":"get","arguments":{"city":"x","days":1e300}}</tool_call>)",
         "invalid_scalar"},
        {"json number past 2^53 as text",
         R"(<tool_call>{"name":"get","arguments":"{\"city\":\"x\",\"days\":9007199254740993}"}</tool_call>)",
         "arguments_not_object"},
        {"arguments breaking the schema", R"(<tool_call>{"name":"get","arguments":{"city":5}}</tool_call>)",
         "schema_output_mismatch"},
        {"deep json nesting", "<tool_call>{\"name\":\"get\",\"arguments\":" + std::string(100000, '{'),
         "missing_call_terminator"},
        {"deep balanced nesting",
         "<tool_call>{\"name\":\"get\",\"arguments\":{\"a\":" + std::string(5000, '[') + std::string(5000, ']') +
             "}}</tool_call>",
         "invalid_scalar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An accepted output gives an empty string here, so a case that wrongly parses fails the
        // comparison too.
        EXPECT_EQ(outcome([&] { parse(c.text, c.choice, c.parallel, c.finish); }), c.code);
    }
}

// A parameter schema for "p" whose type sits behind a chain of `length` references.
PLOVENFlashFunction chained(int length) {
    // The property refers to d0, each definition to the next, and the last one holds the type. For
    // length 2 the path is p to d0 to d1, which is two references. The length must be at least 1,
    // or d0 would not exist.
    Json definitions = Json::object();
    for (int i = 0; i < length; ++i) {
        definitions["d" + std::to_string(i)] =
            i + 1 < length ? Json{{"$ref", "#/$defs/d" + std::to_string(i + 1)}} : Json{{"type", "string"}};
    }
    Json schema = {{"type", "object"},
                   {"properties", {{"p", {{"$ref", "#/$defs/d0"}}}}},
                   {"additionalProperties", false},
                   {"$defs", definitions}};
    return {"get", "", PLOVENFlashJSON::fromJSON(schema), true};
}

// The property is not required and is the sole one, so the outcome depends on its schema alone.
PLOVENFlashFunction withProperty(const Json& property) {
    Json schema = {{"type", "object"}, {"properties", {{"p", property}}}, {"additionalProperties", false}};
    return {"get", "", PLOVENFlashJSON::fromJSON(schema), true};
}

// A tool schema comes with the request, so following it needs limits of its own: on the number of
// references, the enumeration size, the nesting and the parts of a pointer.
TEST(FlashToolResponse, SchemaWorkIsBounded) {
    Json enumeration = Json::array();
    for (int i = 0; i < 70000; ++i) enumeration.push_back(i);
    Json nested = {{"type", "string"}};
    // Each round wraps the previous schema as the single alternative of a new anyOf, giving 40
    // levels above the string type.
    for (int i = 0; i < 40; ++i) nested = {{"anyOf", Json::array({nested})}};
    // Definition a refers to itself and never reaches a type. It must end as an unsupported
    // reference and not loop.
    Json cycle = {{"type", "object"},
                  {"properties", {{"p", {{"$ref", "#/$defs/a"}}}}},
                  {"additionalProperties", false},
                  {"$defs", {{"a", {{"$ref", "#/$defs/a"}}}}}};
    struct Case {
        const char* name;
        PLOVENFlashFunction function;
        std::string code;
    };
    // The chain of 32 is the first length refused, next to the accepted 31 below. In a JSON
    // pointer a tilde may be followed just by 0 or 1, so "~2" is a bad escape. The pointer with
    // "too many parts" has 65 slashes and so 65 empty parts; it is reported as too complex even
    // though its target does not exist.
    const Case cases[] = {
        {"32 references", chained(32), "tool_schema_reference_complexity"},
        {"huge enumeration", withProperty({{"enum", enumeration}}), "tool_schema_reference_complexity"},
        {"deep anyOf", withProperty(nested), "tool_schema_reference_complexity"},
        {"reference cycle", {"get", "", PLOVENFlashJSON::fromJSON(cycle), true}, "unsupported_tool_schema_reference"},
        {"external reference", withProperty({{"$ref", "http://elsewhere/schema"}}), "unsupported_tool_schema_reference"},
        {"bad escape", withProperty({{"$ref", "#/a~2b"}}), "unsupported_tool_schema_reference"},
        {"missing target", withProperty({{"$ref", "#/nowhere"}}), "unsupported_tool_schema_reference"},
        {"too many parts", withProperty({{"$ref", "#/" + std::string(64, '/')}}), "tool_schema_reference_complexity"},
        {"type neither text nor list", withProperty({{"type", 5}}), "invalid_scalar"},
    };
    // One harmless text serves all cases, so differences in outcome come from the schema offered
    // with it.
    const std::string text = xmlCall(parameter("p", "x"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome([&] { parse(text, "auto", true, "stop", {c.function}); }), c.code);
    }
    // A chain of 31 references resolves to the string type.
    EXPECT_EQ(outcome([&] { parse(text, "auto", true, "stop", {chained(31)}); }), "");
}

TEST(FlashToolResponse, ResolutionAsksTheGuard) {
    std::vector<std::uint64_t> asked;
    // Notes the request before refusing, so the test sees both the size asked for and whether
    // anything was asked afterwards.
    const auto refusing = [&](std::uint64_t bytes) {
        asked.push_back(bytes);
        flashError::fail("host_memory_unavailable");
    };
    EXPECT_EQ(outcome([&] {
                  PLOVENFlashToolResponse::parse(xmlCall(parameter("city", "x")), functions(), "auto", true, "stop", {},
                                                 refusing);
              }),
              "host_memory_unavailable");
    // A single entry shows that the first refusal ended the parse, with no second request.
    EXPECT_EQ(asked, std::vector<std::uint64_t>{4096});
}

TEST(FlashToolResponse, ArgumentKeyRule) {
    // Letters outside ASCII, spaces, dots, dashes and underscores are allowed in a key.
    for (const std::string_view key : {"city", "día", "a-b_c.d", "a b"}) EXPECT_TRUE(PLOVENFlashToolResponse::validArgumentKey(key));
    // Refused are the empty key, the characters that delimit markup or quotes, a line feed, DEL,
    // the invisible U+200B, and the byte 0xFF, which can't occur in UTF-8.
    for (const std::string_view key : {"", "a>b", "a<b", "a=b", "a\"b", "a'b", "a\nb", "a\x7f", "a\u200bb", "\xff"}) {
        EXPECT_FALSE(PLOVENFlashToolResponse::validArgumentKey(key)) << key;
    }
}

}  // namespace ploven::flashToolResponseTests
