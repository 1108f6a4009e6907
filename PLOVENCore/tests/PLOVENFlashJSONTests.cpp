/*
 * Drives PLOVENFlashJSON through parsing, writing, comparing and conversion to and from Json. Most
 * checks parse a text and compare the result with a value built directly from Object and Array.
 * Refusals come in two forms: flashCode turns a PLOVENFlashError into its reason code for number
 * faults, while malformed documents are expected to throw JSONDecodingError. The tests share no
 * state, so they can run in any order. A last test covers the message of PLOVENFlashError itself.
 */
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSON.hpp"
#include "PLOVENCore/tests/PLOVENFlashTestSupport.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace ploven::plovenFlashJSONTests {

using flashtest::flashCode;
using Object = PLOVENFlashJSON::Object;
using Array = PLOVENFlashJSON::Array;

// The accepted integers end at 2^53 - 1 on both sides. From 2^53 on, a double can no longer tell
// an integer from its neighbour: 2^53 + 1 would read as 2^53.
TEST(PLOVENFlashJSONTests, ParsesNumbersOnlyWithinTheExactIntegerRange) {
    EXPECT_EQ(PLOVENFlashJSON::parse("9007199254740991"), PLOVENFlashJSON(9007199254740991.0));
    EXPECT_EQ(PLOVENFlashJSON::parse("-9007199254740991"), PLOVENFlashJSON(-9007199254740991.0));
    EXPECT_EQ(PLOVENFlashJSON::parse("[1.5]"), PLOVENFlashJSON(Array{1.5}));
    // Underflow reads as zero, as the platform's conversion reads it.
    EXPECT_EQ(PLOVENFlashJSON::parse("1e-400"), PLOVENFlashJSON(0.0));
    // The value is 1e-395, far below the smallest double, so a large leading part does not save it
    // from reading as zero.
    EXPECT_EQ(PLOVENFlashJSON::parse("[100000e-400]"), PLOVENFlashJSON(Array{0.0}));
    struct Case {
        const char* text;
        const char* code;
    };
    // Two rules are covered. The value is judged and not its spelling: 0.0000000001e400 is 1e390,
    // still too large for a double. And 1-2 is taken as one malformed number, not as 1 followed by
    // a syntax error.
    for (const Case& c : {
             Case{"9007199254740992", "json_number_outside_supported_range"},
             Case{"-9007199254740992", "json_number_outside_supported_range"},
             Case{"1e400", "json_number_outside_supported_range"},
             Case{"-1e400", "json_number_outside_supported_range"},
             Case{"0.0000000001e400", "json_number_outside_supported_range"},
             Case{"{\"a\":12345678901234567890}", "json_number_outside_supported_range"},
             Case{"[1-2]", "invalid_json_number"},
             Case{"-", "invalid_json_number"},
             Case{"1e", "invalid_json_number"},
             // The number check runs before the syntax check.
             Case{"{\"a\": 1-2", "invalid_json_number"},
             Case{"[12345678901234567890", "json_number_outside_supported_range"},
         }) {
        // flashCode gives an empty string when nothing is thrown, so a text that parses by mistake
        // fails the comparison too.
        EXPECT_EQ(flashCode([&] { PLOVENFlashJSON::parse(c.text); }), c.code) << c.text;
    }
}

TEST(PLOVENFlashJSONTests, DigitsInsideStringsAreNotNumbers) {
    EXPECT_EQ(PLOVENFlashJSON::parse("{\"a\":\"12345678901234567890\"}"),
              PLOVENFlashJSON(Object{{"a", "12345678901234567890"}}));
    // The escaped quote must not end the string, or 1-2 and the twenty digits after it would be
    // checked as numbers.
    EXPECT_EQ(PLOVENFlashJSON::parse(R"(["x\"1-2 99999999999999999999"])"),
              PLOVENFlashJSON(Array{"x\"1-2 99999999999999999999"}));
    // Here the backslash is itself escaped, so the next quote does end the string and 5 is a real
    // number.
    EXPECT_EQ(PLOVENFlashJSON::parse(R"(["\\", 5])"), PLOVENFlashJSON(Array{"\\", 5}));
}

TEST(PLOVENFlashJSONTests, ParsesEveryKindAndReportsSyntaxErrorsAsDecodingErrors) {
    EXPECT_EQ(PLOVENFlashJSON::parse("true"), PLOVENFlashJSON(true));
    // Equality alone would not show which kind was stored, so the kind is checked as well.
    EXPECT_EQ(PLOVENFlashJSON::parse("true").kind(), PLOVENFlashJSON::Kind::boolean);
    EXPECT_TRUE(PLOVENFlashJSON::parse("null").isNull());
    const auto value = PLOVENFlashJSON::parse(R"({"s":"t","a":[false,null,{}]})");
    ASSERT_NE(value.object(), nullptr);
    EXPECT_EQ(*value.object()->at("s").string(), "t");
    EXPECT_EQ(value.object()->at("a"), PLOVENFlashJSON(Array{false, nullptr, Object{}}));
    // Asking for a kind the value does not hold yields a null pointer and does not throw.
    EXPECT_EQ(value.string(), nullptr);
    EXPECT_THROW(PLOVENFlashJSON::parse("{\"a\":}"), JSONDecodingError);
    EXPECT_THROW(PLOVENFlashJSON::parse("01"), JSONDecodingError);
    // The brackets balance, so it is the nesting of 300 levels that is refused.
    EXPECT_THROW(PLOVENFlashJSON::parse(std::string(300, '[') + std::string(300, ']')), JSONDecodingError);
    // A NUL byte does not end the text: what stands before it is not a document on its own.
    for (const std::string_view text : {std::string_view("123\0", 4), std::string_view("{}\0xyz", 6)}) {
        // The size is printed because the text itself holds a NUL byte.
        EXPECT_THROW(PLOVENFlashJSON::parse(text), JSONDecodingError) << text.size();
    }
}

