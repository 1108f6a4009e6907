/*
 * Turns a failure code of the model host into what a caller reports: a sentence, built once at
 * construction and kept as `what()`, and a coarser `RuntimeErrorCode`, worked out on demand. The
 * public constructor and the modality factory both end in the private two-argument constructor, so
 * code, sentence and modality are set together. Neither switch has a default case, so an
 * enumerator added to the header needs a line in each.
 */
#include "PLOVENDORUravuza/Engine/EngineError.hpp"

#include <utility>

namespace ploven {

EngineError::EngineError(Code code) : EngineError(code, std::string()) {}

// The base class is initialised before the members, so the sentence is built while `modality`
// still holds its text, and the move into `modality_` comes afterwards.
EngineError::EngineError(Code code, std::string modality)
    : std::runtime_error(description(code, modality)), code_(code), modality_(std::move(modality)) {}

// The kind goes into both the sentence and `modality()`: "audio" gives "The selected Local model
// cannot process audio input through …".
EngineError EngineError::unsupportedInputModality(std::string kind) {
    return EngineError(Code::unsupportedInputModality, std::move(kind));
}

// Static because the constructor needs it before the members exist. `modality` is read for the
// first code only and ignored for the others.
std::string EngineError::description(Code code, std::string_view modality) {
    switch (code) {
        case Code::unsupportedInputModality:
            return "The selected Local model cannot process " + std::string(modality) +
                   " input through PLOVEN's verified tensor library path.";
        case Code::unsupportedModelIdentity: return "The requested model is not an approved PLOVEN runtime model.";
        case Code::installationRecordMissing: return "The model installation record is missing.";
        case Code::installationRecordInvalid: return "The model installation record is invalid.";
        case Code::revisionMismatch: return "The installed model revision does not match the approved revision.";
        case Code::modelNotLoaded: return "No model is loaded.";
        case Code::modelIdentityRequired:
            return "An exact model identity is required because more than one model is warm.";
        case Code::generationAlreadyActive: return "The selected model is already serving a generation request.";
        case Code::requestMemoryProfileUnavailable:
            return "The selected model configuration cannot produce a safe request-memory profile.";
        case Code::completionMetadataMissing:
            return "The Local runtime completed without authoritative generation metadata.";
        case Code::repetitiveOutputDetected:
            return "PLOVEN stopped this response because the Local model entered a repetitive output loop. The "
                   "partial response was preserved.";
        case Code::incrementalMemoryUnavailable:
            return "PLOVEN stopped further generation because additional memory could not be reserved safely. The "
                   "partial response was preserved.";
        case Code::allocatorConfigurationInvalid:
            return "PLOVEN could not establish a safe tensor library worker-memory limit.";
        case Code::invalidMediaReference:
            return "A managed media reference was invalid or escaped the selected Session's attachment store.";
        case Code::mediaIntegrityMismatch:
            return "A managed media file no longer matches the size or SHA-256 recorded during import.";
        case Code::modelContextExceeded:
            return "The prompt and reserved output exceed the selected model's context window. Shorten the input or "
                   "reduce the output limit.";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return {};
}

// Several codes share one result, so a receiver that must tell them apart needs `code()` or the
// sentence.
RuntimeErrorCode EngineError::runtimeErrorCode() const {
    switch (code_) {
        case Code::unsupportedInputModality: return RuntimeErrorCode::unsupportedModality;
        case Code::unsupportedModelIdentity:
        case Code::installationRecordInvalid:
        case Code::revisionMismatch: return RuntimeErrorCode::invalidModelIdentity;
        // A missing record counts as a failed load, while an invalid one above counts as a wrong
        // identity.
        case Code::installationRecordMissing:
        case Code::modelNotLoaded:
        case Code::modelIdentityRequired:
        case Code::generationAlreadyActive:
        case Code::requestMemoryProfileUnavailable: return RuntimeErrorCode::modelLoadFailed;
        case Code::completionMetadataMissing: return RuntimeErrorCode::generationFailed;
        case Code::repetitiveOutputDetected: return RuntimeErrorCode::repetitiveOutputDetected;
        case Code::incrementalMemoryUnavailable:
        case Code::allocatorConfigurationInvalid: return RuntimeErrorCode::insufficientMemory;
        case Code::invalidMediaReference: return RuntimeErrorCode::invalidMediaReference;
        case Code::mediaIntegrityMismatch: return RuntimeErrorCode::mediaIntegrityMismatch;
        case Code::modelContextExceeded: return RuntimeErrorCode::outputBudgetFailed;
    }
    // A value outside the enumerators is reported as a general generation failure.
    return RuntimeErrorCode::generationFailed;
}

}  // namespace ploven
