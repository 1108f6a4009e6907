/*
 * Checks how PLOVENGenerationMetrics computes its token rate and how it is written to and read
 * from JSON. One fully filled record serves as the base: it is sent through both date forms, then
 * damaged one key at a time to see what decoding refuses. An empty record shows the least that is
 * written.
 */
#include "PLOVENCore/SessionData/PLOVENGenerationMetrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ploven::plovenGenerationMetricsTests {

namespace {

// Keeps the order in which the object lists its keys, so comparing the result also checks the
// order of writing.
std::vector<std::string> keysOf(const Json& json) {
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    return keys;
}

// Fills eleven fields and leaves the note at its default, which makes the twelve keys expected of
// a full record. The fractions of a second used here are exact in binary, so equality after a
// round trip needs no tolerance.
PLOVENGenerationMetrics completed() {
    PLOVENGenerationMetrics metrics;
    metrics.generationStartedAt = Date::fromSecondsSinceReferenceDate(100);
    metrics.firstChunkAt = Date::fromSecondsSinceReferenceDate(100.5);
    metrics.lastChunkAt = Date::fromSecondsSinceReferenceDate(104.25);
    metrics.terminalAt = Date::fromSecondsSinceReferenceDate(104.5);
    metrics.streamedChunkCount = 40;
    metrics.streamedUTF8Bytes = 512;
    metrics.exactPromptTokens = 30;
    metrics.exactGeneratedTokens = 120;
    metrics.promptProcessingSeconds = 0.5;
    metrics.generationSeconds = 4.0;
    metrics.runtimeStopReason = RuntimeGenerationStopReason::length;
    return metrics;
}

}  // namespace

TEST(PLOVENGenerationMetricsTests, EmptyRecordWritesOnlyCountsAndNote) {
    const PLOVENGenerationMetrics empty;
    EXPECT_EQ(empty.note, PLOVENGenerationMetrics::measurementNote);
    // Absent optional fields are left out and not written as null.
    EXPECT_EQ(keysOf(empty.toJSON()), (std::vector<std::string>{"streamedChunkCount", "streamedUTF8Bytes", "note"}));
    EXPECT_EQ(PLOVENGenerationMetrics::fromJSON(empty.toJSON()), empty);
}

TEST(PLOVENGenerationMetricsTests, TokensPerSecondFollowsTheRuntimeRule) {
    struct Case {
        std::optional<std::int64_t> tokens;
        std::optional<double> seconds;
        std::optional<double> expected;
    };
    // A rate exists when both inputs are present and above zero: 120 tokens in 4 seconds give 30.
    // Zero tokens give no rate instead of 0, and NaN seconds give none either.
    const Case cases[] = {
        {120, 4.0, 30.0},
        {0, 4.0, std::nullopt},
        {std::nullopt, 4.0, std::nullopt},
        {120, 0.0, std::nullopt},
        {120, -1.0, std::nullopt},
        {120, std::nullopt, std::nullopt},
        {120, std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const Case& c : cases) {
        PLOVENGenerationMetrics metrics;
        metrics.exactGeneratedTokens = c.tokens;
        metrics.generationSeconds = c.seconds;
        EXPECT_EQ(metrics.generationTokensPerSecond(), c.expected);
        // The runtime function takes plain numbers, so it can be compared just where both values
        // exist.
        if (c.tokens && c.seconds) {
            EXPECT_EQ(metrics.generationTokensPerSecond(), RuntimeGenerationMetrics::tokensPerSecond(*c.tokens, *c.seconds));
        }
    }
}

TEST(PLOVENGenerationMetricsTests, FullRecordRoundTripsInBothDateForms) {
    const PLOVENGenerationMetrics metrics = completed();
    // Going through text and back shows that the record survives printing, not just conversion in
    // memory.
    const Json plain = parseJSON(plainText(metrics.toJSON()));
    EXPECT_EQ(plain["runtimeStopReason"], "length");
    EXPECT_EQ(plain["firstChunkAt"], 100.5);
    EXPECT_EQ(keysOf(plain).size(), 12u);
    EXPECT_EQ(PLOVENGenerationMetrics::fromJSON(plain), metrics);
    // Equal records must hash alike, or a hashed container could miss one that was decoded.
    EXPECT_EQ(std::hash<PLOVENGenerationMetrics>{}(PLOVENGenerationMetrics::fromJSON(plain)),
              std::hash<PLOVENGenerationMetrics>{}(metrics));

    // The document form is tried with whole seconds, so the three fractional dates are replaced;
    // the start, 100, is whole already.
    PLOVENGenerationMetrics whole = metrics;
    whole.firstChunkAt = Date::fromSecondsSinceReferenceDate(101);
    whole.lastChunkAt = Date::fromSecondsSinceReferenceDate(104);
    whole.terminalAt = Date::fromSecondsSinceReferenceDate(105);
    const Json document = whole.toJSON(JSONForm::document);
    EXPECT_TRUE(document["generationStartedAt"].is_string());
    EXPECT_EQ(document["generationStartedAt"], encodeJSON(*whole.generationStartedAt, JSONForm::document));
    // The reader has to be told the form. In the default form a date string is refused, as the
    // terminalAt case in the next test shows.
    EXPECT_EQ(PLOVENGenerationMetrics::fromJSON(document, {.path = "", .form = JSONForm::document}), whole);
}

TEST(PLOVENGenerationMetricsTests, DecodingRefusesMissingCountsWrongTypesAndUnknownStopReasons) {
    const Json json = completed().toJSON();
    for (const char* key : {"streamedChunkCount", "streamedUTF8Bytes", "note"}) {
        // A fresh copy for each change keeps one fault from hiding another.
        Json missing = json;
        missing.erase(key);
        EXPECT_THROW(PLOVENGenerationMetrics::fromJSON(missing), JSONDecodingError) << key;
        Json null = json;
        null[key] = nullptr;
        EXPECT_THROW(PLOVENGenerationMetrics::fromJSON(null), JSONDecodingError) << key;
    }
    // Covers a fractional count, a date string in the default form, a stop reason with the wrong
    // case, an unknown one, and a number given as a string.
    const std::pair<const char*, Json> broken[] = {
        {"streamedChunkCount", 1.5},
        {"terminalAt", "2001-01-01T00:00:00Z"},
        {"runtimeStopReason", "Length"},
        {"runtimeStopReason", "timeout"},
        {"generationSeconds", "4"},
    };
    for (const auto& [key, value] : broken) {
        Json changed = json;
        changed[key] = value;
        EXPECT_THROW(PLOVENGenerationMetrics::fromJSON(changed), JSONDecodingError) << key;
    }
    // For optional fields null reads as absent, unlike the three required keys above.
    Json nulls = json;
    nulls["exactPromptTokens"] = nullptr;
    nulls["terminalAt"] = nullptr;
    const PLOVENGenerationMetrics decoded = PLOVENGenerationMetrics::fromJSON(nulls);
    EXPECT_EQ(decoded.exactPromptTokens, std::nullopt);
    EXPECT_EQ(decoded.terminalAt, std::nullopt);
}

}  // namespace ploven::plovenGenerationMetricsTests