TEST(PLOVENFlashJSONTests, WritesSortedCompactTextWithPlainSlashes) {
    // Keys are given out of order at both levels, b before a and y before x, so the sorted output
    // cannot come from insertion order.
    const PLOVENFlashJSON value = Object{{"b", Object{{"y", 1}, {"x", "a/b"}}}, {"a", Array{true, nullptr, 2.5}}};
    EXPECT_EQ(value.json(), R"({"a":[true,null,2.5],"b":{"x":"a/b","y":1}})");
    // DEL is escaped like the control characters, while the two bytes of é are written unchanged.
    EXPECT_EQ(PLOVENFlashJSON(std::string("q\"\\\n\t\x01\x7F\xC3\xA9")).json(), R"("q\"\\\n\t\u0001\u007fé")");
    // Ill-formed UTF-8 is replaced.
    EXPECT_EQ(PLOVENFlashJSON(std::string("a\xC3(\xED\xA0\x80")).json(), "\"a\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(PLOVENFlashJSONTests, WrittenNumbersReadBackExactly) {
    // The list mixes signed zeros, short and long fractions, the upper integer limit, the smallest
    // subnormal and a large number with a half, which a writer with too few digits would lose.
    for (const double number : {0.0, -0.0, 1.0, -17.0, 0.1, 1.5e-7, 123456.789, 9007199254740991.0, -4.9e-324,
                                1e15 + 0.5}) {
        const std::string text = PLOVENFlashJSON(number).json();
        const double back = *PLOVENFlashJSON::parse(text).number();
        // This comparison treats 0.0 and -0.0 as equal, so the sign of zero is checked through the
        // written text below.
        EXPECT_EQ(back, number) << text;
    }
    EXPECT_EQ(PLOVENFlashJSON(3.0).json(), "3");
    EXPECT_EQ(PLOVENFlashJSON(-0.0).json(), "-0");
}

TEST(PLOVENFlashJSONTests, RefusesToWriteNumbersOutOfRange) {
    for (const double number : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                                9007199254740992.0}) {
        // Such a number can be stored without complaint; it is refused on writing, even two levels
        // down.
        const PLOVENFlashJSON value = Object{{"a", Array{number}}};
        EXPECT_EQ(flashCode([&] { (void)value.json(); }), "json_number_outside_supported_range");
        EXPECT_EQ(flashCode([&] { (void)value.toJSON(); }), "json_number_outside_supported_range");
        EXPECT_FALSE(value.bounded(0));
    }
}

TEST(PLOVENFlashJSONTests, BoundedLooksEverywhereWithoutRecursing) {
    EXPECT_FALSE(PLOVENFlashJSON(Array{Object{{"m", 9007199254740992.0}}}).bounded(0));
    EXPECT_TRUE(PLOVENFlashJSON(Array{Object{{"m", "x"}}, true, nullptr}).bounded(0));
    PLOVENFlashJSON deep = 1;
    // Each pass wraps the current value in a new one-element array, giving 200 levels around the
    // 1.
    for (int i = 0; i < 200; ++i) deep = Array{std::move(deep)};
    EXPECT_TRUE(deep.bounded(0));
}

TEST(PLOVENFlashJSONTests, EqualityIsByValue) {
    EXPECT_NE(PLOVENFlashJSON(Object{}), PLOVENFlashJSON(Array{}));
    // Key order does not count in objects, but element order does in arrays, as the next check
    // shows.
    EXPECT_EQ(PLOVENFlashJSON::parse(R"({"a":1,"b":[2]})"), PLOVENFlashJSON::parse(R"({"b":[2],"a":1})"));
    EXPECT_NE(PLOVENFlashJSON(Array{1, 2}), PLOVENFlashJSON(Array{2, 1}));
    EXPECT_NE(PLOVENFlashJSON(1), PLOVENFlashJSON(true));
    EXPECT_NE(PLOVENFlashJSON("1"), PLOVENFlashJSON(1));
    EXPECT_EQ(PLOVENFlashJSON(0.0), PLOVENFlashJSON(-0.0));
}

TEST(PLOVENFlashJSONTests, PlainValueAndCodingRoundTrip) {
    const auto value = PLOVENFlashJSON::parse(R"({"n":2,"f":0.5,"s":"x","l":[null,true]})");
    const Json plain = value.value();
    // Numbers convert to floating point even when whole, so 2 does not become an integer.
    EXPECT_TRUE(plain["n"].is_number_float());
    EXPECT_EQ(plain["n"].get<double>(), 2.0);
    EXPECT_TRUE(plain["l"][0].is_null());
    EXPECT_EQ(plain["s"], "x");

    const Json encoded = value.toJSON();
    EXPECT_EQ(plainText(encoded), R"({"f":0.5,"l":[null,true],"n":2,"s":"x"})");
    EXPECT_EQ(PLOVENFlashJSON::fromJSON(encoded), value);
    // 1e300 fits a double, so Json::parse takes it and the refusal comes from fromJSON.
    EXPECT_EQ(flashCode([] { PLOVENFlashJSON::fromJSON(Json::parse("[1e300]")); }),
              "json_number_outside_supported_range");
}

TEST(PLOVENFlashErrorTests, DescriptionCarriesTheCode) {
    const PLOVENFlashError error("thermal_pressure");
    EXPECT_EQ(error.code(), "thermal_pressure");
    EXPECT_EQ(error.errorDescription(), "The Qwen request could not continue (thermal_pressure).");
    EXPECT_STREQ(error.what(), "The Qwen request could not continue (thermal_pressure).");
}

}  // namespace ploven::plovenFlashJSONTests
