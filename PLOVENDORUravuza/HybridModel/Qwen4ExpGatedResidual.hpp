#pragma once

// The hyper-connection mixer around each block of a decoder layer. The model keeps S residual streams side by
// side, [B, L, S·H] (stream s in channels s·H … (s + 1)·H − 1); the mixer normalises each stream, weighs the
// streams per channel through a low-rank bottleneck into one block input [B, L, H], and gives per-stream
// weights [B, L, S] with which the block's output is added back into every stream.

#include "Libraries/LM/Models/TokenStepParts.hpp"
#include "Libraries/NN/Linear.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpLayerBenchAblation.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantizationSpec.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpRMSNorm.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpTextConfiguration.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

class Qwen4ExpGatedResidual : public nn::Module {
public:
    struct Output {
        tensor::Array mixedInput;       // [B, L, H]
        tensor::Array original;         // the input streams, unchanged
        tensor::Array injectionWeights; // [B, L, S], in (0, 2)
    };

    // `useCombine` adds the injection projection that operator() needs; the final mixer of the model has none
    // and serves mixedInput only.
    Qwen4ExpGatedResidual(const Qwen4ExpTextConfiguration& configuration, float rmsNormEps, bool useCombine,
                          const std::optional<Qwen4ExpQuantizationSpec>& quantization, std::string parityPrefix,
                          Qwen4ExpLayerBenchAblation ablation);
    ~Qwen4ExpGatedResidual() override;

    // streams [B, L, S·H] (precondition).
    Output operator()(const tensor::Array& x);
    // The block input alone, always through the stream norm (ablations do not apply).
    tensor::Array mixedInput(const tensor::Array& x);
    // Installs the one-graph mixing path once; needs the injection projection.
    void prepareCompiledPath();

    // A decode step's rows in phases of a region that the caller holds (a decoder layer's one-region step), with
    // what they work in kept from token to token.
    class TokenPhases {
    public:
        TokenPhases();
        ~TokenPhases();
        // After the phases: each row's block input as floats rounded to the rows' type, and its injection weights
        // stored as that type (rows × S), the values operator() gives.
        const float* mixed() const;
        const std::byte* injection() const;

    private:
        friend class Qwen4ExpGatedResidual;
        struct Workspace;
        std::unique_ptr<Workspace> w_;
    };
    // Whether operator() may take the one-token step: no capture, ablation or compiled path in the way.
    bool takesOneTokenStep() const;
    // On the calling thread before the region: false where operator() (with the injection weights) or mixedInput
    // would not take `rows` rows of one token of `type` through the one-token step.
    bool tokenBegin(TokenPhases& phases, tensor::Dtype type, std::int64_t rows, bool withInjection);
    // On every thread of the region: the streams `in` (rows × S·H values of the type, which the phases before may
    // write) normalised and mixed. A value that is not finite sets the thread's flag.
    void tokenPhases(TokenPhases& phases, lm::token_step::StepThread& t, const std::byte* in) const;

    void setParityCapture(bool on);
    void setAblation(Qwen4ExpLayerBenchAblation ablation) { ablation_ = ablation; }

    std::int64_t hiddenSize() const { return hiddenSize_; }
    std::int64_t streamCount() const { return streamCount_; }
    const std::map<std::string, tensor::Array>& lastParityCapture() const { return lastParityCapture_; }
    bool captureParity() const { return captureParity_; }
    Qwen4ExpLayerBenchAblation ablation() const { return ablation_; }
    bool hasCompiledPath() const { return static_cast<bool>(compiledPath_); }
    const std::shared_ptr<Qwen4ExpRMSNorm>& hcNorm() const { return hcNorm_; }
    const std::shared_ptr<nn::Linear>& inputMixWeightDown() const { return inputMixWeightDown_; }
    const std::shared_ptr<nn::Linear>& inputMixWeightUp() const { return inputMixWeightUp_; }
    const std::shared_ptr<nn::Linear>& blockInjectWeight() const { return blockInjectWeight_; }

private:
    // The three projections in the int8 row form, for rows of one token.
    struct OneTokenPlan;

    void checkStreams(const tensor::Array& x) const;
    // Whether x's rows are the few rows of one token each (a decode step's) that oneTokenStep serves.
    static bool isOneTokenStep(const tensor::Array& x);

    // Whether the plan is there for the projections and the norm as they are now, made anew if not.
    bool keepOneTokenPlan();
    // Rows of one token each in one region of the pool: the stream norm, the products of the normalised streams,
    // the bottleneck and the weighted mean, rounded where the layer-by-layer path stores its values; the injection
    // weights too where asked for (an empty array otherwise). Nothing where the projections are not in the int8
    // row form or a value is not finite.
    std::optional<Output> oneTokenStep(const tensor::Array& x, bool withInjection);
    // Steps shared by every path: the weighted mean of the normalised streams.
    tensor::Array mix(const tensor::Array& normed) const;
    tensor::Array injection(const tensor::Array& normed) const;

    std::int64_t hiddenSize_;
    std::int64_t streamCount_;
    std::string parityPrefix_;
    std::map<std::string, tensor::Array> lastParityCapture_;
    bool captureParity_ = false;
    std::shared_ptr<Qwen4ExpRMSNorm> hcNorm_;
    std::shared_ptr<nn::Linear> inputMixWeightDown_;
    std::shared_ptr<nn::Linear> inputMixWeightUp_;
    std::shared_ptr<nn::Linear> blockInjectWeight_;
    Qwen4ExpLayerBenchAblation ablation_;
    std::function<std::vector<tensor::Array>(const std::vector<tensor::Array>&)> compiledPath_;
    std::unique_ptr<OneTokenPlan> oneTokenPlan_;
    // The projections a plan could not be made for, so that it is not tried on every token.
    std::vector<const void*> oneTokenDeclined_;
};

}  // namespace ploven
