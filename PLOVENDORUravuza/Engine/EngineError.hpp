#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeErrorCode.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ploven {

// The model host's own failures. `what()` is the user-facing sentence; the service sends it as a
// failed event's message with `runtimeErrorCode()`.
class EngineError : public std::runtime_error {
public:
    enum class Code {
        unsupportedInputModality,
        unsupportedModelIdentity,
        installationRecordMissing,
        installationRecordInvalid,
        revisionMismatch,
        modelNotLoaded,
        modelIdentityRequired,
        generationAlreadyActive,
        requestMemoryProfileUnavailable,
        completionMetadataMissing,
        repetitiveOutputDetected,
        incrementalMemoryUnavailable,
        allocatorConfigurationInvalid,
        invalidMediaReference,
        mediaIntegrityMismatch,
        modelContextExceeded,
    };

    // Every case but `unsupportedInputModality`.
    explicit EngineError(Code code);
    // `unsupportedInputModality` with the refused input kind's name.
    static EngineError unsupportedInputModality(std::string kind);

    Code code() const { return code_; }
    // The refused input kind of `unsupportedInputModality`, else empty.
    const std::string& modality() const { return modality_; }
    RuntimeErrorCode runtimeErrorCode() const;

    static std::string description(Code code, std::string_view modality = {});

private:
    EngineError(Code code, std::string modality);

    Code code_;
    std::string modality_;
};

template <>
struct EnumNames<EngineError::Code> {
    static constexpr std::array<std::string_view, 16> names{
        "unsupportedInputModality", "unsupportedModelIdentity", "installationRecordMissing",
        "installationRecordInvalid", "revisionMismatch", "modelNotLoaded", "modelIdentityRequired",
        "generationAlreadyActive", "requestMemoryProfileUnavailable", "completionMetadataMissing",
        "repetitiveOutputDetected", "incrementalMemoryUnavailable", "allocatorConfigurationInvalid",
        "invalidMediaReference", "mediaIntegrityMismatch", "modelContextExceeded"};
};

}  // namespace ploven
