#include "PLOVENCore/Foundation/Text.hpp"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>
#include <random>

namespace ploven::textTests {

namespace {

std::size_t breakIteratorCount(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    iterator->setText(utext, status);
    std::size_t count = 0;
    while (iterator->next() != icu::BreakIterator::DONE) ++count;
    iterator.reset();
    utext_close(utext);
    return count;
}

}  // namespace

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

// Long runs of ASCII and Latin scalars are counted without the break iterator; pieces that join across a run's
// edges (CR LF, a combining mark after it, a prepended mark before it, flags and joined emoji) and the neighbours
// of the simple range (U+02FF, U+0300, the soft hyphen, the copyright sign that emoji sequences use) must count as
// the iterator does.
TEST(TextTests, CountsLongSimpleRunsAsTheBreakIteratorDoes) {
    const std::vector<std::string> pieces = {
        "a", "\r", "\n", "\r\n", " ", "\xcc\x81" /* combining acute */, "\xd8\x80" /* prepended number sign */,
        "\xf0\x9f\x87\xa9", "\xe2\x80\x8d", "\xf0\x9f\x91\xa9", "\xe4\xbd\xa0", "\xff" /* ill-formed */,
        "\xc3\xa9", "\xc2\xa9", "\xc2\xad", "\xcb\xbf", "\xcc\x80", "\xc3" /* truncated */,
        std::string(70, 'x'), std::string(64, '\r') + "\n", "\n" + std::string(63, 'y') + "\r",
        [] { std::string latin; for (int i = 0; i < 66; ++i) latin += "\xc3\xa9"; return latin; }()};
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int length = std::uniform_int_distribution<int>(0, 12)(random);
        for (int i = 0; i < length; ++i) {
            text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        }
        ASSERT_EQ(characterCount(text), breakIteratorCount(text)) << ::testing::PrintToString(text);
    }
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

}  // namespace ploven::textTests
