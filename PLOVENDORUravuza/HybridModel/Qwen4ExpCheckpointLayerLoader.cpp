/*
 * Builds one decoder layer from a checkpoint: it reads the configuration and layer index, loads
 * the layer's tensors shard by shard, renames them to module paths, optionally dequantises them,
 * and installs them in a newly built module. With checkpoint quantisation kept, n-gram tensors are
 * not read here; their names go to a lazy storage instead. The order of steps matters: the storage
 * must exist before the layer that takes it, and the parameters must be split and completed before
 * the update, which precedes fusion and evaluation.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointLayerLoader.hpp"

#include "Libraries/NN/Quantized.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"
#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointShards.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointSliceLoaderError.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpConfiguration.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpLazyNGramStorage.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpWeightMap.hpp"

#include <algorithm>
#include <array>

namespace ploven {

namespace {

using Parameters = std::map<std::string, tensor::Array>;

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Matched against raw checkpoint names while reading and against the built module's parameter
// names before evaluation.
std::string_view ngramMarker(bool standardQwen4) {
    return standardQwen4 ? ".ngram_embedding." : ".ngram_embedding.shards.";
}

// The packing each quantised sub-layer of a layer is built with, by its module path. Most follow the
// configuration's model-wide or experts' packing, but some have their own (the router of the alternative
// checkpoint is 8-bit), and a weight dequantised with another packing than its own is garbage.
std::map<std::string, Qwen4ExpQuantizationSpec> packingsOf(const nn::Module& layout) {
    // Keys are paths inside the layer, the same form as a parameter name without its last part, so
    // dequantize can look them up by base name. Modules that are not quantised get no entry.
    std::map<std::string, Qwen4ExpQuantizationSpec> packings;
    for (const auto& [path, module] : layout.namedModules()) {
        if (const auto* quantized = dynamic_cast<const nn::Quantized*>(module.get())) {
            packings.emplace(path,
                             Qwen4ExpQuantizationSpec(quantized->groupSize(), quantized->bits(), quantized->mode()));
        }
    }
    return packings;
}

// Packed weights become float32 and their scales and biases go; a weight without scales stays as stored,
// and so does the packed triple of a layer that stays quantised in the float model (`keptPacked`). A weight
// takes its own layer's packing, else the experts' one under "switch_mlp" and the model-wide one elsewhere.
Parameters dequantize(const Parameters& parameters, const Qwen4ExpQuantizationSpec& modelPacking,
                      const Qwen4ExpQuantizationSpec& expertsPacking,
                      const std::map<std::string, Qwen4ExpQuantizationSpec>& packings,
                      const std::map<std::string, Qwen4ExpQuantizationSpec>& keptPacked) {
    Parameters result;
    for (const auto& [name, value] : parameters) {
        const std::size_t dot = name.rfind('.');
        // The owner of "a.b.scales" is "a.b". This test must precede the one that drops scales and
        // biases, or a layer that stays packed would lose them.
        if (dot != std::string::npos && keptPacked.count(name.substr(0, dot)) != 0) {
            result.emplace(name, value);
            continue;
        }
        // Dropped from the result only; the weight's branch finds them in the input map, so the
        // order of names does not matter.
        if (endsWith(name, ".scales") || endsWith(name, ".biases")) continue;
        // 7 is the length of ".weight". An empty base marks a name that is not a weight, which is
        // then copied unchanged.
        const std::string base = endsWith(name, ".weight") ? name.substr(0, name.size() - 7) : std::string();
        const auto scales = base.empty() ? parameters.end() : parameters.find(base + ".scales");
        if (scales == parameters.end()) {
            result.emplace(name, value);
            continue;
        }
        const auto biases = parameters.find(base + ".biases");
        const auto own = packings.find(base);
        const Qwen4ExpQuantizationSpec& packing = own != packings.end()          ? own->second
                                                  : contains(base, "switch_mlp") ? expertsPacking
                                                                                 : modelPacking;
        // Biases are optional: a weight that has scales but no biases is dequantised with none.
        const std::optional<tensor::Array> biasArray =
            biases == parameters.end() ? std::nullopt : std::optional<tensor::Array>(biases->second);
        result.emplace(name, tensor::dequantize(value, scales->second, biasArray, static_cast<int>(packing.groupSize),
                                                static_cast<int>(packing.bits), packing.mode, tensor::Dtype::float32));
    }
    return result;
}

// The standard checkpoint stores each mixer's block-inject rows below its input-mix rows.
void splitInputMix(Parameters& parameters, const Qwen4ExpTextConfiguration& c) {
    // Weight, scales and biases must all still be there with hcLowrank + hcCount rows, so in a
    // float load the mixer has to be among the layers dequantize kept packed; otherwise this
    // throws.
    for (const std::string prefix : {"attn_hyper_connection.", "mlp_hyper_connection."}) {
        for (const std::string suffix : {"weight", "scales", "biases"}) {
            const std::string name = prefix + "input_mix_weight_down." + suffix;
            const auto found = parameters.find(name);
            if (found == parameters.end() || found->second.ndim() != 2 ||
                found->second.dim(0) != c.hcLowrank + c.hcCount) {
                throw Qwen4ExpCheckpointSliceLoaderError::missingTensor(name);
            }
            // Keeps the whole tensor, since the map entry is overwritten before the second slice
            // is taken. With hcLowrank 8 and hcCount 4, rows 0 to 7 stay and rows 8 to 11 become
            // block_inject_weight.
            const tensor::Array joined = found->second;
            found->second = tensor::sliceAxis(joined, 0, 0, c.hcLowrank);
            parameters.insert_or_assign(prefix + "block_inject_weight." + suffix,
                                        tensor::sliceAxis(joined, 0, c.hcLowrank, joined.dim(0)));
        }
    }
}

std::optional<std::int64_t> pleIndexOf(const Qwen4ExpTextConfiguration& c, std::int64_t layer) {
    // pleLayerIDs counts layers from 1, while the argument counts from 0. With IDs {2, 5}, layer 4
    // looks for 5 and gets 1, its place in that list.
    const auto found = std::find(c.pleLayerIDs.begin(), c.pleLayerIDs.end(), layer + 1);
    if (found == c.pleLayerIDs.end()) return std::nullopt;
    return static_cast<std::int64_t>(found - c.pleLayerIDs.begin());
}

}  // namespace

Qwen4ExpLoadedDecoderLayer Qwen4ExpCheckpointLayerLoader::load(std::int64_t layer, const Qwen4ExpModelFiles& files,
                                                               const Qwen4ExpLayerLoadOptions& options) {
    const bool standard = options.standardQwen4;
    const Qwen4ExpConfiguration configuration = Qwen4ExpConfiguration::load(files, standard, options.digests);
    const Qwen4ExpTextConfiguration& text = configuration.textConfiguration;
    if (layer < 0 || layer >= static_cast<std::int64_t>(text.layerTypes.size())) {
        throw Qwen4ExpCheckpointSliceLoaderError::unsupportedLayer(layer);
    }
    // A caller that loads several layers can pass one ready index and avoid reading the weight map
    // each time. An index built for the other checkpoint kind selects nothing and ends in
    // unsupportedLayer below.
    const Qwen4ExpCheckpointLayerIndex index =
        options.index ? *options.index : Qwen4ExpCheckpointLayerIndex(files, standard, options.digests);
    const std::map<std::string, std::vector<std::string>> selected = index.selectedKeys(layer, standard);
    if (selected.empty()) throw Qwen4ExpCheckpointSliceLoaderError::unsupportedLayer(layer);

    Qwen4ExpLoadedDecoderLayer result;
    result.layerIndex = layer;
    result.shardCount = static_cast<std::int64_t>(selected.size());
    const std::string_view marker = ngramMarker(standard);
    // Compared with the names modelName returns, which carry this prefix for both checkpoint
    // kinds. The final dot keeps layer 1 from matching layer 12.
    const std::string layerPrefix = "language_model.model.layers." + std::to_string(layer) + ".";
    Parameters parameters;
    std::map<std::string, std::vector<std::string>> deferred;
    Qwen4ExpCheckpointShards(files, options.uncachedIO, options.beforeAllocation)
        .forEach(selected,
                 [&](const std::string& shard, const std::string& rawName, const std::function<tensor::Array()>& read) {
                     // Counted before the deferral, so tensorCount includes n-gram tensors that
                     // are not read here.
                     ++result.tensorCount;
                     // Returns without calling read, so only the name is kept, grouped by shard
                     // for the lazy storage. When dequantising, these tensors are read like the
                     // others.
                     if (options.useCheckpointQuantization && contains(rawName, marker)) {
                         deferred[shard].push_back(rawName);
                         return;
                     }
                     tensor::Array tensor = read();
                     // Evaluates each tensor as it arrives instead of leaving the work of the
                     // whole layer pending.
                     tensor.eval();
                     const std::optional<std::string> name = Qwen4ExpCheckpointShards::modelName(rawName, standard);
                     // rfind with position 0 is a starts-with test. A selected name that does not
                     // map into this layer is an error, not something to skip.
                     if (!name || name->rfind(layerPrefix, 0) != 0) {
                         throw Qwen4ExpCheckpointSliceLoaderError::missingTensor(rawName);
                     }
                     Qwen4ExpCheckpointShards::store(parameters, name->substr(layerPrefix.size()), tensor, standard);
                 });

    const std::optional<Qwen4ExpQuantizationSpec> modelWide =
        Qwen4ExpQuantizationSpec::modelWide(configuration.quantization);
    const std::optional<Qwen4ExpQuantizationSpec> experts =
        Qwen4ExpQuantizationSpec::experts(configuration.quantization);
    Qwen4ExpDecoderLayer::Options layerOptions;
    layerOptions.rmsNormEps = 1e-6f;
    layerOptions.pleLayerIndex = pleIndexOf(text, layer);
    layerOptions.fusionLevel = options.fusionLevel;
    layerOptions.ablation = options.ablation;
    layerOptions.routedExpertCount = options.routedExpertCount;
    layerOptions.standardQwen4 = standard;
    if (!options.useCheckpointQuantization) {
        // Dequantising needs at least the model-wide packing; the experts' one may be absent and
        // then falls back to it.
        if (!modelWide) {
            throw Qwen4ExpCheckpointSliceLoaderError::invalidIndex(files.location(Qwen4ExpConfiguration::fileName));
        }
        // Two temporary layers are built just to list their packings: the one with quantisation
        // set tells how each stored weight is packed, the one without tells which sub-layers stay
        // packed even in the float model.
        Qwen4ExpDecoderLayer::Options stored = layerOptions;
        stored.quantization = modelWide;
        stored.expertsQuantization = experts;
        parameters = dequantize(parameters, *modelWide, experts.value_or(*modelWide),
                                packingsOf(Qwen4ExpDecoderLayer(text, layer, stored)),
                                packingsOf(Qwen4ExpDecoderLayer(text, layer, layerOptions)));
    }
    if (standard) splitInputMix(parameters, text);

    std::shared_ptr<Qwen4ExpLazyNGramStorage> storage;
    // Names are deferred only when checkpoint quantisation is kept, so a float load never creates
    // the storage.
    if (layerOptions.pleLayerIndex && modelWide && !deferred.empty()) {
        // The configuration refuses a heads_per_ngram below 1 and fixes ngram_size at 3, so the divisor is positive.
        const std::optional<std::int64_t> heads = checkedMultiply(text.ngramSize - 1, text.headsPerNgram.value_or(8));
        if (!heads) {
            throw Qwen4ExpCheckpointSliceLoaderError::invalidIndex(files.location(Qwen4ExpConfiguration::fileName));
        }
        // With ngramSize 3 and 8 heads per n-gram there are 2 × 8 = 16 heads, so an embedding
        // width of 1024 gives 64 per head.
        const std::int64_t dimensions = text.pleEmbedDim.value_or(text.hiddenSize) / *heads;
        storage = std::make_shared<Qwen4ExpLazyNGramStorage>(
            files, deferred, layer, standard ? 16 : text.splitNgramParts, standard, dimensions, *modelWide);
    }

    // The layer must be built in the form its parameters now have: packed with the checkpoint's
    // packings here, or float after dequantize.
    if (options.useCheckpointQuantization) {
        layerOptions.quantization = modelWide;
        layerOptions.expertsQuantization = experts;
        layerOptions.lazyNGramStorage = storage;
    }
    auto built = std::make_shared<Qwen4ExpDecoderLayer>(text, layer, layerOptions);

    if (standard && built->ple()) {
        const Qwen4ExpNGramEmbedding& embedding = *built->ple()->pleEmbedding();
        // The stored row counts must equal the vocabulary sizes the embedding computed. As a
        // missing storage also throws, a standard layer with this embedding loads only with
        // checkpoint quantisation kept.
        if (!storage || storage->headRows() != embedding.headVocabSizes()) {
            throw Qwen4ExpCheckpointSliceLoaderError::invalidIndex(files.location(Qwen4ExpWeightMap::fileName));
        }
        // The embedding computes these itself; the checkpoint's copies are not trusted over them.
        for (const auto& [key, value] : embedding.parameters().flattened()) {
            // insert_or_assign replaces the checkpoint's value and also adds the key when the
            // checkpoint has none.
            if (key == "layer_multipliers" || key == "ngram_heads_vocab_sizes" || key == "ngram_heads_offsets") {
                parameters.insert_or_assign("ple.ple_embedding." + key, value);
            }
        }
    }

    // Names are relative to the layer by now, and unflattened turns their dotted paths into the
    // module tree. Full verification is requested, so the renaming, splitting and replacing above
    // must be finished.
    built->update(nn::ModuleParameters::unflattened(parameters), nn::VerifyUpdate::all);
    // Runs after the update, so that fusion is prepared on the loaded weights and not on the
    // initial ones.
    built->prepareFusion(options.fusionLevel);
    if (options.materialize) {
        std::vector<tensor::Array> arrays;
        for (const auto& [name, value] : built->parameters().flattened()) {
            // N-gram tables are left out, so they are not evaluated here and materializedBytes
            // does not count them.
            if (!contains(name, marker)) arrays.push_back(value);
        }
        tensor::eval(arrays);
        for (const tensor::Array& array : arrays) result.materializedBytes += static_cast<std::int64_t>(array.nbytes());
    }
    result.layer = std::move(built);
    return result;
}

}  // namespace ploven
