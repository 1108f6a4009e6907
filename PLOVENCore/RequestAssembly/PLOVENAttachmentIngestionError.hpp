#pragma once

#include <stdexcept>

namespace ploven {

// Limits that are inconsistent in themselves; `what()` is the user-facing sentence. Every problem
// of a single file is a rejection instead.
class PLOVENAttachmentIngestionError : public std::runtime_error {
public:
    enum class Code { invalidLimits };

    explicit PLOVENAttachmentIngestionError(Code code);

    Code code() const { return code_; }

    friend bool operator==(const PLOVENAttachmentIngestionError& a, const PLOVENAttachmentIngestionError& b) {
        return a.code_ == b.code_;
    }

private:
    Code code_;
};

}  // namespace ploven
