/*
 * Joins the embedding, the final stream mixer and the output head into one module, each built from
 * the same configuration and optional packing. A caller runs embed before the decoder layers, then
 * reduceHyperStreams on their streams, then logits on the result.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGlobalTextModel.hpp"

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrequantizedEmbedding.hpp"

namespace ploven {

namespace {

constexpr float rmsNormEps = 1e-6f;

// The prequantized class is returned through the plain embedding's pointer, so embed calls either
// kind in the same way.
std::shared_ptr<nn::Embedding> embedding(const Qwen4ExpTextConfiguration& c,
                                         const std::optional<Qwen4ExpQuantizationSpec>& quantization) {
    if (quantization) return std::make_shared<Qwen4ExpPrequantizedEmbedding>(c.vocabSize, c.hiddenSize, *quantization);
    return std::make_shared<nn::Embedding>(c.vocabSize, c.hiddenSize);
}

}  // namespace

// The mixer is built with `useCombine` false: it has no injection projection, so only its
// mixedInput may be called, as reduceHyperStreams does.
Qwen4ExpGlobalTextModel::Qwen4ExpGlobalTextModel(const Qwen4ExpTextConfiguration& configuration,
                                                 const std::optional<Qwen4ExpQuantizationSpec>& quantization)
    : configuration_(configuration),
      quantization_(quantization),
      embedTokens_(embedding(configuration, quantization)),
      hyperConnectionMixer_(std::make_shared<Qwen4ExpGatedResidual>(configuration, rmsNormEps, false, quantization, "",
                                                                    Qwen4ExpLayerBenchAblation::none)),
      lmHead_(qwen4ExpLinear(configuration.hiddenSize, configuration.vocabSize, false, quantization)) {
    // These names are the checkpoint loader's part names without their closing dot; a change here
    // must be made there too.
    registerModule("embed_tokens", embedTokens_);
    registerModule("hyper_connection_mixer", hyperConnectionMixer_);
    registerModule("lm_head", lmHead_);
}

tensor::Array Qwen4ExpGlobalTextModel::embed(const tensor::Array& ids) const { return (*embedTokens_)(ids); }

tensor::Array Qwen4ExpGlobalTextModel::reduceHyperStreams(const tensor::Array& streams) const {
    return hyperConnectionMixer_->mixedInput(streams);
}

tensor::Array Qwen4ExpGlobalTextModel::logits(const tensor::Array& hidden) const { return (*lmHead_)(hidden); }

}  // namespace ploven
