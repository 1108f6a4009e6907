#include "PLOVENCore/RuntimeContract/RuntimeFeatureAuthorizer.hpp"

namespace ploven {

std::optional<FeatureResolution> RuntimeFeatureAuthorizer::resolution(RuntimeCommandKind kind) const {
    switch (kind) {
        case RuntimeCommandKind::negotiate:
        case RuntimeCommandKind::queueStatus:
        case RuntimeCommandKind::invalidateSessionQueue:
        case RuntimeCommandKind::cancel:
        case RuntimeCommandKind::unload:
            return std::nullopt;
        case RuntimeCommandKind::load:
        case RuntimeCommandKind::modelLoadStatus:
        case RuntimeCommandKind::preflight:
        case RuntimeCommandKind::generate:
        case RuntimeCommandKind::configureMemory:
        case RuntimeCommandKind::configureExternalMemoryHeadroom:
        case RuntimeCommandKind::configureFallback:
        case RuntimeCommandKind::configureModelRetention:
            return resolver.resolve(FeatureID::providerLocalMLX, availableCapabilities);
    }
    return std::nullopt;
}

}  // namespace ploven
