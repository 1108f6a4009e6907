#include "PLOVENFaldimere/Workspace/LocalModelAuditMetadata.hpp"

namespace ploven {

std::optional<LocalModelAuditMetadata> LocalModelAuditMetadata::resolve(const std::string& modelID,
                                                                        const std::string& revision,
                                                                        const std::optional<CuratedModelCatalogue>& catalogue) {
    if (!catalogue) return std::nullopt;
    for (const CuratedModel& model : catalogue->models) {
        if (model.id != modelID || model.revision != revision) continue;
        return LocalModelAuditMetadata{model.id,        model.displayName, model.publisher,
                                       model.repository, revision,          model.licence,
                                       model.commercialUse, model.termsLinks.value_or(std::vector<CuratedModelTermsLink>{})};
    }
    return std::nullopt;
}

}  // namespace ploven
