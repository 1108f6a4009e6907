/*
 * Builds transport errors: each `connection` overload joins the shared domain, the enumerator's
 * number and a standard sentence, and passes them to the one constructor.
 */
#include "Platform/IPC/IPCError.hpp"

namespace platform {

namespace {

std::string standardDescription(IPCError::ConnectionCode code) {
    switch (code) {
        case IPCError::ConnectionCode::interrupted: return "The connection to the other process was interrupted.";
        case IPCError::ConnectionCode::invalid: return "The connection to the other process could not be opened.";
        case IPCError::ConnectionCode::replyDropped: return "The other process did not answer the call.";
        case IPCError::ConnectionCode::messageTooLarge: return "The message is too large for the connection.";
        case IPCError::ConnectionCode::unknownMethod: return "The other process does not offer the method called.";
        case IPCError::ConnectionCode::invalidArguments: return "The message's contents could not be read.";
        case IPCError::ConnectionCode::refused: return "The other process refused the connection.";
    }
    // Reached only by a value outside the enumerators, such as 8 cast to the enum.
    return "The connection failed.";
}

}  // namespace

// The base class keeps its own copy of the text, so `what()` outlives the argument.
IPCError::IPCError(std::string domain, std::int64_t code, const std::string& description)
    : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}

IPCError IPCError::connection(ConnectionCode code) {
    return IPCError(std::string(connectionDomain), static_cast<std::int64_t>(code), standardDescription(code));
}

// `detail` follows one space, so it should be a whole sentence. `is` still matches the code, but
// `==` also compares the text and tells this error from the plain one.
IPCError IPCError::connection(ConnectionCode code, std::string_view detail) {
    return IPCError(std::string(connectionDomain), static_cast<std::int64_t>(code),
                    standardDescription(code) + " " + std::string(detail));
}

}  // namespace platform
