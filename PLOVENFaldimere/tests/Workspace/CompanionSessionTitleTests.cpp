/*
 * Checks how session titles made of a character's name and a time are written, and how such titles
 * are told apart from others. Current titles carry a local time without its zone, so recognition
 * also takes the activity's instant and asks whether a real zone offset joins the two. Legacy
 * titles end in their offset and are compared with instants taken from the session itself. The
 * last test covers a separate rule, which model identifiers are accepted. Most expectations sit in
 * tables, and a failing row prints its own text.
 */
#include "PLOVENFaldimere/Workspace/CompanionSessionTitle.hpp"

#include "PLOVENFaldimere/CompanionCharacters/CompanionCharacter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::companionSessionTitleTests {
namespace {

// The parse result is dereferenced unchecked, so the literal must be well formed.
Date at(const char* iso) { return *Date::parseISO8601(iso); }

struct TitleCase {
    std::string title;
    bool automatic;
};

}  // namespace

// QTimeZone takes an offset in seconds east of UTC: 17:07:09 plus 3600 s reads 18:07:09. The
// fraction is cut off, not rounded; rounding 23:59:59.999 would move the last stamp into the year
// 2000.
TEST(CompanionSessionTitle, WritesTheInstantInTheGivenZoneToTheSecond) {
    const Date instant = at("2025-03-04T17:07:09.750Z");
    EXPECT_EQ(CompanionSessionTitle::make(instant, CompanionCharacter::ploven, QTimeZone(3600)), "PLOVEN · 2025-03-04 18:07:09");
    EXPECT_EQ(CompanionSessionTitle::make(instant, CompanionCharacter::ploven, QTimeZone(-5 * 3600)),
              "PLOVEN · 2025-03-04 12:07:09");
    EXPECT_EQ(CompanionSessionTitle::timestamp(at("1999-12-31T23:59:59.999Z"), QTimeZone::utc()), "1999-12-31 23:59:59");
}

TEST(CompanionSessionTitle, RecognisesAutomaticTitlesOfAnyRealZone) {
    // The fraction of the activity's second does not count.
    for (const Date activity : {at("2025-03-04T17:07:09.750Z"), at("2025-03-04T17:07:09Z")}) {
        // The title's time minus the activity's has to be an offset in use. 22:52:09 less 17:07:09
        // is 5:45 and passes; 18:10:09 leaves 1:03 and 18:07:10 leaves 1:00:01, and both fail. The
        // later rows fail by form: a trailing space, an offset, an impossible date or hour,
        // another separator or another name.
        const std::vector<TitleCase> cases = {
            {"PLOVEN · 2025-03-04 18:07:09", true},   // UTC+01:00
            {"PLOVEN · 2025-03-04 12:07:09", true},   // UTC-05:00
            {"PLOVEN · 2025-03-04 17:07:09", true},   // UTC
            {"PLOVEN · 2025-03-04 22:52:09", true},   // UTC+05:45
            {"PLOVEN · 2025-03-05 07:07:09", true},   // UTC+14:00
            {"PLOVEN · 2025-03-04 05:07:09", true},   // UTC-12:00
            {"PLOVEN · 2025-03-05 07:22:09", false},  // beyond UTC+14:00
            {"PLOVEN · 2025-03-04 04:52:09", false},  // beyond UTC-12:00
            {"PLOVEN · 2025-03-04 18:10:09", false},  // edited by a few minutes
            {"PLOVEN · 2025-03-04 18:07:10", false},
            {"PLOVEN · 2025-03-04 18:07:09 ", false},
            {"PLOVEN · 2025-03-04 18:07:09 +01:00", false},
            {"PLOVEN · 2025-02-30 18:07:09", false},
            {"PLOVEN · 2025-03-04 24:07:09", false},
            {"PLOVEN · 2025-3-04 18:07:09 ", false},
            {"PLOVEN · 2025-03-04T18:07:09", false},
            {"PLOVEN - 2025-03-04 18:07:09", false},
            {"Ploven · 2025-03-04 18:07:09", false},
            {"PLOVEN Voice Chat · 2025-03-04 18:07:09", false},
            {"My notes", false},
        };
        for (const auto& [title, automatic] : cases) {
            EXPECT_EQ(CompanionSessionTitle::isAutomaticLocalTitle(title, activity, "PLOVEN"), automatic) << title;
        }
    }
}

