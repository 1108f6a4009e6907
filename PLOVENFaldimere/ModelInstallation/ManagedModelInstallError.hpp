#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace ploven {

// Why an installation ended without success, with the sentence the library shows (`what()`).
// Known to callers as `ManagedModelInstaller::InstallError`.
class ManagedModelInstallError : public std::runtime_error {
public:
    enum class Code {
        sizeMismatch,
        hashMismatch,
        recoverableNetwork,
        invalidResponse,
        insufficientDisk,
        invalidModelLayout,
        destinationExists,
        paused
    };

    static ManagedModelInstallError sizeMismatch(std::string path);
    static ManagedModelInstallError hashMismatch(std::string path);
    // `retryAfterSeconds`: the server's delay before the next attempt, when it named one.
    static ManagedModelInstallError recoverableNetwork(std::string message,
                                                       std::optional<double> retryAfterSeconds = std::nullopt);
    // The disk cannot take the rest of the download: how much it needs, how much is free (when known)
    // and the folder it goes to, so that the user knows what to free and where.
    static ManagedModelInstallError insufficientDisk(std::int64_t neededBytes,
                                                     std::optional<std::int64_t> availableBytes,
                                                     const std::filesystem::path& folder);
    // One of the five cases without payload.
    explicit ManagedModelInstallError(Code code);

    Code code() const { return code_; }
    // The file's path (size and hash mismatch), the message (recoverable network) or what the disk
    // lacks (insufficient disk); else empty.
    const std::string& payload() const { return payload_; }
    const std::optional<double>& retryAfterSeconds() const { return retryAfterSeconds_; }

    // Same case and payload; delays both absent or both present and equal.
    friend bool operator==(const ManagedModelInstallError& a, const ManagedModelInstallError& b) {
        return a.code_ == b.code_ && a.payload_ == b.payload_ && a.retryAfterSeconds_ == b.retryAfterSeconds_;
    }

private:
    ManagedModelInstallError(Code code, std::string payload, std::optional<double> retryAfterSeconds);

    Code code_;
    std::string payload_;
    std::optional<double> retryAfterSeconds_;
};

}  // namespace ploven
