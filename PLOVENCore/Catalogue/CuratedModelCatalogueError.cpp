#include "PLOVENCore/Catalogue/CuratedModelCatalogueError.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"

namespace ploven {

CuratedModelCatalogueError::CuratedModelCatalogueError(Code code, std::string id)
    : std::runtime_error(RuntimeContractError::genericDescription(domain, static_cast<std::int64_t>(code))),
      code_(code),
      id_(std::move(id)) {}

CuratedModelCatalogueError::CuratedModelCatalogueError(Code code)
    : std::runtime_error(RuntimeContractError::genericDescription(domain, static_cast<std::int64_t>(code))),
      code_(code) {}

}  // namespace ploven
