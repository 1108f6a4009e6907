#include "PLOVENDORUravuza/Flash/PLOVENFlashConstrainedDecoder.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashRequestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::flashRequestTests {

using flashrequest::decoded;
using flashrequest::outcome;

const char* const tool = R"({"name":"get","parametersJSON":"{\"type\":\"object\"}"})";
const char* const looseTool = R"({"name":"look","parametersJSON":"{\"type\":\"object\"}","strict":false})";

std::string withTools(const std::string& rest, const std::string& tools = std::string("[") + looseTool + "]") {
    return R"({"tools":)" + tools + (rest.empty() ? "" : "," + rest) + "}";
}

std::string withMessages(const std::string& messages) { return R"({"messages":)" + messages + "}"; }

const std::string call = R"({"id":"c1","name":"get","argumentsJSON":"{\"q\":1}"})";
const std::string callingTurn = R"({"role":"assistant","content":"","toolCalls":[)" + call + "]}";

TEST(FlashRequestDecoding, FirstBrokenRuleNamesTheFailure) {
    struct Case {
        std::string configuration;
        std::string code;
        bool standardQwen4 = true;
    };
    const Case cases[] = {
        {"[]", "invalid_configuration"},
        {"{", "JSONDecodingError"},
        {R"({"bogus":1,"temperature":9})", "unknown_configuration_field"},
        {R"({"temperature":2})", ""},
        {R"({"temperature":2.5})", "invalid_sampling"},
        {R"({"temperature":true})", "invalid_sampling"},
        {R"({"temperature":-0.01})", "invalid_sampling"},
        {R"({"temperature":1e300})", "invalid_sampling"},
        {R"({"topP":0})", "invalid_sampling"},
        {R"({"topP":1e-46})", "invalid_sampling"},
        {R"({"topP":1})", ""},
        {R"({"topK":248320})", ""},
        {R"({"topK":248321})", "invalid_top_k"},
        {R"({"topK":-1})", "invalid_top_k"},
        {R"({"topK":20.5})", "invalid_top_k"},
        {R"({"topK":"20"})", "invalid_top_k"},
        {R"({"seed":1.5})", "invalid_seed"},
        {R"({"seed":-1})", "invalid_seed"},
        {R"({"seed":18446744073709551615})", ""},
        {R"({"minP":1.5})", "invalid_sampling"},
        {R"({"frequencyPenalty":-2,"presencePenalty":2})", ""},
        {R"({"presencePenalty":2.5})", "invalid_sampling"},
        {R"({"repetitionPenalty":0})", "invalid_sampling"},
        {R"({"temperature":9,"topK":-1})", "invalid_sampling"},
        {R"({"topK":-1,"enableThinking":1})", "invalid_top_k"},
        {R"({"enableThinking":1})", "invalid_boolean"},
        {R"({"preserveThinking":"yes"})", "invalid_boolean"},
        {R"({"parallelToolCalls":null})", "invalid_boolean"},
        {R"({"reasoningEffort":5})", "invalid_reasoning_effort"},
        {R"({"reasoningEffort":"high"})", "invalid_generation_options"},
        {R"({"reasoningEffort":"high","enableThinking":true})", ""},
        {R"({"reasoningEffort":"medium","enableThinking":true})", "invalid_generation_options"},
        {R"({"reasoningEffort":"medium","enableThinking":true})", "", false},
        {R"({"stop":"x"})", "invalid_stop"},
        {R"({"stop":[1]})", "invalid_stop"},
        {R"({"stop":["a","b","c","d","e"]})", "invalid_generation_options"},
        {R"({"stop":[""]})", "invalid_generation_options"},
        {R"({"toolChoice":5,"tools":1})", "invalid_tool_choice"},
        {withTools("", "{}"), "invalid_tools"},
        {withTools("", "[1]"), "invalid_tools"},
        {withTools("", R"([{"parametersJSON":"{}"}])"), "invalid_tools"},
        {withTools("", R"([{"name":"a b","parametersJSON":"{}"}])"), "invalid_tools"},
        {withTools("", R"([{"name":"a","parametersJSON":"[]"}])"), "invalid_tools"},
        {withTools("", R"([{"name":"a","parametersJSON":{}}])"), "invalid_tools"},
        {withTools("", R"([{"name":"a","parametersJSON":"{","strict":false}])"), "JSONDecodingError"},
        {withTools("", R"([{"name":"a","parametersJSON":"{}","extra":1}])"), "invalid_tools"},
        {withTools("", R"([{"name":"a","parametersJSON":"{}","strict":"yes"}])"), "invalid_boolean"},
        {withTools("", std::string("[") + looseTool + "," + looseTool + "]"), "duplicate_tool_name"},
        {withTools(R"("toolChoice":"function:nope")"), "invalid_tool_choice"},
        {withTools(R"("toolChoice":"function:look")"), ""},
        {withTools(R"("toolChoice":"sometimes")"), "invalid_tool_choice"},
        {withTools(R"("toolChoice":"required")", "[]"), "tool_choice_without_tools"},
        {R"({"toolChoice":"required"})", "tool_choice_without_tools"},
        {R"({"toolChoice":"auto"})", ""},
        {R"({"responseFormat":[]})", "invalid_response_format"},
        {R"({"responseFormat":{"kind":"json_schema"}})", "missing_response_schema"},
        {R"({"responseFormat":{"kind":"json_schema","schemaJSON":5}})", "missing_response_schema"},
        {R"({"responseFormat":{"kind":"xml"}})", "invalid_response_format"},
        {R"({"responseFormat":{"name":"x"}})", "invalid_response_format"},
        {R"({"responseFormat":{"kind":"json_object","extra":1}})", "invalid_response_format"},
        {R"({"responseFormat":{"kind":"json_object","strict":1}})", "invalid_boolean"},
        {R"({"responseFormat":{"kind":"json_schema","schemaJSON":"{\"type\":\"string\"}"}})", ""},
        {R"({"responseFormat":{"kind":"json_schema","schemaJSON":"{\"$ref\":\"http://elsewhere\"}"}})",
         "unsupported_json_schema_reference"},
        {withTools(R"("responseFormat":{"kind":"json_object"})", std::string("[") + tool + "]"),
         "conflicting_output_constraints"},
        {withTools(R"("responseFormat":{"kind":"json_object"})"), ""},
        {withTools(R"("responseFormat":{"kind":"json_object"},"toolChoice":"none")", std::string("[") + tool + "]"), ""},
        {withMessages("{}"), "invalid_history"},
        {withMessages("[1]"), "invalid_history"},
        {withMessages(R"([{"role":"user","content":"a"},{"role":"system","content":"b"}])"), "invalid_history"},
        {withMessages(R"([{"role":"user"}])"), "invalid_history"},
        {withMessages(R"([{"role":"bot","content":"a"}])"), "invalid_history"},
        {withMessages(R"([{"role":"user","content":"a","name":"x"}])"), "invalid_history"},
        {withMessages("[" + callingTurn + R"(,{"role":"user","content":"a"}])"), "unfinished_tool_history"},
        {withMessages("[" + callingTurn + "]"), "unfinished_tool_history"},
        {withMessages(R"([{"role":"tool","content":"r","toolCallID":"c9"}])"), "unmatched_tool_result"},
        {withMessages("[" + callingTurn + R"(,{"role":"tool","content":"r","toolCallID":"c1"},)" +
                      R"({"role":"tool","content":"r","toolCallID":"c1"}])"),
         "unmatched_tool_result"},
        {withMessages("[" + callingTurn + R"(,{"role":"tool","content":"r","toolCallID":"c1"},)" + callingTurn + "]"),
         "invalid_tool_history"},
        {withMessages(R"([{"role":"user","content":"a","toolCallID":"c1"}])"), "unfinished_tool_history"},
        {withMessages(R"([{"role":"user","content":"a","toolCalls":[)" + call + "]}]"), "invalid_tool_history"},
        {withMessages(R"([{"role":"assistant","content":"","toolCalls":[]}])"), "invalid_tool_history"},
        {withMessages(R"([{"role":"assistant","content":"","toolCalls":[{"id":"c1","name":"get"}]}])"),
         "invalid_tool_history"},
        {withMessages(R"([{"role":"assistant","content":"","toolCalls":[{"id":"","name":"get","argumentsJSON":"{}"}]}])"),
         "invalid_tool_history"},
        {withMessages(R"([{"role":"assistant","content":"","toolCalls":[{"id":"c","name":"get","argumentsJSON":"[]"}]}])"),
         "invalid_tool_arguments"},
        {withMessages(R"([{"role":"user","content":"a","reasoningContent":"r"}])"), "invalid_reasoning_history"},
        {withMessages(R"([{"role":"assistant","content":"a","reasoningContent":1}])"), "invalid_reasoning_history"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configuration);
        EXPECT_EQ(outcome([&] { decoded(c.configuration, c.standardQwen4); }), c.code);
    }
}

