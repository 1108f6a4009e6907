#include "PLOVENCore/Catalogue/CuratedModelUpstreamFootprintEstimate.hpp"

namespace ploven {

Json CuratedModelUpstreamFootprintEstimate::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("q4InferenceMemoryGB", q4InferenceMemoryGB)
        .set("mlxRepositorySizeGB", mlxRepositorySizeGB)
        .set("basis", basis)
        .take();
}

CuratedModelUpstreamFootprintEstimate CuratedModelUpstreamFootprintEstimate::fromJSON(
    const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return CuratedModelUpstreamFootprintEstimate{
        .q4InferenceMemoryGB = reader.required<double>("q4InferenceMemoryGB"),
        .mlxRepositorySizeGB = reader.required<double>("mlxRepositorySizeGB"),
        .basis = reader.required<std::string>("basis"),
    };
}

void CuratedModelUpstreamFootprintEstimate::hash(Hasher& hasher) const {
    hasher.combine(q4InferenceMemoryGB).combine(mlxRepositorySizeGB).combine(basis);
}

}  // namespace ploven
