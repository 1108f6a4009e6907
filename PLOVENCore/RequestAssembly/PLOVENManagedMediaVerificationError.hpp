#pragma once

#include <stdexcept>

namespace ploven {

// A managed media file that cannot be trusted. The service reports `invalidReference` as an
// invalid media reference and `digestMismatch` as a media integrity mismatch.
class PLOVENManagedMediaVerificationError : public std::runtime_error {
public:
    enum class Code {
        // The expected size or digest is not of a valid form.
        invalidReference,
        // The whole file was read and its SHA-256 differs from the expected one.
        digestMismatch,
    };

    explicit PLOVENManagedMediaVerificationError(Code code);

    Code code() const { return code_; }

    friend bool operator==(const PLOVENManagedMediaVerificationError& a, const PLOVENManagedMediaVerificationError& b) {
        return a.code_ == b.code_;
    }

private:
    Code code_;
};

}  // namespace ploven
