/*
 * Checks how tool calls are cut out of streamed model text, first on the parser alone and then
 * through generation. The parse helper feeds pieces to one ToolCallParser in order, calls finish
 * once after the last piece, and returns texts and calls in the order they came. The second test
 * replays an encoded output through a fake model context and sorts what generate hands to its
 * callback into text and calls. It runs the same script with detection on and off, so the two
 * results differ by that option alone.
 */
#include "Libraries/LM/Generate.hpp"
#include "Libraries/LM/ToolCallParser.hpp"
#include "Libraries/LM/tests/GenerationTestSupport.hpp"

#include <gtest/gtest.h>

namespace lm::tool_call_parser_tests {

using namespace lm::testing;

// Events of feeding the pieces one after another, then finishing; adjacent texts joined.
std::vector<ToolCallEvent> parse(const std::vector<std::string>& pieces) {
    ToolCallParser parser;
    std::vector<ToolCallEvent> events;
    // Where text is cut into events depends on how the input was chunked. Joining neighbours
    // removes that, so "a <tool" followed by "box> b" compares equal to the single text "a
    // <toolbox> b". A call between two texts keeps them apart.
    const auto add = [&](ToolCallEvent event) {
        if (!events.empty() && std::holds_alternative<std::string>(events.back()) &&
            std::holds_alternative<std::string>(event)) {
            std::get<std::string>(events.back()) += std::get<std::string>(event);
        } else {
            events.push_back(std::move(event));
        }
    };
    for (const std::string& piece : pieces) {
        for (ToolCallEvent& event : parser.append(piece)) {
            add(std::move(event));
        }
    }
    // Text that could still become a call is held back during append and comes out here. Without
    // this step the unfinished block after "x " would be missing from the result.
    if (std::string rest = parser.finish(); !rest.empty()) {
        add(rest);
    }
    return events;
}

TEST(ToolCallParserTests, BlocksBecomeCallsWhateverTheChunkBoundaries) {
    const ToolCall call{"weather", {{"city", "Zürich"}}};
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<ToolCallEvent> expected;
    };
    const std::string block = R"(<tool_call>{"name": "weather", "arguments": {"city": "Zürich"}}</tool_call>)";
    // The cases cover tags split across pieces, "parameters" standing in for "arguments", a call
    // with no arguments, and three inputs that must come back as text unchanged.
    const std::vector<Case> cases = {
        {"one piece", {"Sure. " + block + " Done."}, {std::string("Sure. "), call, std::string(" Done.")}},
        {"split inside both tags", {"Sure. <tool", "_call>{\"name\": \"weather\", \"arguments\": {\"city\": \"Zürich\"}}</to",
                                    "ol_call>"}, {std::string("Sure. "), call}},
        {"parameters instead of arguments", {R"(<tool_call>{"name": "weather", "parameters": {"city": "Zürich"}}</tool_call>)"},
         {call}},
        {"a name alone", {R"(<tool_call>{"name": "now"}</tool_call>)"}, {ToolCall{"now"}}},
        {"not a call stays text", {"<tool_call>[1, 2]</tool_call>"}, {std::string("<tool_call>[1, 2]</tool_call>")}},
        {"a lookalike is released", {"a <tool", "box> b"}, {std::string("a <toolbox> b")}},
        {"unfinished block is text at the end", {"x <tool_call>{\"name\""}, {std::string("x <tool_call>{\"name\"")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.pieces), c.expected) << c.name;
    }
}

TEST(ToolCallParserTests, GenerationStreamsCallsWhenToolsAreOffered) {
    const std::string output = R"(ok<tool_call>{"name": "f", "arguments": {"x": 1}}</tool_call>)";
    const std::vector<int> script = smallChatTokenizer()->encode(output, false);
    ModelContext context = fakeContext([&](const std::vector<int>& seen) {
        // The prompt below is one token, so seen.size() - 1 is the number of tokens generated so
        // far: with 1 seen, script[0] comes next. A longer prompt would skip the start of the
        // script. Past its end the end token stops generation.
        const std::size_t produced = seen.size() - 1;
        return produced < script.size() ? script[produced] : smallEOS;
    });
    struct Case {
        bool detect;
        std::string text;
        std::vector<ToolCall> calls;
    };
    // With detection off, the tags and JSON must reach the caller as plain text and no call may be
    // reported.
    for (const Case& c : {Case{true, "ok", {ToolCall{"f", {{"x", 1}}}}}, Case{false, output, {}}}) {
        GenerateOptions options;
        options.detectToolCalls = c.detect;
        std::string text;
        std::vector<ToolCall> calls;
        generate(LMInput(std::vector<int>{2}), greedyParameters(100), context, [&](const Generation& element) {
            if (const auto* chunk = std::get_if<std::string>(&element)) {
                text += *chunk;
            } else if (const auto* call = std::get_if<ToolCall>(&element)) {
                calls.push_back(*call);
            }
            return GenerateDisposition::more;
        }, &options);
        EXPECT_EQ(text, c.text) << c.detect;
        EXPECT_EQ(calls, c.calls) << c.detect;
    }
}

} // namespace lm::tool_call_parser_tests
