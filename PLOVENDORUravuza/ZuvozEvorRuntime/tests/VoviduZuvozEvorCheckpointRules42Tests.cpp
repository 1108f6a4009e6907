/*
 * Runs the pinned rules of the standard and the alternative kind against configurations that match
 * them or differ in one respect. Each case starts from a matching in-memory configuration and a
 * config.json holding the gate packings, changes one of the two, writes the JSON to a temporary
 * folder and passes both to the check. The configuration and the file are separate inputs, so a
 * change to one does not reach the other.
 */
#include "PLOVENDORUravuza/ZuvozEvorRuntime/VoviduZuvozEvorCheckpointRules42.hpp"

#include "Libraries/LM/tests/ModelFolderTestSupport.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/VoviduZuvozEvorRuntimeError42.hpp"

#include <gtest/gtest.h>

namespace ploven::voviduZuvozEvorCheckpointRules42Tests {

// A configuration with every value the pinned checkpoint of the kind holds.
Qwen4ExpConfiguration pinnedConfiguration(bool standard) {
    // Layer count, hidden size, expert counts and group size are copied from the rules and so
    // match by construction. The embedding layer, n-gram heads and bits below are literals: a
    // changed pin for one of them makes the "as pinned" cases fail.
    const VoviduZuvozEvorCheckpointRules42 rules = VoviduZuvozEvorCheckpointRules42::pinned(standard);
    Qwen4ExpConfiguration c;
    c.architectures = {"Qwen4MoeForConditionalGeneration"};
    c.textConfiguration.numHiddenLayers = rules.numHiddenLayers;
    c.textConfiguration.hiddenSize = rules.hiddenSize;
    c.textConfiguration.numExperts = rules.numExperts;
    c.textConfiguration.numExpertsPerToken = rules.numExpertsPerToken;
    c.textConfiguration.pleLayerIDs = {2};
    c.textConfiguration.headsPerNgram = 8;
    c.textConfiguration.vocabSize = 248320;
    c.quantization = Qwen4ExpQuantization{.groupSize = rules.quantizationGroupSize, .bits = 4, .mode = "affine"};
    return c;
}

// config.json of the alternative checkpoint with its 48 layers' gate packings.
Json gateQuantization() {
    // Standard cases get this file too and pass with its top-level group size of 32, although the
    // standard kind refuses 32 in the configuration. Its group size is therefore judged by the
    // configuration, not by the file.
    Json quantization{{"group_size", 32}, {"bits", 4}, {"mode", "affine"}};
    // Layers 0 to 47 with two gates each give 96 entries. The case that erases layer 47's entry
    // depends on this range.
    for (int layer = 0; layer < 48; ++layer) {
        for (const char* suffix : {"gate", "shared_expert_gate"}) {
            quantization["language_model.model.layers." + std::to_string(layer) + ".mlp." + suffix] =
                Json{{"bits", 8}, {"group_size", 64}, {"mode", "affine"}};
        }
    }
    return Json{{"quantization", quantization}};
}

// Each refused case leaves everything but one value as in an accepted baseline, so a refusal can
// be traced to that value. The same change can count differently by kind: a second architecture is
// refused for the standard one, while the alternative takes any list.
TEST(VoviduZuvozEvorCheckpointRules42, OnlyThePinnedValuesOfEachKindAreAccepted) {
    const lm::testing::TemporaryFolder folder;
    struct Case {
        const char* name;
        bool standard;
        // Receives both inputs by reference after they are built and before the file is written,
        // so an edit to the JSON reaches the disk.
        std::function<void(Qwen4ExpConfiguration&, Json&)> change;
        bool accepted;
    };
    using C = Qwen4ExpConfiguration;
    const std::vector<Case> cases{
        {"standard as pinned", true, [](C&, Json&) {}, true},
        {"alternative as pinned", false, [](C&, Json&) {}, true},
        {"standard with a second architecture", true,
         [](C& c, Json&) { c.architectures.push_back("Other"); }, false},
        {"alternative with any architectures", false, [](C& c, Json&) { c.architectures = {"Other", "More"}; }, true},
        {"standard in groups of 32", true, [](C& c, Json&) { c.quantization->groupSize = 32; }, false},
        {"alternative in groups of 64", false, [](C& c, Json&) { c.quantization->groupSize = 64; }, false},
        {"standard with an experts packing", true,
         [](C& c, Json&) { c.quantization->experts = Qwen4ExpQuantizationOverride{64, 8, "affine"}; }, false},
        {"standard with 4 n-gram heads", true, [](C& c, Json&) { c.textConfiguration.headsPerNgram = 4; }, false},
        {"no mode", false, [](C& c, Json&) { c.quantization->mode.reset(); }, false},
        {"3 bits", true, [](C& c, Json&) { c.quantization->bits = 3; }, false},
        {"another embedding layer", false, [](C& c, Json&) { c.textConfiguration.pleLayerIDs = {2, 3}; }, false},
        {"no quantisation", true, [](C& c, Json&) { c.quantization.reset(); }, false},
        {"alternative without layer 47's shared expert gate", false,
         [](C&, Json& j) { j["quantization"].erase("language_model.model.layers.47.mlp.shared_expert_gate"); }, false},
        {"alternative with a 4-bit gate", false,
         [](C&, Json& j) { j["quantization"]["language_model.model.layers.3.mlp.gate"]["bits"] = 4; }, false},
        {"alternative with a gate entry that is no object", false,
         [](C&, Json& j) { j["quantization"]["language_model.model.layers.0.mlp.gate"] = 8; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both inputs are rebuilt for each case, so no change carries over to the next one.
        Qwen4ExpConfiguration configuration = pinnedConfiguration(c.standard);
        Json file = gateQuantization();
        c.change(configuration, file);
        lm::testing::writeText(folder.path() / "config.json", file.dump());
        // Turns false just for the runtime's own error type. Any other exception leaves the loop
        // and fails the test instead of passing as a refusal.
        bool accepted = true;
        try {
            VoviduZuvozEvorCheckpointRules42::pinned(c.standard).check(configuration, c.standard, folder.path());
        } catch (const VoviduZuvozEvorRuntimeError42& error) {
            EXPECT_EQ(error.code(), VoviduZuvozEvorRuntimeError42::Code::unsupportedCheckpoint);
            accepted = false;
        }
        EXPECT_EQ(accepted, c.accepted);
    }
    // Cut-off JSON comes out as the parser's own exception, not as unsupportedCheckpoint. The
    // configuration passed here matches the pins, which leaves the file as the cause.
    lm::testing::writeText(folder.path() / "config.json", "{");
    EXPECT_THROW(VoviduZuvozEvorCheckpointRules42::alternative().check(pinnedConfiguration(false), false, folder.path()),
                 nlohmann::json::parse_error);
}

}  // namespace ploven::voviduZuvozEvorCheckpointRules42Tests
