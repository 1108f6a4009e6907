// Llama 3.x ("model_type" "llama"), e.g. Llama 3.2 1B and 3B:
//
//   embed_tokens → 16 or 28 × [RMSNorm → grouped-query attention (RoPE with llama3 frequency scaling)
//   → + residual → RMSNorm → SwiGLU feed-forward → + residual] → RMSNorm → output head tied to embed_tokens
//
// Attention and feed-forward projections carry no biases unless "attention_bias" says so.

#include "Libraries/LM/Models/Llama.hpp"

#include "Libraries/LM/Models/DecoderBlocks.hpp"

namespace lm {

std::shared_ptr<LoadableModel> makeLlamaModel(const nlohmann::json& configuration, const std::string& fileName) {
    DecoderConfiguration decoder = DecoderConfiguration::fromJSON(configuration, fileName);
    decoder.attentionBias = booleanKey(configuration, "attention_bias", false, fileName);
    return std::make_shared<DecoderModel>(decoder);
}

} // namespace lm
