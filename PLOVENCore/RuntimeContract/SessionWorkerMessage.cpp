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
    return {SessionWorkerMessageKind::failed, requestID, sessionID, processID, RuntimeContract::protocolVersion,
            std::nullopt, std::move(message)};
}

bool SessionWorkerMessage::belongsTo(const UUID& expectedSessionID, std::int32_t expectedProcessID) const {
    return protocolVersion == RuntimeContract::protocolVersion && sessionID == expectedSessionID &&
           processID == expectedProcessID;
}

Json SessionWorkerMessage::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("kind", kind)
        .set("requestID", requestID)
        .set("sessionID", sessionID)
        .set("processID", processID)
        .set("protocolVersion", protocolVersion)
        .set("event", event)
        .set("message", message)
        .take();
}

SessionWorkerMessage SessionWorkerMessage::fromJSON(const Json& value, const JSONDecodingContext& context) {
    const JSONObjectReader reader(value, context);
    return {reader.required<SessionWorkerMessageKind>("kind"), reader.optional<UUID>("requestID"),
            reader.required<UUID>("sessionID"),                reader.required<std::int32_t>("processID"),
            reader.required<std::int64_t>("protocolVersion"),  reader.optional<RuntimeEvent>("event"),
            reader.optional<std::string>("message")};
}

bool isValidSessionWorkerHandshake(std::string_view firstBytes, const UUID& sessionID, std::int32_t processID) {
    const auto end = firstBytes.find('\n');
    if (end == std::string_view::npos || end + 1 != firstBytes.size()) return false;
    try {
        const auto message = SessionWorkerMessage::fromJSON(parseJSON(firstBytes.substr(0, end)));
        return message.kind == SessionWorkerMessageKind::ready && message.belongsTo(sessionID, processID);
    } catch (const JSONDecodingError&) {
        return false;
    }
}

}  // namespace ploven
