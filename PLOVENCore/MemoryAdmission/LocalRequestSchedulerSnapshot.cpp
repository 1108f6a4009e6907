#include "PLOVENCore/MemoryAdmission/LocalRequestSchedulerSnapshot.hpp"

namespace ploven {

namespace {

Json countsObject(const std::map<std::string, std::int64_t>& counts) {
    Json object = Json::object();
    for (const auto& [key, count] : counts) object[key] = count;
    return object;
}

std::map<std::string, std::int64_t> decodeCounts(const Json* value, const JSONDecodingContext& context) {
    if (value == nullptr) context.fail("the key is missing or null");
    if (!value->is_object()) context.fail("expected an object");
    std::map<std::string, std::int64_t> counts;
    for (const auto& [key, count] : value->items()) {
        counts[key] = JSONCoder<std::int64_t>::decode(count, context.key(key));
    }
    return counts;
}

}  // namespace

Json LocalRequestSchedulerSnapshot::toJSON(JSONForm form) const {
    Json json = JSONObjectWriter(form)
                    .set("policyVersion", policyVersion)
                    .set("capturedAt", capturedAt)
                    .set("queuedRequestCount", queuedRequestCount)
                    .set("preparedRequestCount", preparedRequestCount)
                    .take();
    json["queuedByModel"] = countsObject(queuedByModel);
    json["queuedByReason"] = countsObject(queuedByReason);
    if (oldestQueuedAt) json["oldestQueuedAt"] = JSONCoder<Date>::encode(*oldestQueuedAt, form);
    return json;
}

LocalRequestSchedulerSnapshot LocalRequestSchedulerSnapshot::fromJSON(const Json& json,
                                                                      const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return LocalRequestSchedulerSnapshot{
        .policyVersion = reader.required<std::int64_t>("policyVersion"),
        .capturedAt = reader.required<Date>("capturedAt"),
        .queuedRequestCount = reader.required<std::int64_t>("queuedRequestCount"),
        .preparedRequestCount = reader.required<std::int64_t>("preparedRequestCount"),
        .queuedByModel = decodeCounts(reader.find("queuedByModel"), context.key("queuedByModel")),
        .queuedByReason = decodeCounts(reader.find("queuedByReason"), context.key("queuedByReason")),
        .oldestQueuedAt = reader.optional<Date>("oldestQueuedAt"),
    };
}

void LocalRequestSchedulerSnapshot::hash(Hasher& hasher) const {
    hasher.combine(policyVersion).combine(capturedAt).combine(queuedRequestCount).combine(preparedRequestCount);
    for (const auto& [key, count] : queuedByModel) hasher.combine(key).combine(count);
    hasher.combine(queuedByModel.size());
    for (const auto& [key, count] : queuedByReason) hasher.combine(key).combine(count);
    hasher.combine(queuedByReason.size()).combine(oldestQueuedAt);
}

}  // namespace ploven
