/*
 * Turns the download job and the queue item into JSON and back. Each type has one constant table
 * that pairs a JSON key with a member, and its toJSON and fromJSON both run through that table, so
 * writing and reading can't drift apart. No state is held here besides the tables.
 */
#include "PLOVENFaldimere/ModelInstallation/ManagedModelDownloadJob.hpp"

namespace ploven {

// These key strings are the names stored in the journal file, so a renamed key no longer matches
// journals already on disk. A member left out of the table would be neither written nor restored,
// yet the defaulted operator== would still compare it, so a reloaded job could differ from the
// saved one.
constexpr auto managedModelDownloadJobFields = jsonFields(
    jsonField("schemaVersion", &ManagedModelDownloadJob::schemaVersion),
    jsonField("jobID", &ManagedModelDownloadJob::jobID),
    jsonField("modelID", &ManagedModelDownloadJob::modelID),
    jsonField("repository", &ManagedModelDownloadJob::repository),
    jsonField("revision", &ManagedModelDownloadJob::revision),
    jsonField("manifestSHA256", &ManagedModelDownloadJob::manifestSHA256),
    jsonField("acknowledgementVersion", &ManagedModelDownloadJob::acknowledgementVersion),
    jsonField("totalBytes", &ManagedModelDownloadJob::totalBytes),
    jsonField("retainedBytes", &ManagedModelDownloadJob::retainedBytes),
    jsonField("state", &ManagedModelDownloadJob::state),
    jsonField("automaticResumeEnabled", &ManagedModelDownloadJob::automaticResumeEnabled),
    jsonField("retryCount", &ManagedModelDownloadJob::retryCount),
    jsonField("lastError", &ManagedModelDownloadJob::lastError),
    jsonField("nextRetryAt", &ManagedModelDownloadJob::nextRetryAt),
    jsonField("createdAt", &ManagedModelDownloadJob::createdAt),
    jsonField("updatedAt", &ManagedModelDownloadJob::updatedAt));

Json ManagedModelDownloadJob::toJSON(JSONForm form) const {
    return managedModelDownloadJobFields.encode(*this, form);
}

ManagedModelDownloadJob ManagedModelDownloadJob::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return managedModelDownloadJobFields.decode(json, context);
}

// Kept apart from the job's table because the keys differ: the identifier is "id" here and "jobID"
// there, and the item has "enqueuedAt" but no state, byte counts or retry fields.
constexpr auto managedModelDownloadQueueItemFields = jsonFields(
    jsonField("schemaVersion", &ManagedModelDownloadQueueItem::schemaVersion),
    jsonField("id", &ManagedModelDownloadQueueItem::id),
    jsonField("modelID", &ManagedModelDownloadQueueItem::modelID),
    jsonField("repository", &ManagedModelDownloadQueueItem::repository),
    jsonField("revision", &ManagedModelDownloadQueueItem::revision),
    jsonField("manifestSHA256", &ManagedModelDownloadQueueItem::manifestSHA256),
    jsonField("acknowledgementVersion", &ManagedModelDownloadQueueItem::acknowledgementVersion),
    jsonField("enqueuedAt", &ManagedModelDownloadQueueItem::enqueuedAt));

Json ManagedModelDownloadQueueItem::toJSON(JSONForm form) const {
    return managedModelDownloadQueueItemFields.encode(*this, form);
}

ManagedModelDownloadQueueItem ManagedModelDownloadQueueItem::fromJSON(const Json& json,
                                                                      const JSONDecodingContext& context) {
    return managedModelDownloadQueueItemFields.decode(json, context);
}

}  // namespace ploven
