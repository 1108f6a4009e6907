/*
 * Checks the event type on its own, without any run around it: conversion to JSON and back, the
 * rates and range checks of its progress and metrics payloads, and the text forms of its
 * enumerations. Decoding and validation are kept apart, so an event may decode well and still hold
 * values that validate() or a sequence check would refuse. The last test covers the error type
 * that those range checks throw, including its number and message.
 */
#include "PLOVENCore/RuntimeContract/RuntimeEvent.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ploven::runtimeEventTests {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Each call draws a new request ID, so two events made here differ. Comparisons must start from
// the same object.
RuntimeEvent event(RuntimeEventKind kind) {
    return RuntimeEvent{.protocolVersion = RuntimeContract::protocolVersion, .requestID = UUID::random(), .sequence = 0, .kind = kind};
}

}  // namespace

// Unset optional fields are left out of the JSON altogether, not written as null, which is why
// exactly four keys remain.
TEST(RuntimeEventTests, RequiredFieldsOnlyEncodeToFourKeys) {
    const RuntimeEvent value = event(RuntimeEventKind::ready);
    const Json json = value.toJSON();
    EXPECT_EQ(json.size(), 4u);
    for (const char* key : {"protocolVersion", "requestID", "sequence", "kind"}) EXPECT_TRUE(json.contains(key)) << key;
    // Goes through real text instead of handing the Json value straight back, so writing and
    // parsing are covered too.
    EXPECT_EQ(RuntimeEvent::fromJSON(parseJSON(plainText(json))), value);
}

// Puts payloads of several kinds on one failed event. Encoding and decoding carry them all without
// asking whether they suit the kind.
TEST(RuntimeEventTests, EveryPayloadRoundTrips) {
    RuntimeEvent value = event(RuntimeEventKind::failed);
    value.text = "t";
    value.errorCode = RuntimeErrorCode::insufficientMemory;
    value.message = "Not enough memory.";
    value.generationMetrics = RuntimeGenerationMetrics{12, 3, 0.25, 1.5, RuntimeGenerationStopReason::length};
    value.requestProgress = RuntimeRequestProgress{RuntimeRequestProgressStage::readingInput, 2, 9, 0.5};
    value.reasoningUpdate = RuntimeReasoningOutputUpdate{true, {PLOVENReasoningSegment{PLOVENReasoningSegmentKind::reasoning, "hm"}}};
    // The half second has an exact binary form, so the equality checks below need no tolerance.
    value.loadStoppedAt = Date::fromSecondsSinceReferenceDate(786000000.5);
    value.loadRecovery = RuntimeLoadRecovery::retryAfterWarning;
    const Json json = value.toJSON();
    // Dates are written as a plain number of seconds since the reference date, and error codes as
    // their text, not their number.
    EXPECT_EQ(json["loadStoppedAt"], 786000000.5);
    EXPECT_EQ(json["errorCode"], "insufficientMemory");
    EXPECT_EQ(RuntimeEvent::fromJSON(parseJSON(plainText(json))), value);

    RuntimeEvent later = value;
    // One second of difference in a single optional field is enough to make two events unequal.
    later.loadStoppedAt = value.loadStoppedAt->addingSeconds(1);
    EXPECT_NE(later, value);
}