TEST(CompanionSessionTitle, RecognisesLegacyTitlesOfTheFirstPromptOrTheCreation) {
    PLOVENSession session;
    session.createdAt = at("2025-03-04T10:00:00.400Z");
    PLOVENTurn first;
    first.role = PLOVENTurnRole::user;
    first.createdAt = at("2025-03-04T17:07:09.900Z");
    // The copies keep the user role unless it is replaced, so `latest` is a second user prompt. It
    // shows that the first prompt counts, not just any.
    PLOVENTurn answer = first;
    answer.role = PLOVENTurnRole::assistant;
    answer.createdAt = at("2025-03-04T17:30:00Z");
    PLOVENTurn latest = first;
    latest.createdAt = at("2025-03-04T18:00:00Z");
    session.turns = {first, answer, latest};

    // The written offset is taken off before comparing, in whole seconds: 18:07:09 +01:00 is
    // 17:07:09 UTC, the first prompt at 17:07:09.900. 05:00:00 -05:00 is 10:00:00 UTC, the
    // creation.
    const std::vector<TitleCase> cases = {
        {"PLOVEN · 2025-03-04 18:07:09 +01:00", true},  // the first prompt
        {"PLOVEN · 2025-03-04 10:00:00 Z", true},       // the creation
        {"PLOVEN · 2025-03-04 05:00:00 -05:00", true},
        {"PLOVEN · 2025-03-04 19:00:00 +01:00", false},  // the latest prompt is not a candidate
        {"PLOVEN · 2025-03-04 18:30:00 +01:00", false},  // nor an answer
        {"PLOVEN · 2025-03-04 18:07:09", false},
        {"PLOVEN · 2025-03-04 18:07:09 +01:00 ", false},
        {"PLOVEN · 2025-03-04 18:07:09 +1:00", false},
        {"PLOVEN Voice Chat · 2025-03-04 10:00:00 Z", false},
    };
    for (const auto& [title, legacy] : cases) {
        EXPECT_EQ(CompanionSessionTitle::isLegacyAutomaticTitle(title, session, "PLOVEN"), legacy) << title;
    }
    // Without a user turn the creation is both candidates.
    session.turns = {answer};
    // 11:00:00 +01:00 is 10:00:00 UTC, the creation; the answer left in the session does not count
    // as activity.
    EXPECT_TRUE(CompanionSessionTitle::isLegacyAutomaticTitle("PLOVEN · 2025-03-04 11:00:00 +01:00", session, "PLOVEN"));
    EXPECT_EQ(CompanionSessionTitle::lastAcceptedActivity(session), session.createdAt);
}

TEST(CompanionModelChoice, IdentifiersMustBeShortPrintableAndNotBlank) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"CM-TINY-1B-4B", true},
        {" CM-TINY-1B-4B ", true},
        {"   ", false},
        {"", false},
        {"CM-TINY\t1B", false},
        {"CM-TINY\n1B", false},
        {"CM-TINY\u200B1B", false},  // a format character
        {std::string(512, 'a'), true},
        {std::string(513, 'a'), false},
        {[] {
             std::string text;
             // The euro sign takes three bytes in UTF-8, so 171 of them make 513. The refusal
             // shows that the limit of 512 counts bytes, not characters.
             for (int i = 0; i < 171; ++i) text += "€";  // 513 bytes
             return text;
         }(),
         false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(CompanionModelChoice::validIdentifier(text), valid) << text;
}

}  // namespace ploven::companionSessionTitleTests
