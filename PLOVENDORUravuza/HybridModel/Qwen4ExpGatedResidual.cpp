#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGatedResidual.hpp"

#include "Libraries/Tensor/Tensor.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"

namespace ploven {

using tensor::Array;

Qwen4ExpGatedResidual::Qwen4ExpGatedResidual(const Qwen4ExpTextConfiguration& configuration, float rmsNormEps,
                                             bool useCombine,
                                             const std::optional<Qwen4ExpQuantizationSpec>& quantization,
                                             std::string parityPrefix, Qwen4ExpLayerBenchAblation ablation)
    : hiddenSize_(configuration.hiddenSize), streamCount_(configuration.hcCount),
      parityPrefix_(std::move(parityPrefix)), ablation_(ablation) {
    qwen4ExpPrecondition(hiddenSize_ > 0 && streamCount_ > 0 && hiddenSize_ <= INT64_MAX / streamCount_,
                         "Qwen4ExpGatedResidual: the stream width overflows");
    const std::int64_t width = hiddenSize_ * streamCount_;
    hcNorm_ = std::make_shared<Qwen4ExpRMSNorm>(width, hiddenSize_, rmsNormEps);
    inputMixWeightDown_ = qwen4ExpLinear(width, configuration.hcLowrank, false, quantization);
    inputMixWeightUp_ = qwen4ExpLinear(configuration.hcLowrank, width, false, quantization);
    if (useCombine) {
        blockInjectWeight_ = qwen4ExpLinear(width, streamCount_, false, quantization);
    }
    registerModule("hc_norm", hcNorm_);
    registerModule("input_mix_weight_down", inputMixWeightDown_);
    registerModule("input_mix_weight_up", inputMixWeightUp_);
    registerModule("block_inject_weight", blockInjectWeight_);
}

void Qwen4ExpGatedResidual::checkStreams(const Array& x) const {
    qwen4ExpPrecondition(x.ndim() == 3 && x.dim(2) == hiddenSize_ * streamCount_,
                         "Qwen4ExpGatedResidual: streams must be [B, L, S·H]");
}

Array Qwen4ExpGatedResidual::mix(const Array& normed) const {
    const double streams = static_cast<double>(streamCount_);
    const Array a = tensor::silu(tensor::divide((*inputMixWeightDown_)(normed), tensor::scalarLike(streams, normed)));
    const tensor::Shape perStream{normed.dim(0), normed.dim(1), streamCount_, hiddenSize_};
    const Array w = tensor::reshape(tensor::sigmoid((*inputMixWeightUp_)(a)), perStream);
    return tensor::mean(tensor::multiply(w, tensor::reshape(normed, perStream)), 2);
}

Array Qwen4ExpGatedResidual::injection(const Array& normed) const {
    qwen4ExpPrecondition(blockInjectWeight_ != nullptr, "Qwen4ExpGatedResidual: no injection projection");
    const Array logits = (*blockInjectWeight_)(normed);
    return tensor::multiply(tensor::scalarLike(2.0, logits),
                            tensor::sigmoid(tensor::divide(logits, tensor::scalarLike(double(streamCount_), logits))));
}

Qwen4ExpGatedResidual::Output Qwen4ExpGatedResidual::operator()(const Array& x) {
    checkStreams(x);
    if (ablation_ == Qwen4ExpLayerBenchAblation::hyper) {
        const Array streams = tensor::reshape(x, {x.dim(0), x.dim(1), streamCount_, hiddenSize_});
        return {tensor::astype(tensor::mean(streams, 2), x.dtype()), x,
                tensor::ones({x.dim(0), x.dim(1), streamCount_}, x.dtype())};
    }
    const bool capturing = captureParity_ && !parityPrefix_.empty();
    if (compiledPath_ && ablation_ == Qwen4ExpLayerBenchAblation::none && !capturing) {
        auto outputs = compiledPath_({x});
        return {outputs[0], x, outputs[1]};
    }
    const Array normed = ablation_ == Qwen4ExpLayerBenchAblation::norms ? x : (*hcNorm_)(x);
    Output output{mix(normed), x, injection(normed)};
    if (capturing) {
        lastParityCapture_ = {{parityPrefix_ + "normed", normed},
                              {parityPrefix_ + "mixed", output.mixedInput},
                              {parityPrefix_ + "injection", output.injectionWeights}};
    }
    return output;
}

Array Qwen4ExpGatedResidual::mixedInput(const Array& x) const {
    checkStreams(x);
    return mix((*hcNorm_)(x));
}

void Qwen4ExpGatedResidual::prepareCompiledPath() {
    if (compiledPath_) {
        return;
    }
    qwen4ExpPrecondition(blockInjectWeight_ != nullptr, "Qwen4ExpGatedResidual: no injection projection");
    // The mixer owns the closure, so a plain pointer to it never outlives it.
    compiledPath_ = tensor::compile([this](const std::vector<Array>& inputs) {
        const Array normed = (*hcNorm_)(inputs[0]);
        return std::vector<Array>{mix(normed), injection(normed)};
    });
}

void Qwen4ExpGatedResidual::setParityCapture(bool on) {
    captureParity_ = on;
    if (!on) {
        lastParityCapture_.clear();
    }
}

}  // namespace ploven
