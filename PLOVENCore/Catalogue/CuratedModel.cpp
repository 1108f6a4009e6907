/*
 * Ties the catalogue's records to JSON and hashing, and works out how much memory a model needs.
 * Encoding, decoding and hashing of a record share one field table, so a member added to a struct
 * needs an entry here too; otherwise JSON and hash pass over it while the defaulted `==` still
 * compares it. The memory methods form a chain from the runtime profile to a requirement, a
 * minimum budget and a machine size, and an empty result at one step empties those after it.
 */
#include "PLOVENCore/Catalogue/CuratedModel.hpp"

#include "PLOVENCore/Catalogue/CuratedModelMemoryRecommendationPolicy.hpp"

namespace ploven {

// The quoted names are the JSON keys, so renaming one changes which documents can be read.
constexpr auto curatedModelFileFields = jsonFields(
    jsonField("path", &CuratedModelFile::path),
    jsonField("sizeBytes", &CuratedModelFile::sizeBytes),
    jsonField("sha256", &CuratedModelFile::sha256));

Json CuratedModelFile::toJSON(JSONForm form) const {
    return curatedModelFileFields.encode(*this, form);
}

CuratedModelFile CuratedModelFile::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return curatedModelFileFields.decode(json, context);
}

void CuratedModelFile::hash(Hasher& hasher) const { curatedModelFileFields.hash(*this, hasher); }

constexpr auto curatedModelTermsLinkFields = jsonFields(
    jsonField("label", &CuratedModelTermsLink::label),
    jsonField("url", &CuratedModelTermsLink::url));

Json CuratedModelTermsLink::toJSON(JSONForm form) const {
    return curatedModelTermsLinkFields.encode(*this, form);
}

CuratedModelTermsLink CuratedModelTermsLink::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return curatedModelTermsLinkFields.decode(json, context);
}

void CuratedModelTermsLink::hash(Hasher& hasher) const { curatedModelTermsLinkFields.hash(*this, hasher); }

std::set<PLOVENModelInputModality> CuratedModel::supportedInputModalities() const {
    // Only an absent list gets this default: a stored empty list yields an empty set.
    if (!inputModalities) return {PLOVENModelInputModality::text, PLOVENModelInputModality::document};
    // The set drops duplicates and the stored order.
    return {inputModalities->begin(), inputModalities->end()};
}

bool CuratedModel::isInstallableInBundledCatalogue() const {
    // Everything but the blocked state passes, the internal and non-commercial candidates
    // included, and so would any enumerator added later.
    return eligibility != Eligibility::blockedPendingImmutableEvidence;
}

std::optional<std::int64_t> CuratedModel::localBudgetRequirementGiB() const {
    if (!runtimeProfile) return std::nullopt;
    // Derived afresh from the profile on each call; the stored `memoryRecommendation` is not
    // consulted.
    const auto derived = CuratedModelMemoryRecommendationPolicy::derive(*runtimeProfile);
    if (!derived) return std::nullopt;
    return derived->localBudgetGiB;
}

bool CuratedModel::fitsLocalMemoryBudget(std::int64_t giB) const {
    const auto requirement = localBudgetRequirementGiB();
    // A model whose requirement is unknown fits no budget. With a requirement of 12, a budget of
    // 12 gives false and 13 gives true.
    return requirement && *requirement < giB;
}

std::optional<std::int64_t> CuratedModel::minimumLocalBudgetGiB() const {
    const auto requirement = localBudgetRequirementGiB();
    if (!requirement) return std::nullopt;
    // The first whole number that passes the strict comparison in `fitsLocalMemoryBudget`: 12
    // gives 13. The two must change together.
    return *requirement + 1;
}

std::optional<std::int64_t> CuratedModel::minimumSystemMemoryGiB() const {
    const auto minimum = minimumLocalBudgetGiB();
    // Starts from the minimum budget, not the bare requirement, so the extra GiB is already
    // counted.
    return minimum ? CuratedModelMemoryRecommendationPolicy::systemMemoryGiB(*minimum) : std::nullopt;
}

// Lists every member of the struct, the same set that the defaulted `==` compares.
constexpr auto curatedModelFields = jsonFields(
    jsonField("id", &CuratedModel::id),
    jsonField("repository", &CuratedModel::repository),
    jsonField("displayName", &CuratedModel::displayName),
    jsonField("publisher", &CuratedModel::publisher),
    jsonField("architectureSummary", &CuratedModel::architectureSummary),
    jsonField("recommendationSummary", &CuratedModel::recommendationSummary),
    jsonField("contextWindowTokens", &CuratedModel::contextWindowTokens),
    jsonField("maximumOutputTokens", &CuratedModel::maximumOutputTokens),
    jsonField("maximumOutputTokensIsEstimated", &CuratedModel::maximumOutputTokensIsEstimated),
    jsonField("role", &CuratedModel::role),
    jsonField("revision", &CuratedModel::revision),
    jsonField("licence", &CuratedModel::licence),
    jsonField("commercialUse", &CuratedModel::commercialUse),
    jsonField("termsLinks", &CuratedModel::termsLinks),
    jsonField("evidenceState", &CuratedModel::evidenceState),
    jsonField("eligibility", &CuratedModel::eligibility),
    jsonField("files", &CuratedModel::files),
    jsonField("runtimeProfile", &CuratedModel::runtimeProfile),
    jsonField("memoryRecommendation", &CuratedModel::memoryRecommendation),
    jsonField("upstreamFootprintEstimate", &CuratedModel::upstreamFootprintEstimate),
    jsonField("inputModalities", &CuratedModel::inputModalities),
    jsonField("reasoningOutputContract", &CuratedModel::reasoningOutputContract));

Json CuratedModel::toJSON(JSONForm form) const {
    return curatedModelFields.encode(*this, form);
}

CuratedModel CuratedModel::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return curatedModelFields.decode(json, context);
}

// Hashing the fields that equality compares lets equal models share a hash, which `std::hash`
// needs for unordered containers.
void CuratedModel::hash(Hasher& hasher) const { curatedModelFields.hash(*this, hasher); }

}  // namespace ploven
