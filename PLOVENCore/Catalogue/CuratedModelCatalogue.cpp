/*
 * Holds the catalogue's rules and its JSON conversion. `validate()` first judges the list as a
 * whole (schema, at least one record, usable and distinct ids) and then passes each record to
 * `validateRecord`. That function runs small yes-or-no helpers and turns the first failure into an
 * exception carrying the matching code and the record's id. Decoding checks none of these rules,
 * so `validate()` has to follow `fromJSON`.
 */
#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"

#include "PLOVENCore/Catalogue/CatalogueTextRules.hpp"
#include "PLOVENCore/Catalogue/CuratedModelCatalogueError.hpp"
#include "PLOVENCore/Catalogue/CuratedModelMemoryRecommendationPolicy.hpp"
#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/Foundation/Text.hpp"

#include <algorithm>
#include <set>
#include <string_view>

namespace ploven {

namespace {

using CatalogueCode = CuratedModelCatalogueError::Code;
using Eligibility = CuratedModel::Eligibility;

// This id and the non-commercial eligibility are tied in both directions: `satisfiesEligibility`
// refuses the id under the other installable cases and refuses any other id under the
// non-commercial one.
constexpr std::string_view nonCommercialCandidateID = "CM-Q25-3B-4B";

// Digits and "+", "-", "." count only after the first character, so "h2" can be a scheme and "2h"
// cannot.
bool isSchemeCharacter(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The scheme of an absolute URL reference (RFC 3986), or no value when the text is not one: a
// scheme, a colon, and only characters a URL may hold, each "%" followed by two hex digits.
std::optional<std::string_view> urlScheme(std::string_view text) {
    const auto colon = text.find(':');
    // Without a colon the text is a relative reference, and a colon at index 0 leaves the scheme
    // empty.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!isSchemeCharacter(text[i], i == 0)) return std::nullopt;
    }
    constexpr std::string_view allowedPunctuation = "-._~:/?#[]@!$&'()*+,;=";
    for (std::size_t i = colon + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both hex digits must lie inside the text: in "a:%4" the "%" is at 2 and the size is
            // 4, so 2 + 2 >= 4 refuses it, while "a:%41" passes. The check comes first so that
            // neither index runs past the end.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return std::nullopt;
            // Skips the two digits; the loop's own increment then steps past the last of them.
            i += 2;
            continue;
        }
        // The ranges are spelled out in ASCII, so spaces, control characters and the bytes of
        // non-ASCII UTF-8 text are refused.
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && allowedPunctuation.find(c) == std::string_view::npos) return std::nullopt;
    }
    // The result is a view into the caller's text, valid only as long as that text, and keeps its
    // letter case.
    return text.substr(0, colon);
}

// A manifest is complete when it has a revision and at least one file, and every file has a path,
// a size of 1 byte or more and a digest. The ".." test looks anywhere in the path, so "a..b" is
// refused as well as "../a". The empty list needs its own check because `all_of` is true for it.
bool hasValidImmutableManifest(const CuratedModel& model) {
    if (!model.revision || !catalogueText::isHexadecimal(*model.revision, 40)) return false;
    if (model.files.empty()) return false;
    return std::all_of(model.files.begin(), model.files.end(), [](const CuratedModelFile& file) {
        return !file.path.empty() && file.path.find("..") == std::string::npos && file.sizeBytes >= 1 &&
               catalogueText::isHexadecimal(file.sha256, 64);
    });
}

// Both limits are optional, but an output limit needs a window to be measured against: with a
// window of 8192, an output limit of 8192 passes and 8193 fails. Without an output limit, the flag
// calling it estimated must not be true.
bool hasValidTokenCapabilities(const CuratedModel& model) {
    if (model.contextWindowTokens && *model.contextWindowTokens < 1) return false;
    if (!model.maximumOutputTokens) return model.maximumOutputTokensIsEstimated != true;
    return model.contextWindowTokens && *model.maximumOutputTokens >= 1 &&
           *model.maximumOutputTokens <= *model.contextWindowTokens;
}

// An absent list stands for text and document and passes; a list that is present but empty fails.
// Repeats show up as a smaller set: text given twice makes a set of 1 against a list of 2.
bool hasValidInputModalities(const CuratedModel& model) {
    const std::vector<PLOVENModelInputModality> modalities =
        model.inputModalities.value_or(std::vector{PLOVENModelInputModality::text, PLOVENModelInputModality::document});
    if (modalities.empty()) return false;
    if (std::set(modalities.begin(), modalities.end()).size() != modalities.size()) return false;
    return std::find(modalities.begin(), modalities.end(), PLOVENModelInputModality::text) != modalities.end();
}

// Call only when `memoryRecommendation` is set, since it is dereferenced unchecked. The stored
// figures must equal what the policy derives from the runtime profile, so a change to the policy's
// tiers, reserve or rounding can make existing catalogue records fail here.
bool hasValidMemoryRecommendation(const CuratedModel& model) {
    const auto& recommendation = *model.memoryRecommendation;
    if (!model.runtimeProfile) return false;
    const auto derived = CuratedModelMemoryRecommendationPolicy::derive(*model.runtimeProfile);
    if (!derived) return false;
    return recommendation.recommendedSystemMemoryGiB >= 8 && recommendation.recommendedLocalBudgetGiB >= 4 &&
           recommendation.recommendedSystemMemoryGiB >= recommendation.recommendedLocalBudgetGiB &&
           recommendation.recommendedLocalBudgetGiB == derived->localBudgetGiB &&
           recommendation.recommendedSystemMemoryGiB == derived->systemMemoryGiB &&
           recommendation.estimatedModelBytes != 0 && !isBlank(recommendation.basis);
}

