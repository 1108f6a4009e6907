/*
 * Pins the JSON form, validity rules and value semantics of the reasoning output contract, which
 * pairs a format and a version with optional delimiters or an adapter. Contracts are built by one
 * positional helper and run through tables of cases, so a failure is reported under the case name
 * or the JSON text. Validation and decoding are tested as separate steps: a contract that fails
 * validate() must still encode, decode and compare equal. The enum texts checked near the end are
 * the same ones that appear in the encoded objects.
 */
#include "PLOVENCore/OutputFormats/PLOVENReasoningOutputContract.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace ploven::plovenReasoningOutputContractTests {

namespace {

using Format = PLOVENReasoningOutputFormat;
using Adapter = PLOVENReasoningRuntimeAdapter;

// An argument of {} makes an absent optional, while "" makes a present but empty string.
// Validation and encoding treat the two differently, so keep the distinction when adding cases.
PLOVENReasoningOutputContract contract(std::int64_t version, Format format, std::optional<std::string> opening,
                                       std::optional<std::string> closing, std::optional<Adapter> adapter) {
    // The braces fill the members by position, so reordering the contract's fields would change
    // what every case here means.
    return {version, format, std::move(opening), std::move(closing), adapter};
}

// The two expectations are separate because a contract can be valid and still offer nothing to
// separate, as the bare unstructured one does.
struct ValidityCase {
    std::string name;
    PLOVENReasoningOutputContract contract;
    bool valid;
    bool supportsSeparation;
};

}  // namespace

TEST(PLOVENReasoningOutputContractTests, ValidateHoldsExactlyForAPositiveVersionAndTheFieldsOfTheFormat) {
    // Together the rows set one rule per format, each with a version of at least 1. Unstructured
    // allows no delimiter and no adapter; tagged text needs two non-empty, different delimiters
    // and no adapter; structured channels need an adapter and no delimiters. Presence alone is
    // enough to break a rule: an empty closing delimiter on an unstructured contract makes it
    // invalid. Separation is supported in just the valid rows whose format is not unstructured.
    const std::vector<ValidityCase> cases{
        {"unstructured bare", contract(1, Format::unstructured, {}, {}, {}), true, false},
        {"unstructured with adapter", contract(1, Format::unstructured, {}, {}, Adapter::gptOSSHarmony), false, false},
        {"unstructured with opening", contract(1, Format::unstructured, "<r>", {}, {}), false, false},
        {"unstructured with empty closing", contract(1, Format::unstructured, {}, "", {}), false, false},
        {"tagged", contract(2, Format::taggedText, "<r>", "</r>", {}), true, true},
        {"tagged version 0", contract(0, Format::taggedText, "<r>", "</r>", {}), false, false},
        {"tagged negative version", contract(-3, Format::taggedText, "<r>", "</r>", {}), false, false},
        {"tagged equal delimiters", contract(1, Format::taggedText, "|", "|", {}), false, false},
        {"tagged without closing", contract(1, Format::taggedText, "<r>", {}, {}), false, false},
        {"tagged without opening", contract(1, Format::taggedText, {}, "</r>", {}), false, false},
        {"tagged empty opening", contract(1, Format::taggedText, "", "</r>", {}), false, false},
        {"tagged empty closing", contract(1, Format::taggedText, "<r>", "", {}), false, false},
        {"tagged with adapter", contract(1, Format::taggedText, "<r>", "</r>", Adapter::nemotronThinking), false,
         false},
        {"channels", contract(1, Format::structuredChannels, {}, {}, Adapter::qwenFlashThinking), true, true},
        {"channels version 0", contract(0, Format::structuredChannels, {}, {}, Adapter::qwenFlashThinking), false,
         false},
        {"channels without adapter", contract(1, Format::structuredChannels, {}, {}, {}), false, false},
        {"channels with empty opening",
         contract(1, Format::structuredChannels, "", {}, Adapter::gemmaThoughtChannel), false, false},
        {"channels with closing", contract(1, Format::structuredChannels, {}, "</think>", Adapter::nemotronThinking),
         false, false},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(testCase.contract.validate(), testCase.valid) << testCase.name;
        EXPECT_EQ(testCase.contract.supportsSeparation(), testCase.supportsSeparation) << testCase.name;
    }
}

TEST(PLOVENReasoningOutputContractTests, EncodesKeysInOrderAndLeavesAbsentOptionalsOut) {
    // Comparing the serialised text, not a parsed object, is what makes key order part of the
    // check. An absent optional must drop its key rather than write null.
    EXPECT_EQ(plainText(contract(1, Format::unstructured, {}, {}, {}).toJSON()),
              R"({"version":1,"format":"unstructured"})");
    EXPECT_EQ(plainText(contract(3, Format::taggedText, "<r>", "</r>", {}).toJSON()),
              R"({"version":3,"format":"taggedText","openingDelimiter":"<r>","closingDelimiter":"</r>"})");
    EXPECT_EQ(plainText(contract(1, Format::structuredChannels, {}, {}, Adapter::gemmaThoughtChannel).toJSON()),
              R"({"version":1,"format":"structuredChannels","runtimeAdapter":"gemmaThoughtChannel"})");
}

