#include "PLOVENCore/MemoryAdmission/LocalRequestQueueRecord.hpp"

namespace ploven {

Json LocalRequestQueueRecord::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("requestID", requestID)
        .set("sessionID", sessionID)
        .set("modelID", modelID)
        .set("revision", revision)
        .set("position", position)
        .set("reason", reason)
        .set("enqueuedAt", enqueuedAt)
        .take();
}

LocalRequestQueueRecord LocalRequestQueueRecord::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return LocalRequestQueueRecord{
        .requestID = reader.required<UUID>("requestID"),
        .sessionID = reader.required<UUID>("sessionID"),
        .modelID = reader.required<std::string>("modelID"),
        .revision = reader.required<std::string>("revision"),
        .position = reader.required<std::int64_t>("position"),
        .reason = reader.required<LocalRequestQueueReason>("reason"),
        .enqueuedAt = reader.required<Date>("enqueuedAt"),
    };
}

void LocalRequestQueueRecord::hash(Hasher& hasher) const {
    hasher.combine(requestID)
        .combine(sessionID)
        .combine(modelID)
        .combine(revision)
        .combine(position)
        .combine(reason)
        .combine(enqueuedAt);
}

}  // namespace ploven
