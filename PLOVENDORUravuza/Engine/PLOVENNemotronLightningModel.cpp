#include "PLOVENDORUravuza/Engine/PLOVENNemotronLightningModel.hpp"

#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/Tensor/ops/Creation.hpp"
#include "PLOVENDORUravuza/Engine/PLOVENNemotronBF16InputQuantizedLinear.hpp"
#include "PLOVENDORUravuza/Engine/PLOVENNemotronLightningCompatibility.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <typeinfo>

namespace ploven {
namespace {

using CompatibilityError = PLOVENNemotronLightningCompatibility::CompatibilityError;
using tensor::Dtype;

const std::string outputProjectionSuffix = ".mixer.out_proj";

std::string outputProjectionPath(int layer) {
    return "model.backbone.layers." + std::to_string(layer) + outputProjectionSuffix;
}

// The checkpoint's packing of an output projection: 4 bits in groups of 64, affine with bfloat16 scales and
// biases, no bias, exactly the three packed arrays.
bool isReviewedProjection(const nn::QuantizedLinear& layer, const PLOVENNemotronLightningModel::ProjectionLayout& l) {
    const tensor::Shape packing{l.outputDimensions, l.inputDimensions / 64};
    if (!layer.biases() || layer.bias() || layer.bits() != 4 || layer.groupSize() != 64 ||
        layer.mode() != tensor::QuantizationMode::affine) {
        return false;
    }
    if (layer.weight().dtype() != Dtype::uint32 ||
        layer.weight().shape() != tensor::Shape{l.outputDimensions, l.inputDimensions / 8} ||
        layer.scales().dtype() != Dtype::bfloat16 || layer.scales().shape() != packing ||
        layer.biases()->dtype() != Dtype::bfloat16 || layer.biases()->shape() != packing) {
        return false;
    }
    std::set<std::string> names;
    for (const auto& [name, array] : layer.parameters().flattened()) {
        names.insert(name);
    }
    return names == std::set<std::string>{"weight", "scales", "biases"};
}

bool isExactlyBF16Input(const nn::Module& module) {
    return typeid(module) == typeid(PLOVENNemotronBF16InputQuantizedLinear);
}

} // namespace

const PLOVENNemotronLightningModel::ProjectionLayout& PLOVENNemotronLightningModel::ProjectionLayout::approved() {
    static const ProjectionLayout layout = [] {
        ProjectionLayout l;
        const std::string_view pattern = PLOVENNemotronLightningCompatibility::layerPattern;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] == 'M') {
                l.layerIndices.push_back(static_cast<int>(i));
            }
        }
        l.expectedMambaCount = 23;
        l.outputDimensions = 2688;
        l.inputDimensions = 4096;
        return l;
    }();
    return layout;
}

PLOVENNemotronLightningModel::PLOVENNemotronLightningModel(const lm::NemotronHConfiguration& configuration,
                                                           ProjectionLayout projectionLayout)
    : model_(std::make_shared<lm::NemotronHModel>(configuration)),
      recurrentStateShape_{1, configuration.mambaHeads, configuration.mambaHeadDim, configuration.ssmStateSize},
      projectionLayout_(std::move(projectionLayout)) {
    registerModule("model", model_);
}

void PLOVENNemotronLightningModel::update(const nn::ModuleParameters& parameters, nn::VerifyUpdate verify,
                                          const std::string& path, const std::string& modulePath) {
    nn::Module::update(parameters, verify, path, modulePath);
    if (nn::contains(verify, nn::VerifyUpdate::allModelKeysSet)) {
        installBF16Projections();
    }
}

