#pragma once

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RuntimeContract/PLOVENRuntimeXPCProtocol.hpp"
#include "PLOVENCore/RuntimeContract/SessionWorkerLineBuffer.hpp"
#include "PLOVENCore/RuntimeContract/SessionWorkerRequest.hpp"
#include "PLOVENDORUravuza/Service/SessionWorkerOutput.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace ploven {

// Cuts a session worker's input into request lines and hands each to the service: streamed
// requests to `stream`, the others to `send`. Handling a line never waits for model work.
class SessionWorkerCommandDispatcher {
public:
    SessionWorkerCommandDispatcher(std::shared_ptr<PLOVENRuntimeXPCProtocol> service, UUID sessionID,
                                   std::int32_t processID, std::shared_ptr<SessionWorkerOutput> output,
                                   std::size_t maximumLineBytes = SessionWorkerLineBuffer::maximumLineBytes);

    // The bytes of one read, in order; lines complete across reads.
    void ingest(std::string_view bytes);

private:
    void handle(const SessionWorkerLineBuffer::Line& line);
    // Hands a request of this session to the service; throws only `std::bad_alloc`, and then has
    // not handed it on.
    void dispatch(const SessionWorkerRequest& request);
    void reject(std::optional<UUID> requestID);

    const std::shared_ptr<PLOVENRuntimeXPCProtocol> service_;
    const UUID sessionID_;
    const std::int32_t processID_;
    const std::shared_ptr<SessionWorkerOutput> output_;
    std::mutex inputLock_;
    SessionWorkerLineBuffer pending_;
};

}  // namespace ploven
