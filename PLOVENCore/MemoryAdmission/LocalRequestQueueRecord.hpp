#pragma once

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestQueueReason.hpp"

#include <cstdint>
#include <string>

namespace ploven {

// The state of one waiting request: its place in its model's queue and why it waits. Sent in
// `queued` runtime events and kept by the application while the request waits.
struct LocalRequestQueueRecord {
    UUID requestID;
    UUID sessionID;
    std::string modelID;
    std::string revision;
    // 1-based; 1 is the head, the request tried next.
    std::int64_t position = 1;
    // The head reports its own reason; every other entry `waitingForEarlierRequest`.
    LocalRequestQueueReason reason = LocalRequestQueueReason::waitingForEarlierRequest;
    Date enqueuedAt;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static LocalRequestQueueRecord fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const LocalRequestQueueRecord&, const LocalRequestQueueRecord&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::LocalRequestQueueRecord> : ploven::RecordHash<ploven::LocalRequestQueueRecord> {};
