#pragma once

// The resident runtime of the pinned hybrid model: it accepts exactly the two checkpoints of
// VoviduZuvozEvorCheckpointRules42, keeps the global weights and every decoder layer resident, gives each
// request its own per-layer caches, and runs forward steps over one request or up to 16 at once, joining
// their caches per layer before it runs and splitting them again after. Images and video frames bound to a
// request are encoded once and spliced into the token embeddings where the vision prompt reserved room.
//
// No lock: callers serialise every call for one model (the Flash executor does). Long operations check the
// caller's cancellation and hooks between units of work and pass the hooks' errors on unchanged.

#include "Libraries/LM/KVCache.hpp"
#include "Libraries/Tokenizers/Tokenizer.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointLayerIndex.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointLayerLoader.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGlobalTextModel.hpp"
#include "PLOVENDORUravuza/HybridModel/ZuvozEvorRequestState44.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/Qwen4ExpVisionCheckpointLoader44.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/VoviduZuvozEvorCheckpointRules42.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/VoviduZuvozEvorRuntimeError42.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/ZuvozEvorImageConfiguration44.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/ZuvozEvorSafetyHooks44.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/ZuvozEvorVisionInput44.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/ZuvozEvorVisionPrompt44.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

namespace ploven {

class VoviduZuvozEvorRuntime42 {
public:
    // What the runtime accepts; the pinned values unless a test writes its own small checkpoint.
    struct Acceptance {
        std::optional<VoviduZuvozEvorCheckpointRules42> rules;
        std::optional<Qwen4ExpVisionTowerRules44> visionRules;
        Qwen4ExpApprovedDigests digests = Qwen4ExpApprovedDigests::pinned();
    };

    // One-based number of the layer about to load, and the layer count.
    using StartingLayer = std::function<void(std::int64_t layer, std::int64_t count)>;
    // Layers loaded so far.
    using LoadProgress = std::function<void(std::int64_t layersDone)>;
    // Inputs encoded so far, and their count; may throw to stop the binding.
    using MediaProgress = std::function<void(std::int64_t done, std::int64_t total)>;

    static constexpr std::int64_t maximumBatch = 16;
    static constexpr std::int64_t maximumRowLength = 256;

    // Loads and checks the configuration (unsupportedCheckpoint, or the configuration's own error), the
    // layer index and the tokenizer (strict, from the folder). Reads no weights.
    VoviduZuvozEvorRuntime42(std::filesystem::path directory, bool standardQwen4);
    VoviduZuvozEvorRuntime42(std::filesystem::path directory, bool standardQwen4, Acceptance acceptance);

    // Loads the global weights, then every layer (uncached, cache cleared after each), once; a second call
    // does nothing. Any failure, cancellation and a refusing hook included, unloads and passes on.
    void loadResidentLayers(const ZuvozEvorAllocationHook44& beforeAllocation, const StartingLayer& startingLayer,
                            const LoadProgress& progress, const std::stop_token& cancellation = {});
    // Drops every weight, cache and request; configuration, index and tokenizer stay for a new load.
    void unload();

    const tokenizers::Tokenizer& tokenizer() const { return *tokenizer_; }
    std::int64_t contextLimit() const { return contextLimit_; }
    const std::set<std::int64_t>& eosTokenIDs() const { return eosTokenIDs_; }
    std::uint64_t residentWeightBytes() const { return residentWeightBytes_; }
    bool isResident() const;
    const Qwen4ExpTextConfiguration& configuration() const { return configuration_; }

    // The folder's "preprocessor_config.json"; for video "video_preprocessor_config.json", which the
    // standard checkpoint does not take (ZuvozEvorVisionError44 invalidVideoMetadata).
    ZuvozEvorImageConfiguration44 imageConfiguration44() const;
    ZuvozEvorImageConfiguration44 videoConfiguration44() const;

