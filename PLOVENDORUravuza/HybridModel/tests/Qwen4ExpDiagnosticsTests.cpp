/*
 * Checks two diagnostic helpers: the mapping between ablation texts and enum values, and the
 * capture of verification entries. A text that matches no ablation raises an error carrying the
 * rejected value and the choices. Entries reach the capture through sinks, each pairing a layer
 * index with one shared capture, and are read back by layer, then by slot.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpLayerBenchAblation.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpVerificationCapture.hpp"

#include <gtest/gtest.h>

namespace ploven::qwen4ExpDiagnosticsTests {

using A = Qwen4ExpLayerBenchAblation;

TEST(Qwen4ExpLayerBenchAblation, ResolvesExactTextsOnly) {
    EXPECT_EQ(qwen4ExpResolveAblation("moe-routing"), A::moeRouting);
    EXPECT_EQ(qwen4ExpResolveAblation("none"), A::none);
    EXPECT_EQ(qwen4ExpResolveAblation("norms"), A::norms);
    // The round trip also fails if two ablations share one text, since the text could then give
    // back only one of them.
    for (const A ablation : qwen4ExpAllAblations()) {
        EXPECT_EQ(qwen4ExpAblationFromText(qwen4ExpAblationText(ablation)), ablation);
    }
    // Pins both the order and the spelling of the choices; a new ablation changes this list and
    // the count of 10 below.
    const std::string list = "none, moe, moe-routing, moe-switch-mlp, moe-shared-expert, gdn-recurrence, "
                             "gdn-projections, qsa-attn, hyper, norms";
    for (const std::string text : {"MOE-ROUTING", "moe_routing", " moe-routing", "gdn", ""}) {
        try {
            qwen4ExpResolveAblation(text);
            // ADD_FAILURE does not leave the test, so the remaining texts are still tried.
            ADD_FAILURE() << text;
        } catch (const Qwen4ExpAblationResolutionError& error) {
            EXPECT_EQ(std::string(error.what()), "ablation doit être l'un de : " + list + " ; reçu \"" + text + "\".");
            EXPECT_EQ(error.choices().size(), 10u);
            EXPECT_EQ(error.value(), text);
        }
    }
}

TEST(Qwen4ExpVerificationCapture, KeepsTheLastEntryPerLayerAndSlot) {
    const auto capture = std::make_shared<Qwen4ExpVerificationCapture>();
    const Qwen4ExpVerificationSink layer3{3, capture};
    const Qwen4ExpVerificationSink layer5{5, capture};
    layer3.record(1, Qwen4ExpVerificationCapture::StateAtIndex{tensor::Array(1.0f)});
    layer3.record(0, Qwen4ExpVerificationCapture::Window{tensor::Array(2.0f), 3});
    // Records slot 1 again: 4.0 replaces 1.0, so layer 3 ends with two entries, not three.
    layer3.record(1, Qwen4ExpVerificationCapture::StateAtIndex{tensor::Array(4.0f)});
    layer5.record(3, Qwen4ExpVerificationCapture::Window{tensor::Array(5.0f), 2});

    const auto& entries = capture->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.at(3).size(), 2u);
    // std::get throws when the slot holds the other alternative, so this checks the entry's kind
    // as well as its value.
    EXPECT_EQ(std::get<Qwen4ExpVerificationCapture::StateAtIndex>(entries.at(3).at(1)).source.item<float>(), 4.0f);
    EXPECT_EQ(std::get<Qwen4ExpVerificationCapture::Window>(entries.at(3).at(0)).length, 3);
    EXPECT_EQ(std::get<Qwen4ExpVerificationCapture::Window>(entries.at(5).at(3)).length, 2);
}

}  // namespace ploven::qwen4ExpDiagnosticsTests
