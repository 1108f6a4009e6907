/*
 * Reads the approval manifest strictly, then checks it against the model catalogue, in two
 * separate calls. Decoding tests the untyped JSON first, converts it to records, and applies the
 * rules that need no other file: versions, unique ids, revision text and obligations. Validation
 * takes that result and demands a one-to-one match of ids with the catalogue before it compares
 * models one by one. Decoding comes first, since validation relies on the ids being unique.
 */
#include "PLOVENCore/Catalogue/PublicModelApprovalManifestLoader.hpp"

#include "PLOVENCore/Catalogue/CatalogueTextRules.hpp"
#include "PLOVENCore/Catalogue/PublicBuildProfileError.hpp"
#include "PLOVENCore/Catalogue/StrictJSONShape.hpp"
#include "PLOVENCore/Foundation/Text.hpp"

#include <algorithm>
#include <unordered_map>

namespace ploven {

namespace {

using ProfileCode = PublicBuildProfileError::Code;

// 0-9, a-f, A-F and their full-width forms.
bool isHexadecimalDigit(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F') ||
           (c >= U'\uFF10' && c <= U'\uFF19') || (c >= U'\uFF21' && c <= U'\uFF26') ||
           (c >= U'\uFF41' && c <= U'\uFF46');
}

// Full-width digits take three bytes each in UTF-8, so length is measured in characters and in
// scalars, not bytes. Both counts must equal the required length, and text that yields no scalars
// is refused.
bool isApprovedRevisionText(std::string_view revision) {
    if (characterCount(revision) != catalogueText::revisionLength) return false;
    const auto scalars = unicodeScalars(revision);
    return scalars && scalars->size() == catalogueText::revisionLength &&
           std::all_of(scalars->begin(), scalars->end(), isHexadecimalDigit);
}

}  // namespace

const std::set<std::string>& PublicModelApprovalManifestLoader::rootKeys() {
    static const std::set<std::string> keys{"schemaVersion", "reviewVersion", "commercialDistributionAuthorized",
                                            "models"};
    return keys;
}

const std::set<std::string>& PublicModelApprovalManifestLoader::modelKeys() {
    static const std::set<std::string> keys{"id", "revision", "disposition", "licenceFamily", "obligations"};
    return keys;
}

PublicModelApprovalManifest PublicModelApprovalManifestLoader::decodeStrictly(std::string_view bytes) {
    using namespace strictJSONShape;
    const Json root = parseJSON(bytes);
    const auto fault = [] { throw PublicBuildProfileError(ProfileCode::invalidApprovalManifest); };

    if (!isObjectWithExactKeys(root, rootKeys())) fault();
    if (!isInteger(root["schemaVersion"]) || !root["reviewVersion"].is_string() ||
        !root["commercialDistributionAuthorized"].is_boolean() || !isArrayOfObjects(root["models"])) {
        fault();
    }
    // The keys of each model are checked before its values are looked up, as for the root. An
    // empty `models` array passes this loop and is refused after decoding.
    for (const Json& model : root["models"]) {
        if (!isObjectWithExactKeys(model, modelKeys())) fault();
        for (const char* key : {"id", "revision", "disposition", "licenceFamily"}) {
            if (!model[key].is_string()) fault();
        }
        if (!isArrayOfStrings(model["obligations"])) fault();
    }

    // An unknown disposition is still a string and so passes the shape tests; it fails here, and
    // that `JSONDecodingError` is passed on unchanged.
    PublicModelApprovalManifest manifest = PublicModelApprovalManifest::fromJSON(root);

    if (manifest.schemaVersion != 1 || manifest.reviewVersion.empty() || manifest.models.empty()) fault();
    // A set drops repeats, so two approvals with the same id leave one entry against two models
    // and the sizes differ. The views borrow from `manifest.models`, which must not change while
    // they are in use.
    std::set<std::string_view> ids;
    for (const auto& approval : manifest.models) ids.insert(approval.id);
    if (ids.size() != manifest.models.size()) fault();
    for (const PublicModelApproval& approval : manifest.models) {
        if (approval.id.empty() || !isApprovedRevisionText(approval.revision) || approval.licenceFamily.empty() ||
            approval.obligations.empty() ||
            std::any_of(approval.obligations.begin(), approval.obligations.end(),
                        [](const std::string& obligation) { return isBlank(obligation); })) {
            fault();
        }
    }
    return manifest;
}

void PublicModelApprovalManifestLoader::validate(const PublicModelApprovalManifest& manifest,
                                                 const CuratedModelCatalogue& catalogue) {
    const auto unapproved = [] { throw PublicBuildProfileError(ProfileCode::unapprovedModel); };

    // Holds pointers into `manifest.models`, so the manifest must stay unchanged during the call.
    std::unordered_map<std::string, const PublicModelApproval*> approvals;
    for (const PublicModelApproval& approval : manifest.models) approvals.emplace(approval.id, &approval);
    std::set<std::string> catalogueIDs;
    for (const CuratedModel& model : catalogue.models) catalogueIDs.insert(model.id);
    std::set<std::string> approvalIDs;
    for (const auto& [id, approval] : approvals) approvalIDs.insert(id);
    // Equality works both ways: approvals for a and b fail against a catalogue of a, b and c, and
    // so does an approval for a model the catalogue lacks. It also guarantees that `at` below
    // finds each id.
    if (approvalIDs != catalogueIDs) unapproved();

    for (const CuratedModel& model : catalogue.models) {
        const PublicModelApproval& approval = *approvals.at(model.id);
        // A catalogue model without a revision can't be matched to a review, so it is refused like
        // a differing one.
        if (!model.revision || *model.revision != approval.revision) unapproved();
        if (model.eligibility != CuratedModel::Eligibility::installableCandidate) unapproved();
        // Tested whatever the disposition or distribution flag says, so it applies to engineering
        // builds as well.
        if (catalogueText::mentionsNonCommercial(model.commercialUse)) unapproved();
    }
}

}  // namespace ploven
