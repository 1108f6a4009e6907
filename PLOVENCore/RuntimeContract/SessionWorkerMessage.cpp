/*
 * Builds, checks and converts the lines that a session worker sends to the application. The
 * factories stamp the current protocol version on what a worker writes, and one field table drives
 * hashing, encoding and decoding, so the three agree on which fields exist. On the receiving side
 * a decoded line is compared with the expected session and process, and the handshake check joins
 * framing, parsing and that comparison into one yes or no.
 */
#include "PLOVENCore/RuntimeContract/SessionWorkerMessage.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"

namespace ploven {

SessionWorkerMessage SessionWorkerMessage::ready(const UUID& sessionID, std::int32_t processID) {
    return {SessionWorkerMessageKind::ready, std::nullopt, sessionID, processID, RuntimeContract::protocolVersion,
            std::nullopt, std::nullopt};
}

SessionWorkerMessage SessionWorkerMessage::eventLine(const UUID& sessionID, std::int32_t processID,
                                                     const UUID& requestID, RuntimeEvent event) {
    return {SessionWorkerMessageKind::event, requestID, sessionID, processID, RuntimeContract::protocolVersion,
            std::move(event), std::nullopt};
}

SessionWorkerMessage SessionWorkerMessage::finished(const UUID& sessionID, std::int32_t processID,
                                                    const UUID& requestID) {
    return {SessionWorkerMessageKind::finished, requestID, sessionID, processID, RuntimeContract::protocolVersion,
            std::nullopt, std::nullopt};
}

SessionWorkerMessage SessionWorkerMessage::failedLine(const UUID& sessionID, std::int32_t processID,
                                                      std::optional<UUID> requestID, std::optional<std::string> message) {
    // The request ID may be absent here, unlike in event and finished lines, so a refusal whose
    // identifier could not be read can still be reported.
    return {SessionWorkerMessageKind::failed, requestID, sessionID, processID, RuntimeContract::protocolVersion,
            std::nullopt, std::move(message)};
}

// Neither the kind nor the request ID is compared; a caller that depends on one checks it
// separately, as the handshake does for ready.
bool SessionWorkerMessage::belongsTo(const UUID& expectedSessionID, std::int32_t expectedProcessID) const {
    return protocolVersion == RuntimeContract::protocolVersion && sessionID == expectedSessionID &&
           processID == expectedProcessID;
}

// A member left out of this table would still count in the defaulted equality but be missing from
// the JSON and the hash.
constexpr auto sessionWorkerMessageFields = jsonFields(
    jsonField("kind", &SessionWorkerMessage::kind),
    jsonField("requestID", &SessionWorkerMessage::requestID),
    jsonField("sessionID", &SessionWorkerMessage::sessionID),
    jsonField("processID", &SessionWorkerMessage::processID),
    jsonField("protocolVersion", &SessionWorkerMessage::protocolVersion),
    jsonField("event", &SessionWorkerMessage::event),
    jsonField("message", &SessionWorkerMessage::message));

void SessionWorkerMessage::hash(Hasher& hasher) const { sessionWorkerMessageFields.hash(*this, hasher); }

Json SessionWorkerMessage::toJSON(JSONForm form) const {
    return sessionWorkerMessageFields.encode(*this, form);
}

SessionWorkerMessage SessionWorkerMessage::fromJSON(const Json& value, const JSONDecodingContext& context) {
    return sessionWorkerMessageFields.decode(value, context);
}

bool isValidSessionWorkerHandshake(std::string_view firstBytes, const UUID& sessionID, std::int32_t processID) {
    const auto end = firstBytes.find('\n');
    // The first newline must also be the last byte: with 10 bytes and the newline at index 9, 9 +
    // 1 equals the size and the check goes on, while an unfinished line or a second one fails.
    if (end == std::string_view::npos || end + 1 != firstBytes.size()) return false;
    try {
        const auto message = SessionWorkerMessage::fromJSON(parseJSON(firstBytes.substr(0, end)));
        return message.kind == SessionWorkerMessageKind::ready && message.belongsTo(sessionID, processID);
    } catch (const JSONDecodingError&) {
        return false;
    }
}

}  // namespace ploven
