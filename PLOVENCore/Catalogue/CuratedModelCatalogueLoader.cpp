/*
 * Parses the bytes, decodes the catalogue and validates it before returning, so callers never
 * receive an unvalidated one.
 */
#include "PLOVENCore/Catalogue/CuratedModelCatalogueLoader.hpp"

namespace ploven {

CuratedModelCatalogue CuratedModelCatalogueLoader::decode(std::string_view bytes) {
    CuratedModelCatalogue catalogue = CuratedModelCatalogue::fromJSON(parseJSON(bytes));
    catalogue.validate();
    return catalogue;
}

}  // namespace ploven
