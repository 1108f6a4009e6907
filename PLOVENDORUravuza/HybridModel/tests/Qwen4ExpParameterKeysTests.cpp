/*
 * Builds decoder layers and the global text model from a small JSON configuration and compares the
 * names of their registered parameters with written-out lists. Values and shapes are not looked
 * at. Decoder layers are checked in two ways: the set of first name parts must match exactly,
 * while the full names are a sample that must be present. The global model's names must match as a
 * whole set, once with quantisation and once without.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpDecoderLayer.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGlobalTextModel.hpp"

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpConfiguration.hpp"
#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"

#include <gtest/gtest.h>

#include <set>

namespace ploven::qwen4ExpParameterKeysTests {

// The checkpoint loaders install tensors by these names: a module whose keys drift from them loads nothing.
std::set<std::string> namesOf(const nn::Module& module) {
    // A set drops the registration order, so reordering members doesn't fail these tests, but
    // renaming one does.
    std::set<std::string> names;
    for (const auto& [name, value] : module.parameters().flattened()) names.insert(name);
    return names;
}

std::set<std::string> topLevelKeys(const std::set<std::string>& names) {
    std::set<std::string> keys;
    // Cuts each name at its first dot, so "ple.conv1d.weight" gives "ple". A name without a dot is
    // kept whole, because find then returns npos and substr takes everything.
    for (const std::string& name : names) keys.insert(name.substr(0, name.find('.')));
    return keys;
}

// What one layer index should register. An extra or absent child module fails through topLevel; an
// extra parameter inside a known child goes unnoticed, since present is checked for inclusion and
// nothing more.
struct Expectation {
    std::int64_t layer;
    std::set<std::string> topLevel;
    std::vector<std::string> present;
};

TEST(Qwen4ExpParameterKeys, DecoderLayersRegisterTheCheckpointsNames) {
    const Qwen4ExpConfiguration configuration =
        decodeJSON<Qwen4ExpConfiguration>(hybridModelTest::smallConfigJSON(true));
    // The three indices stand for three make-ups: 0 has linear attention plus the ple block, 1 has
    // linear attention alone, 3 has self attention. The names ending in scales and biases appear
    // because the layers are built with a quantisation, which adds those two beside the weight.
    const std::vector<Expectation> expectations{
        {0,
         {"linear_attn", "mlp", "attn_hyper_connection", "mlp_hyper_connection", "ple"},
         {"ple.conv1d.weight", "ple.key_proj.weight", "ple.value_proj.weight", "ple.norm_key.weight",
          "ple.norm_query.weight", "ple.norm_conv.weight", "ple.ple_embedding.layer_multipliers",
          "ple.ple_embedding.ngram_heads_vocab_sizes", "ple.ple_embedding.ngram_heads_offsets",
          "ple.ple_embedding.ngram_embedding.shards.2.weight", "linear_attn.conv1d.weight"}},
        {1,
         {"linear_attn", "mlp", "attn_hyper_connection", "mlp_hyper_connection"},
         {"linear_attn.conv1d.weight",
          "linear_attn.in_proj_qkv.weight",
          "linear_attn.in_proj_z.scales",
          "linear_attn.in_proj_b.weight",
          "linear_attn.in_proj_a.biases",
          "linear_attn.dt_bias",
          "linear_attn.A_log",
          "linear_attn.norm.weight",
          "linear_attn.out_proj.weight",
          "mlp.gate.weight",
          "mlp.switch_mlp.gate_proj.weight",
          "mlp.switch_mlp.up_proj.scales",
          "mlp.switch_mlp.down_proj.biases",
          "mlp.shared_expert.gate_proj.weight",
          "mlp.shared_expert.up_proj.weight",
          "mlp.shared_expert.down_proj.weight",
          "mlp.shared_expert_gate.weight",
          "attn_hyper_connection.hc_norm.weight",
          "attn_hyper_connection.input_mix_weight_down.weight",
          "attn_hyper_connection.input_mix_weight_up.weight",
          "attn_hyper_connection.block_inject_weight.weight",
          "mlp_hyper_connection.block_inject_weight.scales"}},
        {3,
         {"self_attn", "mlp", "attn_hyper_connection", "mlp_hyper_connection"},
         {"self_attn.q_proj.weight", "self_attn.k_proj.weight", "self_attn.v_proj.weight", "self_attn.o_proj.weight",
          "self_attn.q_norm.weight", "self_attn.k_norm.weight", "self_attn.indexer.index_qk_proj.weight",
          "self_attn.indexer.q_layernorm.weight", "self_attn.indexer.k_layernorm.weight"}},
    };
    // Each layer is built anew with its own options, so nothing carries over from one expectation
    // to the next.
    for (const Expectation& expected : expectations) {
        SCOPED_TRACE(expected.layer);
        Qwen4ExpDecoderLayer::Options options;
        options.quantization = Qwen4ExpQuantizationSpec::modelWide(configuration.quantization);
        // The experts have their own setting, given the same specification here; the switch_mlp
        // scales and biases listed for layer 1 are among the names checked under it.
        options.expertsQuantization = options.quantization;
        // The ple block is asked for by this option, and the expected top-level keys name it for
        // layer 0 alone.
        if (expected.layer == 0) options.pleLayerIndex = 0;
        const Qwen4ExpDecoderLayer layer(configuration.textConfiguration, expected.layer, options);
        const std::set<std::string> names = namesOf(layer);
        EXPECT_EQ(topLevelKeys(names), expected.topLevel);
        // The container is a set, so the count is 0 or 1 and this is a plain test of presence.
        for (const std::string& name : expected.present) EXPECT_EQ(names.count(name), 1u) << name;
        // Rotary frequencies are computed, never loaded.
        for (const std::string& name : names) {
            EXPECT_EQ(name.find("rotary"), std::string::npos) << name;
            EXPECT_EQ(name.find("inv_freq"), std::string::npos) << name;
        }
    }
}

TEST(Qwen4ExpParameterKeys, GlobalModelRegistersTheCheckpointsNames) {
    const Qwen4ExpConfiguration configuration =
        decodeJSON<Qwen4ExpConfiguration>(hybridModelTest::smallConfigJSON(true));
    const Qwen4ExpGlobalTextModel quantised(configuration.textConfiguration,
                                            Qwen4ExpQuantizationSpec::modelWide(configuration.quantization));
    // Four modules are quantised and bring three names each; hc_norm keeps its single weight,
    // which makes 4 · 3 + 1 = 13. Any parameter added to the model has to be added here too.
    EXPECT_EQ(
        namesOf(quantised),
        (std::set<std::string>{
            "embed_tokens.weight", "embed_tokens.scales", "embed_tokens.biases",
            "hyper_connection_mixer.hc_norm.weight", "hyper_connection_mixer.input_mix_weight_down.weight",
            "hyper_connection_mixer.input_mix_weight_down.scales",
            "hyper_connection_mixer.input_mix_weight_down.biases", "hyper_connection_mixer.input_mix_weight_up.weight",
            "hyper_connection_mixer.input_mix_weight_up.scales", "hyper_connection_mixer.input_mix_weight_up.biases",
            "lm_head.weight", "lm_head.scales", "lm_head.biases"}));
    // With no quantisation given, the same five modules register one weight each, so the scales
    // and biases above come from the specification alone.
    const Qwen4ExpGlobalTextModel plain(configuration.textConfiguration, std::nullopt);
    EXPECT_EQ(namesOf(plain),
              (std::set<std::string>{"embed_tokens.weight", "hyper_connection_mixer.hc_norm.weight",
                                     "hyper_connection_mixer.input_mix_weight_down.weight",
                                     "hyper_connection_mixer.input_mix_weight_up.weight", "lm_head.weight"}));
}

}  // namespace ploven::qwen4ExpParameterKeysTests
