#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"

#include "PLOVENCore/Foundation/GenericErrorDescription.hpp"

namespace ploven {

RuntimeClientError::RuntimeClientError(Code code)
    : std::runtime_error(genericErrorDescription(domain, static_cast<std::int64_t>(code))),
      code_(code) {}

}  // namespace ploven
