#pragma once

#include "PLOVENCore/Catalogue/FeatureResolver.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeCommand.hpp"

#include <optional>
#include <set>
#include <string>

namespace ploven {

// The service's gate on runtime commands: eight command kinds need "provider.localMLX", the
// other five need no feature.
struct RuntimeFeatureAuthorizer {
    FeatureResolver resolver;
    std::set<std::string> availableCapabilities;

    // No value for the ungated kinds, whose answer never consults the resolver.
    std::optional<FeatureResolution> resolution(RuntimeCommandKind kind) const;
};

}  // namespace ploven
