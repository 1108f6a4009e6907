/*
 * Checks the byte arithmetic behind the worker and cache limits, and the JSON forms of the
 * envelope and pressure values. The limit tests are tables whose inputs mostly sit on or beside a
 * clamp edge or the 64-bit maximum, where a sum that cannot be formed is reported as an absent
 * value. The envelope test encodes one good object, then damages its JSON a piece at a time and
 * expects decoding to throw.
 */
#include "PLOVENCore/Catalogue/LocalMemoryEnvelope.hpp"
#include "PLOVENCore/HostMemory/LocalMemoryPressure.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMLXMemoryPolicy.hpp"
#include "PLOVENCore/tests/MemoryAdmissionTestSupport.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ploven::localMLXMemoryPolicyTests {

namespace {

using testing::GiB;
using testing::MiB;

}  // namespace

TEST(LocalMLXMemoryPolicyTests, CacheLimitIsASixteenthHeldBetween64And512MiB) {
    // One sixteenth of 1 GiB is exactly the 64 MiB floor, and 8 GiB is the first maximum to reach
    // the 512 MiB ceiling. With 16 bytes less the result is 512 MiB - 1, still unclamped.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 64 * MiB}, {GiB, 64 * MiB}, {2 * GiB, 128 * MiB}, {8 * GiB - 16, 512 * MiB - 1},
        {8 * GiB, 512 * MiB}, {64 * GiB, 512 * MiB}, {std::numeric_limits<std::uint64_t>::max(), 512 * MiB}};
    for (const auto& [maximum, expected] : cases) {
        EXPECT_EQ(LocalMLXMemoryPolicy::cacheLimitBytes(maximum), expected) << maximum;
    }
}

TEST(LocalMLXMemoryPolicyTests, WorkerLimitLiesBetween4GiBAndTheMaximumOrIsAbsent) {
    struct Case {
        std::uint64_t envelope, request, transient, maximum;
        std::optional<std::uint64_t> expected;
    };
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // A maximum below 4 GiB leaves no valid range, hence no limit. In the last row the request and
    // transient are zero, yet adding the cache limit to max - 10 still overflows.
    const Case cases[] = {
        {GiB, 0, 2 * GiB, 4 * GiB - 1, std::nullopt},
        {GiB, 0, 2 * GiB, 6 * GiB, 4 * GiB},             // 1 GiB + 384 MiB cache raised to 4 GiB
        {20 * GiB, 3 * GiB, 2 * GiB, 24 * GiB, 24 * GiB},  // 25 GiB capped
        {5 * GiB, 1, 2 * GiB, 32 * GiB, 7 * GiB + 1},
        {10 * GiB, 0, 2 * GiB, 32 * GiB, 10 * GiB + 512 * MiB},  // no request: the cache limit, not the allowance
        {max, 1, 0, 32 * GiB, std::nullopt},
        {max - 1, 1, 1, 32 * GiB, std::nullopt},
        {max - 10, 0, 0, 32 * GiB, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocalMLXMemoryPolicy::workerLimitBytes(c.envelope, c.request, c.transient, c.maximum), c.expected)
            << c.envelope << " " << c.request << " " << c.maximum;
    }
    EXPECT_EQ(LocalMLXMemoryPolicy::aggregateRequestReservationBytes(3 * GiB, 2 * GiB), 5 * GiB);
    EXPECT_EQ(LocalMLXMemoryPolicy::aggregateRequestReservationBytes(max, 1), std::nullopt);
}

TEST(LocalMemoryEnvelopeTests, JSONHasTheFiveKeysInOrderAndEveryKeyIsRequired) {
    const LocalMemoryEnvelope envelope{.modelID = "m",
                                       .revision = "r1",
                                       .requiredBytes = std::numeric_limits<std::uint64_t>::max(),
                                       .evidenceID = "ev",
                                       .protectsFallback = true};
    // The largest 64-bit value must be written and read as an integer; a double holds 53
    // significant bits and would round it.
    EXPECT_EQ(plainText(envelope.toJSON()),
              R"({"modelID":"m","revision":"r1","requiredBytes":18446744073709551615,"evidenceID":"ev",)"
              R"("protectsFallback":true})");
    EXPECT_EQ(LocalMemoryEnvelope::fromJSON(parseJSON(plainText(envelope.toJSON()))), envelope);
    // A named copy is needed because items() refers to the object it walks, which must outlive the
    // loop.
    const Json valid = envelope.toJSON();
    for (const auto& [key, value] : valid.items()) {
        Json missing = valid;
        missing.erase(key);
        EXPECT_THROW(LocalMemoryEnvelope::fromJSON(missing), JSONDecodingError) << key;
    }
    Json wrongType = envelope.toJSON();
    wrongType["protectsFallback"] = "true";
    EXPECT_THROW(LocalMemoryEnvelope::fromJSON(wrongType), JSONDecodingError);
    LocalMemoryEnvelope other = envelope;
    other.evidenceID = "ev2";
    EXPECT_NE(other, envelope);
    EXPECT_NE(std::hash<LocalMemoryEnvelope>{}(other), std::hash<LocalMemoryEnvelope>{}(envelope));
}

TEST(LocalMemoryEnvelopeTests, PressureDecodesByCaseNameOnly) {
    EXPECT_EQ(JSONCoder<LocalMemoryPressure>::decode(Json("high"), {}), LocalMemoryPressure::high);
    // The presentation text calls high pressure "warning-level", but that wording is not an
    // accepted value.
    EXPECT_THROW(JSONCoder<LocalMemoryPressure>::decode(Json("warning"), {}), JSONDecodingError);
}

}  // namespace ploven::localMLXMemoryPolicyTests
