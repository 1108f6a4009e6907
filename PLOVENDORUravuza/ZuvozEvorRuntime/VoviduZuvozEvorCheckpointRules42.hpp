#pragma once

// The two checkpoints of the pinned hybrid model that the resident runtime accepts, as the values their
// configuration must hold exactly. The pinned rules are `standard()` and `alternative()`; a runtime takes
// others only so that tests can accept the small folders they write.

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpConfiguration.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpModelFiles.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace ploven {

struct VoviduZuvozEvorCheckpointRules42 {
    std::int64_t numHiddenLayers = 0;
    std::int64_t hiddenSize = 0;
    std::int64_t numExperts = 0;
    std::int64_t numExpertsPerToken = 0;
    std::vector<std::int64_t> pleLayerIDs;
    // Required exactly when set.
    std::optional<std::int64_t> headsPerNgram;
    std::int64_t vocabSize = 0;
    std::int64_t quantizationBits = 0;
    std::int64_t quantizationGroupSize = 0;

    static VoviduZuvozEvorCheckpointRules42 standard();
    static VoviduZuvozEvorCheckpointRules42 alternative();
    static VoviduZuvozEvorCheckpointRules42 pinned(bool standardQwen4);

    // Throws VoviduZuvozEvorRuntimeError42::unsupportedCheckpoint at the first value that differs. The
    // standard checkpoint must also name exactly the one architecture "Qwen4MoeForConditionalGeneration"
    // and keep one packing for every weight; the alternative one must pack every layer's router gates
    // ("mlp.gate", "mlp.shared_expert_gate") 8-bit affine in groups of 64, which config.json says per layer
    // (read again as JSON; a read or syntax error passes unchanged).
    void check(const Qwen4ExpConfiguration& configuration, bool standardQwen4, const Qwen4ExpModelFiles& files) const;
};

}  // namespace ploven