void PLOVENNemotronLightningModel::installBF16Projections() {
    std::map<std::string, std::shared_ptr<nn::Module>> modules;
    std::set<std::string> found;
    for (const auto& [modulePath, module] : namedModules()) {
        modules[modulePath] = module;
        if (modulePath.ends_with(outputProjectionSuffix)) {
            found.insert(modulePath);
        }
    }
    std::set<std::string> expected;
    for (int layer : projectionLayout_.layerIndices) {
        expected.insert(outputProjectionPath(layer));
    }
    if (expected.empty() || static_cast<int>(expected.size()) != projectionLayout_.expectedMambaCount ||
        found != expected) {
        throw CompatibilityError::unsupportedProjection("Mamba output-projection inventory");
    }
    const nn::ModuleParameters::Flat before = parameters().flattened();

    std::vector<std::pair<std::shared_ptr<nn::Module>, std::shared_ptr<nn::Module>>> replacements;
    for (const std::string& projectionPath : expected) { // ascending string order
        const std::string parentPath = projectionPath.substr(0, projectionPath.size() - std::string(".out_proj").size());
        const auto parent = modules.find(parentPath);
        const auto module = modules.find(projectionPath);
        if (parent == modules.end() || module == modules.end()) {
            throw CompatibilityError::unsupportedProjection(projectionPath);
        }
        const auto* packed = dynamic_cast<const nn::QuantizedLinear*>(module->second.get());
        if (!packed || !isReviewedProjection(*packed, projectionLayout_)) {
            throw CompatibilityError::unsupportedProjection(projectionPath);
        }
        if (isExactlyBF16Input(*packed)) {
            continue;
        }
        auto layer = std::make_shared<PLOVENNemotronBF16InputQuantizedLinear>(
            packed->weight(), std::nullopt, packed->scales(), packed->biases(), packed->groupSize(), packed->bits(),
            packed->mode());
        layer->freeze(true, std::nullopt, false);
        if (!nn::isSameArray(layer->weight(), packed->weight()) || !nn::isSameArray(layer->scales(), packed->scales()) ||
            !nn::isSameArray(*layer->biases(), *packed->biases())) {
            throw CompatibilityError::unsupportedProjection(projectionPath + ".parameterIdentity");
        }
        replacements.emplace_back(parent->second, std::move(layer));
    }
    for (const auto& [parent, layer] : replacements) {
        const std::vector<std::pair<std::string, std::shared_ptr<nn::Module>>> entry{{"out_proj", layer}};
        parent->update(nn::ModuleChildren::unflattened(entry), nn::VerifyUpdate::noUnusedKeys);
    }

    const nn::ModuleParameters::Flat after = parameters().flattened();
    bool kept = before.size() == after.size();
    for (std::size_t i = 0; kept && i < before.size(); ++i) {
        kept = before[i].first == after[i].first && nn::isSameArray(before[i].second, after[i].second);
    }
    for (const auto& [modulePath, module] : namedModules()) {
        if (expected.contains(modulePath)) {
            kept = kept && isExactlyBF16Input(*module);
        }
    }
    if (!kept) {
        throw CompatibilityError::unsupportedProjection("replacement registration or parameter identity");
    }
    installedBF16ProjectionCount_ = static_cast<int>(expected.size());
}

lm::PrepareResult PLOVENNemotronLightningModel::prepare(const lm::LMInput& input, const lm::KVCacheList& cache,
                                                        int windowSize) {
    if (input.image || input.video || input.audio || input.text.tokens.ndim() != 1) {
        throw CompatibilityError::unsupportedInput();
    }
    return model_->prepare(input, cache, windowSize);
}

lm::LMOutput PLOVENNemotronLightningModel::operator()(const lm::LMInput::Text& input, const lm::KVCacheList& cache) {
    return (*model_)(input, cache.empty() ? newCache(lm::GenerateParameters{}) : cache);
}

lm::LMOutput PLOVENNemotronLightningModel::lastPosition(const lm::LMInput::Text& input, const lm::KVCacheList& cache) {
    return model_->lastPosition(input, cache.empty() ? newCache(lm::GenerateParameters{}) : cache);
}

lm::KVCacheList PLOVENNemotronLightningModel::newCache(const lm::GenerateParameters& parameters) const {
    lm::KVCacheList caches = model_->newCache(parameters);
    for (const auto& cache : caches) {
        if (auto* mamba = dynamic_cast<lm::MambaCache*>(cache.get())) {
            mamba->set(1, tensor::zeros(recurrentStateShape_, Dtype::float32));
        }
    }
    return caches;
}

lm::Weights PLOVENNemotronLightningModel::sanitize(lm::Weights weights) const {
    lm::Weights prefixed;
    for (auto& [name, array] : model_->sanitize(std::move(weights))) {
        prefixed[name.starts_with("model.") ? name : "model." + name] = array;
    }
    return prefixed;
}

} // namespace ploven
