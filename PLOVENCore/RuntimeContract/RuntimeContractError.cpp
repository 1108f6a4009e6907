#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"

namespace ploven {

RuntimeContractError::RuntimeContractError(Code code)
    : std::runtime_error(genericDescription(domain, static_cast<std::int64_t>(code))), code_(code) {}

std::string RuntimeContractError::genericDescription(std::string_view domain, std::int64_t code) {
    return "The operation couldn't be completed. (" + std::string(domain) + " error " + std::to_string(code) + ".)";
}

}  // namespace ploven