TEST(RuntimeEventTests, DecodingChecksTypesOnly) {
    // Left open after the sequence, so that each text below adds its own kind, payload and closing
    // brace.
    const std::string head = R"({"protocolVersion":13,"requestID":")" + UUID::random().uuidString() + R"(","sequence":0,)";
    // An older protocol version, a null optional and an unknown key are all accepted. Refusing the
    // version is left to the sequence check.
    const RuntimeEvent old = RuntimeEvent::fromJSON(parseJSON(head + R"("kind":"token","errorCode":null,"other":1})"));
    EXPECT_EQ(old.protocolVersion, 13);
    EXPECT_FALSE(old.errorCode);
    // Each text is well-formed JSON with one defect: an unknown error code, a kind in the wrong
    // case, no sequence, progress with three of its four values, an unknown stop reason, and a
    // date given as text. The third spells out its own head because the shared one contains the
    // sequence.
    for (const std::string& text : {
             head + R"("kind":"token","errorCode":"outOfMemory"})",
             head + R"("kind":"Token"})",
             R"({"protocolVersion":14,"requestID":")" + UUID::random().uuidString() + R"(","kind":"token"})",
             head + R"("kind":"requestProgress","requestProgress":{"stage":"generating","completedUnits":1,"totalUnits":2}})",
             head + R"("kind":"completed","generationMetrics":{"promptTokenCount":1,"generationTokenCount":1,"promptSeconds":0,"generationSeconds":0,"stopReason":"done"}})",
             head + R"("kind":"failed","loadStoppedAt":"2024-01-01T00:00:00Z"})",
         }) {
        EXPECT_THROW(RuntimeEvent::fromJSON(parseJSON(text)), JSONDecodingError) << text;
    }
}

// JSON has no number for NaN, so encoding throws instead of writing something that couldn't be
// read back.
TEST(RuntimeEventTests, NonFiniteFiguresHaveNoJSONForm) {
    RuntimeEvent value = event(RuntimeEventKind::completed);
    value.generationMetrics = RuntimeGenerationMetrics{1, 1, notANumber, 0, RuntimeGenerationStopReason::stop};
    EXPECT_THROW(value.toJSON(), JSONEncodingError);
}

TEST(RuntimeEventTests, ProgressRateAndChecks) {
    using Stage = RuntimeRequestProgressStage;
    // The extra parentheses keep the commas inside the braces from being taken as separate macro
    // arguments. No units done, no time or infinite time gives no rate at all, not zero.
    EXPECT_FALSE((RuntimeRequestProgress{Stage::generating, 0, 5, 2}.unitsPerSecond()));
    EXPECT_FALSE((RuntimeRequestProgress{Stage::generating, 5, 5, 0}.unitsPerSecond()));
    EXPECT_FALSE((RuntimeRequestProgress{Stage::generating, 5, 5, infinity}.unitsPerSecond()));
    // 5 / 1e-320 would be 5e320, above the largest double of about 1.8e308.
    EXPECT_FALSE((RuntimeRequestProgress{Stage::generating, 5, 5, 1e-320}.unitsPerSecond()));  // the quotient overflows
    EXPECT_EQ((RuntimeRequestProgress{Stage::generating, 5, 5, 2}.unitsPerSecond()), 2.5);

    struct Case {
        RuntimeRequestProgress progress;
        bool valid;
    };
    // The total must be above zero, the units between 0 and the total, and the time finite and not
    // negative. Negative zero passes because it compares equal to zero.
    for (const Case& c : {Case{{Stage::readingInput, 0, 0, 0}, false}, Case{{Stage::readingInput, 3, 3, 0}, true},
                          Case{{Stage::readingInput, 4, 3, 0}, false}, Case{{Stage::readingInput, -1, 3, 0}, false},
                          Case{{Stage::readingInput, 0, 3, -0.0}, true}, Case{{Stage::readingInput, 0, 3, infinity}, false},
                          Case{{Stage::readingInput, 0, 3, notANumber}, false}, Case{{Stage::readingInput, 0, 3, -1}, false}}) {
        if (c.valid) {
            EXPECT_NO_THROW(c.progress.validate());
        } else {
            EXPECT_THROW(c.progress.validate(), RuntimeContractError);
        }
    }
    // EXPECT_THROW looks only at the exception type, so the code is compared here. The same values
    // form the first row above, which is where a missing throw would show.
    try {
        RuntimeRequestProgress{Stage::readingInput, 0, 0, 0}.validate();
    } catch (const RuntimeContractError& error) {
        EXPECT_EQ(error.code(), RuntimeContractError::Code::invalidRequestProgress);
    }
}