// Written as `> 0` so that NaN fails along with zero and negative figures.
bool hasValidUpstreamFootprintEstimate(const CuratedModelUpstreamFootprintEstimate& estimate) {
    return estimate.q4InferenceMemoryGB > 0 && estimate.mlxRepositorySizeGB > 0 && !isBlank(estimate.basis);
}

bool hasValidTermsLinks(const std::vector<CuratedModelTermsLink>& links) {
    if (links.empty()) return false;
    std::set<std::string> urls;
    for (const auto& link : links) {
        // `insert` reports false for a URL already seen. Only identical text counts as a repeat.
        if (!urls.insert(link.url).second) return false;
    }
    return std::all_of(links.begin(), links.end(), [](const CuratedModelTermsLink& link) {
        if (isBlank(link.label)) return false;
        const auto scheme = urlScheme(link.url);
        // An empty `scheme` ends the test before it is dereferenced. The comparison is exact, so
        // the scheme must be in lower case.
        return scheme && *scheme == "https";
    });
}

bool satisfiesEligibility(const CuratedModel& model) {
    switch (model.eligibility) {
        case Eligibility::installableCandidate:
        case Eligibility::installableInternalCandidate:
            // Only the window's presence is tested here; `validateRecord` has already checked its
            // range through `hasValidTokenCapabilities`.
            return model.id != nonCommercialCandidateID && model.contextWindowTokens &&
                   hasValidImmutableManifest(model);
        case Eligibility::installableNonCommercialInternalCandidate:
            return model.id == nonCommercialCandidateID && model.contextWindowTokens &&
                   model.role == CuratedModel::Role::alternativeGeneral &&
                   catalogueText::mentionsNonCommercial(model.commercialUse) && hasValidImmutableManifest(model);
        case Eligibility::blockedPendingImmutableEvidence:
            // All or nothing: a blocked record has neither revision nor files, or a complete
            // manifest. A revision without files, or files without a revision, fails.
            return (!model.revision && model.files.empty()) || hasValidImmutableManifest(model);
    }
    // Reached only by a value that no case names, which is refused.
    return false;
}

// The order of the checks decides which code is reported when a record breaks several rules,
// because `fail` throws and ends the function at the first one.
void validateRecord(const CuratedModel& model) {
    const auto fail = [&model](CatalogueCode code) { throw CuratedModelCatalogueError(code, model.id); };
    // Either match is enough, so a record that uses the pinned repository under another id is
    // still held to the policy.
    if ((model.id == PLOVENQwen4Policy::modelID || model.repository == PLOVENQwen4Policy::repository) &&
        !PLOVENQwen4Policy::validates(model)) {
        fail(CatalogueCode::invalidInstallableRecord);
    }
    // An absent summary is fine; one that is present must say something.
    if (model.architectureSummary && isBlank(*model.architectureSummary)) {
        fail(CatalogueCode::invalidInformationSummary);
    }
    if (model.recommendationSummary && isBlank(*model.recommendationSummary)) {
        fail(CatalogueCode::invalidInformationSummary);
    }
    if (!hasValidTokenCapabilities(model)) fail(CatalogueCode::invalidTokenCapabilities);
    if (!hasValidInputModalities(model)) fail(CatalogueCode::invalidInputModalities);
    if (model.memoryRecommendation && !hasValidMemoryRecommendation(model)) {
        fail(CatalogueCode::invalidMemoryRecommendation);
    }
    if (model.upstreamFootprintEstimate && !hasValidUpstreamFootprintEstimate(*model.upstreamFootprintEstimate)) {
        fail(CatalogueCode::invalidUpstreamFootprintEstimate);
    }
    if (model.termsLinks && !hasValidTermsLinks(*model.termsLinks)) fail(CatalogueCode::invalidTermsLinks);
    if (model.reasoningOutputContract && !model.reasoningOutputContract->validate()) {
        fail(CatalogueCode::invalidReasoningOutputContract);
    }
    if (!satisfiesEligibility(model)) {
        fail(model.eligibility == Eligibility::blockedPendingImmutableEvidence
                 ? CatalogueCode::invalidBlockedRecord
                 : CatalogueCode::invalidInstallableRecord);
    }
}

}  // namespace

void CuratedModelCatalogue::validate() const {
    // Checked before anything else, so records under another schema are not judged by these rules.
    if (schemaVersion != 1) throw CuratedModelCatalogueError(CatalogueCode::unsupportedSchema);
    if (models.empty()) throw CuratedModelCatalogueError(CatalogueCode::invalidExclusiveCatalogue);
    // The views point into `models`, which stays unchanged while this const method runs.
    std::set<std::string_view> ids;
    // All ids are checked before any record's content, so a repeated id in the last record is
    // reported ahead of a broken first record. These errors carry no id.
    for (const CuratedModel& model : models) {
        if (isBlank(model.id) || !catalogueText::isSafePathComponent(model.id) || !ids.insert(model.id).second) {
            throw CuratedModelCatalogueError(CatalogueCode::invalidExclusiveCatalogue);
        }
    }
    for (const CuratedModel& model : models) validateRecord(model);
}

// One table serves both directions, so a key changed here changes what is written and what is read
// together.
constexpr auto curatedModelCatalogueFields = jsonFields(
    jsonField("schemaVersion", &CuratedModelCatalogue::schemaVersion),
    jsonField("acknowledgementVersion", &CuratedModelCatalogue::acknowledgementVersion),
    jsonField("models", &CuratedModelCatalogue::models));

Json CuratedModelCatalogue::toJSON(JSONForm form) const {
    return curatedModelCatalogueFields.encode(*this, form);
}

CuratedModelCatalogue CuratedModelCatalogue::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return curatedModelCatalogueFields.decode(json, context);
}

}  // namespace ploven
