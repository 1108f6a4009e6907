#pragma once

// Rotary position embedding modules over tensor::fast::rope. x is [B, ..., T, D] (at least three axes); the
// first `dimensions` channels of the last axis are rotated, token t of batch entry b at position offset(b) + t.
// The scaling kinds of model configurations ("rope_scaling"): none or "default", "linear" (positions divided by
// the factor), "llama3" (long wavelengths stretched, Llama 3.1 and later) and "yarn" (interpolated frequencies
// and a magnitude factor).

#include "Libraries/NN/Module.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace nn {

class RoPE : public Module {
public:
    // θᵢ = base^(−2i/dimensions); every position is multiplied by `scale`.
    RoPE(int dimensions, bool traditional = false, float base = 10000, float scale = 1);

    Array operator()(const Array& x, std::int64_t offset = 0) const;
    // `offset` an integer scalar array or one offset per batch entry, shape [B].
    Array operator()(const Array& x, const Array& offset) const;

    int dimensions() const { return dimensions_; }
    bool traditional() const { return traditional_; }
    // What the call applies to a token at `position`: per channel pair i (dimensions / 2), the cosine and sine of
    // its angle, written to cosines and sines; the rotated channels are first multiplied by magnitude().
    void angles(std::int64_t position, float* cosines, float* sines) const;
    float magnitude() const { return magnitude_; }
    // Per channel pair, 1/θᵢ when the frequencies are given explicitly (float32 [dimensions / 2]).
    const std::optional<Array>& frequencies() const { return frequencies_; }

protected:
    // Explicit frequencies (1/θᵢ per channel pair); the rotated channels are multiplied by `magnitude` first.
    RoPE(int dimensions, bool traditional, Array frequencies, float magnitude);

private:
    Array scaled(const Array& x) const;

    int dimensions_;
    bool traditional_;
    float base_ = 10000;
    float scale_ = 1;
    std::optional<Array> frequencies_;
    float magnitude_ = 1;
};

struct Llama3RoPEScaling {
    float factor = 8;
    float lowFrequencyFactor = 1;
    float highFrequencyFactor = 4;
    std::int64_t originalMaxPositionEmbeddings = 8192;
};

// Wavelengths longer than originalMaxPositionEmbeddings / lowFrequencyFactor are stretched by the factor, those
// shorter than originalMaxPositionEmbeddings / highFrequencyFactor kept, and the band between interpolated.
class Llama3RoPE : public RoPE {
public:
    Llama3RoPE(int dimensions, bool traditional, float base, const Llama3RoPEScaling& scaling);
};

struct YarnRoPEScaling {
    float factor = 1;
    std::int64_t originalMaxPositionEmbeddings = 4096;
    float betaFast = 32;
    float betaSlow = 1;
    float mscale = 1;
    float mscaleAllDim = 0;
    // Replaces the magnitude derived from factor and the two mscale values.
    std::optional<float> attentionFactor;
};

// Channel pairs that turn fewer than betaSlow times over the original context are interpolated by the factor,
// those turning more than betaFast times kept, with a linear ramp between; rotated channels are scaled by the
// magnitude 0.1 · ln(factor) + 1 (or its mscale form).
class YarnRoPE : public RoPE {
public:
    YarnRoPE(int dimensions, bool traditional, float base, const YarnRoPEScaling& scaling);
};

// The module a configuration asks for: `ropeScaling` is its "rope_scaling" object (null for none), whose
// "rope_type" (or "type") picks the kind. Throws tensor::InvalidArgument naming an unknown kind or a bad value.
std::shared_ptr<RoPE> initializeRope(int dimensions, float base, bool traditional, const nlohmann::json& ropeScaling,
                                     std::optional<std::int64_t> maxPositionEmbeddings = std::nullopt);

} // namespace nn
