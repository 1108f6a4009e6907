#pragma once

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace ploven {

// The packaged list of every model the system knows ("PublicCuratedModels.json"). Decoding is
// lenient about unknown keys; `validate()` must pass before any record is used.
struct CuratedModelCatalogue {
    std::int64_t schemaVersion = 0;
    std::string acknowledgementVersion;
    std::vector<CuratedModel> models;

    // Throws the first broken rule as a `CuratedModelCatalogueError`; reads `schemaVersion` and
    // `models` only. Besides the blank and duplicate checks, every id must be one safe folder
    // name, since the models and acknowledgements folders are named after it.
    void validate() const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static CuratedModelCatalogue fromJSON(const Json& json, const JSONDecodingContext& context = {});
};

}  // namespace ploven
