/*
 * Puts a model's input modalities into words in three layers: the joined list, the label that may
 * add a policy-dependent entry, and the prefixed hint. Each layer calls the one before it, so a
 * change to the list shows up in all three.
 */
#include "PLOVENFaldimere/Presentation/ModelCapabilityPresentation.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"

namespace ploven {

namespace {

const char* label(PLOVENModelInputModality modality) {
    switch (modality) {
        case PLOVENModelInputModality::text: return "Text";
        case PLOVENModelInputModality::document: return "Documents";
        case PLOVENModelInputModality::image: return "Images";
        case PLOVENModelInputModality::audio: return "Audio";
        case PLOVENModelInputModality::video: return "Video";
    }
    return "";
}

}  // namespace

std::string ModelCapabilityPresentation::supportedInputDescription(const std::set<PLOVENModelInputModality>& modalities) {
    std::string description;
    // Walking the fixed list instead of the set makes the text order independent of how the set
    // sorts. A modality absent from that list is not shown.
    for (const PLOVENModelInputModality modality : allModelInputModalities) {
        if (!modalities.contains(modality)) continue;
        if (!description.empty()) description += ", ";
        description += label(modality);
    }
    return description;
}

std::string ModelCapabilityPresentation::supportedInputLabel(const CuratedModel& model) {
    std::string description = supportedInputDescription(model.supportedInputModalities());
    if (PLOVENQwen4Policy::matches(model.id, model.revision)) description += ", Visual PDF";
    return description;
}

std::string ModelCapabilityPresentation::attachmentHint(const std::optional<CuratedModel>& model) {
    if (!model) return {};
    const std::string description = supportedInputLabel(*model);
    // An empty label gives an empty hint, not a bare prefix.
    return description.empty() ? std::string() : "Supported input: " + description;
}

}  // namespace ploven
