/*
 * Pins the JSON shapes of function definitions and tool calls, along with the name rule and the
 * error values around them. Both have a coded form, which must decode to an equal value, and a
 * template form that drops or reshapes fields: `strict` disappears and the arguments text becomes
 * parsed JSON. A call decodes even when its arguments are not JSON; the error comes when its
 * template value is taken.
 */
#include "PLOVENCore/OutputFormats/PLOVENFlashFunction.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashFunctionCallingError.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashToolCall.hpp"
#include "PLOVENCore/tests/PLOVENFlashTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ploven::plovenFlashFunctionTests {

using flashtest::flashCode;
using Object = PLOVENFlashJSON::Object;

TEST(PLOVENFlashFunctionTests, ValidNamesAreShortASCIIWords) {
    struct Case {
        std::string name;
        bool valid;
    };
    // 32 letters of two bytes make 64 bytes, as long as the longest valid name, so the refusal
    // comes from the non-ASCII bytes and not from the length.
    std::string twoByteLetters;
    for (int i = 0; i < 32; ++i) twoByteLetters += "\xC3\xA9";
    for (const Case& c : {Case{"", false}, Case{std::string(64, 'a'), true}, Case{std::string(65, 'a'), false},
                          Case{"get_weather-2", true}, Case{"get weather", false}, Case{"get.weather", false},
                          Case{"caf\xC3\xA9", false}, Case{twoByteLetters, false}, Case{"Z9", true}}) {
        EXPECT_EQ(PLOVENFlashFunction::validName(c.name), c.valid) << c.name;
    }
}

TEST(PLOVENFlashFunctionTests, CodingLeavesOutAbsentStrictAndTemplateOmitsIt) {
    const PLOVENFlashFunction function{"f", "Does f.", Object{{"type", "object"}}, std::nullopt};
    const Json encoded = function.toJSON();
    EXPECT_EQ(plainText(encoded), R"({"name":"f","description":"Does f.","parameters":{"type":"object"}})");
    EXPECT_EQ(PLOVENFlashFunction::fromJSON(encoded), function);

    PLOVENFlashFunction strict = function;
    // An explicit false is not the same as an absent value: coding that dropped it would decode to
    // `std::nullopt` and fail the round trip.
    strict.strict = false;
    EXPECT_EQ(PLOVENFlashFunction::fromJSON(strict.toJSON()), strict);
    EXPECT_NE(strict, function);

    // `strict` is false here rather than absent, so the template is shown to leave out a value
    // that is set.
    EXPECT_EQ(plainText(strict.templateValue()),
              R"({"type":"function","function":{"name":"f","description":"Does f.","parameters":{"type":"object"}}})");
    EXPECT_THROW(PLOVENFlashFunction::fromJSON(Json::parse(R"({"name":"f","parameters":{}})")), JSONDecodingError);
    EXPECT_THROW(PLOVENFlashFunction::fromJSON(Json::parse(R"({"name":"f","description":"","parameters":{},"strict":1})")),
                 JSONDecodingError);
}

TEST(PLOVENFlashToolCallTests, WireKeepsTheArgumentsTextAndTemplateParsesIt) {
    const PLOVENFlashToolCall call("call_1", "f", R"({"x": 1})");
    EXPECT_EQ(call.type, "function");
    // The space after the colon survives, since the arguments travel as text and are not parsed
    // and written again.
    EXPECT_EQ(plainText(call.wire()), R"({"id":"call_1","type":"function","function":{"name":"f","arguments":"{\"x\": 1}"}})");
    const Json plain = call.templateValue();
    EXPECT_TRUE(plain["function"]["arguments"]["x"].is_number_float());
    EXPECT_EQ(plain["function"]["arguments"]["x"].get<double>(), 1.0);
    EXPECT_EQ(PLOVENFlashToolCall::fromJSON(call.toJSON()), call);

    EXPECT_THROW(PLOVENFlashToolCall("c", "f", "{x").templateValue(), JSONDecodingError);
    // 1e99 is well-formed JSON and fits a double, so it fails on the supported range and gets its
    // own code, unlike the broken text above.
    EXPECT_EQ(flashCode([] { PLOVENFlashToolCall("c", "f", R"({"x":1e99})").templateValue(); }),
              "json_number_outside_supported_range");
}

TEST(PLOVENFlashToolCallTests, DecodingRequiresEveryKeyButChecksNoContent) {
    const auto decoded = PLOVENFlashToolCall::fromJSON(
        Json::parse(R"({"id":"1","type":"other","function":{"name":"g","arguments":"not json"}})"));
    EXPECT_EQ(decoded.type, "other");
    EXPECT_EQ(decoded.function.arguments, "not json");
    // In turn, these lack `function`, `arguments` and `id`.
    for (const char* text : {R"({"id":"1","type":"function"})", R"({"id":"1","type":"function","function":{"name":"g"}})",
                             R"({"type":"function","function":{"name":"g","arguments":""}})"}) {
        EXPECT_THROW(PLOVENFlashToolCall::fromJSON(Json::parse(text)), JSONDecodingError) << text;
    }
}

TEST(PLOVENFlashFunctionCallingErrorTests, ReasonsKeepTheirRawValues) {
    using Reason = PLOVENFlashFunctionOutputRejectionReason;
    EXPECT_EQ(enumText(Reason::incompleteThoughtChannel), "incomplete_thought_channel");
    EXPECT_EQ(enumText(Reason::invalidScalar), "invalid_scalar");
    EXPECT_EQ(enumFromText<Reason>("missing_array_separator"), Reason::missingArraySeparator);
    // The text is the snake_case raw value, so the enumerator's own spelling finds nothing.
    EXPECT_EQ(enumFromText<Reason>("missingArraySeparator"), std::nullopt);

    const auto error = PLOVENFlashFunctionCallingError::invalidOutput(Reason::unknownFunction);
    EXPECT_EQ(error.errorCase(), PLOVENFlashFunctionCallingError::Case::invalidOutput);
    EXPECT_EQ(error.reason(), Reason::unknownFunction);
    EXPECT_EQ(PLOVENFlashFunctionCallingError::invalidHistory().reason(), std::nullopt);
    // Two errors of the same case differ when their reasons do.
    EXPECT_NE(error, PLOVENFlashFunctionCallingError::invalidOutput(Reason::emptyScalar));
}

}  // namespace ploven::plovenFlashFunctionTests
