/*
 * Builds the errors the service throws when it refuses a model load or a protected fallback. Each
 * factory fixes its code and sentence together and goes through the one private constructor, so
 * callers cannot pair a code with another text. Only the admission refusal carries a record; the
 * others leave it empty.
 */
#include "PLOVENDORUravuza/Service/RuntimeServiceError.hpp"

#include <utility>

namespace ploven {

RuntimeServiceError::RuntimeServiceError(Code code, std::string description,
                                         std::optional<LocalMemoryAdmissionRecord> record)
    : std::runtime_error(std::move(description)), code_(code), record_(std::move(record)) {}

RuntimeServiceError RuntimeServiceError::memoryAdmission(LocalMemoryAdmissionRecord record) {
    const std::string required =
        record.requiredBytes() ? std::to_string(*record.requiredBytes()) : std::string("unknown");
    // The sentence must be complete before the return, which moves the record it reads from. A
    // record without a required size reads "required unknown bytes".
    std::string description = "Local memory admission blocked this load (" +
                              std::string(enumText(record.reasonCode())) + "); required " + required +
                              " bytes, available " + std::to_string(record.availableBytes()) + " bytes.";
    return RuntimeServiceError(Code::memoryAdmission, std::move(description), std::move(record));
}

RuntimeServiceError RuntimeServiceError::memoryCommitFailed() {
    return RuntimeServiceError(Code::memoryCommitFailed,
                               "Local memory admission could not commit the load reservation.", std::nullopt);
}

RuntimeServiceError RuntimeServiceError::fallbackConfigurationRejected() {
    return RuntimeServiceError(Code::fallbackConfigurationRejected,
                               "The protected fallback identity or memory envelope could not be configured safely.",
                               std::nullopt);
}

}  // namespace ploven
