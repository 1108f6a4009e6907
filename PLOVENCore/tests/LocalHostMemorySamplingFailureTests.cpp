/*
 * Pins down the two text forms of a sampling failure: the one-line diagnostic summary and the JSON
 * record. Both leave absent fields out and keep a fixed order, but they name some fields
 * differently, such as status in the summary and systemStatus in JSON. Decoding must give back an
 * equal failure, and must throw rather than wrap or convert a number that does not fit its field.
 */
#include "PLOVENCore/HostMemory/LocalHostMemorySamplingFailure.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ploven::localHostMemorySamplingFailureTests {

using Stage = LocalHostMemorySamplingFailure::Stage;

TEST(LocalHostMemorySamplingFailureTests, SummaryListsThePresentFieldsInOrder) {
    // The last case sets every field and so fixes the full order; the others show that gaps leave
    // no empty label behind. Zero and negative values count as present.
    const std::pair<LocalHostMemorySamplingFailure, std::string> cases[] = {
        {{.stage = Stage::statisticsCount, .returnedCount = 20, .requiredCount = 36, .bufferCapacityCount = 104},
         "stage=statisticsCount returnedCount=20 requiredCount=36 capacityCount=104"},
        {{.stage = Stage::pressureValue, .rawPressure = 8}, "stage=pressureValue pressure=8"},
        {{.stage = Stage::physicalMemory}, "stage=physicalMemory"},
        {{.stage = Stage::pressureQuery, .systemStatus = -1, .errorNumber = 13, .returnedByteCount = -4},
         "stage=pressureQuery status=-1 errno=13 returnedBytes=-4"},
        {{.stage = Stage::pageAccounting,
          .systemStatus = 5,
          .errorNumber = 2,
          .returnedByteCount = 4,
          .rawPressure = 3,
          .returnedCount = 4294967295u,
          .requiredCount = 36,
          .bufferCapacityCount = 104},
         "stage=pageAccounting status=5 errno=2 returnedBytes=4 pressure=3 returnedCount=4294967295 requiredCount=36 "
         "capacityCount=104"},
    };
    for (const auto& [failure, summary] : cases) EXPECT_EQ(failure.diagnosticSummary(), summary);
}

TEST(LocalHostMemorySamplingFailureTests, JSONRoundTripsEveryStageAndLeavesAbsentFieldsOut) {
    for (const Stage stage : allHostMemorySamplingStages) {
        const LocalHostMemorySamplingFailure failure{.stage = stage, .returnedCount = 35, .requiredCount = 36};
        const Json json = failure.toJSON();
        // Comparing text rather than parsed values also fixes the key order and the absence of
        // unset keys.
        EXPECT_EQ(plainText(json),
                  R"({"stage":")" + std::string(enumText(stage)) + R"(","returnedCount":35,"requiredCount":36})");
        EXPECT_EQ(LocalHostMemorySamplingFailure::fromJSON(json), failure);
    }
    // Each number sits at or near the edge of its type. The two lowest values are written as a
    // subtraction because 2147483648 does not fit an int, nor 9223372036854775808 a signed 64-bit
    // integer, before the minus sign applies.
    const LocalHostMemorySamplingFailure full{.stage = Stage::statisticsQuery,
                                              .systemStatus = -2147483647 - 1,
                                              .errorNumber = 2147483647,
                                              .returnedByteCount = -9223372036854775807 - 1,
                                              .rawPressure = -1,
                                              .returnedCount = 4294967295u,
                                              .requiredCount = 0,
                                              .bufferCapacityCount = 104};
    // Going through text as well shows that printing and parsing keep the 64-bit and unsigned
    // extremes exact.
    EXPECT_EQ(LocalHostMemorySamplingFailure::fromJSON(parseJSON(plainText(full.toJSON()))), full);
}

TEST(LocalHostMemorySamplingFailureTests, DecodingRefusesUnknownStagesAndOutOfRangeNumbers) {
    // Covers a missing stage, an unknown one and one in the wrong case, then numbers just outside
    // their field: 4294967296 is 2^32, and 2147483648 is one above the largest 32-bit signed
    // value. A number given as a string is refused too.
    const char* invalid[] = {
        R"({})",
        R"({"stage":"pressure"})",
        R"({"stage":"PhysicalMemory"})",
        R"({"stage":"pageAccounting","returnedCount":4294967296})",
        R"({"stage":"pageAccounting","requiredCount":-1})",
        R"({"stage":"pageAccounting","systemStatus":2147483648})",
        R"({"stage":"pageAccounting","rawPressure":"1"})",
    };
    for (const char* text : invalid) {
        EXPECT_THROW(LocalHostMemorySamplingFailure::fromJSON(parseJSON(text)), JSONDecodingError) << text;
    }
    // An explicit null reads the same as a missing key, so the decoded failure has no error
    // number.
    EXPECT_EQ(LocalHostMemorySamplingFailure::fromJSON(parseJSON(R"({"stage":"statisticsLayout","errorNumber":null})")),
              LocalHostMemorySamplingFailure{.stage = Stage::statisticsLayout});
}

}  // namespace ploven::localHostMemorySamplingFailureTests
