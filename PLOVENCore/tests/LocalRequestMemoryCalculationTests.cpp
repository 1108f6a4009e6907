/*
 * Checks the record of how a request's memory was calculated as a plain value: its JSON form, its
 * equality and hash, and how strictly it is decoded. All tests start from one worked example and
 * alter copies of it, so a failure points at the altered field. Decoding is strict about presence
 * and type but does not judge whether the numbers make sense.
 */
#include "PLOVENCore/RequestAssembly/LocalRequestMemoryCalculation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ploven::localRequestMemoryCalculationTests {

namespace {

// The pinned model's worked example: 4096 output tokens after a 1000-token prompt.
LocalRequestMemoryCalculation pinnedCalculation() {
    // The numbers fit together: 46320 bytes per token times 256 gives the block of 11857920. The
    // 5096 tokens round up to 20 blocks, or 237158400 bytes, and adding the fixed 66158608 gives
    // the reserved 303317008.
    return {.policyVersion = 3,
            .availableBytesBeforeReservation = 21474836480,
            .reservedBytes = 303317008,
            .bytesPerTokenUpperBound = 46320,
            .bytesPerAllocationBlockUpperBound = 11857920,
            .allocationStepTokens = 256,
            .memoryAdmissibleOutputTokens = 414744,
            .fixedBytesUpperBound = 66158608,
            .evidenceID = "PLOVEN-QWEN4-CACHE-UPPERBOUND-V1:CM-QWEN4-35B-A3B-4B:abc",
            .calculationMethod = "Pinned Qwen4 35B-A3B, batch one."};
}

}  // namespace

// Compares the exact text, so a renamed or reordered field fails even though it would still
// round-trip.
TEST(LocalRequestMemoryCalculationTests, JSONHasTheFieldsInOrderAndRoundTrips) {
    const LocalRequestMemoryCalculation calculation = pinnedCalculation();
    EXPECT_EQ(plainText(calculation.toJSON()),
              R"({"policyVersion":3,"availableBytesBeforeReservation":21474836480,"reservedBytes":303317008,)"
              R"("bytesPerTokenUpperBound":46320,"bytesPerAllocationBlockUpperBound":11857920,)"
              R"("allocationStepTokens":256,"memoryAdmissibleOutputTokens":414744,"fixedBytesUpperBound":66158608,)"
              R"("evidenceID":"PLOVEN-QWEN4-CACHE-UPPERBOUND-V1:CM-QWEN4-35B-A3B-4B:abc",)"
              R"("calculationMethod":"Pinned Qwen4 35B-A3B, batch one."})");
    EXPECT_EQ(LocalRequestMemoryCalculation::fromJSON(parseJSON(plainText(calculation.toJSON()))), calculation);

    LocalRequestMemoryCalculation withoutFixed = calculation;
    // An absent optional is left out of the JSON altogether, not written as null, and comes back
    // as absent.
    withoutFixed.fixedBytesUpperBound.reset();
    const Json json = withoutFixed.toJSON();
    EXPECT_FALSE(json.contains("fixedBytesUpperBound"));
    EXPECT_EQ(LocalRequestMemoryCalculation::fromJSON(json), withoutFixed);
    EXPECT_NE(withoutFixed, calculation);
}

// One change per field, so a field left out of the comparison or the hash shows up by its index. A
// field added to the type needs a line here to be covered.
TEST(LocalRequestMemoryCalculationTests, EveryFieldTakesPartInEqualityAndHashing) {
    const std::function<void(LocalRequestMemoryCalculation&)> changes[] = {
        [](auto& c) { c.policyVersion = 2; },
        [](auto& c) { c.availableBytesBeforeReservation += 1; },
        [](auto& c) { c.reservedBytes = 0; },
        [](auto& c) { c.bytesPerTokenUpperBound += 1; },
        [](auto& c) { c.bytesPerAllocationBlockUpperBound += 1; },
        [](auto& c) { c.allocationStepTokens = 128; },
        [](auto& c) { c.memoryAdmissibleOutputTokens = 0; },
        [](auto& c) { c.fixedBytesUpperBound = 0; },
        [](auto& c) { c.evidenceID += "x"; },
        [](auto& c) { c.calculationMethod.clear(); },
    };
    const LocalRequestMemoryCalculation original = pinnedCalculation();
    const std::size_t originalHash = std::hash<LocalRequestMemoryCalculation>{}(original);
    // Two separately built equal values must hash alike, otherwise they could not find each other
    // in an unordered container.
    EXPECT_EQ(std::hash<LocalRequestMemoryCalculation>{}(pinnedCalculation()), originalHash);
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        // A fresh copy for each change keeps the differences from adding up and hiding a field
        // that is ignored.
        LocalRequestMemoryCalculation changed = original;
        changes[i](changed);
        EXPECT_NE(changed, original) << i;
        EXPECT_NE(std::hash<LocalRequestMemoryCalculation>{}(changed), originalHash) << i;
    }
}

TEST(LocalRequestMemoryCalculationTests, DecodingRefusesMissingRequiredKeysAndMistypedValues) {
    const Json valid = pinnedCalculation().toJSON();
    for (const auto& [key, value] : valid.items()) {
        // The one optional key; erasing it is valid and is covered by the round-trip test.
        if (key == "fixedBytesUpperBound") continue;
        Json missing = valid;
        missing.erase(key);
        EXPECT_THROW(LocalRequestMemoryCalculation::fromJSON(missing), JSONDecodingError) << key;
    }
    // One kind of mismatch per row: a negative byte count, a number in quotes, a fraction, a
    // boolean, and a number where text belongs. The optional field may be absent, but once present
    // it must have the right type.
    const std::pair<const char*, Json> wrong[] = {
        {"reservedBytes", -1},
        {"availableBytesBeforeReservation", "21474836480"},
        {"allocationStepTokens", 2.5},
        {"memoryAdmissibleOutputTokens", true},
        {"fixedBytesUpperBound", "0"},
        {"evidenceID", 7},
    };
    for (const auto& [key, value] : wrong) {
        Json changed = valid;
        changed[key] = value;
        EXPECT_THROW(LocalRequestMemoryCalculation::fromJSON(changed), JSONDecodingError) << key;
    }
    // Values are not validated beyond their types.
    Json negative = valid;
    // A negative token count passes because that field is signed, unlike the byte count refused
    // above. Callers therefore cannot rely on decoding for range checks.
    negative["memoryAdmissibleOutputTokens"] = -5;
    negative["policyVersion"] = 99;
    EXPECT_EQ(LocalRequestMemoryCalculation::fromJSON(negative).memoryAdmissibleOutputTokens, -5);
}

}  // namespace ploven::localRequestMemoryCalculationTests
