#pragma once

// Which installed model the setup assistant reuses, and the two starter models it offers otherwise.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct PLOVENSetupStarterPolicy {
    static constexpr std::string_view recommendedStarterID = "CM-L32-3B-4B";
    static constexpr std::string_view protectedFallbackStarterID = "CM-L32-1B-4B";

    // Among the pinned models with a runtime profile, in the given order: the preferred one, else
    // the recommended starter, else the smallest requirement (the earlier on ties); none without one.
    static std::optional<CuratedModel> reusableInstalledModel(const std::vector<CuratedModel>& models,
                                                              const std::optional<std::string>& preferredModelID);
};

}  // namespace ploven
