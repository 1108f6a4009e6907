/*
 * Looks up the catalogue facts for a model id and revision and copies them into a record of its
 * own.
 */
#include "PLOVENFaldimere/Workspace/LocalModelAuditMetadata.hpp"

#include <algorithm>

namespace ploven {

std::optional<LocalModelAuditMetadata> LocalModelAuditMetadata::resolve(
    const std::string& modelID, const std::string& revision, const std::optional<CuratedModelCatalogue>& catalogue) {
    if (!catalogue) return std::nullopt;
    const auto found = std::ranges::find_if(catalogue->models, [&](const CuratedModel& model) {
        // The pin is tested before it is read, so an unpinned model matches no revision, not even
        // an empty one.
        return model.id == modelID && model.revision && *model.revision == revision;
    });
    if (found == catalogue->models.end()) return std::nullopt;
    // Filled by position: two strings swapped here would still compile.
    return LocalModelAuditMetadata{found->id,        found->displayName,   found->publisher,
                                   found->repository, revision,             found->licence,
                                   found->commercialUse, found->termsLinks.value_or(std::vector<CuratedModelTermsLink>{})};
}

}  // namespace ploven
