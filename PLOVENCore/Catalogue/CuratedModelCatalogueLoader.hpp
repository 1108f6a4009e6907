#pragma once

#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"

#include <string_view>

namespace ploven {

// Decodes "PublicCuratedModels.json" and validates it. A decoding failure is the JSON reader's
// `JSONDecodingError`; a broken rule is the `CuratedModelCatalogueError`.
class CuratedModelCatalogueLoader {
public:
    CuratedModelCatalogueLoader() = delete;

    static CuratedModelCatalogue decode(std::string_view bytes);
};

}  // namespace ploven
