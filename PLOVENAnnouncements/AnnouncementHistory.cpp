/*
 * Tracks what happened to each received announcement and converts it to and from JSON. A manifest
 * goes through reconcile first, which files its items under their storage keys; the marking
 * methods then look up the same key and change that record, and pendingPresentation filters a list
 * by the records. For each of the two types one table pairs JSON names with members and serves
 * both encoding and decoding, so the two directions stay in step.
 */
#include "PLOVENAnnouncements/AnnouncementHistory.hpp"

#include <algorithm>

namespace ploven {

// These names are the stored format: after renaming one, files already saved no longer match it.
constexpr auto announcementRecordFields = jsonFields(
    jsonField("identity", &AnnouncementRecord::identity),
    jsonField("publishedAt", &AnnouncementRecord::publishedAt),
    jsonField("firstReceivedAt", &AnnouncementRecord::firstReceivedAt),
    jsonField("firstShownAt", &AnnouncementRecord::firstShownAt),
    jsonField("lastShownAt", &AnnouncementRecord::lastShownAt),
    jsonField("readAt", &AnnouncementRecord::readAt),
    jsonField("suppressedAt", &AnnouncementRecord::suppressedAt));

Json AnnouncementRecord::toJSON(JSONForm form) const {
    return announcementRecordFields.encode(*this, form);
}

AnnouncementRecord AnnouncementRecord::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return announcementRecordFields.decode(json, context);
}

// The pointer refers into the map. Adding other records leaves it valid, but replacing the history
// does not.
const AnnouncementRecord* AnnouncementHistory::record(const AnnouncementIdentity& identity) const {
    const auto found = records.find(identity.storageKey());
    return found == records.end() ? nullptr : &found->second;
}

bool AnnouncementHistory::isSuppressed(const AnnouncementIdentity& identity) const {
    const AnnouncementRecord* found = record(identity);
    return found != nullptr && found->isSuppressed();
}

void AnnouncementHistory::reconcile(const AnnouncementManifest& manifest, Date now) {
    for (const AnnouncementItem& item : manifest.items) {
        // An item first received at 100 and seen again at 200 keeps 100, along with its read and
        // suppression dates. If a manifest repeats a key, its first item makes the record.
        records.try_emplace(item.identity.storageKey(),
                            AnnouncementRecord{.identity = item.identity, .publishedAt = item.publishedAt, .firstReceivedAt = now});
    }
    // Taken over even when the manifest has no items.
    lastFeedRevision = manifest.feedRevision;
}

void AnnouncementHistory::markShown(const AnnouncementIdentity& identity, Date now) {
    const auto found = records.find(identity.storageKey());
    if (found == records.end()) return;
    // The first date is set once and the last one moves: shown at 100 and at 300, the record holds
    // 100 and 300.
    if (!found->second.firstShownAt) found->second.firstShownAt = now;
    found->second.lastShownAt = now;
}

void AnnouncementHistory::setRead(const AnnouncementIdentity& identity, bool read, Date now) {
    const auto found = records.find(identity.storageKey());
    // The date itself is the flag that isRead tests. Marking a read item again moves the date to
    // now, and unread clears it.
    if (found != records.end()) found->second.readAt = read ? std::optional(now) : std::nullopt;
}

void AnnouncementHistory::setSuppressed(const AnnouncementIdentity& identity, bool suppressed, Date now) {
    const auto found = records.find(identity.storageKey());
    // Clearing the date lets pendingPresentation return the item again.
    if (found != records.end()) found->second.suppressedAt = suppressed ? std::optional(now) : std::nullopt;
}

std::vector<AnnouncementItem> AnnouncementHistory::pendingPresentation(const std::vector<AnnouncementItem>& items) const {
    std::vector<AnnouncementItem> pending;
    std::copy_if(items.begin(), items.end(), std::back_inserter(pending), [&](const AnnouncementItem& item) {
        const AnnouncementRecord* found = record(item.identity);
        // An item without a record is left out, so its manifest has to be reconciled before this
        // is asked. Read items stay in, since readAt plays no part here.
        return found != nullptr && !found->isSuppressed();
    });
    return pending;
}

namespace {

// The records under their storage keys, as one object.
struct RecordsCoder {
    using Records = std::map<std::string, AnnouncementRecord>;
    static Json encode(const Records& records, JSONForm form) {
        Json object = Json::object();
        for (const auto& [key, value] : records) object[key] = value.toJSON(form);
        return object;
    }
    static Records decode(const Json& value, const JSONDecodingContext& context) {
        if (!value.is_object()) context.fail("expected an object of records");
        Records records;
        for (const auto& member : value.items()) {
            // The member's name becomes the map key as it stands, and the record is decoded in a
            // context made for that key.
            records.emplace(member.key(), decodeJSON<AnnouncementRecord>(member.value(), context.key(member.key())));
        }
        return records;
    }
};

// The records go through RecordsCoder, which refuses a value that is not an object.
constexpr auto announcementHistoryFields =
    jsonFields(jsonField("schemaVersion", &AnnouncementHistory::schemaVersion),
               jsonCodedField<RecordsCoder>("records", &AnnouncementHistory::records),
               jsonField("lastCheckAt", &AnnouncementHistory::lastCheckAt),
               jsonField("lastSuccessfulCheckAt", &AnnouncementHistory::lastSuccessfulCheckAt),
               jsonField("lastETag", &AnnouncementHistory::lastETag),
               jsonField("lastFeedRevision", &AnnouncementHistory::lastFeedRevision));

}  // namespace

Json AnnouncementHistory::toJSON(JSONForm form) const { return announcementHistoryFields.encode(*this, form); }

AnnouncementHistory AnnouncementHistory::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return announcementHistoryFields.decode(json, context);
}

}  // namespace ploven
