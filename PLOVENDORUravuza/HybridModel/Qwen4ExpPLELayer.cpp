/*
 * Lets each residual stream take its own share of one projected n-gram value, then adds a
 * convolution over the recent shares. The embedding yields the keys and the value, the hidden
 * states yield the queries, and each key-query product sets one stream's gate. The convolution
 * does no padding: past inputs are put in front of the chunk, from the cache or as zeros. A cached
 * call reads that state and then replaces it, so a sequence's chunks must come in order.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPLELayer.hpp"

#include "Libraries/NN/Activations.hpp"
#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Join.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/Reduce.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"

#include <cmath>

namespace ploven {

Qwen4ExpPLELayer::Qwen4ExpPLELayer(const Qwen4ExpTextConfiguration& configuration, std::int64_t /*layerIndex*/,
                                   std::int64_t pleLayerIndex, std::uint64_t seed,
                                   const std::optional<Qwen4ExpQuantizationSpec>& quantization,
                                   std::shared_ptr<Qwen4ExpLazyNGramStorage> lazyStorage) {
    registerModule("ple_embedding", pleEmbedding_);
    registerModule("key_proj", keyProj_);
    registerModule("value_proj", valueProj_);
    registerModule("norm_key", normKey_);
    registerModule("norm_query", normQuery_);
    registerModule("norm_conv", normConv_);
    registerModule("conv1d", conv1d_);

    hiddenSize_ = configuration.hiddenSize;
    streamCount_ = configuration.hcCount;
    dilation_ = configuration.ngramSize;
    // A kernel of 4 with an n-gram size of 3 needs (4 − 1) · 3 = 9 past inputs; a kernel of 1 or
    // less needs none. An overflow leaves the optional empty, and the check below stops the
    // process before it is read.
    const auto stateLength =
        tensor::checkedMultiply(std::max<std::int64_t>(configuration.pleConvKernelSize - 1, 0), dilation_);
    const auto width = tensor::checkedMultiply(hiddenSize_, streamCount_);
    qwen4ExpPrecondition(stateLength.has_value() && width.has_value(),
                         "Qwen4ExpPLELayer: the stream width or state length overflows");
    shortConvStateLength_ = *stateLength;

    const std::int64_t pleWidth = configuration.pleEmbedDim.value_or(hiddenSize_);
    pleEmbedding_ = std::make_shared<Qwen4ExpNGramEmbedding>(configuration, pleWidth, pleLayerIndex, seed, quantization,
                                                             std::move(lazyStorage));
    keyProj_ = qwen4ExpLinear(pleWidth, *width, false, quantization);
    valueProj_ = qwen4ExpLinear(pleWidth, hiddenSize_, false, quantization);
    normKey_ = std::make_shared<Qwen4ExpRMSNorm>(*width, hiddenSize_, 1e-6f);
    normQuery_ = std::make_shared<Qwen4ExpRMSNorm>(*width, hiddenSize_, 1e-6f);
    normConv_ = std::make_shared<Qwen4ExpRMSNorm>(*width, hiddenSize_, 1e-6f);
    // One group per channel and no padding: shortConvStateLength_ + L inputs give exactly L
    // outputs.
    conv1d_ = std::make_shared<nn::Conv1d>(*width, *width, int(configuration.pleConvKernelSize), 1, 0, int(dilation_),
                                           int(*width), false);
}

tensor::Array Qwen4ExpPLELayer::operator()(const tensor::Array& hiddenStates, const tensor::Array& inputIDs,
                                           lm::ArraysCache* cache, const std::optional<tensor::Array>& mask,
                                           const Qwen4ExpVerificationSink* verificationSink) const {
    qwen4ExpPrecondition(hiddenStates.ndim() == 3 && hiddenStates.dim(2) == streamCount_ * hiddenSize_,
                         "Qwen4ExpPLELayer: hidden states that are not [B, L, S·H]");
    const std::int64_t batch = hiddenStates.dim(0);
    const std::int64_t length = hiddenStates.dim(1);
    // Cannot overflow, since the constructor checked the same product.
    const std::int64_t width = streamCount_ * hiddenSize_;

    const tensor::Array embedded = (*pleEmbedding_)(inputIDs, cache, verificationSink);
    const tensor::Array keys =
        tensor::reshape((*normKey_)((*keyProj_)(embedded)), {batch, length, streamCount_, hiddenSize_});
    const tensor::Array value = (*valueProj_)(embedded);
    const tensor::Array queries =
        tensor::reshape((*normQuery_)(hiddenStates), {batch, length, streamCount_, hiddenSize_});

    const tensor::Array score = tensor::sum(keys * queries, -1, true) / tensor::Array(std::sqrt(float(hiddenSize_)));
    // A score of 0.25 gives sigmoid(0.5) ≈ 0.62 and −0.25 gives ≈ 0.38; a score of 0 gives 0.5, as
    // its sign is 0. The floor keeps the root of a tiny score at 0.001.
    const tensor::Array gate = tensor::sigmoid(
        tensor::sign(score) * tensor::sqrt(tensor::maximum(tensor::abs(score), tensor::scalarLike(1e-6, score))));
    // The gate [B, L, S, 1] and the value [B, L, 1, H] broadcast to [B, L, S, H], so the streams
    // share one value.
    tensor::Array gated = tensor::reshape(gate * tensor::expandDims(value, -2), {batch, length, width});
    tensor::Array normed = (*normConv_)(gated);
    // The normed copy is cleared too, because it feeds the convolution and the cached state:
    // padding would otherwise leak into later tokens.
    if (mask) {
        const tensor::Array keep = tensor::expandDims(*mask, -1);
        gated = tensor::where(keep, gated, tensor::zerosLike(gated));
        normed = tensor::where(keep, normed, tensor::zerosLike(normed));
    }

    tensor::Array state = cache != nullptr && (*cache)[convolutionSlot]
                              ? *(*cache)[convolutionSlot]
                              : tensor::zeros({batch, shortConvStateLength_, width}, normed.dtype());
    // The state's type wins, so the cached slot keeps its type from call to call.
    const tensor::Array input = tensor::concatenate({state, tensor::astype(normed, state.dtype())}, 1);
    if (cache != nullptr) {
        // Taking the tail of state and chunk together also serves a chunk shorter than the state:
        // with 9 kept and 1 new, the oldest input drops out.
        cache->set(convolutionSlot,
                   tensor::contiguous(tensor::sliceAxis(input, 1, input.dim(1) - shortConvStateLength_, input.dim(1))));
    }
    if (verificationSink != nullptr && shortConvStateLength_ >= 1) {
        verificationSink->record(convolutionSlot, Qwen4ExpVerificationCapture::Window{input, shortConvStateLength_});
    }
    const tensor::Array convolved = (*conv1d_)(input);
    return gated + nn::silu(convolved);
}

} // namespace ploven
