#pragma once

#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"
#include "PLOVENCore/Catalogue/PublicModelApprovalManifest.hpp"

#include <set>
#include <string>
#include <string_view>

namespace ploven {

class PublicModelApprovalManifestLoader {
public:
    PublicModelApprovalManifestLoader() = delete;

    static const std::set<std::string>& rootKeys();
    static const std::set<std::string>& modelKeys();

    // Shape, typed decoding, then value rules. Text that is not JSON and a typed-decoding failure
    // throw `JSONDecodingError`; every other fault is `invalidApprovalManifest`.
    static PublicModelApprovalManifest decodeStrictly(std::string_view bytes);

    // Every catalogue model, and only those, is approved at its exact revision, is an
    // `installableCandidate`, and does not mention non-commercial use; else `unapprovedModel`.
    static void validate(const PublicModelApprovalManifest& manifest, const CuratedModelCatalogue& catalogue);
};

}  // namespace ploven
