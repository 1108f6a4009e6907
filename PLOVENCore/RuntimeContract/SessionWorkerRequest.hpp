#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeCommand.hpp"

#include <optional>
#include <string_view>
#include <variant>

namespace ploven {

// One line from the application to a session worker.
struct SessionWorkerRequest {
    UUID requestID;  // this line's own identifier, not the command's
    RuntimeCommand command;
    bool streamsEvents = false;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static SessionWorkerRequest fromJSON(const Json& value, const JSONDecodingContext& context = {});

    friend bool operator==(const SessionWorkerRequest&, const SessionWorkerRequest&) = default;
    void hash(Hasher& hasher) const;
};

// A request line that the worker refuses: it does not decode, or its command names no session or
// another one. `requestID` is the line's identifier whenever the line's top level still reads, so
// the sender can be answered instead of waiting.
struct SessionWorkerRejectedLine {
    std::optional<UUID> requestID;
};

// Reads one request line (without its 0x0A) for the worker of `sessionID`; a line beyond the bounds of
// a command's text (`RuntimeCommand::inputLimits`) is refused unread. Throws `std::bad_alloc` when
// the memory left cannot hold what the line holds.
std::variant<SessionWorkerRequest, SessionWorkerRejectedLine> readSessionWorkerRequestLine(std::string_view line,
                                                                                          const UUID& sessionID);

}  // namespace ploven

template <>
struct std::hash<ploven::SessionWorkerRequest> : ploven::RecordHash<ploven::SessionWorkerRequest> {};
