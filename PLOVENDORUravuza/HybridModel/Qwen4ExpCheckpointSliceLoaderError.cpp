/*
 * Builds the checkpoint loaders' errors, each factory pairing a French sentence for what() with
 * the one typed field that its kind uses. Fields a kind doesn't use keep their defaults, so
 * callers should look at kind() before reading them.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointSliceLoaderError.hpp"

namespace ploven {

Qwen4ExpCheckpointSliceLoaderError Qwen4ExpCheckpointSliceLoaderError::invalidIndex(const std::filesystem::path& location) {
    Qwen4ExpCheckpointSliceLoaderError error(Kind::invalidIndex, "Index Zuvoz-Evor invalide : " + location.string());
    error.location_ = location;
    return error;
}

// For the other kinds layer() stays 0, which is also a valid-looking layer number; only the kind
// tells them apart.
Qwen4ExpCheckpointSliceLoaderError Qwen4ExpCheckpointSliceLoaderError::unsupportedLayer(std::int64_t layer) {
    Qwen4ExpCheckpointSliceLoaderError error(
        Kind::unsupportedLayer, "La tranche Zuvoz-Evor ne supporte pas encore la couche " + std::to_string(layer) + ".");
    error.layer_ = layer;
    return error;
}

Qwen4ExpCheckpointSliceLoaderError Qwen4ExpCheckpointSliceLoaderError::missingTensor(const std::string& name) {
    Qwen4ExpCheckpointSliceLoaderError error(Kind::missingTensor, "Tenseur Zuvoz-Evor absent du shard sélectionné : " + name);
    error.name_ = name;
    return error;
}

// The name is the parameter's, after renaming, so it may differ from both raw names in the shards.
Qwen4ExpCheckpointSliceLoaderError Qwen4ExpCheckpointSliceLoaderError::duplicateTensor(const std::string& name) {
    Qwen4ExpCheckpointSliceLoaderError error(Kind::duplicateTensor,
                                             "Deux tenseurs du checkpoint correspondent au même paramètre : " + name);
    error.name_ = name;
    return error;
}

}  // namespace ploven
