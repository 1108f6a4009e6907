/*
 * Checks the snapshot that carries a turn's reasoning settings: how it is built from preferences
 * and configuration, how it turns into a runtime request, and how it is stored as JSON. forRequest
 * combines the contract, the preferences and two flags into a snapshot; runtimeRequest then reads
 * the contract, the switch and the thinking flag to decide whether the runtime gets a request.
 * Both steps are driven by case tables. The last test of the first part also fixes the preference
 * key strings.
 */
#include "PLOVENCore/OutputFormats/PLOVENReasoningPresentationSnapshot.hpp"
#include "PLOVENCore/OutputFormats/PLOVENReasoningPreferenceKeys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace ploven::plovenReasoningPresentationSnapshotTests {

namespace {

using Format = PLOVENReasoningOutputFormat;
using Adapter = PLOVENReasoningRuntimeAdapter;

// Version 2 is the default so that a request carrying the contract's version can be told from one
// with a fixed 1.
PLOVENReasoningOutputContract channels(Adapter adapter, std::int64_t version = 2) {
    return {version, Format::structuredChannels, std::nullopt, std::nullopt, adapter};
}

// This contract's version, 3, differs from the default of channels(), so an expected request shows
// which contract it came from.
const PLOVENReasoningOutputContract tagged{3, Format::taggedText, "<r>", "</r>", std::nullopt};
const PLOVENReasoningOutputContract plain{1, Format::unstructured, std::nullopt, std::nullopt, std::nullopt};

// The three display flags are fixed to false, since the request cases vary only the switch, the
// contract and the thinking flag.
PLOVENReasoningPresentationSnapshot snapshot(bool enabled, std::optional<PLOVENReasoningOutputContract> contract,
                                             std::optional<bool> thinking) {
    return {enabled, false, false, false, std::move(contract), thinking};
}

// An expected nullopt means that no request is made at all, which is not the same as a request
// whose thinking flag is absent.
struct RequestCase {
    std::string name;
    PLOVENReasoningPresentationSnapshot snapshot;
    std::optional<RuntimeReasoningRequest> expected;
};

}  // namespace

TEST(PLOVENReasoningPresentationSnapshotTests, RuntimeRequestFollowsTheAdapterThenTheSwitch) {
    // The qwen and nemotron adapters yield a request even with the switch off, and their thinking
    // flag is always filled in: an absent one becomes false. For harmony and tagged text the
    // switch must be on, and the request leaves the flag absent even when the snapshot says true.
    // An invalid contract yields no request whatever the switch says. The second member repeats
    // the contract's version, so nemotron at version 5 expects {true, 5, false}.
    const std::vector<RequestCase> cases{
        {"no contract, enabled", snapshot(true, std::nullopt, true), std::nullopt},
        {"qwen, disabled, flag absent", snapshot(false, channels(Adapter::qwenFlashThinking), std::nullopt),
         RuntimeReasoningRequest{true, 2, false}},
        {"qwen, disabled, thinking", snapshot(false, channels(Adapter::qwenFlashThinking), true),
         RuntimeReasoningRequest{true, 2, true}},
        {"nemotron, enabled, not thinking", snapshot(true, channels(Adapter::nemotronThinking, 5), false),
         RuntimeReasoningRequest{true, 5, false}},
        {"nemotron, invalid version", snapshot(true, channels(Adapter::nemotronThinking, 0), true), std::nullopt},
        {"harmony, enabled", snapshot(true, channels(Adapter::gptOSSHarmony), true),
         RuntimeReasoningRequest{true, 2, std::nullopt}},
        {"gemma, disabled", snapshot(false, channels(Adapter::gemmaThoughtChannel), std::nullopt), std::nullopt},
        {"tagged, enabled", snapshot(true, tagged, true), RuntimeReasoningRequest{true, 3, std::nullopt}},
        {"tagged, disabled", snapshot(false, tagged, std::nullopt), std::nullopt},
        {"tagged, invalid version", snapshot(true, PLOVENReasoningOutputContract{0, Format::taggedText, "<r>", "</r>",
                                                                                 std::nullopt},
                                             std::nullopt),
         std::nullopt},
        {"unstructured, enabled", snapshot(true, plain, std::nullopt), std::nullopt},
        {"invalid channels without adapter",
         snapshot(true, PLOVENReasoningOutputContract{1, Format::structuredChannels, std::nullopt, std::nullopt,
                                                      std::nullopt},
                  std::nullopt),
         std::nullopt},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(testCase.snapshot.runtimeRequest(), testCase.expected) << testCase.name;
    }
}

