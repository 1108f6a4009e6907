#include "PLOVENCore/SessionData/PLOVENUserFriendlyName.hpp"

#include "PLOVENCore/Foundation/Text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ploven::plovenUserFriendlyNameTests {

namespace {

std::string repeated(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

}  // namespace

TEST(PLOVENUserFriendlyNameTests, NothingLeftGivesNoName) {
    EXPECT_EQ(PLOVENUserFriendlyName::normalized(std::nullopt), std::nullopt);
    EXPECT_EQ(PLOVENUserFriendlyName::normalized(""), std::nullopt);
    EXPECT_EQ(PLOVENUserFriendlyName::normalized(" \t\n\r\u2028 \u00A0"), std::nullopt);
    // Format characters alone vanish too.
    EXPECT_EQ(PLOVENUserFriendlyName::normalized("\u200D\u00AD"), std::nullopt);
}

TEST(PLOVENUserFriendlyNameTests, TypingFormKeepsSpacingWhileTheNormalisedFormJoinsWords) {
    const std::string typed = "  Ada   Lovelace \n";
    EXPECT_EQ(PLOVENUserFriendlyName::draft(typed), "  Ada   Lovelace  ");
    EXPECT_EQ(PLOVENUserFriendlyName::normalized(typed), "Ada Lovelace");
}

TEST(PLOVENUserFriendlyNameTests, ScalarsAreMappedByCategory) {
    struct Case {
        std::string input;
        std::string draft;
    };
    const Case cases[] = {
        {"Jo\u200Dey", "Joey"},         // zero-width joiner (format) dropped
        {"Jo\u00ADey", "Joey"},         // soft hyphen (format) dropped
        {"Jo\u00A0ey", "Jo ey"},        // no-break space becomes a space
        {"Jo\u0085ey", "Jo ey"},        // next line: a control character, but white space comes first
        {"Jo\u0007ey", "Joey"},         // bell (control) dropped
        {"Jo\u2029ey", "Jo ey"},        // paragraph separator
        {"Jos\u00E9", "Jos\u00E9"},     // letters stay
    };
    for (const Case& c : cases) EXPECT_EQ(PLOVENUserFriendlyName::draft(c.input), c.draft) << c.input;
}

TEST(PLOVENUserFriendlyNameTests, TypingFormIsCutToEightyCharactersAndThreeHundredTwentyBytes) {
    EXPECT_EQ(PLOVENUserFriendlyName::draft(repeated("a", 100)), repeated("a", 80));

    // Four-byte emoji: 80 of them are exactly 320 bytes, all kept.
    const std::string emoji80 = PLOVENUserFriendlyName::draft(repeated("\U0001F600", 100));
    EXPECT_EQ(emoji80, repeated("\U0001F600", 80));
    EXPECT_EQ(emoji80.size(), 320u);

    // A flag is two regional indicators, 8 bytes: 80 flags are cut back to 40 whole flags.
    const std::string flags = PLOVENUserFriendlyName::draft(repeated("\U0001F1EB\U0001F1F7", 100));
    EXPECT_EQ(flags, repeated("\U0001F1EB\U0001F1F7", 40));
    EXPECT_EQ(characterCount(flags), 40u);
}

TEST(PLOVENUserFriendlyNameTests, NormalisedFormIsStableAndWithinLimits) {
    const std::string inputs[] = {"  Grace  Hopper ", repeated("ab ", 60), repeated("\U0001F1EB\U0001F1F7 ", 90)};
    for (const std::string& input : inputs) {
        const std::optional<std::string> name = PLOVENUserFriendlyName::normalized(input);
        ASSERT_TRUE(name);
        EXPECT_EQ(PLOVENUserFriendlyName::normalized(name), name);
        EXPECT_LE(characterCount(*name), 80u);
        EXPECT_LE(name->size(), 320u);
        EXPECT_NE(name->front(), ' ');
        EXPECT_NE(name->back(), ' ');
        EXPECT_EQ(name->find("  "), std::string::npos);
    }
}

TEST(PLOVENUserFriendlyNameTests, ASpaceWithACombiningMarkSeparatesWords) {
    // The mark clings to the space in one character; that character still counts as white space.
    EXPECT_EQ(PLOVENUserFriendlyName::normalized("Ada \u0301Byron"), "Ada Byron");
}

}  // namespace ploven::plovenUserFriendlyNameTests
