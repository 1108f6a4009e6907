#pragma once

// The Mamba2 mixer of Nemotron-H layers ("mixer" of an 'M' layer), under the checkpoint's names:
//
//   in_proj(x) → z [I] | xBC [I + 2·G·N] | dt [H]          I = H · P (heads × head dim), G groups, N state size
//   xBC → depthwise causal conv1d (kernel K, state: the last K − 1 inputs) → silu → x [H, P] | B [G, N] | C [G, N]
//   dt → softplus(dt + dt_bias), clipped to the time-step limit;  A = −exp(A_log)
//   per head h (group g = h / (H / G)):  S ← exp(dt·A) · S + dt · x ⊗ B[g];   y = S · C[g] + D · x
//   out_proj(rmsNorm_grouped(y · silu(z)) · norm.weight)     the norm runs over each group's I / G channels
//
// The state S [B, H, P, N] is float32 and lives in slot 1 of the layer's MambaCache, the convolution state
// [B, K − 1, I + 2·G·N] in slot 0.

#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/LM/Models/NemotronHConfiguration.hpp"
#include "Libraries/NN/Convolution.hpp"
#include "Libraries/NN/Linear.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace lm {

struct Mamba2ScanResult {
    tensor::Array y;     // [B, L, H, P] float32, without the D · x term
    tensor::Array state; // [B, H, P, N] float32, after the last token
};

// The selective scan of x [B, L, H, P], dt [B, L, H] (after softplus), A [H] (negative), B and C [B, L, G, N]
// from `state` (zeros when absent). Token by token:
Mamba2ScanResult mamba2ScanSteps(const tensor::Array& x, const tensor::Array& dt, const tensor::Array& a,
                                 const tensor::Array& b, const tensor::Array& c,
                                 const std::optional<tensor::Array>& state = std::nullopt);
// The same for one token (L = 1) in a single pass over the state, as a decode step takes it.
Mamba2ScanResult mamba2ScanOneToken(const tensor::Array& x, const tensor::Array& dt, const tensor::Array& a,
                                    const tensor::Array& b, const tensor::Array& c,
                                    const std::optional<tensor::Array>& state);
// The same in blocks of `chunkSize` tokens: inside a block as one masked product of decays, between blocks
// through the state. Equal to mamba2ScanSteps up to rounding.
Mamba2ScanResult mamba2ScanChunked(const tensor::Array& x, const tensor::Array& dt, const tensor::Array& a,
                                   const tensor::Array& b, const tensor::Array& c,
                                   const std::optional<tensor::Array>& state, int chunkSize);

// rmsNorm over groups of `groupSize` channels of y · silu(gate), times weight [channels].
class NemotronHGatedRMSNorm : public nn::Module {
public:
    NemotronHGatedRMSNorm(std::int64_t channels, std::int64_t groupSize, float eps);
    tensor::Array operator()(const tensor::Array& y, const tensor::Array& gate) const;
    const tensor::Array& weight() const { return weight_; }
    float eps() const { return eps_; }

private:
    tensor::Array weight_;
    std::int64_t groupSize_;
    float eps_;
};

class NemotronHMamba2Mixer : public nn::Module {
public:
    explicit NemotronHMamba2Mixer(const NemotronHConfiguration& configuration);
    // x [B, L, hiddenSize] → [B, L, hiddenSize]; `cache` (may be null) is read and advanced.
    tensor::Array operator()(const tensor::Array& x, MambaCache* cache) const;

    // One token's convolution, scan and gated norm inside a parallel region its caller runs.
    class Token;
    // Before the region, for in_proj's output `projected` [B, 1, ·] (row-major; the region may write it before
    // the token's phases): the token's work, rounded as the layer-by-layer path rounds it, with its result stored
    // as `outputType`. Nothing, and the cache untouched, for types or shapes the region does not take.
    std::optional<Token> token(tensor::Dtype outputType, const tensor::Array& projected, MambaCache* cache) const;
    const std::shared_ptr<nn::Linear>& inProj() const { return inProj_; }
    const std::shared_ptr<nn::Linear>& outProj() const { return outProj_; }

private:
    // One token's convolution, scan and gated norm from its input projection [B, 1, ·] in one parallel region,
    // with the cache advanced: the rows for out_proj, as the layer-by-layer path rounds them. Given `fused`, the
    // region itself writes `projected` from the layer's input first and ends with out_proj, whose output it
    // returns. Nothing, and the cache untouched, for types or shapes the region does not take.
    struct Projections;
    std::optional<tensor::Array> oneToken(tensor::Dtype outputType, const tensor::Array& projected,
                                          MambaCache* cache, Projections* fused = nullptr) const;
    // The two projections of a lone row x [1, 1, hiddenSize] in the int8 form, or nothing.
    std::optional<Projections> projections(const tensor::Array& x) const;

    int heads_, headDim_, stateSize_, groups_, kernel_, chunkSize_;
    float timeStepMinimum_, timeStepMaximum_;
    std::shared_ptr<nn::Linear> inProj_;
    std::shared_ptr<nn::Conv1d> conv1d_;
    tensor::Array aLog_, d_, dtBias_;
    std::shared_ptr<NemotronHGatedRMSNorm> norm_;
    std::shared_ptr<nn::Linear> outProj_;
};

class NemotronHMamba2Mixer::Token {
public:
    // The region's phases, on each of its threads once `projected` holds in_proj's output: the convolution by
    // channels, the scan by heads with the skip and the gate, the norm by groups. Each value is computed by one
    // thread, the same way whatever the thread count.
    void phases(tensor::ThreadPool::Region& region);
    // After the region: the cache (may be null) advanced by the token.
    void finish(MambaCache* cache);
    // The gated norm's rows [B, 1, inner], for out_proj.
    const tensor::Array& normed() const { return normed_; }

private:
    friend class NemotronHMamba2Mixer;
    explicit Token(const NemotronHMamba2Mixer& mixer) : mixer_(mixer) {}

    const NemotronHMamba2Mixer& mixer_;
    std::int64_t batch_ = 0, width_ = 0;
    tensor::Dtype outputType_{}, windowType_{}, convolvedType_{};
    tensor::Array projected_, weight_, aLog_, d_, dtBias_, normWeight_, before_, window_, after_, normed_;
    std::optional<tensor::Array> bias_, previous_;
    // The caller's buffers, kept between tokens.
    std::vector<float>* convolved_ = nullptr;
    std::vector<float>* gated_ = nullptr;
};

} // namespace lm
