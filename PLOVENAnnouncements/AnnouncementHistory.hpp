#pragma once

// What this installation has received from verified feeds, one record per announcement revision, and
// the bookkeeping of the checks. Records are never removed; only a factory reset starts a new history.
// The operations take the moment as an argument and never read a clock.

#include "PLOVENAnnouncements/AnnouncementManifest.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

struct AnnouncementRecord {
    AnnouncementIdentity identity;
    Date publishedAt;
    Date firstReceivedAt;
    std::optional<Date> firstShownAt;
    std::optional<Date> lastShownAt;
    std::optional<Date> readAt;
    std::optional<Date> suppressedAt;

    std::string id() const { return identity.storageKey(); }
    bool isRead() const { return readAt.has_value(); }
    bool isSuppressed() const { return suppressedAt.has_value(); }

    Json toJSON(JSONForm form) const;
    static AnnouncementRecord fromJSON(const Json& json, const JSONDecodingContext& context);

    friend bool operator==(const AnnouncementRecord&, const AnnouncementRecord&) = default;
};

struct AnnouncementHistory {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    // Keyed by storage key.
    std::map<std::string, AnnouncementRecord> records;
    std::optional<Date> lastCheckAt;
    std::optional<Date> lastSuccessfulCheckAt;
    std::optional<std::string> lastETag;
    std::optional<std::int64_t> lastFeedRevision;

    const AnnouncementRecord* record(const AnnouncementIdentity& identity) const;
    bool isSuppressed(const AnnouncementIdentity& identity) const;

    // Adds a record for each item not seen before (existing records stay as they are) and takes the
    // manifest's feed revision.
    void reconcile(const AnnouncementManifest& manifest, Date now);
    // The operations below change nothing for an identity without a record.
    void markShown(const AnnouncementIdentity& identity, Date now);
    void setRead(const AnnouncementIdentity& identity, bool read, Date now);
    void setSuppressed(const AnnouncementIdentity& identity, bool suppressed, Date now);

    // The items with a record that is not hidden, in the given order.
    std::vector<AnnouncementItem> pendingPresentation(const std::vector<AnnouncementItem>& items) const;

    Json toJSON(JSONForm form) const;
    static AnnouncementHistory fromJSON(const Json& json, const JSONDecodingContext& context);

    friend bool operator==(const AnnouncementHistory&, const AnnouncementHistory&) = default;
};

}  // namespace ploven
