/*
 * Checks the numbering of the fusion levels and the joining of several linear layers into one. The
 * helpers build plain or quantised layers that share an input width of 32, so one input can be fed
 * to the parts and to the joined layer.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpFusionLevel.hpp"

#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven {
namespace qwen4_exp_fusion_level_tests {

using namespace hybridModelTest;

TEST(Qwen4ExpFusionLevel, RawValuesAndOrder) {
    EXPECT_EQ(qwen4ExpFusionLevel(0), Qwen4ExpFusionLevel::none);
    EXPECT_EQ(qwen4ExpFusionLevel(9), Qwen4ExpFusionLevel::f9SharedExpertCompiled);
    // Values just past either end give no level instead of being clamped to the nearest one.
    EXPECT_EQ(qwen4ExpFusionLevel(10), std::nullopt);
    EXPECT_EQ(qwen4ExpFusionLevel(-1), std::nullopt);
    EXPECT_LT(Qwen4ExpFusionLevel::f3HyperConnections, Qwen4ExpFusionLevel::f4MoE);
}

std::shared_ptr<nn::Linear> plain(std::int64_t out, bool bias, std::uint64_t seed) {
    auto layer = std::make_shared<nn::Linear>(32, out, bias);
    randomize(*layer, seed);
    return layer;
}

std::shared_ptr<nn::Linear> packed(std::int64_t out, int bits, std::uint64_t seed) {
    return std::make_shared<nn::QuantizedLinear>(randomArray({out, 32}, seed), std::nullopt, 32, bits);
}

// The joined layer's output is its parts' outputs side by side, in list order.
TEST(Qwen4ExpFusionLevel, JoinedLayerConcatenatesItsPartsOutputs) {
    const Array x = randomArray({2, 3, 32}, 1);
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<nn::Linear>> parts;
    };
    // Widths and seeds differ within the plain cases, so parts joined in the wrong order would
    // show. The first gives 8 + 4 + 2 = 14 outputs, with a bias on the middle part only: the
    // joined bias must add nothing to the other ten.
    for (const Case& test : {Case{"plain, one bias", {plain(8, false, 2), plain(4, true, 3), plain(2, false, 4)}},
                             Case{"plain, no bias", {plain(8, false, 5), plain(4, false, 6)}},
                             Case{"4-bit", {packed(8, 4, 7), packed(16, 4, 8), packed(8, 4, 9)}}}) {
        SCOPED_TRACE(test.name);
        const auto fused = qwen4ExpFuseLinear(test.parts);
        std::vector<Array> outputs;
        for (const auto& part : test.parts) {
            outputs.push_back((*part)(x));
        }
        expectClose(values((*fused)(x)), values(tensor::concatenate(outputs, -1)), 1e-5f, "joined");
        // The parts of a case are of one kind, so the first stands for them when checking that
        // quantised parts stay quantised once joined.
        EXPECT_EQ(dynamic_cast<nn::QuantizedLinear*>(fused.get()) != nullptr,
                  dynamic_cast<nn::QuantizedLinear*>(test.parts[0].get()) != nullptr);
        EXPECT_EQ(fused->bias().has_value(), std::string(test.name) == "plain, one bias");
    }
}

TEST(Qwen4ExpFusionLevelDeathTest, RefusesMismatchedParts) {
    // Each call breaks one rule: 4 bits against 8, a plain part beside a quantised one, then a
    // list of one. The process must die with the quoted text in its error output.
    EXPECT_DEATH(qwen4ExpFuseLinear({packed(8, 4, 1), packed(8, 8, 2)}), "quantised differently");
    EXPECT_DEATH(qwen4ExpFuseLinear({plain(8, false, 1), packed(8, 4, 2)}), "plain and quantised");
    EXPECT_DEATH(qwen4ExpFuseLinear({plain(8, false, 1)}), "at least two");
}

}  // namespace qwen4_exp_fusion_level_tests
}  // namespace ploven