TEST(RuntimeEventTests, MetricsRateAndChecks) {
    using Stop = RuntimeGenerationStopReason;
    // All zeros are valid metrics, unlike progress with a total of zero, but they give no rate.
    const RuntimeGenerationMetrics idle{0, 0, 0, 0, Stop::stop};
    EXPECT_NO_THROW(idle.validate());
    EXPECT_FALSE(idle.generationTokensPerSecond());
    // Infinite time gives a rate of 0.0 here, where progress gives none. The rate can be asked for
    // even on figures that validate() refuses.
    EXPECT_EQ((RuntimeGenerationMetrics{0, 10, 0, infinity, Stop::stop}.generationTokensPerSecond()), 0.0);
    EXPECT_EQ((RuntimeGenerationMetrics{0, 120, 0, 4.0, Stop::stop}.generationTokensPerSecond()), 30.0);
    EXPECT_FALSE((RuntimeGenerationMetrics{0, 10, 0, notANumber, Stop::stop}.generationTokensPerSecond()));
    EXPECT_FALSE((RuntimeGenerationMetrics{0, 10, 0, -1, Stop::stop}.generationTokensPerSecond()));
    // Each entry spoils one figure and leaves the others at zero, which the idle case has shown to
    // be valid.
    for (const RuntimeGenerationMetrics& invalid :
         {RuntimeGenerationMetrics{-1, 0, 0, 0, Stop::stop}, RuntimeGenerationMetrics{0, -1, 0, 0, Stop::stop},
          RuntimeGenerationMetrics{0, 0, notANumber, 0, Stop::stop}, RuntimeGenerationMetrics{0, 0, 0, infinity, Stop::stop},
          RuntimeGenerationMetrics{0, 0, 0, -0.5, Stop::stop}}) {
        EXPECT_THROW(invalid.validate(), RuntimeContractError);
    }
}

// Matching is case-sensitive, and a text that doesn't match gives an empty result instead of an
// exception.
TEST(RuntimeEventTests, EnumerationsMatchTheirTextFormsExactly) {
    EXPECT_EQ(enumFromText<RuntimeEventKind>("modelRetentionConfigured"), RuntimeEventKind::modelRetentionConfigured);
    EXPECT_FALSE(enumFromText<RuntimeEventKind>("Completed"));
    EXPECT_FALSE(enumFromText<RuntimeErrorCode>("invalidcommand"));
    EXPECT_FALSE(enumFromText<RuntimeGenerationStopReason>("STOP"));
    EXPECT_FALSE(enumFromText<RuntimeRequestProgressStage>("Generating"));
    EXPECT_FALSE(enumFromText<RuntimeLoadRecovery>("RetryAfterWarning"));
    EXPECT_EQ(enumText(RuntimeErrorCode::mediaIntegrityMismatch), "mediaIntegrityMismatch");
    // Pins the number as well as the text, so a change to the enumeration that shifts this value
    // fails here.
    EXPECT_EQ(static_cast<int>(RuntimeErrorCode::mediaIntegrityMismatch), 13);
}

TEST(RuntimeContractErrorTests, CasesAreDistinctAndCarryTheirNumber) {
    using Code = RuntimeContractError::Code;
    EXPECT_EQ(RuntimeContractError(Code::invalidCommand).number(), 1);
    EXPECT_EQ(RuntimeContractError(Code::invalidMediaReference).number(), 7);
    // Compares all 100 pairs of the values 0 to 9: two errors are equal exactly when their codes
    // are.
    for (int a = 0; a < 10; ++a) {
        for (int b = 0; b < 10; ++b) {
            EXPECT_EQ(RuntimeContractError(static_cast<Code>(a)) == RuntimeContractError(static_cast<Code>(b)), a == b);
        }
    }
    // The number at the end of the message is the one number() returns, 1 for this code.
    EXPECT_STREQ(RuntimeContractError(Code::invalidCommand).what(),
                 "The operation couldn't be completed. (PLOVENCore.RuntimeContractError error 1.)");
}

}  // namespace ploven::runtimeEventTests