TEST(PLOVENReasoningPresentationSnapshotTests, EncodesKeysInOrderAndRoundTrips) {
    // The flags alternate between true and false, so that two neighbouring fields swapped in the
    // encoder or the decoder would show up. The thinking flag is false rather than absent, so it
    // must still be written.
    const PLOVENReasoningPresentationSnapshot full{true, false, true, false, channels(Adapter::qwenFlashThinking),
                                                   false};
    // The contract is nested as an object of its own, with its absent delimiters left out there
    // too.
    EXPECT_EQ(plainText(full.toJSON()),
              R"({"enabled":true,"reasoningPanelExpanded":false,"includeReasoningInExports":true,)"
              R"("retainRawModelStreamForDiagnostics":false,)"
              R"("contract":{"version":2,"format":"structuredChannels","runtimeAdapter":"qwenFlashThinking"},)"
              R"("modelThinkingEnabled":false})");
    EXPECT_EQ(PLOVENReasoningPresentationSnapshot::fromJSON(parseJSON(plainText(full.toJSON()))), full);

    // Without a contract and thinking flag, just the four switches remain; they have no absent
    // state and are written even when false.
    const auto bare = snapshot(false, std::nullopt, std::nullopt);
    EXPECT_EQ(plainText(bare.toJSON()), R"({"enabled":false,"reasoningPanelExpanded":false,)"
                                        R"("includeReasoningInExports":false,"retainRawModelStreamForDiagnostics":false})");
    // Decodes the JSON value directly, without the trip through text used above.
    EXPECT_EQ(PLOVENReasoningPresentationSnapshot::fromJSON(bare.toJSON()), bare);
}

TEST(PLOVENReasoningPresentationSnapshotTests, DecodingFailsForMissingSwitchesAndBadContracts) {
    // This fragment has no braces and lacks the fourth switch on purpose. Closing it as it stands
    // gives the missing-key case, and the other texts append one bad value each.
    const std::string switches = R"("enabled":true,"reasoningPanelExpanded":true,"includeReasoningInExports":true)";
    for (const std::string& text : {
             "{" + switches + "}",
             "{" + switches + R"(,"retainRawModelStreamForDiagnostics":1})",
             "{" + switches + R"(,"retainRawModelStreamForDiagnostics":true,"contract":{"version":1}})",
             "{" + switches + R"(,"retainRawModelStreamForDiagnostics":true,"modelThinkingEnabled":"yes"})",
         }) {
        // A number is not accepted as a boolean, nor is a string. The contract without a format
        // shows that an error in the nested object fails the whole snapshot instead of dropping
        // the contract.
        EXPECT_THROW(PLOVENReasoningPresentationSnapshot::fromJSON(parseJSON(text)), JSONDecodingError) << text;
    }
}

TEST(PLOVENReasoningPresentationSnapshotTests, EveryFieldTakesPartInEqualityAndHashing) {
    const PLOVENReasoningPresentationSnapshot base{false, false, false, false, std::nullopt, std::nullopt};
    // The last variant sets the thinking flag to false against an absent one in the base. Equality
    // and hash must keep these apart, because "not thinking" and "not stated" are different
    // values.
    const std::vector<PLOVENReasoningPresentationSnapshot> variants{
        {true, false, false, false, std::nullopt, std::nullopt},
        {false, true, false, false, std::nullopt, std::nullopt},
        {false, false, true, false, std::nullopt, std::nullopt},
        {false, false, false, true, std::nullopt, std::nullopt},
        {false, false, false, false, plain, std::nullopt},
        {false, false, false, false, std::nullopt, false},
    };
    const std::hash<PLOVENReasoningPresentationSnapshot> hash;
    std::unordered_set<std::size_t> hashes{hash(base)};
    for (const auto& variant : variants) {
        EXPECT_NE(variant, base);
        hashes.insert(hash(variant));
    }
    // Six variants and the base must give seven distinct hashes; a field left out of the hash
    // would repeat the base's value and shrink the set.
    EXPECT_EQ(hashes.size(), variants.size() + 1);
}

