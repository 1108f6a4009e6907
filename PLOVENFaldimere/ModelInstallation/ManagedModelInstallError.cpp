#include "PLOVENFaldimere/ModelInstallation/ManagedModelInstallError.hpp"

#include <utility>

namespace ploven {

namespace {

using Code = ManagedModelInstallError::Code;

std::string sentence(Code code, const std::string& payload) {
    switch (code) {
        case Code::sizeMismatch: return "Downloaded size did not match the approved manifest for " + payload + ".";
        case Code::hashMismatch: return "Downloaded content did not match the approved manifest for " + payload + ".";
        case Code::recoverableNetwork:
            return "The model download was interrupted and will resume automatically. " + payload;
        case Code::invalidResponse: return "The model server returned an invalid response.";
        case Code::insufficientDisk: return "There is not enough free disk space for this installation.";
        case Code::invalidModelLayout: return "The Qwen4 model directory contains missing or unsafe files.";
        case Code::destinationExists: return "This exact model revision is already installed.";
        case Code::paused: return "The model download is paused.";
    }
    return "The model installation failed.";
}

}  // namespace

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

}  // namespace ploven
