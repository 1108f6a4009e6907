/*
 * Gives a queue record its JSON encoding, decoding and hash from a single list of keys and
 * members.
 */
#include "PLOVENCore/MemoryAdmission/LocalRequestQueueRecord.hpp"

namespace ploven {

// The strings are the JSON keys and are independent of the C++ member names. Changing one changes
// both what is written and what is looked up, so records encoded earlier would no longer match.
constexpr auto localRequestQueueRecordFields = jsonFields(
    jsonField("requestID", &LocalRequestQueueRecord::requestID),
    jsonField("sessionID", &LocalRequestQueueRecord::sessionID),
    jsonField("modelID", &LocalRequestQueueRecord::modelID),
    jsonField("revision", &LocalRequestQueueRecord::revision),
    jsonField("position", &LocalRequestQueueRecord::position),
    jsonField("reason", &LocalRequestQueueRecord::reason),
    jsonField("enqueuedAt", &LocalRequestQueueRecord::enqueuedAt));

Json LocalRequestQueueRecord::toJSON(JSONForm form) const {
    return localRequestQueueRecordFields.encode(*this, form);
}

LocalRequestQueueRecord LocalRequestQueueRecord::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return localRequestQueueRecordFields.decode(json, context);
}

void LocalRequestQueueRecord::hash(Hasher& hasher) const { localRequestQueueRecordFields.hash(*this, hasher); }

}  // namespace ploven