// History argument keys become "<parameter=KEY>" markers in the prompt; a key that could close or
// open a marker is refused, so text from a conversation cannot forge call structure.
TEST(FlashRequestDecoding, HistoryArgumentKeysCannotForgeMarkers) {
    for (const char* key : {"a>b", "x=1", "q\"", "line\nbreak", "it's", "<p", "", "zero\u200bwidth"}) {
        SCOPED_TRACE(key);
        Json arguments = Json::object();
        arguments[key] = 1;
        Json callObject = {{"id", "c"}, {"name", "get"}, {"argumentsJSON", arguments.dump()}};
        Json messages = Json::array();
        messages.push_back({{"role", "assistant"}, {"content", ""}, {"toolCalls", Json::array({callObject})}});
        messages.push_back({{"role", "tool"}, {"content", "r"}, {"toolCallID", "c"}});
        EXPECT_EQ(outcome([&] { decoded(withMessages(messages.dump())); }), "invalid_tool_arguments");
    }
}

TEST(FlashRequestDecoding, DecodedValues) {
    const auto request = decoded(withTools(
        R"("temperature":0.5,"topK":5,"seed":9,"stop":["x"],"enableThinking":true,"reasoningEffort":"low",)"
        R"("messages":[{"role":"system","content":"s"},)" + callingTurn.substr(0, callingTurn.size() - 1) +
            R"(,"reasoningContent":"why"},{"role":"tool","content":"r","toolCallID":"c1"}])",
        std::string("[") + looseTool + R"(,{"name":"get","description":"d","parametersJSON":"{}"}])"));
    EXPECT_EQ(request.temperature, 0.5F);
    EXPECT_EQ(request.topP, 0.95F);
    EXPECT_EQ(request.topK, 5);
    EXPECT_EQ(request.seed, 9U);
    ASSERT_TRUE(request.generation);
    EXPECT_EQ(request.generation->toolChoice, "auto");
    EXPECT_EQ(request.generation->stop, std::vector<std::string>{"x"});
    ASSERT_TRUE(request.tools);
    EXPECT_EQ(request.tools->at(0).description, "");
    EXPECT_EQ(request.tools->at(0).strict, false);
    EXPECT_EQ(request.tools->at(1).strict, true);
    ASSERT_EQ(request.history.size(), 3U);
    EXPECT_EQ(request.history[1].dump(),
              R"({"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function","function":)"
              R"({"name":"get","arguments":{"q":1.0}}}],"reasoning_content":"why"})");
    EXPECT_EQ(request.history[2].dump(), R"({"role":"tool","content":"r","tool_call_id":"c1"})");
    EXPECT_EQ(request.templateContext().dump(),
              R"({"enable_thinking":true,"preserve_thinking":true,"reasoning_effort":"low"})");

    EXPECT_EQ(decoded(withTools("", "[]")).generation->toolChoice, "none");
    EXPECT_EQ(decoded("{}").generation->toolChoice, "none");
    EXPECT_EQ(decoded("{}", false).topK, 64);
    const auto format = decoded(R"({"responseFormat":{"kind":"json_object"}})").generation->responseFormat;
    ASSERT_TRUE(format);
    EXPECT_EQ(format->schema, std::nullopt);
    EXPECT_TRUE(format->strict);
}