TEST(PLOVENReasoningOutputContractTests, DecodingRoundTripsAndDoesNotValidate) {
    // The second and third samples would fail validate(), one for its empty opening delimiter and
    // its adapter, the other for version 0. They must survive the trip unchanged, so a caller that
    // decodes a contract still has to validate it.
    const std::vector<PLOVENReasoningOutputContract> samples{
        contract(1, Format::unstructured, {}, {}, {}),
        contract(7, Format::taggedText, "", "</r>", Adapter::gptOSSHarmony),
        contract(0, Format::structuredChannels, {}, {}, Adapter::nemotronThinking),
    };
    for (const auto& sample : samples) {
        EXPECT_EQ(PLOVENReasoningOutputContract::fromJSON(parseJSON(plainText(sample.toJSON()))), sample);
    }

    // A null delimiter and a missing one both decode to an absent optional, and the unknown key
    // "extra" is ignored.
    const auto decoded = PLOVENReasoningOutputContract::fromJSON(
        parseJSON(R"({"version":1,"format":"taggedText","openingDelimiter":null,"extra":true})"));
    EXPECT_EQ(decoded, contract(1, Format::taggedText, {}, {}, {}));
}

TEST(PLOVENReasoningOutputContractTests, DecodingFailsForMissingRequiredKeysWrongTypesAndUnknownTexts) {
    // Each text breaks one thing: a required key is missing, null or of the wrong type, an enum
    // text differs in case or is unknown, an optional holds a number, or the root is an array. An
    // optional key may be left out, but a present value of the wrong type is still an error.
    for (const char* text : {
             R"({"format":"unstructured"})",
             R"({"version":1})",
             R"({"version":null,"format":"unstructured"})",
             R"({"version":"1","format":"unstructured"})",
             R"({"version":1,"format":"Unstructured"})",
             R"({"version":1,"format":"structuredChannels","runtimeAdapter":"harmony"})",
             R"({"version":1,"format":"taggedText","openingDelimiter":5})",
             R"([1,"unstructured"])",
         }) {
        EXPECT_THROW(PLOVENReasoningOutputContract::fromJSON(parseJSON(text)), JSONDecodingError) << text;
    }
}

TEST(PLOVENReasoningOutputContractTests, EnumerationTextsAreTheCaseNames) {
    EXPECT_EQ(enumText(Format::structuredChannels), "structuredChannels");
    // The lookup needs the whole text in exact case. "tagged" is a mere prefix of "taggedText" and
    // gives nullopt instead of an error; raising JSONDecodingError belongs to the decoding step.
    EXPECT_EQ(enumFromText<Format>("taggedText"), Format::taggedText);
    EXPECT_EQ(enumFromText<Format>("tagged"), std::nullopt);
    EXPECT_EQ(enumText(Adapter::gptOSSHarmony), "gptOSSHarmony");
    EXPECT_EQ(enumFromText<Adapter>("qwenFlashThinking"), Adapter::qwenFlashThinking);
    EXPECT_EQ(enumFromText<Adapter>("QwenFlashThinking"), std::nullopt);
}

TEST(PLOVENReasoningOutputContractTests, EveryFieldTakesPartInEqualityAndHashing) {
    const auto base = contract(1, Format::taggedText, "<r>", "</r>", {});
    // Each variant differs from the base in one field, so a field left out of operator== fails on
    // its own row.
    const std::vector<PLOVENReasoningOutputContract> variants{
        contract(2, Format::taggedText, "<r>", "</r>", {}),
        contract(1, Format::structuredChannels, "<r>", "</r>", {}),
        contract(1, Format::taggedText, "<s>", "</r>", {}),
        contract(1, Format::taggedText, "<r>", {}, {}),
        contract(1, Format::taggedText, "<r>", "</r>", Adapter::gptOSSHarmony),
    };
    const std::hash<PLOVENReasoningOutputContract> hash;
    EXPECT_EQ(hash(base), hash(contract(1, Format::taggedText, "<r>", "</r>", {})));
    std::unordered_set<std::size_t> hashes{hash(base)};
    for (const auto& variant : variants) {
        EXPECT_NE(variant, base);
        hashes.insert(hash(variant));
    }
    // The set drops duplicates, so five variants and the base must leave six entries. A field
    // missing from the hash would make its variant collide with the base and lower the count.
    EXPECT_EQ(hashes.size(), variants.size() + 1);
}

}  // namespace ploven::plovenReasoningOutputContractTests
