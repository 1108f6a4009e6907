/*
 * Gives each verification error code its fixed sentence for `what()` and keeps the code for
 * comparison.
 */
#include "PLOVENCore/RequestAssembly/PLOVENManagedMediaVerificationError.hpp"

namespace ploven {

namespace {

const char* mediaErrorDescription(PLOVENManagedMediaVerificationError::Code code) {
    switch (code) {
        case PLOVENManagedMediaVerificationError::Code::invalidReference:
            return "The managed media reference has no valid size or digest.";
        case PLOVENManagedMediaVerificationError::Code::digestMismatch:
            return "The managed media file no longer matches its recorded digest.";
    }
    // Both codes return above; this covers a value outside the enumeration, because
    // `std::runtime_error` must not be given a null pointer.
    return "";
}

}  // namespace

PLOVENManagedMediaVerificationError::PLOVENManagedMediaVerificationError(Code code)
    : std::runtime_error(mediaErrorDescription(code)), code_(code) {}

}  // namespace ploven
