#pragma once

// One row of the announcement history list: the announcement, its history record (none when the
// history holds none for it) and why it is withheld now (none when it is shown), with the texts the
// list draws from them and the filter above the list.

#include "PLOVENAnnouncements/AnnouncementEligibility.hpp"
#include "PLOVENAnnouncements/AnnouncementHistory.hpp"

#include <QString>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

enum class AnnouncementHistoryFilter { all, unread, hidden };

// "All", "Unread", "Hidden": the segment titles and the identities.
std::string_view rawValue(AnnouncementHistoryFilter filter);
// Exactly one of the three texts, case-sensitive; none otherwise.
std::optional<AnnouncementHistoryFilter> announcementHistoryFilter(std::string_view raw);
inline constexpr std::array<AnnouncementHistoryFilter, 3> allAnnouncementHistoryFilters{
    AnnouncementHistoryFilter::all, AnnouncementHistoryFilter::unread, AnnouncementHistoryFilter::hidden};

struct AnnouncementHistoryRow {
    AnnouncementItem item;
    std::optional<AnnouncementRecord> record;
    std::optional<AnnouncementIneligibility> ineligibility;

    // The item's storage key.
    std::string id() const { return item.identity.storageKey(); }
    // Read: a record that is read. Hidden: a record that is suppressed. No record: unread, not hidden.
    bool isRead() const { return record && record->isRead(); }
    bool isHidden() const { return record && record->isSuppressed(); }
    bool isKept(AnnouncementHistoryFilter filter) const;

    // The title (also an empty one), else the message's first 80 characters as the user perceives
    // them, else "Announcement".
    QString titleText() const;
    // "14 Dec 2026 · seen 14 Dec · hidden · expired": the date, then each part that applies.
    QString detailsText() const;
    // "Read, Welcome, hidden" / "Unread, Announcement".
    QString accessibilityLabel() const;

    friend bool operator==(const AnnouncementHistoryRow&, const AnnouncementHistoryRow&) = default;
};

// The rows the filter keeps, in the given order.
std::vector<AnnouncementHistoryRow> filteredRows(const std::vector<AnnouncementHistoryRow>& rows,
                                                 AnnouncementHistoryFilter filter);
// "Announcements from PLOVEN will appear here.", "You are up to date.", "You have not hidden any
// announcements.".
QString emptyHistoryDescription(AnnouncementHistoryFilter filter);

}  // namespace ploven
