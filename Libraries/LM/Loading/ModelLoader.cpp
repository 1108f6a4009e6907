#include "Libraries/LM/Loading/ModelLoader.hpp"

#include "Libraries/LM/Loading/BaseConfiguration.hpp"
#include "Libraries/LM/Loading/ModelFiles.hpp"
#include "Libraries/LM/Loading/ModelLoadingError.hpp"
#include "Libraries/LM/TextUserInputProcessor.hpp"
#include "Libraries/NN/QuantizedEmbedding.hpp"
#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/NN/SwitchLayers.hpp"
#include "Libraries/Tensor/Stream.hpp"

#include <algorithm>

namespace lm {
namespace {

namespace fs = std::filesystem;

std::optional<Array> weightOrNothing(const Weights& weights, const std::string& name) {
    const auto found = weights.find(name);
    return found == weights.end() ? std::nullopt : std::optional(found->second);
}

// The packed form of the layer at `path`, built around the checkpoint's own arrays; null when the layer is
// stored in float.
std::shared_ptr<nn::Module> packedLayer(const std::string& path, const nn::Module& layer, const Weights& weights,
                                        const QuantizationParameters& p) {
    const auto scales = weightOrNothing(weights, path + ".scales");
    const auto weight = weightOrNothing(weights, path + ".weight");
    if (!scales || !weight) {
        return nullptr;
    }
    const auto biases = weightOrNothing(weights, path + ".biases");
    if (dynamic_cast<const nn::Linear*>(&layer)) {
        return std::make_shared<nn::QuantizedLinear>(*weight, weightOrNothing(weights, path + ".bias"), *scales,
                                                     biases, p.groupSize, p.bits, p.mode);
    }
    if (dynamic_cast<const nn::Embedding*>(&layer)) {
        return std::make_shared<nn::QuantizedEmbedding>(*weight, *scales, biases, p.groupSize, p.bits, p.mode);
    }
    if (dynamic_cast<const nn::SwitchLinear*>(&layer)) {
        return std::make_shared<nn::QuantizedSwitchLinear>(*weight, weightOrNothing(weights, path + ".bias"), *scales,
                                                           biases, p.groupSize, p.bits, p.mode);
    }
    return nullptr;
}

// The per-layer overrides, keyed by the checkpoint's module paths, under the model's own paths.
QuantizationConfiguration underModelNames(const QuantizationConfiguration& stored, const LoadableModel& model) {
    QuantizationConfiguration renamed{stored.defaults, {}};
    for (const auto& [path, parameters] : stored.perLayer) {
        if (auto name = model.sanitizedName(path)) {
            renamed.perLayer.emplace(std::move(*name), parameters);
        }
    }
    return renamed;
}

// Replaces every float layer that the checkpoint stores packed by a packed layer over the stored arrays.
void installPackedLayers(LoadableModel& model, const Weights& weights, const QuantizationConfiguration& quantization,
                         const std::string& configurationFile) {
    std::vector<std::pair<std::string, std::shared_ptr<nn::Module>>> replacements;
    for (const auto& [path, module] : model.namedModules()) {
        if (dynamic_cast<const nn::Quantized*>(module.get())) {
            continue;
        }
        const auto parameters = quantization.forLayer(path);
        if (!parameters) {
            continue;
        }
        try {
            if (auto packed = packedLayer(path, *module, weights, *parameters)) {
                replacements.emplace_back(path, std::move(packed));
            }
        } catch (const std::invalid_argument& error) {
            throw ModelLoadingError(configurationFile + ": the quantization (group size " +
                                    std::to_string(parameters->groupSize) + ", " + std::to_string(parameters->bits) +
                                    " bits, " + std::string(tensor::quantizationModeName(parameters->mode)) +
                                    ") does not match the stored \"" + path + "\": " + error.what());
        }
    }
    if (!replacements.empty()) {
        model.update(nn::ModuleChildren::unflattened(replacements), nn::VerifyUpdate::noUnusedKeys);
    }
}

// Reads every tensor now, over the pool. Most of a read is the kernel faulting and clearing the fresh pages of the
// tensor's buffer, which one thread does at a fraction of the memory's speed. A large tensor is read alone, in
// pieces by the whole pool; the others side by side, dealt largest first into bins of about equal bytes. A tensor
// of a mapped file costs nothing here: its pages were faulted in when the file was mapped.
void readTensors(const std::vector<Array>& arrays, tensor::ThreadPool& pool) {
    constexpr std::size_t largeTensorBytes = std::size_t{32} << 20;
    std::vector<const Array*> others;
    for (const Array& array : arrays) {
        if (array.nbytes() >= largeTensorBytes) {
            array.eval();
        } else {
            others.push_back(&array);
        }
    }
    std::stable_sort(others.begin(), others.end(),
                     [](const Array* a, const Array* b) { return a->nbytes() > b->nbytes(); });
    const std::size_t binCount = std::min(others.size(), pool.threadCount() * 4);
    std::vector<std::vector<const Array*>> bins(binCount);
    std::vector<std::size_t> binBytes(binCount, 0);
    for (const Array* array : others) {
        const auto lightest = static_cast<std::size_t>(std::min_element(binBytes.begin(), binBytes.end()) - binBytes.begin());
        bins[lightest].push_back(array);
        binBytes[lightest] += array->nbytes();
    }
    pool.parallelFor(binCount, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t bin = first; bin < last; ++bin) {
            for (const Array* array : bins[bin]) {
                array->eval();
            }
        }
    });
}

} // namespace

