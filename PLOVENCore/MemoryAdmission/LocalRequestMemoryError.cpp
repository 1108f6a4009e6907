/*
 * Builds the exception for a refused reservation from its code, using one table of fixed
 * sentences.
 */
#include "PLOVENCore/MemoryAdmission/LocalRequestMemoryError.hpp"

#include <string>

namespace ploven {

// `std::runtime_error` takes no string view, hence the explicit string; the exception then owns
// its text.
LocalRequestMemoryError::LocalRequestMemoryError(Code code) : std::runtime_error(std::string(sentence(code))), code_(code) {}

std::string_view LocalRequestMemoryError::sentence(Code code) {
    switch (code) {
        case Code::requestCancelled:
            return "The request was cancelled before Local memory admission completed.";
        case Code::duplicateRequest:
            return "A Local memory reservation already exists for this request.";
        case Code::invalidProfile:
            return "The selected model does not provide a valid request-memory profile.";
        case Code::arithmeticOverflow:
            return "The request-memory calculation exceeded its safe arithmetic range.";
        case Code::invalidTransmittedTextDigest:
            return "The request does not carry a valid SHA-256 digest of its transmitted text.";
    }
    // Reached only for a value outside the enumerators, which yields an empty sentence.
    return {};
}

}  // namespace ploven
