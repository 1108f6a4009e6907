#pragma once

// The identity and licence facts of one model revision as the catalogue gives them, kept with a
// session for audit and shown by the inspector and the session export.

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

    // The first catalogue model of that id pinned at exactly that revision; none without a catalogue
    // or such a model. Install states play no part.
    static std::optional<LocalModelAuditMetadata> resolve(const std::string& modelID, const std::string& revision,
                                                          const std::optional<CuratedModelCatalogue>& catalogue);

    friend bool operator==(const LocalModelAuditMetadata&, const LocalModelAuditMetadata&) = default;
};

}  // namespace ploven
