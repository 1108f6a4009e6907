/*
 * Turns a curated model's record, together with its queue place, installed state and given
 * consent, into the texts, icons and identifiers that its details show. The functions don't call
 * one another and share no state, so the order of calls is free. statusBadge takes the installed
 * state as a flag while consent reads it from the library's state, so a caller must derive both
 * from the same state for the badge and the consent controls to agree.
 */
#include "PLOVENFaldimere/ModelCatalogue/ModelDetailsPresentation.hpp"

#include "PLOVENCore/Catalogue/ModelHub.hpp"
#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENFaldimere/Foundation/OpenableLinks.hpp"
#include "PLOVENFaldimere/Presentation/ModelCapabilityPresentation.hpp"
#include "PLOVENFaldimere/Presentation/ModelCatalogueFormat.hpp"

namespace ploven {

// The first match wins, so a model that is both installed and queued at 2 shows "Queued 2". The
// queued badge also has its own identifier prefix, "status-queued-"; the other badges share
// "status-" plus the model's id.
ModelDetailsPresentation::Badge ModelDetailsPresentation::statusBadge(const CuratedModel& model,
                                                                      std::optional<int> queuePosition,
                                                                      bool installed) {
    const std::string id = model.id;
    if (queuePosition) {
        return {"Queued " + std::to_string(*queuePosition), "list.number", ModelRowColour::orange, true, {}, "status-queued-" + id};
    }
    if (installed) {
        return {
            "Installed",   "checkmark.seal.fill", ModelRowColour::green, true, std::string(installedFilesCheckedText),
            "status-" + id};
    }
    switch (model.eligibility) {
        case CuratedModel::Eligibility::installableCandidate:
        case CuratedModel::Eligibility::installableInternalCandidate:
            return {"Ready to download", "checkmark.seal.fill", ModelRowColour::green, true,
                    "Curated verified download; use still depends on this computer's Local memory policy", "status-" + id};
        case CuratedModel::Eligibility::installableNonCommercialInternalCandidate:
            return {"Ready \u00B7 Non-commercial", "checkmark.seal.fill", ModelRowColour::red, true,
                    "Curated verified download for non-commercial Internal use only; use still depends on this "
                    "computer's Local memory policy",
                    "status-" + id};
        // Leaves the switch without a badge: the reason for the block is worked out below from
        // what the record holds.
        case CuratedModel::Eligibility::blockedPendingImmutableEvidence: break;
    }
    // A revision together with at least one file means there is a manifest to look at; if either
    // is absent, the badge asks for the manifest instead. Neither badge is a capsule, unlike those
    // above.
    if (model.revision && !model.files.empty()) {
        return {"Download review", "doc.badge.magnifyingglass", ModelRowColour::orange, false, {}, "status-" + id};
    }
    return {"Manifest required", "doc.badge.magnifyingglass", ModelRowColour::secondary, false, {}, "status-" + id};
}

std::string ModelDetailsPresentation::headerIcon(const CuratedModel& model) {
    return model.supportedInputModalities().contains(PLOVENModelInputModality::image) ? "photo.on.rectangle.angled" : "cpu";
}

// Gives one to three rows: the supported input is always there, while architecture and context
// window drop out when the record lacks them.
std::vector<ModelDetailsPresentation::GridRow> ModelDetailsPresentation::metadataGrid(const CuratedModel& model) {
    std::vector<GridRow> rows;
    if (model.architectureSummary) rows.push_back({"Architecture", "cpu", *model.architectureSummary});
    rows.push_back({"Supported input", "doc.on.doc", ModelCapabilityPresentation::supportedInputLabel(model)});
    if (model.contextWindowTokens) {
        rows.push_back({"Context window", "text.line.first.and.arrowtriangle.forward",
                        ModelCatalogueFormat::wholeNumber(*model.contextWindowTokens) + " tokens"});
    }
    return rows;
}

std::optional<std::string> ModelDetailsPresentation::verifiedManifestText(const CuratedModel& model) {
    if (!model.revision) return std::nullopt;
    // A revision with an empty file list still gives a text, counting zero files; only an absent
    // revision gives none.
    return countedNoun(static_cast<long long>(model.files.size()), "runtime file", "runtime files");
}

std::vector<ModelDetailsPresentation::Link> ModelDetailsPresentation::links(const CuratedModel& model) {
    std::vector<Link> links;
    const std::string page = "https://" + std::string(modelHubHost) + "/" + model.repository;
    if (isOpenableHttpsLink(page)) links.push_back({"View model page on Hugging Face", page, "hugging-face-" + model.id});
    if (!model.termsLinks) return links;
    for (std::size_t index = 0; index < model.termsLinks->size(); ++index) {
        const CuratedModelTermsLink& link = (*model.termsLinks)[index];
        if (!isOpenableHttpsLink(link.url)) continue;
        // The index is the link's place in the record, not in the result. If the first of two
        // terms links is left out, the second keeps the suffix "-1", so identifiers don't shift.
        links.push_back({link.label, link.url, "model-terms-" + model.id + "-" + std::to_string(index)});
    }
    return links;
}

ModelDetailsPresentation::Consent ModelDetailsPresentation::consent(const CuratedModel& model, const LocalModelState& state,
                                                                    bool hasAccepted) {
    // Tested before the acceptance, so an installed model hides the controls even when its terms
    // were accepted earlier.
    if (model.eligibility == CuratedModel::Eligibility::blockedPendingImmutableEvidence ||
        state.kind == LocalModelState::Kind::installed) {
        return Consent::hidden;
    }
    return hasAccepted ? Consent::alreadyAccepted : Consent::checkBoxes;
}

std::string ModelDetailsPresentation::networkConsentHelp() {
    // Uses the same host constant as the model page link, so the host named for consent and the
    // one linked stay the same.
    return "Required before PLOVEN contacts " + std::string(modelHubHost) + " for this model.";
}

}  // namespace ploven
