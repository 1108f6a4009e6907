#pragma once

// Which kinds of input a curated model accepts, in words. Pure; any thread.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"

#include <optional>
#include <set>
#include <string>

namespace ploven {

struct ModelCapabilityPresentation {
    ModelCapabilityPresentation() = delete;

    // The kinds in declaration order joined with ", " ("Text, Images"); empty for an empty set.
    static std::string supportedInputDescription(const std::set<PLOVENModelInputModality>& modalities);
    // The model's description, with ", Visual PDF" for the pinned hybrid model.
    static std::string supportedInputLabel(const CuratedModel& model);
    // "Supported input: " and the label; empty without a model.
    static std::string attachmentHint(const std::optional<CuratedModel>& model);
};

}  // namespace ploven
