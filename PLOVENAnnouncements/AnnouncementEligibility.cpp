/*
 * Decides whether one item is shown to an audience at a given moment, and applies that decision to
 * a whole list. The list filter keeps an item exactly when the single-item check gives no reason,
 * so the two cannot disagree. The kept items are copies, sorted after filtering, and the list
 * passed in stays as it was.
 */
#include "PLOVENAnnouncements/AnnouncementEligibility.hpp"

#include "PLOVENCore/Foundation/Text.hpp"

#include <algorithm>

namespace ploven {

namespace {

// Texts that are canonically equivalent count as equal.
bool names(const std::vector<std::string>& entries, const std::string& value) {
    // Plain equality comes first and spares the canonical comparison when the bytes already match.
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& entry) { return entry == value || canonicallyEquivalent(entry, value); });
}

}  // namespace

std::string AnnouncementIneligibility::description() const {
    switch (kind_) {
        case Kind::appTooOld: return "requires app version " + required_;
        case Kind::notYetPublished: return "not yet published";
        case Kind::expired: return "expired";
        case Kind::editionMismatch: return "not for this edition";
        case Kind::channelMismatch: return "not for this channel";
    }
    return {};
}

std::optional<AnnouncementIneligibility> AnnouncementEligibility::reason(const AnnouncementItem& item,
                                                                         const AnnouncementAudience& audience, Date now) {
    // The dates are checked before the version, so an expired item that also needs a newer
    // application reports expired. The start counts and the end does not: published at 100 and
    // expiring at 200, an item is shown at 100 but no longer at 200.
    if (item.publishedAt > now) return AnnouncementIneligibility::notYetPublished();
    if (item.expiresAt && *item.expiresAt <= now) return AnnouncementIneligibility::expired();
    if (item.minimumAppVersion) {
        // A minimum that does not read is no condition.
        const auto minimum = AppVersion::parse(*item.minimumAppVersion);
        if (minimum && audience.appVersion < *minimum) return AnnouncementIneligibility::appTooOld(*item.minimumAppVersion);
    }
    // An empty list sets no condition and admits every edition; the channels work the same way.
    if (!item.editions.empty() && !names(item.editions, audience.edition)) return AnnouncementIneligibility::editionMismatch();
    if (!item.channels.empty() && !names(item.channels, audience.channel)) return AnnouncementIneligibility::channelMismatch();
    return std::nullopt;
}

std::vector<AnnouncementItem> AnnouncementEligibility::eligible(const std::vector<AnnouncementItem>& items,
                                                                const AnnouncementAudience& audience, Date now) {
    std::vector<AnnouncementItem> kept;
    std::copy_if(items.begin(), items.end(), std::back_inserter(kept),
                 [&](const AnnouncementItem& item) { return !reason(item, audience, now); });
    // Keys compared as their canonical decompositions, which for ASCII keys is byte order.
    std::stable_sort(kept.begin(), kept.end(), [](const AnnouncementItem& a, const AnnouncementItem& b) {
        if (a.publishedAt != b.publishedAt) return a.publishedAt > b.publishedAt;
        if (a.priority != b.priority) return a.priority > b.priority;
        // Keys ascend, while time and priority descend. Items equal in all three keep their feed
        // order, because the sort is stable.
        return canonicalDecomposition(a.id()) < canonicalDecomposition(b.id());
    });
    return kept;
}

}  // namespace ploven