TEST(FlashRequestDecoding, WithoutConfiguration) {
    struct Case {
        std::optional<bool> thinking;
        bool standardQwen4;
        bool enableThinking;
        std::int64_t topK;
    };
    for (const Case c : {Case{true, true, true, 20}, Case{std::nullopt, true, false, 20}, Case{false, false, false, 64}}) {
        const auto request = PLOVENFlashRequest::decode(std::nullopt, c.thinking, c.standardQwen4, flashrequest::allowAll);
        EXPECT_EQ(request.generation->enableThinking, c.enableThinking);
        EXPECT_EQ(request.topK, c.topK);
        EXPECT_EQ(request.temperature, 1.0F);
        EXPECT_EQ(request.topP, 0.95F);
        EXPECT_FALSE(request.tools);
        EXPECT_EQ(request.generation, (PLOVENFlashGenerationOptions{.enableThinking = c.enableThinking}));
    }
}

TEST(FlashRequestDecoding, ModelMatchGuardAndCanonicalForm) {
    RuntimeZuvozEvorRequest configuration(R"({"temperature":0.5})", true);
    const auto decodeWith = [&](bool standard) {
        return outcome([&] { PLOVENFlashRequest::decode(configuration, true, standard, flashrequest::allowAll); });
    };
    EXPECT_EQ(decodeWith(true), "");
    EXPECT_EQ(decodeWith(false), "configuration_model_mismatch");
    configuration.qwen4 = false;
    EXPECT_EQ(decodeWith(true), "configuration_model_mismatch");
    EXPECT_EQ(decodeWith(false), "");
    configuration.qwen4.reset();
    EXPECT_EQ(decodeWith(true), "configuration_model_mismatch");
    EXPECT_EQ(decodeWith(false), "");

    // The guard is asked first, for 64 bytes per byte of text.
    std::vector<std::uint64_t> asked;
    const auto refusing = [&](std::uint64_t bytes) {
        asked.push_back(bytes);
        flashError::fail("host_memory_unavailable");
    };
    EXPECT_EQ(outcome([&] { PLOVENFlashRequest::decode(configuration, true, true, refusing); }), "host_memory_unavailable");
    EXPECT_EQ(asked, std::vector<std::uint64_t>{64 * configuration.configurationJSON.size()});

    RuntimeZuvozEvorRequest spaced(R"({"temperature":0.5})", true);
    spaced.configurationJSON = R"({ "temperature": 0.5 })";
    EXPECT_EQ(outcome([&] { PLOVENFlashRequest::decode(spaced, true, true, flashrequest::allowAll); }),
              "RuntimeContractError");
}