TEST(PLOVENReasoningPresentationSnapshotTests, PreferenceKeysAreTheStoredKeys) {
    // The strings are spelled out because settings are looked up by them: changing one would leave
    // a value saved under the old key unread. Note that separatesReasoning maps to a key with
    // different wording.
    EXPECT_EQ(PLOVENReasoningPreferenceKeys::nemotronThinkingEnabled, "advanced.nemotronThinkingEnabled");
    EXPECT_EQ(PLOVENReasoningPreferenceKeys::separatesReasoning, "advanced.separateModelReasoning");
    EXPECT_EQ(PLOVENReasoningPreferenceKeys::reasoningPanelExpanded, "advanced.reasoningPanelExpanded");
    EXPECT_EQ(PLOVENReasoningPreferenceKeys::includeReasoningInExports, "advanced.includeReasoningInExports");
    EXPECT_EQ(PLOVENReasoningPreferenceKeys::retainRawModelStreamForDiagnostics,
              "advanced.retainRawModelStreamForDiagnostics");
}

}  // namespace ploven::plovenReasoningPresentationSnapshotTests

namespace ploven::plovenReasoningPresentationSnapshotTests {

TEST(PLOVENReasoningPresentationSnapshotTests, ForRequestFollowsFeatureSettingsAndConfiguration) {
    using Adapter = PLOVENReasoningRuntimeAdapter;
    // This contract and the qwen one combine tagged text with an adapter, which validate()
    // rejects. The cases still expect a thinking flag and an unchanged contract, so forRequest
    // must go by the adapter and not by validity.
    const PLOVENReasoningOutputContract nemotron{2, PLOVENReasoningOutputFormat::taggedText, "<think>", "</think>",
                                                 Adapter::nemotronThinking};
    const PLOVENReasoningOutputContract qwen{1, PLOVENReasoningOutputFormat::taggedText, "<think>", "</think>",
                                             Adapter::qwenFlashThinking};
    const PLOVENReasoningOutputContract tags{1, PLOVENReasoningOutputFormat::taggedText, "<r>", "</r>", std::nullopt};
    // One preferences object serves all cases. The loop rewrites only separatesReasoning, so these
    // three settings hold throughout.
    PLOVENReasoningPreferences preferences;
    preferences.nemotronThinkingEnabled = true;
    preferences.reasoningPanelExpanded = true;
    preferences.retainRawModelStreamForDiagnostics = true;

    struct Case {
        const char* name;
        std::optional<PLOVENReasoningOutputContract> contract;
        bool separates;
        bool featureEnabled;
        bool configurationThinks;
        bool expectedEnabled;
        std::optional<bool> expectedThinking;
    };
    // The expected switch is featureEnabled and (separates or configurationThinks). For
    // "configuration thinks" that is true and (false or true), so true; with the feature off it is
    // false in spite of both other inputs. The thinking flag follows the adapter instead: nemotron
    // takes it from the preference, qwen from the configuration, and a contract without an adapter
    // leaves it absent. The feature flag does not affect it, as the last row shows.
    const Case cases[] = {
        {"no contract", std::nullopt, true, true, false, true, std::nullopt},
        {"feature off", tags, true, false, true, false, std::nullopt},
        {"separation setting", tags, true, true, false, true, std::nullopt},
        {"separation off", tags, false, true, false, false, std::nullopt},
        {"configuration thinks", tags, false, true, true, true, std::nullopt},
        {"nemotron switch", nemotron, false, true, false, false, true},
        {"qwen without thinking", qwen, false, true, false, false, false},
        {"qwen thinking", qwen, false, true, true, true, true},
        {"qwen thinking, feature off", qwen, true, false, true, false, true},
    };
    for (const Case& c : cases) {
        preferences.separatesReasoning = c.separates;
        const auto snapshot =
            PLOVENReasoningPresentationSnapshot::forRequest(c.contract, preferences, c.featureEnabled, c.configurationThinks);
        EXPECT_EQ(snapshot.enabled, c.expectedEnabled) << c.name;
        EXPECT_EQ(snapshot.modelThinkingEnabled, c.expectedThinking) << c.name;
        // The contract is carried over even when the switch ends up off, so runtimeRequest can
        // still see its adapter.
        EXPECT_EQ(snapshot.contract, c.contract) << c.name;
        EXPECT_TRUE(snapshot.reasoningPanelExpanded) << c.name;
        // This preference is never set here, so the check also relies on its default being false,
        // while its two neighbours must come through as true.
        EXPECT_FALSE(snapshot.includeReasoningInExports) << c.name;
        EXPECT_TRUE(snapshot.retainRawModelStreamForDiagnostics) << c.name;
    }
}

}  // namespace ploven::plovenReasoningPresentationSnapshotTests
