#pragma once

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RuntimeContract/PLOVENRuntimeEventSink.hpp"
#include "PLOVENDORUravuza/Service/SessionWorkerOutput.hpp"

#include <cstdint>
#include <memory>

namespace ploven {

// The in-process sink of one streamed request of a session worker: each event becomes an `event`
// line, and every event is taken.
class SessionWorkerEventSink final : public PLOVENRuntimeEventSink {
public:
    SessionWorkerEventSink(UUID requestID, UUID sessionID, std::int32_t processID,
                           std::shared_ptr<SessionWorkerOutput> output)
        : requestID_(requestID), sessionID_(sessionID), processID_(processID), output_(std::move(output)) {}

    void receive(Bytes eventData, std::function<void(bool)> reply) override;

private:
    const UUID requestID_;
    const UUID sessionID_;
    const std::int32_t processID_;
    const std::shared_ptr<SessionWorkerOutput> output_;
};

}  // namespace ploven
