/*
 * Derives what a history row shows from its item, its optional record and its optional
 * ineligibility, and decides which filter keeps it. The filter's text serves as both label and
 * key, so announcementHistoryFilter finds a filter by comparing against rawValue instead of
 * holding a second table. The texts are computed on each call and nothing is cached.
 */
#include "PLOVENAnnouncementsUI/AnnouncementHistoryRow.hpp"

#include "PLOVENAnnouncementsUI/AnnouncementDates.hpp"
#include "PLOVENCore/Foundation/Text.hpp"

#include <QStringList>

namespace ploven {

std::string_view rawValue(AnnouncementHistoryFilter filter) {
    // The views point at string literals, which end in a null; callers that pass data() alone to
    // QString::fromUtf8 depend on that.
    switch (filter) {
    case AnnouncementHistoryFilter::all: return "All";
    case AnnouncementHistoryFilter::unread: return "Unread";
    case AnnouncementHistoryFilter::hidden: return "Hidden";
    }
    // Reached only by a value outside the enumerators, which is treated as the unfiltered list.
    return "All";
}

std::optional<AnnouncementHistoryFilter> announcementHistoryFilter(std::string_view raw) {
    for (const auto filter : allAnnouncementHistoryFilters) {
        if (rawValue(filter) == raw) return filter;
    }
    return std::nullopt;
}

bool AnnouncementHistoryRow::isKept(AnnouncementHistoryFilter filter) const {
    switch (filter) {
    case AnnouncementHistoryFilter::all: return true;
    // A hidden row is left out even when unread, so hiding an announcement takes it off the unread
    // list; it stays under All and Hidden.
    case AnnouncementHistoryFilter::unread: return !isRead() && !isHidden();
    case AnnouncementHistoryFilter::hidden: return isHidden();
    }
    return true;
}

QString AnnouncementHistoryRow::titleText() const {
    // Tests for presence, not content: an empty title is returned as it is and does not fall
    // through to the message.
    if (item.title) return QString::fromStdString(*item.title);
    if (item.message) return QString::fromStdString(characterPrefix(*item.message, 80));
    return QStringLiteral("Announcement");
}

QString AnnouncementHistoryRow::detailsText() const {
    // Each optional part brings its own leading dot and the join adds the spaces, so a missing
    // part leaves no stray separator: a hidden, never seen row reads "14 Dec 2026 · hidden".
    QStringList parts{announcementMediumDate(item.publishedAt)};
    if (record && record->firstShownAt) parts << QStringLiteral("· seen ") + announcementDayAndMonth(*record->firstShownAt);
    if (isHidden()) parts << QStringLiteral("· hidden");
    if (ineligibility) parts << QStringLiteral("· ") + QString::fromStdString(ineligibility->description());
    return parts.join(QLatin1Char(' '));
}

QString AnnouncementHistoryRow::accessibilityLabel() const {
    QStringList parts{isRead() ? QStringLiteral("Read") : QStringLiteral("Unread"),
                      item.title ? QString::fromStdString(*item.title) : QStringLiteral("Announcement")};
    if (isHidden()) parts << QStringLiteral("hidden");
    return parts.join(QStringLiteral(", "));
}

std::vector<AnnouncementHistoryRow> filteredRows(const std::vector<AnnouncementHistoryRow>& rows,
                                                 AnnouncementHistoryFilter filter) {
    std::vector<AnnouncementHistoryRow> kept;
    for (const auto& row : rows) {
        if (row.isKept(filter)) kept.push_back(row);
    }
    return kept;
}

QString emptyHistoryDescription(AnnouncementHistoryFilter filter) {
    switch (filter) {
    case AnnouncementHistoryFilter::all: return QStringLiteral("Announcements from PLOVEN will appear here.");
    case AnnouncementHistoryFilter::unread: return QStringLiteral("You are up to date.");
    case AnnouncementHistoryFilter::hidden: return QStringLiteral("You have not hidden any announcements.");
    }
    return {};
}

}  // namespace ploven
