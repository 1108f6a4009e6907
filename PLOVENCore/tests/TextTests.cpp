#include "PLOVENCore/Foundation/Text.hpp"

#include <gtest/gtest.h>

namespace ploven {

TEST(TextTests, CountsExtendedGraphemeClusters) {
    struct Case {
        std::string text;
        std::size_t characters;
    };
    for (const Case& c : {Case{"", 0}, Case{"abc", 3}, Case{"e\xcc\x81", 1}, Case{"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa9", 1},
                          Case{"\r\n", 1}, Case{"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 1}}) {
        EXPECT_EQ(characterCount(c.text), c.characters) << c.text;
    }
    EXPECT_EQ(characterPrefix("e\xcc\x81xyz", 2), "e\xcc\x81x");
    EXPECT_EQ(characterPrefix("ab", 5), "ab");
}

TEST(TextTests, ComparesByCanonicalEquivalenceAndFoldsCase) {
    EXPECT_TRUE(canonicallyEquivalent("\xc3\xa9", "e\xcc\x81"));
    EXPECT_FALSE(canonicallyEquivalent("e", "\xc3\xa9"));
    EXPECT_EQ(caseFolded("Stra\xc3\x9f" "E"), "strasse");
    EXPECT_EQ(caseFolded("I"), "i");  // not the Turkish dotless form, whatever the locale
}

TEST(TextTests, TrimsUnicodeWhiteSpaceAndLineBreaks) {
    EXPECT_EQ(trimmingWhitespaceAndNewlines(" \t\r\n\xe2\x80\xa8" "a b\xc2\x85\xe3\x80\x80"), "a b");
    EXPECT_TRUE(isBlank("\xc2\xa0 \n"));
    EXPECT_FALSE(isBlank("\xe2\x80\x8b"));  // a zero-width space is a format character, not white space
}

TEST(TextTests, ChecksUTF8) {
    for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"}) {
        EXPECT_FALSE(isValidUTF8(bad)) << bad;
    }
    EXPECT_TRUE(isValidUTF8("\xf0\x9f\x98\x80 ok"));
    EXPECT_EQ(utf8FromScalars(*unicodeScalars("\xf0\x9f\x98\x80\xc3\xa9")), "\xf0\x9f\x98\x80\xc3\xa9");
}

}  // namespace ploven
