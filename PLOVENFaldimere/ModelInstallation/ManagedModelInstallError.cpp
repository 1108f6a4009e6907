/*
 * Builds the exceptions that end an installation, along with the sentence a reader sees for each.
 * A factory packs the detail of its case into one payload string; the private constructor derives
 * the what() text from code and payload and stores both, so callers can branch on the case without
 * parsing text. A retry delay travels beside them and never enters the sentence.
 */
#include "PLOVENFaldimere/ModelInstallation/ManagedModelInstallError.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace ploven {

namespace {

using Code = ManagedModelInstallError::Code;

// "1.4 GiB", "310 MiB": enough to compare what is needed with what is free.
std::string diskAmount(std::int64_t bytes) {
    constexpr double mebibyte = 1024.0 * 1024.0;
    // A negative count is shown as zero.
    const double value = static_cast<double>(std::max<std::int64_t>(bytes, 0)) / mebibyte;
    char text[32];
    if (value >= 1024) {
        std::snprintf(text, sizeof text, "%.1f GiB", value / 1024);
    } else {
        // Rounded up, so a single byte reads "1 MiB" and not "0 MiB"; 1023.5 MiB is still below
        // the GiB branch and reads "1024 MiB".
        std::snprintf(text, sizeof text, "%.0f MiB", std::ceil(value));
    }
    return text;
}

// The payload is a path for the mismatches, a whole message for recoverableNetwork, and for
// insufficientDisk a continuation that brings its own leading space, so an empty one leaves a
// complete sentence.
std::string sentence(Code code, const std::string& payload) {
    switch (code) {
        case Code::sizeMismatch: return "Downloaded size did not match the approved manifest for " + payload + ".";
        case Code::hashMismatch: return "Downloaded content did not match the approved manifest for " + payload + ".";
        case Code::recoverableNetwork:
            return "The model download was interrupted and will resume automatically. " + payload;
        case Code::invalidResponse: return "The model server returned an invalid response.";
        case Code::insufficientDisk: return "There is not enough free disk space for this installation." + payload;
        case Code::invalidModelLayout: return "The Qwen4 model directory contains missing or unsafe files.";
        case Code::destinationExists: return "This exact model revision is already installed.";
        case Code::paused: return "The model download is paused.";
    }
    // Reached only by a value outside the enumerators; without a default label the compiler can
    // warn when a new code has no sentence.
    return "The model installation failed.";
}

}  // namespace

// The base class is initialised before the members, so sentence() reads the payload before it is
// moved into payload_.
ManagedModelInstallError::ManagedModelInstallError(Code code, std::string payload,
                                                   std::optional<double> retryAfterSeconds)
    : std::runtime_error(sentence(code, payload)),
      code_(code),
      payload_(std::move(payload)),
      retryAfterSeconds_(retryAfterSeconds) {}

ManagedModelInstallError::ManagedModelInstallError(Code code) : ManagedModelInstallError(code, {}, std::nullopt) {}

ManagedModelInstallError ManagedModelInstallError::sizeMismatch(std::string path) {
    return ManagedModelInstallError(Code::sizeMismatch, std::move(path), std::nullopt);
}

ManagedModelInstallError ManagedModelInstallError::hashMismatch(std::string path) {
    return ManagedModelInstallError(Code::hashMismatch, std::move(path), std::nullopt);
}

ManagedModelInstallError ManagedModelInstallError::recoverableNetwork(std::string message,
                                                                      std::optional<double> retryAfterSeconds) {
    return ManagedModelInstallError(Code::recoverableNetwork, std::move(message), retryAfterSeconds);
}

ManagedModelInstallError ManagedModelInstallError::insufficientDisk(std::int64_t neededBytes,
                                                                    std::optional<std::int64_t> availableBytes,
                                                                    const std::filesystem::path& folder) {
    // With 5 GiB needed and 2 GiB free the text continues " It needs 5.0 GiB in <folder>, where
    // 2.0 GiB is free."; with unknown free space the "where" clause is dropped.
    std::string detail = " It needs " + diskAmount(neededBytes) + " in " + folder.string();
    if (availableBytes) detail += ", where " + diskAmount(*availableBytes) + " is free";
    detail += ". Free some space on that disk, then retry.";
    return ManagedModelInstallError(Code::insufficientDisk, std::move(detail), std::nullopt);
}

}  // namespace ploven
