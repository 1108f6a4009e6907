#pragma once

#include "PLOVENCore/MemoryAdmission/LocalMemoryAdmissionRecord.hpp"

#include <optional>
#include <stdexcept>
#include <string>

namespace ploven {

// The service's own refusals of a model load or a protected fallback; `what()` is the sentence.
class RuntimeServiceError : public std::runtime_error {
public:
    enum class Code { memoryAdmission, memoryCommitFailed, fallbackConfigurationRejected };

    static RuntimeServiceError memoryAdmission(LocalMemoryAdmissionRecord record);
    static RuntimeServiceError memoryCommitFailed();
    static RuntimeServiceError fallbackConfigurationRejected();

    Code code() const { return code_; }
    // The refused load's record, for `memoryAdmission`.
    const std::optional<LocalMemoryAdmissionRecord>& record() const { return record_; }

private:
    RuntimeServiceError(Code code, std::string description, std::optional<LocalMemoryAdmissionRecord> record);

    Code code_;
    std::optional<LocalMemoryAdmissionRecord> record_;
};

}  // namespace ploven
