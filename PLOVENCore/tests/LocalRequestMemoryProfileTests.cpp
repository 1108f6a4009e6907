/*
 * Derives memory profiles from model configuration text and checks the resulting bounds on cache
 * size per token, per allocation block and as a fixed amount. The configuration and the model's
 * identity select a rule: a general one, a strict one for a hybrid layout, or one pinned to an
 * exact model. When a rule cannot vouch for its numbers the result is empty, so callers never
 * receive a guessed bound. Small builders supply valid configurations, and each test spoils or
 * changes one aspect at a time.
 */
#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestMemoryProfile.hpp"

#include <gtest/gtest.h>

namespace ploven::localRequestMemoryProfileTests {

namespace {

// Turns the configuration into text first, since the derivation takes the raw text and parses it
// itself. The default identity is what appears as m:rev in the expected evidence IDs.
std::optional<LocalRequestMemoryProfile> derive(const Json& configuration, std::string_view modelID = "m",
                                                std::string_view revision = "rev") {
    return LocalRequestMemoryProfile::derived(plainText(configuration), modelID, revision);
}

// The explicit head dimension agrees with 4096 / 32 = 128, so tests can remove it and expect the
// same result.
Json standard() {
    return Json{{"num_hidden_layers", 32}, {"num_attention_heads", 32}, {"num_key_value_heads", 8},
                {"hidden_size", 4096}, {"head_dim", 128}};
}

// The block list has 6 + 23 + 23 = 52 entries, matching the layer count. Here 2688 / 32 is 84 and
// not 128, so the head dimension must come from its own key.
Json nemotron() {
    Json blocks = Json::array();
    for (int i = 0; i < 6; ++i) blocks.push_back("attention");
    for (int i = 0; i < 23; ++i) blocks.push_back("mamba");
    for (int i = 0; i < 23; ++i) blocks.push_back("moe");
    return Json{{"model_type", "nemotron_h"}, {"num_hidden_layers", 52}, {"layers_block_type", blocks},
                {"num_attention_heads", 32},  {"num_key_value_heads", 2}, {"hidden_size", 2688},
                {"head_dim", 128},            {"mamba_num_heads", 64},    {"mamba_head_dim", 64},
                {"ssm_state_size", 128},      {"n_groups", 8},            {"conv_kernel", 4},
                {"mamba_ssm_cache_dtype", "float32"}};
}

}  // namespace

// 32 layers times 8 heads times 128 for keys plus 128 for values, at 4 bytes, is 262144 bytes per
// token. A block of 256 tokens is then 67108864 bytes.
TEST(LocalRequestMemoryProfileTests, StandardModelBoundsAndEvidence) {
    const auto profile = derive(standard());
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->attentionLayerCount, 32);
    EXPECT_EQ(profile->bytesPerTokenUpperBound(), 262144u);
    EXPECT_EQ(profile->bytesPerAllocationBlockUpperBound(), 67108864u);
    EXPECT_EQ(profile->fixedBytesUpperBound, std::nullopt);
    EXPECT_EQ(profile->evidenceID, "PLOVEN-KVCACHE-UPPERBOUND-V2:m:rev");
    EXPECT_TRUE(profile->calculationMethod.ends_with(
        "four bytes per element. Hybrid fixed-state layers remain covered by the measured model-load envelope."));
}

TEST(LocalRequestMemoryProfileTests, StandardModelReadingRules) {
    // One change to the standard configuration with its expected result. Empty expectations mean
    // that no profile may be derived, and both are set or empty together.
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::optional<std::int64_t> attentionLayers;
        std::optional<std::int64_t> headDimension;
    };
    // The general rule is lenient where a sound value remains: 32.9 layers count as 32, and a zero
    // head dimension falls back to 4096 / 32. It gives up where none does, as with 4096 / 30. An
    // interval of 4 over 48 layers leaves 12 with full attention. A type list of 2 entries for 32
    // layers is ignored, so all 32 count.
    const Case cases[] = {
        {"head dimension from hidden size", [](Json& c) { c.erase("head_dim"); }, 32, 128},
        {"non-dividing hidden size", [](Json& c) { c.erase("head_dim"); c["num_attention_heads"] = 30; }, {}, {}},
        {"non-positive head_dim falls back", [](Json& c) { c["head_dim"] = 0; }, 32, 128},
        {"fraction dropped", [](Json& c) { c["num_hidden_layers"] = 32.9; }, 32, 128},
        {"boolean is not a number", [](Json& c) { c["num_key_value_heads"] = true; }, {}, {}},
        {"digits in a string", [](Json& c) { c["num_hidden_layers"] = "32"; }, {}, {}},
        {"missing required key", [](Json& c) { c.erase("hidden_size"); }, {}, {}},
        {"another hybrid layout", [](Json& c) { c["layers_block_type"] = Json::array(); }, {}, {}},
        {"full attention interval", [](Json& c) { c["num_hidden_layers"] = 48; c["full_attention_interval"] = 4; }, 12, 128},
        {"interval above layer count", [](Json& c) { c["full_attention_interval"] = 33; }, {}, {}},
        {"layer types of the wrong length are ignored",
         [](Json& c) { c["layer_types"] = Json::array({"sliding_attention", "full_attention"}); c["sliding_window"] = 512; },
         32, 128},
    };
    for (const Case& c : cases) {
        Json configuration = standard();
        c.change(configuration);
        const auto profile = derive(configuration);
        // Fatal on a mismatch, so the expected values below are dereferenced only when they and
        // the profile exist.
        ASSERT_EQ(profile.has_value(), c.attentionLayers.has_value()) << c.name;
        if (!profile) continue;
        EXPECT_EQ(profile->attentionLayerCount, *c.attentionLayers) << c.name;
        EXPECT_EQ(profile->keyHeadDimension, *c.headDimension) << c.name;
    }
}

