/*
 * Turns a transfer failure code into the sentence a user reads and into the decision whether a
 * later retry makes sense. The constructor takes its message from the same table as direct callers
 * of the static lookup, so an exception and a bare code read alike, while the library's own detail
 * is kept apart from that message.
 */
#include "PLOVENFaldimere/ModelInstallation/ManagedModelTransferError.hpp"

#include <utility>

namespace ploven {

ManagedModelTransferError::ManagedModelTransferError(Code code, std::string detail)
    : std::runtime_error(std::string(sentence(code))), code_(code), detail_(std::move(detail)) {}

bool ManagedModelTransferError::isRecoverable(Code code) {
    switch (code) {
        case Code::timedOut:
        case Code::cannotFindHost:
        case Code::cannotConnectToHost:
        case Code::networkConnectionLost:
        case Code::notConnectedToInternet: return true;
        // TLS, redirect and malformed-response failures land here, as does any code added later
        // until it is listed above.
        default: return false;
    }
}

std::string_view ManagedModelTransferError::sentence(Code code) {
    switch (code) {
        case Code::timedOut: return "The request timed out.";
        case Code::cannotFindHost: return "A server with the specified hostname could not be found.";
        case Code::cannotConnectToHost: return "Could not connect to the server.";
        case Code::networkConnectionLost: return "The network connection was lost.";
        case Code::notConnectedToInternet: return "The Internet connection appears to be offline.";
        case Code::secureConnectionFailed: return "A secure connection to the server could not be made.";
        case Code::serverCertificateUntrusted: return "The certificate for this server is invalid.";
        case Code::insecureRedirect: return "The model server redirected the download to an address that is not secure.";
        case Code::tooManyRedirects: return "There were too many redirects.";
        case Code::badServerResponse: return "The server returned a response that could not be read.";
        // Leaves the switch for the general sentence below. Without a default label, compilers
        // that check enum switches can point out a new code that has no sentence.
        case Code::unknown: break;
    }
    return "The model download failed.";
}

}  // namespace ploven
