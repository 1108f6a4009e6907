#pragma once

#include "PLOVENCore/Catalogue/CuratedModelMemoryRecommendation.hpp"
#include "PLOVENCore/Catalogue/CuratedModelRuntimeProfile.hpp"
#include "PLOVENCore/Catalogue/CuratedModelUpstreamFootprintEstimate.hpp"
#include "PLOVENCore/Catalogue/PLOVENModelInputModality.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/OutputFormats/PLOVENReasoningOutputContract.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// One file of a model at its pinned revision.
struct CuratedModelFile {
    std::string path;
    std::int64_t sizeBytes = 0;
    std::string sha256;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static CuratedModelFile fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const CuratedModelFile&, const CuratedModelFile&) = default;
};

// A link to a model's licence or terms document.
struct CuratedModelTermsLink {
    std::string label;
    std::string url;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static CuratedModelTermsLink fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const CuratedModelTermsLink&, const CuratedModelTermsLink&) = default;
};

// One language model of the curated catalogue. Decoding checks JSON types only; the catalogue's
// `validate()` holds the record to its rules. Identified by `id`.
struct CuratedModel {
    enum class Role { protectedFallback, general, alternativeGeneral, advanced };
    enum class Eligibility {
        installableCandidate,
        installableInternalCandidate,
        installableNonCommercialInternalCandidate,
        blockedPendingImmutableEvidence
    };

    std::string id;
    std::string repository;
    std::string displayName;
    std::string publisher;
    std::optional<std::string> architectureSummary;
    std::optional<std::string> recommendationSummary;
    std::optional<std::int64_t> contextWindowTokens;
    std::optional<std::int64_t> maximumOutputTokens;
    std::optional<bool> maximumOutputTokensIsEstimated;
    Role role = Role::general;
    std::optional<std::string> revision;
    std::string licence;
    std::string commercialUse;
    std::optional<std::vector<CuratedModelTermsLink>> termsLinks;
    std::string evidenceState;
    Eligibility eligibility = Eligibility::blockedPendingImmutableEvidence;
    std::vector<CuratedModelFile> files;
    std::optional<CuratedModelRuntimeProfile> runtimeProfile;
    std::optional<CuratedModelMemoryRecommendation> memoryRecommendation;
    std::optional<CuratedModelUpstreamFootprintEstimate> upstreamFootprintEstimate;
    std::optional<std::vector<PLOVENModelInputModality>> inputModalities;
    std::optional<PLOVENReasoningOutputContract> reasoningOutputContract;

    // The stored modalities, or text and document when the record names none.
    std::set<PLOVENModelInputModality> supportedInputModalities() const;
    bool isInstallableInBundledCatalogue() const;
    // The local budget that the recommendation policy derives from the runtime profile.
    std::optional<std::int64_t> localBudgetRequirementGiB() const;
    // Strictly below the budget: a requirement equal to `giB` does not fit.
    bool fitsLocalMemoryBudget(std::int64_t giB) const;
    // The smallest budget the model fits: one GiB above its requirement. Every screen names this one.
    std::optional<std::int64_t> minimumLocalBudgetGiB() const;
    // The smallest supported machine whose largest budget (its memory less the protected reserve)
    // reaches that minimum.
    std::optional<std::int64_t> minimumSystemMemoryGiB() const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static CuratedModel fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const CuratedModel&, const CuratedModel&) = default;
};

template <>
struct EnumNames<CuratedModel::Role> {
    static constexpr std::array<std::string_view, 4> names{"protectedFallback", "general", "alternativeGeneral",
                                                           "advanced"};
};

template <>
struct EnumNames<CuratedModel::Eligibility> {
    static constexpr std::array<std::string_view, 4> names{"installableCandidate", "installableInternalCandidate",
                                                           "installableNonCommercialInternalCandidate",
                                                           "blockedPendingImmutableEvidence"};
};

}  // namespace ploven

template <>
struct std::hash<ploven::CuratedModelFile> : ploven::RecordHash<ploven::CuratedModelFile> {};
template <>
struct std::hash<ploven::CuratedModelTermsLink> : ploven::RecordHash<ploven::CuratedModelTermsLink> {};
template <>
struct std::hash<ploven::CuratedModel> : ploven::RecordHash<ploven::CuratedModel> {};
