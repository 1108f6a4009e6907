/*
 * Checks the three steps that make checkpoint tensors usable by the model: renaming, removal of a
 * stored shift in norm weights, and the test that an index has each needed tensor family. The
 * steps are called separately on small hand-made inputs. They still depend on each other, because
 * the index test expects names in the form that renaming produces.
 */
#include "PLOVENDORUravuza/ZuvozEvorShared/Qwen4ExpWeightSanitizer.hpp"

#include "Libraries/Tensor/ops/Creation.hpp"

#include <gtest/gtest.h>

namespace ploven::qwen4ExpWeightSanitizerTests {

namespace S = Qwen4ExpWeightSanitizer;

TEST(Qwen4ExpWeightSanitizer, NormalizesBothCheckpointKindsToTheModuleForm) {
    // A leading "model." is dropped once, so "model.model." keeps one and a bare "model." leaves
    // nothing. A shard number gets its dot only when digits alone stand between the underscore and
    // a following dot: "shards_3a." and a final "shards_7" stay as they are.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"model.language_model.layers.0.mlp.gate.weight", "language_model.model.layers.0.mlp.gate.weight"},
        {"language_model.layers.0.mlp.gate.weight", "language_model.model.layers.0.mlp.gate.weight"},
        {"language_model.lm_head.weight", "language_model.model.lm_head.weight"},
        {"model.model.layers.0.x", "model.layers.0.x"},
        {"language_model.model.norm.weight", "language_model.model.norm.weight"},
        {"language_model.norm.weight", "language_model.model.norm.weight"},
        {"a.ngram_embedding.shard_12.weight", "a.ngram_embedding.shards.12.weight"},
        {"a.ngram_embedding.shards_12.weight", "a.ngram_embedding.shards.12.weight"},
        {"a.ngram_embedding.shards.12.weight", "a.ngram_embedding.shards.12.weight"},
        {"a.ngram_embedding.shards_3a.weight", "a.ngram_embedding.shards_3a.weight"},
        {"a.ngram_embedding.shards_7", "a.ngram_embedding.shards_7"},
        {"language_model.model.layers.3.self_attn.rotary_emb.inv_freq", std::nullopt},
        {"layers.3.rope.freqs", std::nullopt},
        {"model.", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(S::normalize(name), expected) << name;
}

TEST(Qwen4ExpWeightSanitizer, RemovesAStoredShiftOnlyWhenTheProbeShowsIt) {
    // The argument fills the hc_norm weight that sorts first, the one whose mean decides for the
    // whole map.
    const auto weights = [](float probe) {
        return std::map<std::string, tensor::Array>{
            {"a.hc_norm.weight", tensor::full({4}, tensor::Array(probe), tensor::Dtype::float32)},
            {"b.hc_norm.weight", tensor::zeros({2})},
            {"a.self_attn.q_norm.weight", tensor::full({2}, tensor::Array(1.5f), tensor::Dtype::bfloat16)},
            {"a.mlp.gate.weight", tensor::full({2}, tensor::Array(3.0f), tensor::Dtype::float32)}};
    };
    S::CorrectedWeights shifted = S::correctShiftedZeroCenteredNormWeights(weights(1.0f));
    EXPECT_TRUE(shifted.applied);
    EXPECT_EQ(shifted.weights.at("a.hc_norm.weight").toVector<float>(), std::vector<float>(4, 0.0f));
    // Zeros become -1: this weight shows no shift itself, but the decision made on the first one
    // applies to every norm weight.
    EXPECT_EQ(shifted.weights.at("b.hc_norm.weight").toVector<float>(), std::vector<float>(2, -1.0f));
    EXPECT_EQ(shifted.weights.at("a.self_attn.q_norm.weight").dtype(), tensor::Dtype::bfloat16);
    EXPECT_EQ(shifted.weights.at("a.self_attn.q_norm.weight").toVector<float>(), std::vector<float>(2, 0.5f));
    // The mean of 3 does not matter, since the name has no norm suffix.
    EXPECT_EQ(shifted.weights.at("a.mlp.gate.weight").toVector<float>(), std::vector<float>(2, 3.0f));

    const S::CorrectedWeights unshifted = S::correctShiftedZeroCenteredNormWeights(weights(0.0f));
    EXPECT_FALSE(unshifted.applied);
    // A mean of 1.5 in another norm weight does not trigger the correction; only the probe, here
    // 0, is compared with 0.5.
    EXPECT_EQ(unshifted.weights.at("a.self_attn.q_norm.weight").toVector<float>(), std::vector<float>(2, 1.5f));
    // Without an hc_norm weight there is no probe, so nothing is changed.
    EXPECT_FALSE(S::correctShiftedZeroCenteredNormWeights({{"x.weight", tensor::zeros({1})}}).applied);
    EXPECT_TRUE(S::isShiftedZeroCenteredNormKey("ple.pre_fc_norm_hidden.weight"));
    // Ending in "norm.weight" is not enough; the longer suffix has to match.
    EXPECT_FALSE(S::isShiftedZeroCenteredNormKey("ple.norm.weight"));
}

TEST(Qwen4ExpWeightSanitizer, IndexMustListEveryRequiredFamilyInOrder) {
    // Listed in the order the families are checked; the cases below pick entries by index.
    const std::vector<std::string> complete{"language_model.model.embed_tokens.weight",
                                            "language_model.model.layers.0.linear_attn.in_proj_qkv.weight",
                                            "language_model.model.hyper_connection_mixer.hc_norm.weight",
                                            "language_model.model.layers.0.ple.ple_embedding.ngram_embedding.shards.3.weight"};
    EXPECT_NO_THROW(S::validateIndexKeys(complete));
    // Returns an empty string when nothing is thrown, so an unexpected success fails the text
    // comparison.
    const auto missing = [](const std::vector<std::string>& names) {
        try {
            S::validateIndexKeys(names);
            return std::string();
        } catch (const Qwen4ExpWeightSanitizerError& error) {
            return std::string(error.what());
        }
    };
    std::vector<std::string> underscored = complete;
    // The underscore form does not count as a shard, so names must be normalized before they are
    // checked.
    underscored[3] = "language_model.model.layers.0.ple.ple_embedding.ngram_embedding.shards_3.weight";
    EXPECT_EQ(missing(underscored), "Index Zuvoz-Evor incomplet : clé requise absente (ngram_embedding.shards).");
    // An empty index lacks every family, and the error names the first.
    EXPECT_EQ(missing({}), "Index Zuvoz-Evor incomplet : clé requise absente (language_model.model.embed_tokens.weight).");
    EXPECT_EQ(missing({complete[0], complete[1], complete[3]}),
              "Index Zuvoz-Evor incomplet : clé requise absente (hyper_connection_mixer).");
}

}  // namespace ploven::qwen4ExpWeightSanitizerTests
