#pragma once

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace ploven {

// A summary of all queues of one scheduler, for diagnostics logs.
struct LocalRequestSchedulerSnapshot {
    std::int64_t policyVersion = 1;
    Date capturedAt;
    std::int64_t queuedRequestCount = 0;
    // Admitted and neither activated through the scheduler, released nor cancelled.
    std::int64_t preparedRequestCount = 0;
    // Only models with queued requests.
    std::map<std::string, std::int64_t> queuedByModel;
    // Keyed by queue-reason text; only reasons some record reports.
    std::map<std::string, std::int64_t> queuedByReason;
    std::optional<Date> oldestQueuedAt;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static LocalRequestSchedulerSnapshot fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const LocalRequestSchedulerSnapshot&, const LocalRequestSchedulerSnapshot&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::LocalRequestSchedulerSnapshot> : ploven::RecordHash<ploven::LocalRequestSchedulerSnapshot> {};
