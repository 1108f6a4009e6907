/*
 * Checks dates counted in seconds from the start of 2001, and their conversion to and from ISO
 * 8601 text in plain, millisecond and exact form.
 */
#include "PLOVENCore/Foundation/Date.hpp"

#include <gtest/gtest.h>

namespace ploven::dateTests {

TEST(DateTests, ReferenceDateIsTheStartOf2001) {
    EXPECT_EQ(Date::fromSecondsSinceReferenceDate(0).iso8601(), "2001-01-01T00:00:00Z");
    EXPECT_EQ(Date::fromUnixSeconds(0).iso8601(), "1970-01-01T00:00:00Z");
    // Half a second before the reference must borrow from the previous second and keep a positive
    // fraction.
    EXPECT_EQ(Date::fromSecondsSinceReferenceDate(-0.5).iso8601(true), "2000-12-31T23:59:59.500Z");
}

TEST(DateTests, FormatsAndParsesISO8601) {
    struct Case {
        const char* text;
        double seconds;
    };
    // The last case is 14:30:15 at +02:00, the same instant as 12:30:15Z, so both expect
    // 730902615.
    for (const Case& c : {Case{"2001-01-01T00:00:00Z", 0}, Case{"2024-02-29T12:30:15Z", 730902615},
                          Case{"2024-02-29T12:30:15.250Z", 730902615.25}, Case{"2024-02-29T14:30:15+02:00", 730902615}}) {
        const auto date = Date::parseISO8601(c.text);
        ASSERT_TRUE(date) << c.text;
        EXPECT_DOUBLE_EQ(date->secondsSinceReferenceDate(), c.seconds) << c.text;
    }
    EXPECT_EQ(Date::fromSecondsSinceReferenceDate(730902615.25).iso8601(true), "2024-02-29T12:30:15.250Z");
    // The plain form drops the fraction.
    EXPECT_EQ(Date::fromSecondsSinceReferenceDate(730902615.25).iso8601(), "2024-02-29T12:30:15Z");
}

TEST(DateTests, TheExactFormReadsBackTheVeryDate) {
    for (const double seconds : {820166051.7238615, 0.0, 730902615.25, 1e-7, 820166040.0000001, -978307200.5, 5e8 + 1.0 / 3}) {
        const Date date = Date::fromSecondsSinceReferenceDate(seconds);
        const std::string text = date.iso8601WithExactFraction();
        // Compares dates, not text. Three fixed digits would turn 1e-7 into .000 and read back as
        // 0.
        EXPECT_EQ(Date::parseISO8601(text), date) << text;
    }
    EXPECT_EQ(Date::fromSecondsSinceReferenceDate(730902615.25).iso8601WithExactFraction(), "2024-02-29T12:30:15.25Z");
    EXPECT_EQ(Date::fromSecondsSinceReferenceDate(730902615).iso8601WithExactFraction(), "2024-02-29T12:30:15Z");
    EXPECT_EQ(Date::fromSecondsSinceReferenceDate(1e-7).iso8601WithExactFraction(), "2001-01-01T00:00:00.0000001Z");
}

// Covers impossible days, hour 24, a space for the T, a missing zone, a dot without digits and
// trailing text.
TEST(DateTests, RefusesMalformedISO8601) {
    for (const char* text : {"", "2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2024-01-01T24:00:00Z",
                             "2024-01-01 00:00:00Z", "2024-01-01T00:00:00", "2024-01-01T00:00:00.Z",
                             "2024-01-01T00:00:00Zjunk"}) {
        EXPECT_FALSE(Date::parseISO8601(text)) << text;
    }
}

}  // namespace ploven::dateTests
