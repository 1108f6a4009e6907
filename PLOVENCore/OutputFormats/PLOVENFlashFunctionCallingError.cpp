/*
 * Builds tool-calling errors through two factories; the constructor is private, so a reason comes
 * with `invalidOutput` and never with `invalidHistory`.
 */
#include "PLOVENCore/OutputFormats/PLOVENFlashFunctionCallingError.hpp"

#include "PLOVENCore/Foundation/GenericErrorDescription.hpp"

namespace ploven {

// The description receives the numeric value of the case, so reordering the enumerators changes
// what it is given.
PLOVENFlashFunctionCallingError::PLOVENFlashFunctionCallingError(
    Case errorCase, std::optional<PLOVENFlashFunctionOutputRejectionReason> reason)
    : std::runtime_error(genericErrorDescription(domain, static_cast<std::int64_t>(errorCase))),
      case_(errorCase),
      reason_(reason) {}

PLOVENFlashFunctionCallingError PLOVENFlashFunctionCallingError::invalidOutput(
    PLOVENFlashFunctionOutputRejectionReason reason) {
    return {Case::invalidOutput, reason};
}

PLOVENFlashFunctionCallingError PLOVENFlashFunctionCallingError::invalidHistory() {
    return {Case::invalidHistory, std::nullopt};
}

}  // namespace ploven
