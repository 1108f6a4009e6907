/*
 * Turns raw input bytes into service calls and the service's answers into output lines. Bytes are
 * cut into lines, each line is parsed against this session, and a valid command is re-encoded as
 * JSON and passed on. Answers arrive later through callbacks that write to the shared output, so
 * requests may finish in another order than they came.
 */
#include "PLOVENDORUravuza/Service/SessionWorkerCommandDispatcher.hpp"

#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/RuntimeContract/SessionWorkerRequest.hpp"
#include "PLOVENDORUravuza/Service/RuntimeService.hpp"
#include "PLOVENDORUravuza/Service/SessionWorkerEventSink.hpp"

#include <new>
#include <string>
#include <variant>

namespace ploven {

SessionWorkerCommandDispatcher::SessionWorkerCommandDispatcher(std::shared_ptr<PLOVENRuntimeXPCProtocol> service,
                                                               UUID sessionID, std::int32_t processID,
                                                               std::shared_ptr<SessionWorkerOutput> output,
                                                               std::size_t maximumLineBytes)
    : service_(std::move(service)),
      sessionID_(sessionID),
      processID_(processID),
      output_(std::move(output)),
      pending_(maximumLineBytes) {}

void SessionWorkerCommandDispatcher::ingest(std::string_view bytes) {
    // Held while the lines are handled too, so lines are handed on in input order and a partial
    // line is never extended by two callers at once.
    const std::lock_guard lock(inputLock_);
    for (const SessionWorkerLineBuffer::Line& line : pending_.append(bytes)) handle(line);
}

// The ID is empty when the line did not yield one, so the failure then names no request.
void SessionWorkerCommandDispatcher::reject(std::optional<UUID> requestID) {
    output_->send(SessionWorkerMessage::failedLine(sessionID_, processID_, requestID,
                                                   std::string(SessionWorkerMessage::rejectedRequestMessage)));
}

void SessionWorkerCommandDispatcher::handle(const SessionWorkerLineBuffer::Line& line) {
    if (line.oversized) {
        reject(std::nullopt);
        return;
    }
    if (line.text.empty()) return;
    // A line's values take several times its bytes: one that the memory left cannot hold is refused
    // like an unreadable one, and the lines after it are still served.
    std::optional<UUID> requestID;
    try {
        auto read = readSessionWorkerRequestLine(line.text, sessionID_);
        if (const auto* rejected = std::get_if<SessionWorkerRejectedLine>(&read)) {
            reject(rejected->requestID);
            return;
        }
        // Kept outside the try so that running out of memory in dispatch is still reported under
        // this request. If reading the line itself runs out, the ID is still empty.
        requestID = std::get<SessionWorkerRequest>(read).requestID;
        dispatch(std::get<SessionWorkerRequest>(std::move(read)));
    } catch (const std::bad_alloc&) {
        reject(requestID);
    }
}

void SessionWorkerCommandDispatcher::dispatch(const SessionWorkerRequest& request) {
    Bytes commandData;
    // An invalid command is answered here and never reaches the service.
    try {
        request.command.validate();
        commandData = bytesFromText(plainText(request.command.toJSON()));
    } catch (const std::exception& failure) {
        output_->send(SessionWorkerMessage::failedLine(sessionID_, processID_, request.requestID, failure.what()));
        return;
    }

    // The callbacks capture these copies instead of the dispatcher, so they do not depend on its
    // lifetime.
    const UUID requestID = request.requestID;
    const UUID sessionID = sessionID_;
    const std::int32_t processID = processID_;
    const std::shared_ptr<SessionWorkerOutput> output = output_;
    if (request.streamsEvents) {
        auto sink = std::make_shared<SessionWorkerEventSink>(requestID, sessionID, processID, output);
        // The sink writes the event lines; this reply adds one closing line, either finished or
        // failed, never both.
        service_->stream(std::move(commandData), std::move(sink), [=](std::exception_ptr error) {
            if (!error) {
                output->send(SessionWorkerMessage::finished(sessionID, processID, requestID));
                return;
            }
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                output->send(SessionWorkerMessage::failedLine(sessionID, processID, requestID, failure.what()));
            }
        });
        return;
    }
    // A single reply may bring event data, an error, both or neither. Unlike a stream, it is
    // closed by a finished line even after a failed one.
    service_->send(std::move(commandData), [=](std::optional<Bytes> eventData, std::exception_ptr error) {
        std::optional<RuntimeEvent> event;
        if (eventData) {
            try {
                event = RuntimeEvent::fromJSON(parseJSON(textFromBytes(*eventData)));
            } catch (const std::exception&) {
                // Answered below as a failed request.
                logIgnoredFailure(*logger(serviceLogSubsystem, "SessionWorker"), "A reply event does not decode", spdlog::level::warn);
            }
        }
        std::optional<std::string> message;
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                message = failure.what();
            }
        }
        // Only a decoded event without an error counts as success. An error that comes with an
        // event gives a failed line carrying both; a missing or undecodable event without an error
        // gives a failed line with no message of its own.
        if (!error && event) {
            output->send(SessionWorkerMessage::eventLine(sessionID, processID, requestID, std::move(*event)));
        } else {
            SessionWorkerMessage failed = SessionWorkerMessage::failedLine(sessionID, processID, requestID, message);
            failed.event = event;
            output->send(failed);
        }
        output->send(SessionWorkerMessage::finished(sessionID, processID, requestID));
    });
}

}  // namespace ploven
