/*
 * Checks the JSON form, decoding and comparison of a reasoning request: a required switch with two
 * optional values. Optional values are left out when absent, and decoding checks types but not
 * whether a version makes sense.
 */
#include "PLOVENCore/OutputFormats/RuntimeReasoningRequest.hpp"

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

namespace ploven::runtimeReasoningRequestTests {

TEST(RuntimeReasoningRequestTests, EncodesOnlyThePresentValuesAndRoundTrips) {
    EXPECT_EQ(plainText(RuntimeReasoningRequest{false, std::nullopt, std::nullopt}.toJSON()), R"({"enabled":false})");
    const RuntimeReasoningRequest full{true, 4, false};
    // A present false is written out, so it stays distinct from an absent value.
    EXPECT_EQ(plainText(full.toJSON()), R"({"enabled":true,"contractVersion":4,"modelThinkingEnabled":false})");
    EXPECT_EQ(RuntimeReasoningRequest::fromJSON(parseJSON(plainText(full.toJSON()))), full);
    // Values are carried as given, even a version no contract would accept.
    EXPECT_EQ(RuntimeReasoningRequest::fromJSON(parseJSON(R"({"enabled":true,"contractVersion":-1})")),
              (RuntimeReasoningRequest{true, -1, std::nullopt}));
    // Null for an optional key reads the same as leaving the key out.
    EXPECT_EQ(RuntimeReasoningRequest::fromJSON(parseJSON(R"({"enabled":false,"modelThinkingEnabled":null})")),
              (RuntimeReasoningRequest{false, std::nullopt, std::nullopt}));
}

TEST(RuntimeReasoningRequestTests, DecodingFailsForAMissingSwitchOrWrongTypes) {
    // The switch has no default, and nothing is converted: the text "true", the number 1.5 for a
    // version and 0 for a boolean all fail.
    for (const char* text : {R"({})", R"({"contractVersion":1})", R"({"enabled":"true"})",
                             R"({"enabled":true,"contractVersion":1.5})", R"({"enabled":true,"modelThinkingEnabled":0})"}) {
        EXPECT_THROW(RuntimeReasoningRequest::fromJSON(parseJSON(text)), JSONDecodingError) << text;
    }
}

TEST(RuntimeReasoningRequestTests, EveryFieldTakesPartInEqualityAndHashing) {
    const RuntimeReasoningRequest base{true, std::nullopt, std::nullopt};
    // Each variant changes one field. The last sets modelThinkingEnabled to false, which must
    // differ from leaving it unset.
    const std::vector<RuntimeReasoningRequest> variants{
        {false, std::nullopt, std::nullopt}, {true, 1, std::nullopt}, {true, std::nullopt, false}};
    const std::hash<RuntimeReasoningRequest> hash;
    std::unordered_set<std::size_t> hashes{hash(base)};
    for (const auto& variant : variants) {
        EXPECT_NE(variant, base);
        hashes.insert(hash(variant));
    }
    // The base and three variants must give four distinct hashes; a field missing from the hash
    // would make two of them fall together.
    EXPECT_EQ(hashes.size(), variants.size() + 1);
}

}  // namespace ploven::runtimeReasoningRequestTests
