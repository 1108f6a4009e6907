#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ploven {

// A failure of the HTTP exchange itself (the connection, TLS, redirects), as opposed to an answer
// the installer refuses. `what()` is the sentence shown to the user.
class ManagedModelTransferError : public std::runtime_error {
public:
    enum class Code {
        timedOut,
        cannotFindHost,
        cannotConnectToHost,
        networkConnectionLost,
        notConnectedToInternet,
        secureConnectionFailed,
        serverCertificateUntrusted,
        insecureRedirect,
        tooManyRedirects,
        badServerResponse,
        unknown
    };

    ManagedModelTransferError(Code code, std::string detail = {});

    Code code() const { return code_; }
    // The transfer library's own words, for the log; never shown.
    const std::string& detail() const { return detail_; }

    // Failures worth an automatic retry later: time-outs, lookups, refused or lost connections.
    static bool isRecoverable(Code code);
    static std::string_view sentence(Code code);

private:
    Code code_;
    std::string detail_;
};

}  // namespace ploven
