/*
 * Builds the exception text from the domain and the numeric code, and keeps the code beside it.
 */
#include "PLOVENCore/Foundation/GenericErrorDescription.hpp"

#include "PLOVENCore/Foundation/GenericErrorDescription.hpp"

namespace ploven {

RuntimeContractError::RuntimeContractError(Code code)
    : std::runtime_error(genericErrorDescription(domain, static_cast<std::int64_t>(code))), code_(code) {}

}  // namespace ploven
