/*
 * Builds the runtime's lookup tables from the curated catalogue, in one pass made by the
 * constructor. A record is either skipped as blocked or must pass all checks before it enters both
 * maps. Any failure throws out of the constructor, so no partly filled registry can exist.
 */
#include "PLOVENCore/Catalogue/RuntimeModelRegistry.hpp"

#include "PLOVENCore/Foundation/GenericErrorDescription.hpp"
#include "PLOVENCore/Foundation/Text.hpp"

namespace ploven {

RuntimeModelRegistryError::RuntimeModelRegistryError(Code code, std::string id)
    : std::runtime_error(genericErrorDescription(domain, static_cast<std::int64_t>(code))),
      code_(code),
      id_(std::move(id)) {}

// Leaves `id_` empty, since the fault concerns the catalogue as a whole.
RuntimeModelRegistryError::RuntimeModelRegistryError(Code code)
    : std::runtime_error(genericErrorDescription(domain, static_cast<std::int64_t>(code))),
      code_(code) {}

RuntimeModelRegistry::RuntimeModelRegistry(const CuratedModelCatalogue& catalogue) {
    using Code = RuntimeModelRegistryError::Code;
    catalogue.validate();
    for (const CuratedModel& model : catalogue.models) {
        // Blocked records are skipped before the checks, so they may lack a revision or runtime
        // profile.
        if (model.eligibility == CuratedModel::Eligibility::blockedPendingImmutableEvidence) continue;
        if (!model.revision) throw RuntimeModelRegistryError(Code::missingRevision, model.id);
        if (!model.runtimeProfile) throw RuntimeModelRegistryError(Code::missingRuntimeProfile, model.id);
        const CuratedModelRuntimeProfile& profile = *model.runtimeProfile;
        const bool isFallback = model.role == CuratedModel::Role::protectedFallback;
        // The profile's flag must mirror the role in both directions: a protected fallback that
        // doesn't claim protection is refused, and so is another role that does.
        if (profile.requiredBytes == 0 || isBlank(profile.evidenceID) || profile.protectsFallback != isFallback) {
            throw RuntimeModelRegistryError(Code::invalidRuntimeProfile, model.id);
        }
        envelopesByID_.emplace(model.id, LocalMemoryEnvelope{.modelID = model.id,
                                                             .revision = *model.revision,
                                                             .requiredBytes = profile.requiredBytes,
                                                             .evidenceID = profile.evidenceID,
                                                             .protectsFallback = profile.protectsFallback});
        modelsByID_.emplace(model.id, model);
    }
    // An empty catalogue and one with only blocked records both end here if validation let them
    // through.
    if (modelsByID_.empty()) throw RuntimeModelRegistryError(Code::noInstallableModels);
}

}  // namespace ploven
