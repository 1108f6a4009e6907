/*
 * Encodes, decodes and hashes a scheduler snapshot. JSON goes through a field table in which the
 * two count maps use their own coder, while the hash is written out by hand. A new member
 * therefore has to be added to both the table and `hash`.
 */
#include "PLOVENCore/MemoryAdmission/LocalRequestSchedulerSnapshot.hpp"

namespace ploven {

namespace {

// Counts under their keys, as one object of integers.
struct CountsCoder {
    static Json encode(const std::map<std::string, std::int64_t>& counts, JSONForm) {
        // Starting from an explicit object makes an empty map encode as an empty object, which the
        // check in `decode` accepts.
        Json object = Json::object();
        for (const auto& [key, count] : counts) object[key] = count;
        return object;
    }
    static std::map<std::string, std::int64_t> decode(const Json& value, const JSONDecodingContext& context) {
        if (!value.is_object()) context.fail("expected an object");
        std::map<std::string, std::int64_t> counts;
        for (const auto& [key, count] : value.items()) {
            // The context is extended by the key, so a bad count is decoded in the context of its
            // own entry rather than of the whole map.
            counts[key] = JSONCoder<std::int64_t>::decode(count, context.key(key));
        }
        return counts;
    }
};

using Snapshot = LocalRequestSchedulerSnapshot;

constexpr auto schedulerSnapshotFields =
    jsonFields(jsonField("policyVersion", &Snapshot::policyVersion), jsonField("capturedAt", &Snapshot::capturedAt),
               jsonField("queuedRequestCount", &Snapshot::queuedRequestCount),
               jsonField("preparedRequestCount", &Snapshot::preparedRequestCount),
               jsonCodedField<CountsCoder>("queuedByModel", &Snapshot::queuedByModel),
               jsonCodedField<CountsCoder>("queuedByReason", &Snapshot::queuedByReason),
               jsonField("oldestQueuedAt", &Snapshot::oldestQueuedAt));

}  // namespace

Json LocalRequestSchedulerSnapshot::toJSON(JSONForm form) const { return schedulerSnapshotFields.encode(*this, form); }

LocalRequestSchedulerSnapshot LocalRequestSchedulerSnapshot::fromJSON(const Json& json,
                                                                      const JSONDecodingContext& context) {
    return schedulerSnapshotFields.decode(json, context);
}

void LocalRequestSchedulerSnapshot::hash(Hasher& hasher) const {
    hasher.combine(policyVersion).combine(capturedAt).combine(queuedRequestCount).combine(preparedRequestCount);
    // `std::map` iterates in key order, so equal maps feed equal sequences. The size after the
    // entries marks where a map ends: one entry a=1 in the first map gives a, 1, 1, 0, but in the
    // second 0, a, 1, 1.
    for (const auto& [key, count] : queuedByModel) hasher.combine(key).combine(count);
    hasher.combine(queuedByModel.size());
    for (const auto& [key, count] : queuedByReason) hasher.combine(key).combine(count);
    hasher.combine(queuedByReason.size()).combine(oldestQueuedAt);
}

}  // namespace ploven