// Only full-attention layers grow with the number of tokens. Sliding layers stop growing at the
// window, so they go into the fixed bound instead of the rate per token.
TEST(LocalRequestMemoryProfileTests, SlidingWindowLayoutBoundsTheWindowOnce) {
    Json configuration = standard();
    configuration["num_hidden_layers"] = 4;
    configuration["layer_types"] = Json::array({"sliding_attention", "sliding_attention", "sliding_attention", "full_attention"});
    configuration["sliding_window"] = 1024;
    configuration["num_global_key_value_heads"] = 2;
    configuration["global_head_dim"] = 256;
    // Nested under text_config to show that the settings are found there too.
    const auto profile = derive(Json{{"text_config", configuration}});
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->attentionLayerCount, 1);
    // The growing part uses the global head count and dimension because its only layer is the
    // full-attention one; the sliding layers keep 8 heads of 128.
    EXPECT_EQ(profile->keyValueHeadCount, 2);
    EXPECT_EQ(profile->keyHeadDimension, 256);
    // Three sliding layers, 8 heads, 128 for keys plus 128 for values, 4 bytes and 1024 tokens:
    // 25165824 bytes.
    EXPECT_EQ(profile->fixedBytesUpperBound, std::uint64_t{3} * 8 * 256 * 4 * 1024);
    EXPECT_TRUE(profile->calculationMethod.ends_with("bounded by the configured sliding window."));

    configuration["sliding_window"] = 9223372036854775807LL;  // the product overflows: no fixed bound
    const auto unbounded = derive(configuration);
    ASSERT_TRUE(unbounded);
    // The profile survives without its fixed bound. A wrapped product would have looked like a
    // small, valid number.
    EXPECT_EQ(unbounded->fixedBytesUpperBound, std::nullopt);
    configuration["layer_types"] = Json::array({"sliding_attention", "sliding_attention", "sliding_attention", "x"});
    // The list has the right length this time, so it is used, and an unknown layer type makes the
    // whole derivation fail.
    EXPECT_FALSE(derive(configuration));
}

// A configuration recognised as this architecture must satisfy its own rule completely. The
// standard keys are all present, so falling back would yield a profile that leaves out the
// recurrent state.
TEST(LocalRequestMemoryProfileTests, NemotronRuleIsStrictAndNeverFallsBack) {
    const auto profile = derive(nemotron());
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->attentionLayerCount, 6);
    const std::uint64_t recurrent = 23ull * 64 * 64 * 128;
    // The 3 is the convolution kernel of 4 less one, and 64 * 64 is the inner width. At 4 bytes
    // per element both parts together come to 49930240 bytes.
    const std::uint64_t convolution = 23ull * 3 * (64 * 64 + 2 * 8 * 128);
    EXPECT_EQ(profile->fixedBytesUpperBound, 4 * recurrent + 4 * convolution);
    EXPECT_EQ(profile->evidenceID, "PLOVEN-NEMOTRON-CACHE-UPPERBOUND-V1:m:rev");

    // Each change breaks one requirement. 51 disagrees with the 52 listed blocks, and the last
    // entry multiplies to 2 to the power of 64, which overflows. The fraction 128.5 is refused
    // here, whereas the general rule drops fractions.
    const std::function<void(Json&)> failures[] = {
        [](Json& c) { c["num_hidden_layers"] = 51; },
        [](Json& c) { c["layers_block_type"][0] = "mamba"; },
        [](Json& c) { c["mamba_ssm_cache_dtype"] = "bfloat16"; },
        [](Json& c) { c["conv_kernel"] = 1; },
        [](Json& c) { c["head_dim"] = 128.5; },
        [](Json& c) { c["head_dim"] = true; },
        [](Json& c) { c["num_attention_heads"] = 3; },
        [](Json& c) { c["mamba_num_heads"] = 60; },
        [](Json& c) { c["mamba_num_heads"] = 4294967296LL; c["mamba_head_dim"] = 4294967296LL; },
    };
    for (std::size_t i = 0; i < std::size(failures); ++i) {
        Json configuration = nemotron();
        failures[i](configuration);
        EXPECT_FALSE(derive(configuration)) << i;
    }
    Json wholeHead = nemotron();
    wholeHead["head_dim"] = 128.0;
    // A whole number written as 128.0 still counts as an integer, so strictness concerns the value
    // and not its spelling.
    EXPECT_TRUE(derive(wholeHead));
    // The rule is chosen by the architecture list too, and the top level is still consulted.
    Json nested = nemotron();
    nested.erase("model_type");
    // The architecture name sits beside text_config and the dimensions inside it, so both levels
    // have to be read together.
    EXPECT_TRUE(derive(Json{{"architectures", {"NemotronHForCausalLM"}}, {"text_config", nested}}));
}

