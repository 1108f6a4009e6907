/*
 * Decodes each event of a stream and writes it to the worker's output as one line under the
 * request's ID.
 */
#include "PLOVENDORUravuza/Service/SessionWorkerEventSink.hpp"

#include "PLOVENCore/Foundation/Logging.hpp"

#include <optional>
#include <string>

namespace ploven {

void SessionWorkerEventSink::receive(Bytes eventData, std::function<void(bool)> reply) {
    std::optional<RuntimeEvent> event;
    try {
        event = RuntimeEvent::fromJSON(parseJSON(textFromBytes(eventData)));
    } catch (const std::exception&) {
        // Sent on below as a failed line.
        logIgnoredFailure(*logger(serviceLogSubsystem, "SessionWorker"), "A stream event does not decode", spdlog::level::warn);
    }
    // An undecodable event still produces a line, so the reader learns that one was lost.
    if (event) {
        output_->send(SessionWorkerMessage::eventLine(sessionID_, processID_, requestID_, std::move(*event)));
    } else {
        output_->send(SessionWorkerMessage::failedLine(sessionID_, processID_, requestID_,
                                                       std::string(SessionWorkerMessage::invalidEventMessage)));
    }
    // Also true after a failed decode, so one bad event is not reported back as refused.
    reply(true);
}

}  // namespace ploven