TEST(FlashRequestViews, CompanionInstructionsAndActiveTools) {
    const auto system = decoded(withMessages(R"([{"role":"system","content":"old"},{"role":"user","content":"u"}])"));
    const auto merged = system.historyWithCompanionInstructions("new");
    ASSERT_EQ(merged.size(), 2U);
    EXPECT_EQ(merged[0]["content"], "old\n\nnew");
    EXPECT_EQ(system.historyWithCompanionInstructions(std::nullopt), system.history);

    const auto user = decoded(withMessages(R"([{"role":"user","content":"u"}])"));
    const auto inserted = user.historyWithCompanionInstructions("new");
    ASSERT_EQ(inserted.size(), 2U);
    EXPECT_EQ(inserted[0].dump(), R"({"role":"system","content":"new"})");

    const std::string tools = std::string("[") + looseTool + R"(,{"name":"b","parametersJSON":"{}","strict":false}])";
    const auto names = [](const PLOVENFlashRequest& r) {
        std::vector<std::string> result;
        for (const auto& f : r.activeTools()) result.push_back(f.name);
        return result;
    };
    EXPECT_EQ(names(decoded(withTools(R"("toolChoice":"none")", tools))), std::vector<std::string>{});
    EXPECT_EQ(names(decoded(withTools(R"("toolChoice":"auto")", tools))), (std::vector<std::string>{"look", "b"}));
    EXPECT_EQ(names(decoded(withTools(R"("toolChoice":"required")", tools))), (std::vector<std::string>{"look", "b"}));
    EXPECT_EQ(names(decoded(withTools(R"("toolChoice":"function:b")", tools))), std::vector<std::string>{"b"});
    EXPECT_EQ(names(PLOVENFlashRequest{}), std::vector<std::string>{});
}

TEST(FlashConstrainedDecoder, ConstraintSelection) {
    const auto strict = decoded(withTools("", std::string("[") + tool + "]"));
    const auto envelope = PLOVENFlashConstrainedDecoder::schema(strict, flashrequest::allowAll);
    EXPECT_TRUE(envelope.needed);
    EXPECT_TRUE(envelope.schema);
    EXPECT_FALSE(PLOVENFlashConstrainedDecoder::schema(decoded(withTools("")), flashrequest::allowAll).needed);
    const auto object = PLOVENFlashConstrainedDecoder::schema(
        decoded(R"({"responseFormat":{"kind":"json_object","schemaJSON":"{\"type\":\"string\"}"}})"),
        flashrequest::allowAll);
    EXPECT_TRUE(object.needed);
    EXPECT_FALSE(object.schema);
}

}  // namespace ploven::flashRequestTests
