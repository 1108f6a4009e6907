/*
 * Turns download jobs and queue items into JSON objects and reads them back, one key per field,
 * with the same spelling in both directions. Writing chains every field through a JSONObjectWriter
 * of the requested form, and reading pulls each one by type through a JSONObjectReader that
 * carries the decoding context. Values are passed on as they stand: nothing here compares
 * schemaVersion or checks byte counts against each other.
 */
#include "PLOVENFaldimere/ModelLibrary/Installation/ManagedModelDownloadJob.hpp"

namespace ploven {

// Each key here is read back by name in fromJSON, so a key renamed on one side only no longer
// finds its field.
Json ManagedModelDownloadJob::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("schemaVersion", schemaVersion)
        .set("jobID", jobID)
        .set("modelID", modelID)
        .set("repository", repository)
        .set("revision", revision)
        .set("manifestSHA256", manifestSHA256)
        .set("acknowledgementVersion", acknowledgementVersion)
        .set("totalBytes", totalBytes)
        .set("retainedBytes", retainedBytes)
        .set("state", state)
        .set("automaticResumeEnabled", automaticResumeEnabled)
        .set("retryCount", retryCount)
        .set("lastError", lastError)
        .set("nextRetryAt", nextRetryAt)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .take();
}

// Only lastError and nextRetryAt may be absent; every other key is required. The designated
// initialisers must follow the order in which the struct declares its fields, so a new field takes
// the same place here as there.
ManagedModelDownloadJob ManagedModelDownloadJob::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return ManagedModelDownloadJob{
        .schemaVersion = reader.required<std::int64_t>("schemaVersion"),
        .jobID = reader.required<UUID>("jobID"),
        .modelID = reader.required<std::string>("modelID"),
        .repository = reader.required<std::string>("repository"),
        .revision = reader.required<std::string>("revision"),
        .manifestSHA256 = reader.required<std::string>("manifestSHA256"),
        .acknowledgementVersion = reader.required<std::string>("acknowledgementVersion"),
        .totalBytes = reader.required<std::int64_t>("totalBytes"),
        .retainedBytes = reader.required<std::int64_t>("retainedBytes"),
        .state = reader.required<ManagedModelDownloadJobState>("state"),
        .automaticResumeEnabled = reader.required<bool>("automaticResumeEnabled"),
        .retryCount = reader.required<std::int64_t>("retryCount"),
        .lastError = reader.optional<std::string>("lastError"),
        .nextRetryAt = reader.optional<Date>("nextRetryAt"),
        .createdAt = reader.required<Date>("createdAt"),
        .updatedAt = reader.required<Date>("updatedAt"),
    };
}

// The identifier goes under "id", whereas a job uses "jobID", so one record's JSON does not supply
// the other's required keys.
Json ManagedModelDownloadQueueItem::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("schemaVersion", schemaVersion)
        .set("id", id)
        .set("modelID", modelID)
        .set("repository", repository)
        .set("revision", revision)
        .set("manifestSHA256", manifestSHA256)
        .set("acknowledgementVersion", acknowledgementVersion)
        .set("enqueuedAt", enqueuedAt)
        .take();
}

// Every key is required, as a queue item has no optional field.
ManagedModelDownloadQueueItem ManagedModelDownloadQueueItem::fromJSON(const Json& json,
                                                                      const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return ManagedModelDownloadQueueItem{
        .schemaVersion = reader.required<std::int64_t>("schemaVersion"),
        .id = reader.required<UUID>("id"),
        .modelID = reader.required<std::string>("modelID"),
        .repository = reader.required<std::string>("repository"),
        .revision = reader.required<std::string>("revision"),
        .manifestSHA256 = reader.required<std::string>("manifestSHA256"),
        .acknowledgementVersion = reader.required<std::string>("acknowledgementVersion"),
        .enqueuedAt = reader.required<Date>("enqueuedAt"),
    };
}

}  // namespace ploven
