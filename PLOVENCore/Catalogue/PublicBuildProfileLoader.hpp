#pragma once

#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"
#include "PLOVENCore/Catalogue/FeatureCatalogue.hpp"
#include "PLOVENCore/Catalogue/PublicBuildProfile.hpp"
#include "PLOVENCore/Catalogue/PublicModelApprovalManifest.hpp"

#include <set>
#include <string>
#include <string_view>

namespace ploven {

class PublicBuildProfileLoader {
public:
    PublicBuildProfileLoader() = delete;

    static const std::set<std::string>& profileKeys();

    // Shape, typed decoding, versions and identity, the three digests of the exact bytes given,
    // the approvals against the catalogue, then the distribution rule. Text that is not JSON throws
    // `JSONDecodingError`; every other fault is a `PublicBuildProfileError`.
    static PublicBuildProfile decodeStrictly(std::string_view profileData, std::string_view featureCatalogueData,
                                             const FeatureCatalogue& featureCatalogue,
                                             std::string_view modelCatalogueData,
                                             const CuratedModelCatalogue& modelCatalogue,
                                             std::string_view modelApprovalsData,
                                             const PublicModelApprovalManifest& modelApprovals);
};

}  // namespace ploven
