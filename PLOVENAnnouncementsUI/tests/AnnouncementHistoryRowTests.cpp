// The history list's rows: which filter keeps them, their titles, details and accessibility labels.
#include "PLOVENAnnouncementsUI/AnnouncementHistoryRow.hpp"

#include <QDate>
#include <QLocale>

#include <gtest/gtest.h>

namespace ploven::announcementHistoryRowTests {

// One instant serves as publication, reading, hiding and first showing. Noon UTC is still 14
// December at offsets from twelve hours behind to just under twelve ahead.
const Date published = Date::parseISO8601("2026-12-14T12:00:00Z").value();

// Passing `std::nullopt` as the record makes an announcement without history; passing it as the
// title makes an untitled one.
AnnouncementHistoryRow row(std::optional<AnnouncementRecord> record, std::optional<std::string> title = "Welcome") {
    AnnouncementItem item;
    item.identity = {"w", 1};
    item.publishedAt = published;
    item.title = std::move(title);
    return {item, std::move(record), std::nullopt};
}

// The flags become dates, since a record marks reading and hiding by whether `readAt` and
// `suppressedAt` are set.
AnnouncementRecord record(bool read, bool hidden) {
    AnnouncementRecord record;
    record.identity = {"w", 1};
    if (read) record.readAt = published;
    if (hidden) record.suppressedAt = published;
    return record;
}

TEST(AnnouncementHistoryRow, EachFilterKeepsItsRows) {
    struct Case {
        const char* name;
        AnnouncementHistoryRow row;
        bool all, unread, hidden;
        const char* label;
    };
    // A missing record behaves like one without dates. Hiding takes a row out of the unread filter
    // although its label still begins with "Unread".
    const Case cases[] = {
        {"no record", row(std::nullopt), true, true, false, "Unread, Welcome"},
        {"unread", row(record(false, false)), true, true, false, "Unread, Welcome"},
        {"hidden, not read", row(record(false, true)), true, false, true, "Unread, Welcome, hidden"},
        {"read", row(record(true, false)), true, false, false, "Read, Welcome"},
        {"read and hidden", row(record(true, true)), true, false, true, "Read, Welcome, hidden"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.row.isKept(AnnouncementHistoryFilter::all), c.all) << c.name;
        EXPECT_EQ(c.row.isKept(AnnouncementHistoryFilter::unread), c.unread) << c.name;
        EXPECT_EQ(c.row.isKept(AnnouncementHistoryFilter::hidden), c.hidden) << c.name;
        EXPECT_EQ(c.row.accessibilityLabel(), c.label) << c.name;
    }
    // Of one read row and one without a record, the unread filter keeps the second and the hidden
    // filter keeps neither.
    const std::vector<AnnouncementHistoryRow> rows{row(record(true, false)), row(std::nullopt)};
    EXPECT_EQ(filteredRows(rows, AnnouncementHistoryFilter::unread).size(), 1u);
    EXPECT_TRUE(filteredRows(rows, AnnouncementHistoryFilter::hidden).empty());
}

TEST(AnnouncementHistoryRow, TitlesFallBackToTheMessageThenAnnouncement) {
    AnnouncementHistoryRow untitled = row(std::nullopt, std::nullopt);
    EXPECT_EQ(untitled.titleText(), "Announcement");
    // The message has 200 characters, and the title is its first 80, so none of the y's may
    // appear.
    untitled.item.message = std::string(120, 'x') + std::string(80, 'y');
    EXPECT_EQ(untitled.titleText(), QString(80, QLatin1Char('x')));
    // The spoken label does not borrow the message; it goes straight to the general word.
    EXPECT_EQ(untitled.accessibilityLabel(), "Unread, Announcement");
    // A title that is present but empty is kept: only an absent one falls back.
    EXPECT_EQ(row(std::nullopt, std::string()).titleText(), "");
}

TEST(AnnouncementHistoryRow, DetailsNameWhatApplies) {
    AnnouncementHistoryRow plain = row(record(true, false));
    // Being read adds nothing to the details. The expected text is built with the same locale, so
    // the month name matches on any machine.
    EXPECT_EQ(plain.detailsText(), QLocale().toString(QDate(2026, 12, 14), QStringLiteral("d MMM yyyy")));
    AnnouncementHistoryRow full = row(record(false, true));
    // "Seen" follows `firstShownAt`, not `readAt`, which this record lacks.
    full.record->firstShownAt = published;
    full.ineligibility = AnnouncementIneligibility::appTooOld("2.0.1");
    const QString text = full.detailsText();
    EXPECT_TRUE(text.contains(QStringLiteral("\u00b7 seen ") + QLocale().toString(QDate(2026, 12, 14), QStringLiteral("d MMM")))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\u00b7 hidden"))) << text.toStdString();
    // `endsWith` fixes the reason for ineligibility as the last part.
    EXPECT_TRUE(text.endsWith(QStringLiteral("\u00b7 requires app version 2.0.1"))) << text.toStdString();
}

TEST(AnnouncementHistoryFilter, RawValuesAreExactAndInOrder) {
    EXPECT_EQ(announcementHistoryFilter("Unread"), AnnouncementHistoryFilter::unread);
    // The lookup neither folds case nor trims spaces.
    EXPECT_EQ(announcementHistoryFilter("unread"), std::nullopt);
    EXPECT_EQ(announcementHistoryFilter("All "), std::nullopt);
    std::vector<std::string_view> titles;
    for (const auto filter : allAnnouncementHistoryFilters) titles.push_back(rawValue(filter));
    EXPECT_EQ(titles, (std::vector<std::string_view>{"All", "Unread", "Hidden"}));
    EXPECT_EQ(emptyHistoryDescription(AnnouncementHistoryFilter::hidden), "You have not hidden any announcements.");
}

}  // namespace ploven::announcementHistoryRowTests
