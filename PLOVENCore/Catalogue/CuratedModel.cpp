#include "PLOVENCore/Catalogue/CuratedModel.hpp"

#include "PLOVENCore/Catalogue/CuratedModelMemoryRecommendationPolicy.hpp"

namespace ploven {

Json CuratedModelFile::toJSON(JSONForm form) const {
    return JSONObjectWriter(form).set("path", path).set("sizeBytes", sizeBytes).set("sha256", sha256).take();
}

CuratedModelFile CuratedModelFile::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return CuratedModelFile{
        .path = reader.required<std::string>("path"),
        .sizeBytes = reader.required<std::int64_t>("sizeBytes"),
        .sha256 = reader.required<std::string>("sha256"),
    };
}

void CuratedModelFile::hash(Hasher& hasher) const { hasher.combine(path).combine(sizeBytes).combine(sha256); }

Json CuratedModelTermsLink::toJSON(JSONForm form) const {
    return JSONObjectWriter(form).set("label", label).set("url", url).take();
}

CuratedModelTermsLink CuratedModelTermsLink::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return CuratedModelTermsLink{.label = reader.required<std::string>("label"),
                                 .url = reader.required<std::string>("url")};
}

void CuratedModelTermsLink::hash(Hasher& hasher) const { hasher.combine(label).combine(url); }

std::set<PLOVENModelInputModality> CuratedModel::supportedInputModalities() const {
    if (!inputModalities) return {PLOVENModelInputModality::text, PLOVENModelInputModality::document};
    return {inputModalities->begin(), inputModalities->end()};
}

bool CuratedModel::isInstallableInBundledCatalogue() const {
    return eligibility != Eligibility::blockedPendingImmutableEvidence;
}

std::optional<std::int64_t> CuratedModel::localBudgetRequirementGiB() const {
    if (!runtimeProfile) return std::nullopt;
    const auto derived = CuratedModelMemoryRecommendationPolicy::derive(*runtimeProfile);
    if (!derived) return std::nullopt;
    return derived->localBudgetGiB;
}

bool CuratedModel::fitsLocalMemoryBudget(std::int64_t giB) const {
    const auto requirement = localBudgetRequirementGiB();
    return requirement && *requirement < giB;
}

std::optional<std::int64_t> CuratedModel::minimumLocalBudgetGiB() const {
    const auto requirement = localBudgetRequirementGiB();
    if (!requirement) return std::nullopt;
    return *requirement + 1;
}

std::optional<std::int64_t> CuratedModel::minimumSystemMemoryGiB() const {
    const auto minimum = minimumLocalBudgetGiB();
    return minimum ? CuratedModelMemoryRecommendationPolicy::systemMemoryGiB(*minimum) : std::nullopt;
}

Json CuratedModel::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("id", id)
        .set("repository", repository)
        .set("displayName", displayName)
        .set("publisher", publisher)
        .set("architectureSummary", architectureSummary)
        .set("recommendationSummary", recommendationSummary)
        .set("contextWindowTokens", contextWindowTokens)
        .set("maximumOutputTokens", maximumOutputTokens)
        .set("maximumOutputTokensIsEstimated", maximumOutputTokensIsEstimated)
        .set("role", role)
        .set("revision", revision)
        .set("licence", licence)
        .set("commercialUse", commercialUse)
        .set("termsLinks", termsLinks)
        .set("evidenceState", evidenceState)
        .set("eligibility", eligibility)
        .set("files", files)
        .set("runtimeProfile", runtimeProfile)
        .set("memoryRecommendation", memoryRecommendation)
        .set("upstreamFootprintEstimate", upstreamFootprintEstimate)
        .set("inputModalities", inputModalities)
        .set("reasoningOutputContract", reasoningOutputContract)
        .take();
}

CuratedModel CuratedModel::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return CuratedModel{
        .id = reader.required<std::string>("id"),
        .repository = reader.required<std::string>("repository"),
        .displayName = reader.required<std::string>("displayName"),
        .publisher = reader.required<std::string>("publisher"),
        .architectureSummary = reader.optional<std::string>("architectureSummary"),
        .recommendationSummary = reader.optional<std::string>("recommendationSummary"),
        .contextWindowTokens = reader.optional<std::int64_t>("contextWindowTokens"),
        .maximumOutputTokens = reader.optional<std::int64_t>("maximumOutputTokens"),
        .maximumOutputTokensIsEstimated = reader.optional<bool>("maximumOutputTokensIsEstimated"),
        .role = reader.required<Role>("role"),
        .revision = reader.optional<std::string>("revision"),
        .licence = reader.required<std::string>("licence"),
        .commercialUse = reader.required<std::string>("commercialUse"),
        .termsLinks = reader.optional<std::vector<CuratedModelTermsLink>>("termsLinks"),
        .evidenceState = reader.required<std::string>("evidenceState"),
        .eligibility = reader.required<Eligibility>("eligibility"),
        .files = reader.required<std::vector<CuratedModelFile>>("files"),
        .runtimeProfile = reader.optional<CuratedModelRuntimeProfile>("runtimeProfile"),
        .memoryRecommendation = reader.optional<CuratedModelMemoryRecommendation>("memoryRecommendation"),
        .upstreamFootprintEstimate =
            reader.optional<CuratedModelUpstreamFootprintEstimate>("upstreamFootprintEstimate"),
        .inputModalities = reader.optional<std::vector<PLOVENModelInputModality>>("inputModalities"),
        .reasoningOutputContract = reader.optional<PLOVENReasoningOutputContract>("reasoningOutputContract"),
    };
}

void CuratedModel::hash(Hasher& hasher) const {
    hasher.combine(id)
        .combine(repository)
        .combine(displayName)
        .combine(publisher)
        .combine(architectureSummary)
        .combine(recommendationSummary)
        .combine(contextWindowTokens)
        .combine(maximumOutputTokens)
        .combine(maximumOutputTokensIsEstimated)
        .combine(role)
        .combine(revision)
        .combine(licence)
        .combine(commercialUse)
        .combine(termsLinks)
        .combine(evidenceState)
        .combine(eligibility)
        .combine(files)
        .combine(runtimeProfile)
        .combine(memoryRecommendation)
        .combine(upstreamFootprintEstimate)
        .combine(inputModalities)
        .combine(reasoningOutputContract);
}

}  // namespace ploven
