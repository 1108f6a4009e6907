// Qwen2 and Qwen2.5 ("model_type" "qwen2"), e.g. Qwen2.5 3B:
//
//   embed_tokens → 36 × [RMSNorm → grouped-query attention with biased q/k/v projections (RoPE)
//   → + residual → RMSNorm → SwiGLU feed-forward → + residual] → RMSNorm → output head (tied on the small sizes)

#include "Libraries/LM/Models/Qwen2.hpp"

#include "Libraries/LM/Models/DecoderBlocks.hpp"

namespace lm {

std::shared_ptr<LoadableModel> makeQwen2Model(const nlohmann::json& configuration, const std::string& fileName) {
    DecoderConfiguration decoder = DecoderConfiguration::fromJSON(configuration, fileName);
    decoder.attentionBias = true;
    return std::make_shared<DecoderModel>(decoder);
}

} // namespace lm
