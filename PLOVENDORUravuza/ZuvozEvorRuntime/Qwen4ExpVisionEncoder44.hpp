#pragma once

// The hybrid model's vision tower: a 3-D patch embedding, a learned 48 × 48 position table resampled
// bilinearly to each input's patch grid, pre-norm transformer blocks with 2-D rotary positions, and a merger
// that turns each 2 × 2 window of patches into one row of the text model's width. Every per-token tensor is
// in window-major order (windows row-major, the four patches of a window row-major inside it), so each run of
// four tokens is one merge window. Each temporal group attends over its own patches only.
//
// Built with placeholders, filled once by Qwen4ExpVisionCheckpointLoader44, then only read: one encoder serves
// one caller at a time.

#include "Libraries/NN/Convolution.hpp"
#include "Libraries/NN/Linear.hpp"
#include "Libraries/NN/Module.hpp"
#include "Libraries/NN/Normalization.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpConfiguration.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/ZuvozEvorSafetyHooks44.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ploven {

using Qwen4ExpVisionTrace44 = std::map<std::string, tensor::Array>;

class Qwen4ExpVisionAttention44 : public nn::Module {
public:
    explicit Qwen4ExpVisionAttention44(const Qwen4ExpVisionConfiguration& configuration);
    // x [B, L, d], rotary table [L, headDim / 2] → [B, L, d].
    tensor::Array operator()(const tensor::Array& x, const tensor::Array& rotary) const;
    // queries, keys, values [B, heads, L, headDim], no mask.
    static tensor::Array fusedAttention(const tensor::Array& queries, const tensor::Array& keys,
                                        const tensor::Array& values, float scale);

    std::int64_t heads() const { return heads_; }
    std::int64_t headDim() const { return headDim_; }
    float scale() const { return scale_; }

private:
    tensor::Array applyRotary(const tensor::Array& x, const tensor::Array& rotary) const;

    std::int64_t heads_;
    std::int64_t headDim_;
    float scale_;
    std::shared_ptr<nn::Linear> qkv_;
    std::shared_ptr<nn::Linear> proj_;
};

class Qwen4ExpVisionMLP44 : public nn::Module {
public:
    explicit Qwen4ExpVisionMLP44(const Qwen4ExpVisionConfiguration& configuration);
    // linear_fc2(gelu_tanh(linear_fc1(x))).
    tensor::Array operator()(const tensor::Array& x) const;

private:
    std::shared_ptr<nn::Linear> linearFC1_;
    std::shared_ptr<nn::Linear> linearFC2_;
};

class Qwen4ExpVisionBlock44 : public nn::Module {
public:
    explicit Qwen4ExpVisionBlock44(const Qwen4ExpVisionConfiguration& configuration);
    tensor::Array operator()(const tensor::Array& x, const tensor::Array& rotary) const;
    // "attention", "after_attention", "mlp", "output".
    Qwen4ExpVisionTrace44 forwardTrace(const tensor::Array& x, const tensor::Array& rotary) const;

private:
    std::shared_ptr<Qwen4ExpVisionAttention44> attention_;
    std::shared_ptr<Qwen4ExpVisionMLP44> mlp_;
    std::shared_ptr<nn::LayerNorm> norm1_;
    std::shared_ptr<nn::LayerNorm> norm2_;
};

class Qwen4ExpVisionPatchEmbed44 : public nn::Module {
public:
    explicit Qwen4ExpVisionPatchEmbed44(const Qwen4ExpVisionConfiguration& configuration);
    // pixels [N, T, H, W, 3] → [N, (H/p)·(W/p), d] in window-major order.
    tensor::Array operator()(const tensor::Array& pixels) const;

    std::int64_t patchSize() const { return patchSize_; }
    std::int64_t temporalPatchSize() const { return temporalPatchSize_; }
    std::int64_t hiddenSize() const { return hiddenSize_; }
    std::int64_t mergeSize() const { return mergeSize_; }

private:
    std::int64_t patchSize_;
    std::int64_t temporalPatchSize_;
    std::int64_t hiddenSize_;
    std::int64_t mergeSize_;
    // Kernel and stride (T, p, p), channels-last kernel [d, T, p, p, 3].
    std::shared_ptr<nn::Conv3d> proj_;
};

class Qwen4ExpVisionMerger44 : public nn::Module {
public:
    explicit Qwen4ExpVisionMerger44(const Qwen4ExpVisionConfiguration& configuration);
    // x [B, L, d] → [B, L / m², outHiddenSize].
    tensor::Array operator()(const tensor::Array& x) const;

private:
    std::int64_t mergeSize_;
    std::int64_t mergedDimension_;
    std::shared_ptr<nn::LayerNorm> norm_;
    std::shared_ptr<nn::Linear> linearFC1_;
    std::shared_ptr<nn::Linear> linearFC2_;
};

class Qwen4ExpVisionEncoder44 : public nn::Module {
public:
    static constexpr std::int64_t numPositions = 2304;

    explicit Qwen4ExpVisionEncoder44(const Qwen4ExpVisionConfiguration& configuration);

    // pixels [N, T, H, W, 3] (T the temporal patch size, H and W multiples of patch × merge size) → feature
    // rows [N·L/4, outHiddenSize], evaluated, one temporal group at a time. Throws ZuvozEvorVisionError44
    // invalidPixelShape before either hook runs; the hooks' errors and cancellation pass on unchanged.
    tensor::Array encode(const tensor::Array& pixels, const ZuvozEvorAllocationHook44& beforeAllocation,
                         const ZuvozEvorSafetyCheck44& safetyCheck, const std::stop_token& cancellation = {}) const;
    // All groups at once, no checks or hooks: [N, L/4, outHiddenSize].
    tensor::Array operator()(const tensor::Array& pixels) const;
    // The plain forward pass, keeping its intermediate tensors by name.
    Qwen4ExpVisionTrace44 forwardTrace(const tensor::Array& pixels) const;

    const Qwen4ExpVisionConfiguration& configuration() const { return configuration_; }
    // The resampled position table [1, gridH·gridW, d] (float32) and the rotary table [gridH·gridW, headDim/2],
    // both in window-major order.
    tensor::Array interpolatedPositionEmbeddings(std::int64_t gridH, std::int64_t gridW) const;
    tensor::Array rotaryEmbeddings(std::int64_t gridH, std::int64_t gridW) const;

private:
    Qwen4ExpVisionConfiguration configuration_;
    std::int64_t rotaryDim_;
    std::int64_t patchSize_;
    std::shared_ptr<Qwen4ExpVisionPatchEmbed44> patchEmbed_;
    tensor::Array posEmbed_;
    std::vector<std::shared_ptr<Qwen4ExpVisionBlock44>> blocks_;
    std::shared_ptr<Qwen4ExpVisionMerger44> merger_;
};

}  // namespace ploven