std::shared_ptr<LoadableModel> loadModel(const fs::path& directory, const ModelTypeRegistry& registry) {
    const std::string configurationFile = (directory / "config.json").string();
    const nlohmann::json configuration = *readModelJSON(directory, "config.json", true);
    const BaseConfiguration base = BaseConfiguration::fromJSON(configuration, configurationFile);
    std::shared_ptr<LoadableModel> model = registry.create(base.modelType, configuration, configurationFile);

    const Weights weights = model->sanitize(loadModelWeights(directory));
    if (base.quantization) {
        installPackedLayers(*model, weights, underModelNames(*base.quantization, *model), configurationFile);
    }
    try {
        model->update(nn::ModuleParameters::unflattened(weights), nn::VerifyUpdate::all);
    } catch (const std::exception& error) {
        throw ModelLoadingError(directory.string() + ": the weights do not fit the \"" + base.modelType +
                                "\" model: " + error.what());
    }
    // Read every tensor now, so that a file that cannot be read fails the load and not a later generation.
    std::vector<Array> arrays;
    for (const auto& [name, array] : model->parameters().flattened()) {
        arrays.push_back(array);
    }
    try {
        readTensors(arrays, tensor::defaultStream().threadPool());
    } catch (const std::exception& error) {
        throw ModelLoadingError(directory.string() + ": the weights cannot be read: " + error.what());
    }
    return model;
}

ModelContext loadModelContext(const fs::path& directory, const TokenizerLoader& tokenizerLoader,
                              const ModelTypeRegistry& registry) {
    ModelContext context;
    context.configuration = ModelConfiguration(directory);
    context.configuration.eosTokenIds = configuredEOSTokenIds(directory);
    context.model = loadModel(directory, registry);
    context.tokenizer = tokenizerLoader.load(directory);
    context.processor = std::make_shared<TextUserInputProcessor>(context.tokenizer);
    return context;
}

std::shared_ptr<ModelContainer> loadModelContainer(const fs::path& directory, const TokenizerLoader& tokenizerLoader,
                                                   const ModelTypeRegistry& registry) {
    return std::make_shared<ModelContainer>(loadModelContext(directory, tokenizerLoader, registry));
}

} // namespace lm
