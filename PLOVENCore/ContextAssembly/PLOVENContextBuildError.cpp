/*
 * Supplies the user-facing sentence for each context build failure and uses it as the exception's
 * message.
 */
#include "PLOVENCore/ContextAssembly/PLOVENContextBuildError.hpp"

#include <string>

namespace ploven {

PLOVENContextBuildError::PLOVENContextBuildError(Code code)
    : std::runtime_error(std::string(sentence(code))), code_(code) {}

std::string_view PLOVENContextBuildError::sentence(Code code) {
    switch (code) {
        case Code::invalidPolicy: return "The Local context policy is invalid.";
    }
    // Only a value outside the enumerators gets this empty text.
    return {};
}

}  // namespace ploven
