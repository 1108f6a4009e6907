#pragma once

// What the batched runtime keeps per active request: one cache per decoder layer, how many tokens the request
// has run through the model, and the media prompt and visual features it is still feeding in. Owned by the
// runtime's table of requests; not synchronised (one forward pass at a time).

#include "Libraries/LM/KVCache.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/ZuvozEvorVisionPrompt44.hpp"

#include <cstdint>
#include <optional>

namespace ploven {

class ZuvozEvorRequestState44 {
public:
    ZuvozEvorRequestState44(lm::KVCacheList caches, std::int64_t position)
        : caches(std::move(caches)), position(position) {}

    // Bytes of every array of every cache's state.
    std::int64_t cacheBytes() const;
    // Bytes of the visual features and of the media prompt's position ids, where present.
    std::int64_t mediaBytes() const;

    lm::KVCacheList caches;
    std::int64_t position = 0;
    std::optional<ZuvozEvorVisionPrompt44> mediaPrompt;
    std::optional<tensor::Array> visualFeatures;
    // Added to `position` to give the rotary position of later text tokens.
    std::int64_t ropeOffset = 0;
    // A step failed inside the layer loop: some caches ran ahead of `position`, so the request must not
    // run again.
    bool misaligned = false;
};

} // namespace ploven
