/*
 * Tests which announcements an audience gets to see and in what order. The helpers build an item
 * and an audience that match by default, and each case then changes only what it is about. The
 * clock is a fixed constant, so results do not depend on the day the tests run.
 */
#include "PLOVENAnnouncements/AnnouncementEligibility.hpp"

#include <gtest/gtest.h>

namespace ploven::announcementEligibilityTests {
namespace {

// The result is dereferenced unchecked, so the text has to be a valid date.
Date at(const char* text) { return *Date::parseISO8601(text); }

const Date now = at("2026-03-10T12:00:00Z");

// Published nine days before `now` and otherwise left at its defaults, which the first case below
// expects to be eligible.
AnnouncementItem item(std::string id = "a", std::int64_t revision = 1) {
    AnnouncementItem result;
    result.identity = {std::move(id), revision};
    result.publishedAt = at("2026-03-01T10:00:00Z");
    result.title = "T";
    return result;
}

AnnouncementAudience audience(const char* version = "2") {
    return {.appVersion = *AppVersion::parse(version), .edition = "standard", .channel = "live"};
}

// Folds "no reason" into the word "eligible", so that one string comparison covers both outcomes.
std::string reasonText(const AnnouncementItem& candidate, const AnnouncementAudience& who = audience()) {
    const auto reason = AnnouncementEligibility::reason(candidate, who, now);
    return reason ? reason->description() : "eligible";
}

}  // namespace

TEST(AnnouncementEligibility, GivesTheFirstReasonAnItemIsWithheld) {
    struct Case {
        const char* expected;
        std::function<void(AnnouncementItem&)> change;
        // The application version of the audience; cases that leave it out run as version 2.
        const char* version = "2";
    };
    // The cases pin the limits and the order of the checks. Publication at exactly `now` counts as
    // published, while expiry at exactly `now` counts as expired. Where several reasons apply, the
    // expected one shows the order: publication before expiry, version before edition, edition
    // before channel. A minimum version that does not parse withholds nothing, and one that does
    // is quoted as written ("02.1"). Edition and channel match exactly: "Standard" and "live "
    // with a trailing space both fail.
    const std::vector<Case> cases{
        {"eligible", [](AnnouncementItem&) {}},
        {"eligible", [](AnnouncementItem& i) { i.publishedAt = now; }},
        {"not yet published", [](AnnouncementItem& i) { i.publishedAt = now.addingSeconds(1); }},
        {"expired", [](AnnouncementItem& i) { i.expiresAt = now; }},
        {"eligible", [](AnnouncementItem& i) { i.expiresAt = now.addingSeconds(1); }},
        {"not yet published", [](AnnouncementItem& i) { i.publishedAt = now.addingSeconds(10); i.expiresAt = now; }},
        {"eligible", [](AnnouncementItem& i) { i.minimumAppVersion = "2.0"; }},
        {"requires app version 2.0.1", [](AnnouncementItem& i) { i.minimumAppVersion = "2.0.1"; }},
        {"requires app version 02.1", [](AnnouncementItem& i) { i.minimumAppVersion = "02.1"; }},
        {"eligible", [](AnnouncementItem& i) { i.minimumAppVersion = "not a version"; }},
        {"requires app version 0.1", [](AnnouncementItem& i) { i.minimumAppVersion = "0.1"; }, "0"},
        {"requires app version 3", [](AnnouncementItem& i) { i.minimumAppVersion = "3"; i.editions = {"studio"}; }},
        {"not for this edition", [](AnnouncementItem& i) { i.editions = {"Standard"}; }},
        {"eligible", [](AnnouncementItem& i) { i.editions = {"studio", "standard"}; }},
        {"not for this channel", [](AnnouncementItem& i) { i.channels = {"beta"}; }},
        {"not for this edition", [](AnnouncementItem& i) { i.channels = {"beta"}; i.editions = {"studio"}; }},
        {"eligible", [](AnnouncementItem& i) { i.channels = {"beta", "live"}; }},
        {"not for this channel", [](AnnouncementItem& i) { i.channels = {"live "}; }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        AnnouncementItem candidate = item();
        cases[i].change(candidate);
        // The index is printed on failure because many cases share the same expected text.
        EXPECT_EQ(reasonText(candidate, audience(cases[i].version)), cases[i].expected) << "case " << i;
    }
    // Canonically equivalent texts are the same edition.
    AnnouncementItem composed = item();
    // One code point here, and an "e" followed by a combining accent below: the bytes differ, so a
    // plain byte comparison would fail this check.
    composed.editions = {"caf\u00e9"};
    AnnouncementAudience decomposed = audience();
    decomposed.edition = "cafe\u0301";
    EXPECT_EQ(reasonText(composed, decomposed), "eligible");
    EXPECT_EQ(AnnouncementIneligibility::appTooOld("2.0.1"), AnnouncementIneligibility::appTooOld("2.0.1"));
    // Reasons compare by their version text, although 2 and 2.0 are equal as versions.
    EXPECT_FALSE(AnnouncementIneligibility::appTooOld("2") == AnnouncementIneligibility::appTooOld("2.0"));
}

// The items are added out of order, so the expected list cannot come from input order alone.
TEST(AnnouncementEligibility, ListsEligibleItemsNewestFirstThenByPriorityThenByKey) {
    std::vector<AnnouncementItem> items;
    const auto add = [&](const char* id, std::int64_t revision, const char* published, AnnouncementPriority priority) {
        AnnouncementItem entry = item(id, revision);
        entry.publishedAt = at(published);
        entry.priority = priority;
        items.push_back(entry);
    };
    // High priority but the oldest date: it has to end up last, which shows that the date outranks
    // priority.
    add("old", 1, "2026-01-01T00:00:00Z", AnnouncementPriority::high);
    add("a", 9, "2026-03-05T00:00:00Z", AnnouncementPriority::normal);
    add("future", 1, "2026-04-01T00:00:00Z", AnnouncementPriority::high);
    // Ties with revision 9 of the same id on date and priority, so only the key is left to
    // separate them.
    add("a", 10, "2026-03-05T00:00:00Z", AnnouncementPriority::normal);
    add("low", 1, "2026-03-05T00:00:00Z", AnnouncementPriority::low);
    add("urgent", 1, "2026-03-05T00:00:00Z", AnnouncementPriority::high);
    add("newest", 1, "2026-03-09T00:00:00Z", AnnouncementPriority::low);

    std::vector<std::string> order;
    for (const AnnouncementItem& entry : AnnouncementEligibility::eligible(items, audience(), now)) order.push_back(entry.id());
    // Four items share 5 March: "urgent" leads by priority, "low" trails, and between the two
    // normal ones "a#10" precedes "a#9", as it does in text order, where "1" sorts before "9".
    // "future" is missing because it is published after `now`.
    EXPECT_EQ(order, (std::vector<std::string>{"newest#1", "urgent#1", "a#10", "a#9", "low#1", "old#1"}));
    EXPECT_TRUE(AnnouncementEligibility::eligible({}, audience(), now).empty());
    // Index 2 is the "future" item, so this line depends on the order of the add calls above. A
    // list whose only item is withheld gives an empty result.
    EXPECT_TRUE(AnnouncementEligibility::eligible({items[2]}, audience(), now).empty());
}

}  // namespace ploven::announcementEligibilityTests
