/*
 * Sets up the runtime from a checkpoint folder and moves its weights in and out of memory.
 * Construction stores the checked configuration, layer index and tokenizer; loading uses them to
 * fill the global model and the layer list, and makes the runtime's own caches once the last layer
 * is in. Unloading empties the loaded state and keeps what construction stored, so a load can
 * follow it. A load that fails part way takes the same unloading path.
 */
#include "PLOVENDORUravuza/ZuvozEvorRuntime/VoviduZuvozEvorRuntime42.hpp"

#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/Tensor/Allocator.hpp"
#include "Libraries/Tensor/Stream.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpConfiguration.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGlobalCheckpointLoader.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQSAKVCache.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/ZuvozEvorVisionError44.hpp"

#include <algorithm>

namespace ploven {

// An empty Acceptance leaves the rules unset and takes the pinned digests, so this form accepts
// only the pinned checkpoints.
VoviduZuvozEvorRuntime42::VoviduZuvozEvorRuntime42(std::filesystem::path directory, bool standardQwen4)
    : VoviduZuvozEvorRuntime42(std::move(directory), standardQwen4, Acceptance{}) {}

VoviduZuvozEvorRuntime42::VoviduZuvozEvorRuntime42(std::filesystem::path directory, bool standardQwen4,
                                                   Acceptance acceptance)
    : directory_(std::move(directory)), standardQwen4_(standardQwen4), acceptance_(std::move(acceptance)) {
    // Uses the member, because the parameter of the same meaning has already been moved from.
    const Qwen4ExpModelFiles files(directory_);
    const Qwen4ExpConfiguration loaded = Qwen4ExpConfiguration::load(files, standardQwen4_, acceptance_.digests);
    // Runs before any member is taken from the loaded configuration, so a refused checkpoint ends
    // construction here. Rules given by the caller replace the pinned ones as a whole, not field
    // by field.
    acceptance_.rules.value_or(VoviduZuvozEvorCheckpointRules42::pinned(standardQwen4_))
        .check(loaded, standardQwen4_, files);
    configuration_ = loaded.textConfiguration;
    contextLimit_ = configuration_.maxPositionEmbeddings;
    index_.emplace(files, standardQwen4_, acceptance_.digests);
    tokenizer_ = tokenizers::Tokenizer::fromFolder(directory_);
}

// Both parts are needed: during a load the global model is already set while layers are still
// missing, and the count comparison keeps the answer false until the last one is added.
bool VoviduZuvozEvorRuntime42::isResident() const {
    return global_ != nullptr && static_cast<std::int64_t>(layers_.size()) == configuration_.numHiddenLayers;
}

void VoviduZuvozEvorRuntime42::loadResidentLayers(const ZuvozEvorAllocationHook44& beforeAllocation,
                                                  const StartingLayer& startingLayer, const LoadProgress& progress,
                                                  const std::stop_token& cancellation) {
    // Either part being present counts as loaded. Returning here also leaves the position and
    // caches of a running conversation as they are.
    if (global_ != nullptr || !layers_.empty()) return;
    const Qwen4ExpModelFiles files(directory_);
    try {
        const auto loadedGlobal = Qwen4ExpGlobalCheckpointLoader::load(files, standardQwen4_, true, beforeAllocation,
                                                                      true, acceptance_.digests);
        global_ = loadedGlobal->model();
        // Assigned, not added, so the total starts afresh with the global weights; each layer then
        // adds its own bytes below.
        residentWeightBytes_ = static_cast<std::uint64_t>(loadedGlobal->report().materializedBytes);
        const std::int64_t count = configuration_.numHiddenLayers;
        for (std::int64_t layer = 0; layer < count; ++layer) {
            // Cancellation is looked at before each layer, ahead of the callback, so a stopped
            // load does not announce a layer it will not read.
            zuvozEvorCheckCancellation(cancellation);
            // The callbacks count from one while the loader takes the zero-based layer. With 40
            // layers the first pass reports (1, 40) and then 1 done, the last (40, 40) and then 40
            // done.
            if (startingLayer) startingLayer(layer + 1, count);
            zuvozEvorAnnounceAllocation(beforeAllocation, 0);
            Qwen4ExpLayerLoadOptions options;
            options.index = index_;
            options.standardQwen4 = standardQwen4_;
            options.materialize = true;
            options.beforeAllocation = beforeAllocation;
            options.useCheckpointQuantization = true;
            options.uncachedIO = true;
            options.fusionLevel = Qwen4ExpFusionLevel::none;
            options.ablation = Qwen4ExpLayerBenchAblation::none;
            options.digests = acceptance_.digests;
            layers_.push_back(Qwen4ExpCheckpointLayerLoader::load(layer, files, options));
            residentWeightBytes_ += static_cast<std::uint64_t>(layers_.back().materializedBytes);
            tensor::clearCache();
            if (progress) progress(layer + 1);
        }
    } catch (...) {
        // Without this a partial model would stay behind, and the guard at the top would turn the
        // next attempt into a silent no-op. The bare throw passes on the original exception.
        unload();
        throw;
    }
    position_ = 0;
    caches_ = makeCaches();
    cachesMisaligned_ = false;
}

void VoviduZuvozEvorRuntime42::unload() {
    // Waits for outstanding tensor work before the arrays it may use are released. The cache is
    // cleared last, so that buffers freed by the steps in between can go as well.
    tensor::synchronize();
    caches_.clear();
    requests_.clear();
    layers_.clear();
    global_.reset();
    residentWeightBytes_ = 0;
    position_ = 0;
    cachesMisaligned_ = false;
    tensor::clearCache();
}

lm::KVCacheList VoviduZuvozEvorRuntime42::makeCaches() const {
    lm::KVCacheList caches;
    const auto& ple = configuration_.pleLayerIDs;
    // Makes one cache per entry of layerTypes, in layer order, so a cache and its layer share an
    // index.
    for (std::size_t i = 0; i < configuration_.layerTypes.size(); ++i) {
        if (configuration_.layerTypes[i] == Qwen4ExpTextConfiguration::LayerType::fullAttention) {
            caches.push_back(std::make_shared<Qwen4ExpQSAKVCache>(4, configuration_.indexerBudget,
                                                                  configuration_.indexerCompressRatio));
        } else {
            // pleLayerIDs counts layers from one, hence i + 1: with {2}, the layer at index 1 gets
            // four slots and other layers of this branch get two. Full-attention layers do not
            // consult the list.
            const bool carriesEmbedding = std::find(ple.begin(), ple.end(), std::int64_t(i) + 1) != ple.end();
            caches.push_back(std::make_shared<lm::ArraysCache>(carriesEmbedding ? 4 : 2));
        }
    }
    return caches;
}

ZuvozEvorImageConfiguration44 VoviduZuvozEvorRuntime42::imageConfiguration44() const {
    return ZuvozEvorImageConfiguration44::load(directory_);
}

ZuvozEvorImageConfiguration44 VoviduZuvozEvorRuntime42::videoConfiguration44() const {
    // Thrown before the folder is touched, so the standard checkpoint gets this error whether or
    // not a video configuration file exists.
    if (standardQwen4_) throw ZuvozEvorVisionError44(ZuvozEvorVisionError44::Code::invalidVideoMetadata);
    return ZuvozEvorImageConfiguration44::loadVideo(directory_);
}

}  // namespace ploven
