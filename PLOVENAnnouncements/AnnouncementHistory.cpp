#include "PLOVENAnnouncements/AnnouncementHistory.hpp"

#include <algorithm>

namespace ploven {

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
        records.try_emplace(item.identity.storageKey(),
                            AnnouncementRecord{.identity = item.identity, .publishedAt = item.publishedAt, .firstReceivedAt = now});
    }
    lastFeedRevision = manifest.feedRevision;
}

void AnnouncementHistory::markShown(const AnnouncementIdentity& identity, Date now) {
    const auto found = records.find(identity.storageKey());
    if (found == records.end()) return;
    if (!found->second.firstShownAt) found->second.firstShownAt = now;
    found->second.lastShownAt = now;
}

void AnnouncementHistory::setRead(const AnnouncementIdentity& identity, bool read, Date now) {
    const auto found = records.find(identity.storageKey());
    if (found != records.end()) found->second.readAt = read ? std::optional(now) : std::nullopt;
}

void AnnouncementHistory::setSuppressed(const AnnouncementIdentity& identity, bool suppressed, Date now) {
    const auto found = records.find(identity.storageKey());
    if (found != records.end()) found->second.suppressedAt = suppressed ? std::optional(now) : std::nullopt;
}

std::vector<AnnouncementItem> AnnouncementHistory::pendingPresentation(const std::vector<AnnouncementItem>& items) const {
    std::vector<AnnouncementItem> pending;
    std::copy_if(items.begin(), items.end(), std::back_inserter(pending), [&](const AnnouncementItem& item) {
        const AnnouncementRecord* found = record(item.identity);
        return found != nullptr && !found->isSuppressed();
    });
    return pending;
}

Json AnnouncementHistory::toJSON(JSONForm form) const {
    Json encodedRecords = Json::object();
    for (const auto& [key, value] : records) encodedRecords[key] = value.toJSON(form);
    return JSONObjectWriter(form)
        .set("schemaVersion", schemaVersion)
        .setRaw("records", std::move(encodedRecords))
        .set("lastCheckAt", lastCheckAt)
        .set("lastSuccessfulCheckAt", lastSuccessfulCheckAt)
        .set("lastETag", lastETag)
        .set("lastFeedRevision", lastFeedRevision)
        .take();
}

AnnouncementHistory AnnouncementHistory::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    AnnouncementHistory history;
    history.schemaVersion = reader.required<std::int64_t>("schemaVersion");
    const Json* encodedRecords = reader.find("records");
    if (encodedRecords == nullptr || !encodedRecords->is_object()) context.key("records").fail("expected an object of records");
    for (const auto& member : encodedRecords->items()) {
        history.records.emplace(member.key(), decodeJSON<AnnouncementRecord>(member.value(), context.key("records").key(member.key())));
    }
    history.lastCheckAt = reader.optional<Date>("lastCheckAt");
    history.lastSuccessfulCheckAt = reader.optional<Date>("lastSuccessfulCheckAt");
    history.lastETag = reader.optional<std::string>("lastETag");
    history.lastFeedRevision = reader.optional<std::int64_t>("lastFeedRevision");
    return history;
}

}  // namespace ploven
