#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeEvent.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

enum class SessionWorkerMessageKind { ready, event, finished, failed };

template <>
struct EnumNames<SessionWorkerMessageKind> {
    static constexpr std::array<std::string_view, 4> names{"ready", "event", "finished", "failed"};
};

// One line from a session worker to the application.
struct SessionWorkerMessage {
    static constexpr std::string_view rejectedRequestMessage =
        "The Session worker rejected a malformed or cross-Session request.";
    static constexpr std::string_view invalidEventMessage = "The Session worker received an invalid runtime event.";

    SessionWorkerMessageKind kind = SessionWorkerMessageKind::ready;
    std::optional<UUID> requestID;
    UUID sessionID;
    std::int32_t processID = 0;
    std::int64_t protocolVersion = 0;
    std::optional<RuntimeEvent> event;
    std::optional<std::string> message;

    // The lines a worker writes; each carries the current protocol version.
    static SessionWorkerMessage ready(const UUID& sessionID, std::int32_t processID);
    static SessionWorkerMessage eventLine(const UUID& sessionID, std::int32_t processID, const UUID& requestID,
                                          RuntimeEvent event);
    static SessionWorkerMessage finished(const UUID& sessionID, std::int32_t processID, const UUID& requestID);
    static SessionWorkerMessage failedLine(const UUID& sessionID, std::int32_t processID,
                                           std::optional<UUID> requestID, std::optional<std::string> message);

    // Whether the line speaks for the worker the application started: protocol version, session
    // and process all match.
    bool belongsTo(const UUID& expectedSessionID, std::int32_t expectedProcessID) const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static SessionWorkerMessage fromJSON(const Json& value, const JSONDecodingContext& context = {});

    friend bool operator==(const SessionWorkerMessage&, const SessionWorkerMessage&) = default;
    void hash(Hasher& hasher) const;
};

// The handshake: the first bytes read from a new worker must be exactly one `ready` line of the
// expected session and process, with nothing after it.
bool isValidSessionWorkerHandshake(std::string_view firstBytes, const UUID& sessionID, std::int32_t processID);

}  // namespace ploven

template <>
struct std::hash<ploven::SessionWorkerMessage> : ploven::RecordHash<ploven::SessionWorkerMessage> {};