// Model ID, revision and configuration must all match, and a near match gives no profile.
TEST(LocalRequestMemoryProfileTests, PinnedModelNeedsItsIdentityAndExactConfigurationBytes) {
    const std::string configuration = R"({"model_type":"qwen4_moe","text_config":{"num_hidden_layers":40}})";
    const std::string revision(PLOVENQwen4Policy::revision);
    EXPECT_FALSE(LocalRequestMemoryProfile::derived(configuration, "other-model", revision));
    // The general rule could read this configuration, yet the pinned identity blocks it: a changed
    // configuration under that name must not get an ordinary bound.
    EXPECT_FALSE(LocalRequestMemoryProfile::derived(plainText(standard()), PLOVENQwen4Policy::modelID, revision));
    EXPECT_FALSE(LocalRequestMemoryProfile::derived(configuration, PLOVENQwen4Policy::modelID, "0000"));
    // Text that does not parse, or parses to something other than an object, gives an empty result
    // and no exception.
    EXPECT_FALSE(LocalRequestMemoryProfile::derived("not json", "m", "r"));
    EXPECT_FALSE(LocalRequestMemoryProfile::derived("[1]", "m", "r"));
}

// Checks the arithmetic on a hand-built profile, apart from any derivation rule.
TEST(LocalRequestMemoryProfileTests, ComputedBoundsAndJSON) {
    LocalRequestMemoryProfile pinnedShape{.attentionLayerCount = 10, .keyValueHeadCount = 2, .keyHeadDimension = 256,
                                          .valueHeadDimension = 256, .bytesPerElementUpperBound = 4,
                                          .allocationStepTokens = 256, .fixedBytesUpperBound = 66158608,
                                          .additionalBytesPerTokenUpperBound = 5360, .evidenceID = "e",
                                          .calculationMethod = "c"};
    // 10 layers times 2 heads times 512 times 4 bytes is 40960, and the additional 5360 gives
    // 46320. Times 256 tokens, that is the block size below.
    EXPECT_EQ(pinnedShape.bytesPerTokenUpperBound(), 46320u);
    EXPECT_EQ(pinnedShape.bytesPerAllocationBlockUpperBound(), 11857920u);
    EXPECT_EQ(LocalRequestMemoryProfile::fromJSON(parseJSON(plainText(pinnedShape.toJSON()))), pinnedShape);

    LocalRequestMemoryProfile noStep = pinnedShape;
    noStep.allocationStepTokens = 0;
    // A step of zero leaves no usable block, so even the rate per token is withheld.
    EXPECT_EQ(noStep.bytesPerTokenUpperBound(), std::nullopt);
    LocalRequestMemoryProfile huge = pinnedShape;
    huge.additionalBytesPerTokenUpperBound = std::numeric_limits<std::uint64_t>::max();
    // Adding 40960 to the largest 64-bit value would wrap, so the bound is reported as absent and
    // not as a small number.
    EXPECT_EQ(huge.bytesPerTokenUpperBound(), std::nullopt);

    Json withoutOptionals = pinnedShape.toJSON();
    withoutOptionals.erase("fixedBytesUpperBound");
    withoutOptionals.erase("additionalBytesPerTokenUpperBound");
    EXPECT_EQ(LocalRequestMemoryProfile::fromJSON(withoutOptionals).fixedBytesUpperBound, std::nullopt);
    withoutOptionals.erase("evidenceID");
    // Leaving out the two optional byte counts was accepted above; the evidence ID is required.
    EXPECT_THROW(LocalRequestMemoryProfile::fromJSON(withoutOptionals), JSONDecodingError);
}

}  // namespace ploven::localRequestMemoryProfileTests
