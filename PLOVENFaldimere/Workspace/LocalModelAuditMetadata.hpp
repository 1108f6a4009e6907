#pragma once

// The catalogue facts of one exact model revision, as the session window shows them beside the
// requests that used it. Only a curated model with that id and that pinned revision supplies them:
// a revision the catalogue no longer pins has no facts, so a user never sees another revision's.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ploven {

struct LocalModelAuditMetadata {
    std::string modelID;
    std::string displayName;
    std::string publisher;
    std::string repository;
    std::string revision;
    std::string licence;
    std::string commercialUse;
    std::vector<CuratedModelTermsLink> termsLinks;

    // The first curated model, in catalogue order, whose id and pinned revision both equal the
    // given ones; nothing without a catalogue or such a model.
    static std::optional<LocalModelAuditMetadata> resolve(const std::string& modelID, const std::string& revision,
                                                          const std::optional<CuratedModelCatalogue>& catalogue);

    friend bool operator==(const LocalModelAuditMetadata&, const LocalModelAuditMetadata&) = default;
};

}  // namespace ploven