    // Requests. A new state replaces any under the same id.
    void beginRequest(const UUID& id);
    // Removes the state, if any, and clears the array cache.
    void endRequest(const UUID& id);
    // Encodes the inputs and keeps their features with the prompt for the request's first steps; only
    // while the request has run no token (else notLoaded, as for an unknown id). On any failure the request
    // keeps no media.
    void bindMedia44(const UUID& requestID, const ZuvozEvorVisionPrompt44& prompt,
                     const std::vector<ZuvozEvorVisionInput44>& inputs,
                     const ZuvozEvorAllocationHook44& beforeAllocation, const ZuvozEvorSafetyCheck44& safetyCheck,
                     const MediaProgress& onProgress = {}, const std::stop_token& cancellation = {});
    // Runs the tokens for one request without logits.
    void prefill(const std::vector<int>& tokenIDs, const UUID& requestID, const ZuvozEvorSafetyCheck44& safetyCheck,
                 const std::stop_token& cancellation = {});
    // Runs the tokens for one request; logits [1, vocabSize] of the last one.
    tensor::Array forward(const std::vector<int>& tokenIDs, const UUID& requestID,
                          const ZuvozEvorSafetyCheck44& safetyCheck, const std::stop_token& cancellation = {});
    // One token for each of several distinct requests at one position; logits [requests, vocabSize] in the
    // order of the ids. An unknown id is invalidTokens here.
    tensor::Array forwardBatch(const std::vector<int>& tokenIDs, const std::vector<UUID>& requestIDs,
                               const ZuvozEvorSafetyCheck44& safetyCheck, const std::stop_token& cancellation = {});

    // Accounting, 0 for an unknown request.
    std::int64_t cacheBytes(const UUID& requestID) const;
    std::int64_t mediaBytes(const UUID& requestID) const;
    std::int64_t maximumLayerCacheBytes(const UUID& requestID) const;
    std::int64_t position(const UUID& requestID) const;

    // The single-request path over the runtime's own caches.
    void beginRequest();
    void endRequest();
    tensor::Array forward(const std::vector<int>& tokenIDs, const ZuvozEvorSafetyCheck44& safetyCheck,
                          const std::stop_token& cancellation = {});
    std::int64_t position() const { return position_; }
    std::int64_t cacheBytes() const;

private:
    lm::KVCacheList makeCaches() const;
    ZuvozEvorRequestState44& state(const UUID& requestID);
    // The step every forward operation runs: checks, then the rows through every layer with their caches
    // joined; logits of each row's last token when asked.
    std::optional<tensor::Array> forwardRows(const std::vector<std::vector<int>>& rows,
                                             const std::vector<ZuvozEvorRequestState44*>& states, bool produceLogits,
                                             const ZuvozEvorSafetyCheck44& safetyCheck,
                                             const std::stop_token& cancellation);
    void checkRows(const std::vector<std::vector<int>>& rows,
                   const std::vector<ZuvozEvorRequestState44*>& states) const;
    tensor::Array embedRows(const tensor::Array& tokens, const std::vector<ZuvozEvorRequestState44*>& states,
                            std::int64_t position) const;

    std::unique_ptr<tokenizers::Tokenizer> tokenizer_;
    std::int64_t contextLimit_ = 0;
    std::set<std::int64_t> eosTokenIDs_{248044, 248046};
    std::int64_t position_ = 0;
    std::uint64_t residentWeightBytes_ = 0;
    std::filesystem::path directory_;
    bool standardQwen4_;
    Acceptance acceptance_;
    Qwen4ExpTextConfiguration configuration_;
    std::optional<Qwen4ExpCheckpointLayerIndex> index_;
    std::shared_ptr<Qwen4ExpGlobalTextModel> global_;
    std::vector<Qwen4ExpLoadedDecoderLayer> layers_;
    lm::KVCacheList caches_;
    // A legacy step failed inside the layers: the caches ran ahead of `position_` until beginRequest().
    bool cachesMisaligned_ = false;
    std::map<UUID, std::shared_ptr<ZuvozEvorRequestState44>> requests_;
};

}  // namespace ploven
