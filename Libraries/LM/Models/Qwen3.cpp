// Qwen3 ("model_type" "qwen3"):
//
//   embed_tokens → N × [RMSNorm → grouped-query attention: q/k/v projections, RMSNorm of every query and key
//   head (q_norm, k_norm), RoPE → + residual → RMSNorm → SwiGLU feed-forward → + residual] → RMSNorm → head
//
// head_dim is given on its own (it need not be hidden_size / heads); biases only with "attention_bias".

#include "Libraries/LM/Models/Qwen3.hpp"

#include "Libraries/LM/Models/DecoderBlocks.hpp"

namespace lm {

std::shared_ptr<LoadableModel> makeQwen3Model(const nlohmann::json& configuration, const std::string& fileName) {
    DecoderConfiguration decoder = DecoderConfiguration::fromJSON(configuration, fileName);
    decoder.attentionBias = booleanKey(configuration, "attention_bias", false, fileName);
    decoder.queryKeyNorm = true;
    return std::make_shared<DecoderModel>(decoder);
}

} // namespace lm
