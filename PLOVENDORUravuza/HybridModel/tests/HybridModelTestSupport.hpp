#pragma once

// Shared pieces of the hybrid model's tests: a small but complete configuration (four layers, the last
// one full attention, the first one with a per-layer embedding) whose sizes keep every quantised
// projection a whole number of groups.

#include "Libraries/LM/tests/ModelFolderTestSupport.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <filesystem>
#include <string>

namespace ploven::hybridModelTest {

using lm::testing::TemporaryFolder;

using lm::testing::writeText;

inline Json smallTextConfigJSON() {
    return Json{{"hidden_size", 64},
                {"num_hidden_layers", 4},
                {"num_attention_heads", 2},
                {"num_key_value_heads", 1},
                {"head_dim", 64},
                {"layer_types", {"linear_attention", "linear_attention", "linear_attention", "full_attention"}},
                {"full_attention_interval", 4},
                {"linear_num_key_heads", 2},
                {"linear_num_value_heads", 4},
                {"linear_key_head_dim", 32},
                {"linear_value_head_dim", 32},
                {"linear_conv_kernel_dim", 4},
                {"num_experts", 4},
                {"num_experts_per_tok", 2},
                {"moe_intermediate_size", 32},
                {"shared_expert_intermediate_size", 64},
                {"indexer_budget", 8},
                {"indexer_compress_ratio", 4},
                {"indexer_head_dim", 64},
                {"indexer_kv_heads", 1},
                {"indexer_n_heads", 2},
                {"hc_count", 4},
                {"hc_lowrank", 32},
                {"ngram_size", 3},
                {"ngram_vocab_size_base", 64},
                {"split_ngram_parts", 128},
                {"heads_per_ngram", 2},
                {"ple_embed_dim", 64},
                {"ple_layer_ids", {1}},
                {"ple_conv_kernel_size", 3},
                {"vocab_size", 128},
                {"max_position_embeddings", 4096}};
}

inline Json smallConfigJSON(bool standardQwen4) {
    return Json{{"model_type", standardQwen4 ? "qwen4_moe" : "qwen4_exp"},
                {"architectures", {"Qwen4ExpForConditionalGeneration"}},
                {"image_token_id", 248056},
                {"video_token_id", 248057},
                {"text_config", smallTextConfigJSON()},
                {"quantization", {{"group_size", 32}, {"bits", 4}, {"mode", "affine"}}}};
}

}  // namespace ploven::hybridModelTest
