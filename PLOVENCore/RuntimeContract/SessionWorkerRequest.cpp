/*
 * Turns one line from the application into either a request or a refusal that names the line where
 * possible. Reading has two stages: text to document within the command's input limits, then
 * document to request. The document outlives a failed second stage, so its request ID can still be
 * looked up. Hashing, encoding and decoding share one field table.
 */
#include "PLOVENCore/RuntimeContract/SessionWorkerRequest.hpp"

namespace ploven {

namespace {

// Reads the one key directly, so it can succeed where decoding the whole request has failed.
std::optional<UUID> readableRequestID(const Json& document) {
    if (!document.is_object()) return std::nullopt;
    const auto it = document.find("requestID");
    if (it == document.end() || !it->is_string()) return std::nullopt;
    return UUID::parse(it->get_ref<const std::string&>());
}

}  // namespace

constexpr auto sessionWorkerRequestFields = jsonFields(
    jsonField("requestID", &SessionWorkerRequest::requestID),
    jsonField("command", &SessionWorkerRequest::command),
    jsonField("streamsEvents", &SessionWorkerRequest::streamsEvents));

void SessionWorkerRequest::hash(Hasher& hasher) const { sessionWorkerRequestFields.hash(*this, hasher); }

Json SessionWorkerRequest::toJSON(JSONForm form) const {
    return sessionWorkerRequestFields.encode(*this, form);
}

SessionWorkerRequest SessionWorkerRequest::fromJSON(const Json& value, const JSONDecodingContext& context) {
    return sessionWorkerRequestFields.decode(value, context);
}

std::variant<SessionWorkerRequest, SessionWorkerRejectedLine> readSessionWorkerRequestLine(std::string_view line,
                                                                                          const UUID& sessionID) {
    // Declared outside the try block so that the second stage and its handler can both use the
    // document.
    std::optional<PeerJSONDocument> read;
    try {
        read.emplace(parsePeerJSON(line, RuntimeCommand::inputLimits));
    } catch (const JSONDecodingError&) {
        // Nothing was parsed, so there is no identifier to give back.
        return SessionWorkerRejectedLine{};
    }
    const Json& document = read->value();
    try {
        SessionWorkerRequest request = SessionWorkerRequest::fromJSON(document);
        // The line decoded but addresses a different session; the sender gets back the line's own
        // ID, not the command's.
        if (request.command.sessionID != sessionID) return SessionWorkerRejectedLine{request.requestID};
        return request;
    } catch (const std::exception&) {
        // A command whose configuration refuses to decode lands here too.
        return SessionWorkerRejectedLine{readableRequestID(document)};
    }
}

}  // namespace ploven
