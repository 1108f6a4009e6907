#include "PLOVENCore/Catalogue/PublicBuildProfileError.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"

namespace ploven {

PublicBuildProfileError::PublicBuildProfileError(Code code)
    : std::runtime_error(RuntimeContractError::genericDescription(domain, static_cast<std::int64_t>(code))),
      code_(code) {}

}  // namespace ploven
