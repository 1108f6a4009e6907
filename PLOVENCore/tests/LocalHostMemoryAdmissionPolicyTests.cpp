/*
 * Checks how LocalHostMemoryAdmissionPolicy::evaluate decides whether a piece of work fits in the
 * host's memory, and what the resulting LocalHostMemoryAdmission records. The decision cases start
 * from one example that is admitted, change a few inputs and compare the reason, the available
 * bytes, the use of the cache figure and the shortfall. Further tests alter a finished admission
 * by hand to see when shortfallBytes has an answer, and take admissions through JSON and back.
 */
#include "PLOVENCore/MemoryAdmission/LocalHostMemoryAdmissionPolicy.hpp"
#include "PLOVENCore/tests/MemoryAdmissionTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace ploven::localHostMemoryAdmissionPolicyTests {

namespace {

using testing::GiB;
constexpr std::uint64_t maximum = std::numeric_limits<std::uint64_t>::max();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

using Reason = LocalMemoryReasonCode;
using Inputs = LocalHostMemoryAdmissionPolicy::Inputs;

// Physical 16 GiB, available 10 GiB, cache-inclusive 14 GiB, headroom 4 GiB, pending 1 GiB,
// required 7 GiB, file cache allowed, one second old.
Inputs exampleInputs() {
    // The plain figure leaves 10 - 4 - 1 = 5 GiB, too little for the 7 required. The figure that
    // counts file cache leaves 14 - 4 - 1 = 9 GiB, so the example is admitted by way of the cache.
    // Many cases below rely on both results, so changing a number here changes their expected
    // figures.
    return Inputs{.snapshot = LocalHostMemorySnapshot{.capturedAtUptime = 100,
                                                      .physicalMemoryBytes = 16 * GiB,
                                                      .availableMemoryBytes = 10 * GiB,
                                                      .pressure = LocalMemoryPressure::normal,
                                                      .cacheInclusiveAvailableMemoryBytes = 14 * GiB},
                  .nowUptime = 101,
                  .requiredBytes = 7 * GiB,
                  .pendingUnobservedBytes = 1 * GiB,
                  .protectedHeadroomBytes = 4 * GiB,
                  .useReclaimableFileCache = true};
}

// The defaults suit a refusal made before any amounts were worked out: nothing available, no word
// on the cache, no shortfall, and the reading still recorded. Such cases need to give only the
// reason.
struct Expected {
    std::optional<Reason> reason{};
    std::uint64_t available = 0;
    // Empty unless the decision rested on the cache figure, in which case it is true, for refusals
    // as well. No case expects false.
    std::optional<bool> usedCache{};
    std::optional<std::uint64_t> shortfall{};
    // False where the admission must come back without its reading, either because there was none
    // or because its capture time is not finite.
    bool recordsSnapshot = true;
};

struct Case {
    std::string name;
    // Works on a fresh copy of exampleInputs, so a case states only what differs.
    std::function<void(Inputs&)> change;
    Expected expected;
};

}  // namespace

TEST(LocalHostMemoryAdmissionPolicyTests, DecisionsAndFigures) {
    // The order of the checks matters where several faults meet. An unusable reading or clock
    // comes first: a now of -1 also lies before the capture, yet it gives hostMemoryUnavailable.
    // Then come age, pressure and a missing pending total, and the amounts last. Among the amounts
    // the plain figure is tried first, and the cache figure counts only when it is allowed,
    // present and larger. With 10 GiB required the cache leaves 9, hence a shortfall of 1 GiB.
    const Case cases[] = {
        {"cache figure admits", [](Inputs&) {}, {std::nullopt, 9 * GiB, true}},
        {"cache figure too small", [](Inputs& i) { i.requiredBytes = 10 * GiB; },
         {Reason::insufficientHostMemory, 9 * GiB, true, 1 * GiB}},
        {"file cache not allowed", [](Inputs& i) { i.useReclaimableFileCache = false; },
         {Reason::insufficientHostMemory, 5 * GiB, std::nullopt, 2 * GiB}},
        {"plain figure admits first", [](Inputs& i) { i.requiredBytes = 5 * GiB; }, {std::nullopt, 5 * GiB}},
        {"no cache figure in the reading", [](Inputs& i) { i.snapshot->cacheInclusiveAvailableMemoryBytes.reset(); },
         {Reason::insufficientHostMemory, 5 * GiB, std::nullopt, 2 * GiB}},
        {"cache figure equals the plain one",
         [](Inputs& i) { i.snapshot->cacheInclusiveAvailableMemoryBytes = 10 * GiB; },
         {Reason::insufficientHostMemory, 5 * GiB, std::nullopt, 2 * GiB}},
        {"cache figure below the plain one",
         [](Inputs& i) { i.snapshot->cacheInclusiveAvailableMemoryBytes = 10 * GiB - 1; },
         {Reason::hostMemoryUnavailable, 0}},
        {"cache figure above physical memory",
         [](Inputs& i) { i.snapshot->cacheInclusiveAvailableMemoryBytes = 16 * GiB + 1; },
         {Reason::hostMemoryUnavailable, 0}},
        {"cache figure equal to physical memory",
         [](Inputs& i) { i.snapshot->cacheInclusiveAvailableMemoryBytes = 16 * GiB; }, {std::nullopt, 11 * GiB, true}},
        {"headroom above the available memory",
         [](Inputs& i) {
             // Headroom of 12 GiB exceeds the 10 available, so the rest is held at 0 and must not
             // wrap round to a huge unsigned number. The shortfall still counts everything: 12 + 1
             // + 1 - 10 = 4 GiB.
             i.protectedHeadroomBytes = 12 * GiB;
             i.requiredBytes = 1 * GiB;
             i.useReclaimableFileCache = false;
         },
         {Reason::insufficientHostMemory, 0, std::nullopt, 4 * GiB}},
        {"pending above what headroom leaves",
         [](Inputs& i) {
             // Headroom leaves 10 - 4 = 6 GiB, less than the 7 pending. Even a request for 0 bytes
             // is refused, since the host is already 4 + 7 - 10 = 1 GiB short.
             i.pendingUnobservedBytes = 7 * GiB;
             i.requiredBytes = 0;
             i.useReclaimableFileCache = false;
         },
         {Reason::insufficientHostMemory, 0, std::nullopt, 1 * GiB}},
        {"exactly what is left", [](Inputs& i) { i.requiredBytes = 9 * GiB; }, {std::nullopt, 9 * GiB, true}},
        {"shortfall that overflows",
         [](Inputs& i) {
             // The sum of the three does not fit 64 bits, so no shortfall can be given. The
             // refusal itself must still stand, with 0 available.
             i.protectedHeadroomBytes = maximum;
             i.pendingUnobservedBytes = maximum;
             i.requiredBytes = maximum;
         },
         {Reason::insufficientHostMemory, 0, true, std::nullopt}},
        {"no reading", [](Inputs& i) { i.snapshot.reset(); }, {Reason::hostMemoryUnavailable, 0, {}, {}, false}},
        {"no physical memory", [](Inputs& i) { i.snapshot->physicalMemoryBytes = 0; }, {Reason::hostMemoryUnavailable}},
        {"available above physical", [](Inputs& i) { i.snapshot->availableMemoryBytes = 16 * GiB + 1; },
         {Reason::hostMemoryUnavailable}},
        {"capture time not a number", [](Inputs& i) { i.snapshot->capturedAtUptime = nan; },
         {Reason::hostMemoryUnavailable, 0, {}, {}, false}},
        {"capture time infinite", [](Inputs& i) { i.snapshot->capturedAtUptime = infinity; },
         {Reason::hostMemoryUnavailable, 0, {}, {}, false}},
        {"capture time negative", [](Inputs& i) { i.snapshot->capturedAtUptime = -1; }, {Reason::hostMemoryUnavailable}},
        {"now not a number", [](Inputs& i) { i.nowUptime = nan; }, {Reason::hostMemoryUnavailable}},
        {"now negative", [](Inputs& i) { i.nowUptime = -1; }, {Reason::hostMemoryUnavailable}},
        {"negative zero is zero",
         [](Inputs& i) {
             // Negative zero does not compare less than zero, so it must pass the checks for
             // negative times. The reading is then 0 seconds old.
             i.snapshot->capturedAtUptime = -0.0;
             i.nowUptime = -0.0;
         },
         {std::nullopt, 9 * GiB, true}},
        {"exactly two seconds old", [](Inputs& i) { i.nowUptime = 102; }, {std::nullopt, 9 * GiB, true}},
        {"just over two seconds old", [](Inputs& i) { i.nowUptime = 102.001; }, {Reason::staleHostMemorySnapshot}},
        {"taken after now", [](Inputs& i) { i.nowUptime = 99.999; }, {Reason::staleHostMemorySnapshot}},
        {"stale before pressure",
         [](Inputs& i) {
             // The reading is 100 seconds old, so its pressure says nothing about the present and
             // the age is what gets reported.
             i.nowUptime = 200;
             i.snapshot->pressure = LocalMemoryPressure::critical;
         },
         {Reason::staleHostMemorySnapshot}},
        {"elevated pressure before a missing pending total",
         [](Inputs& i) {
             // Both faults are present. Pressure is reported, so the missing total must not be
             // looked at before it.
             i.snapshot->pressure = LocalMemoryPressure::elevated;
             i.pendingUnobservedBytes.reset();
         },
         {Reason::pressureBlocksNewWork}},
        {"high pressure", [](Inputs& i) { i.snapshot->pressure = LocalMemoryPressure::high; },
         {Reason::pressureBlocksNewWork}},
        {"critical pressure", [](Inputs& i) { i.snapshot->pressure = LocalMemoryPressure::critical; },
         {Reason::pressureBlocksNewWork}},
        {"emergency pressure", [](Inputs& i) { i.snapshot->pressure = LocalMemoryPressure::emergency; },
         {Reason::pressureBlocksNewWork}},
        {"no pending total", [](Inputs& i) { i.pendingUnobservedBytes.reset(); }, {Reason::arithmeticOverflow}},
    };
    for (const Case& testCase : cases) {
        // Copied for each case, so no change carries over to the next.
        Inputs inputs = exampleInputs();
        testCase.change(inputs);
        const LocalHostMemoryAdmission admission = LocalHostMemoryAdmissionPolicy::evaluate(inputs);
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(admission.rejectionReason, testCase.expected.reason);
        // An admission counts as admitted exactly when it has no rejection reason.
        EXPECT_EQ(admission.isAdmitted(), !testCase.expected.reason);
        EXPECT_EQ(admission.availableForIncrementalAllocationBytes, testCase.expected.available);
        EXPECT_EQ(admission.usedReclaimableFileCache, testCase.expected.usedCache);
        // Worked out on request from the recorded fields, which is why they are checked below as
        // well.
        EXPECT_EQ(admission.shortfallBytes(), testCase.expected.shortfall);
        // The inputs are recorded unchanged, the reading too unless its time has no JSON form.
        EXPECT_EQ(admission.snapshot, testCase.expected.recordsSnapshot ? inputs.snapshot : std::nullopt);
        EXPECT_EQ(admission.protectedHeadroomBytes, inputs.protectedHeadroomBytes);
        EXPECT_EQ(admission.pendingUnobservedBytes, inputs.pendingUnobservedBytes);
        EXPECT_EQ(admission.requiredBytes, inputs.requiredBytes);
    }
}

// The fields are changed by hand one after another, each step building on the one before, to reach
// combinations that evaluate need not produce.
TEST(LocalHostMemoryAdmissionPolicyTests, ShortfallOnlyForInsufficientMemoryWithAReadingAndAPendingTotal) {
    LocalHostMemoryAdmission admission = LocalHostMemoryAdmissionPolicy::evaluate(exampleInputs());
    admission.rejectionReason = Reason::insufficientHostMemory;
    // Cache figure 14 GiB covers 4 + 1 + 7 GiB.
    EXPECT_EQ(admission.shortfallBytes(), std::optional<std::uint64_t>(0));
    // The admission still says that the cache figure was used, but the reading no longer has one.
    // The plain figure must not quietly take its place.
    admission.snapshot->cacheInclusiveAvailableMemoryBytes.reset();
    EXPECT_EQ(admission.shortfallBytes(), std::nullopt);
    // Now the plain figure applies: 4 + 1 + 7 = 12 GiB needed against 10 available, so 2 GiB are
    // missing.
    admission.usedReclaimableFileCache.reset();
    EXPECT_EQ(admission.shortfallBytes(), std::optional<std::uint64_t>(2 * GiB));
    admission.pendingUnobservedBytes.reset();
    EXPECT_EQ(admission.shortfallBytes(), std::nullopt);
    // Restores a pending total, so that the reason alone is what withholds the shortfall next.
    admission.pendingUnobservedBytes = 0;
    admission.rejectionReason = Reason::pressureBlocksNewWork;
    EXPECT_EQ(admission.shortfallBytes(), std::nullopt);
    // Likewise restores the reason before the reading is taken away.
    admission.rejectionReason = Reason::insufficientHostMemory;
    admission.snapshot.reset();
    EXPECT_EQ(admission.shortfallBytes(), std::nullopt);
}

TEST(LocalHostMemoryAdmissionPolicyTests, AdmissionJSONLeavesAbsentFieldsOutAndRoundTrips) {
    const LocalHostMemoryAdmission admitted = LocalHostMemoryAdmissionPolicy::evaluate(exampleInputs());
    // Pins the key order and the plain byte counts: 9663676416 is the 9 GiB left by way of the
    // cache. An admitted result has no rejectionReason key at all, not a null one.
    EXPECT_EQ(plainText(admitted.toJSON()),
              R"({"snapshot":{"capturedAtUptime":100.0,"physicalMemoryBytes":17179869184,)"
              R"("availableMemoryBytes":10737418240,"pressure":"normal","cacheInclusiveAvailableMemoryBytes":15032385536},)"
              R"("protectedHeadroomBytes":4294967296,"pendingUnobservedBytes":1073741824,"requiredBytes":7516192768,)"
              R"("availableForIncrementalAllocationBytes":9663676416,"usedReclaimableFileCache":true})");
    EXPECT_EQ(LocalHostMemoryAdmission::fromJSON(admitted.toJSON()), admitted);

    Inputs inputs = exampleInputs();
    inputs.snapshot.reset();
    inputs.pendingUnobservedBytes.reset();
    const LocalHostMemoryAdmission refused = LocalHostMemoryAdmissionPolicy::evaluate(inputs);
    // The snapshot, the pending total and the use of the cache are all absent and leave no key.
    // The available bytes are written although they are 0, because that field is not optional.
    EXPECT_EQ(plainText(refused.toJSON()),
              R"({"protectedHeadroomBytes":4294967296,"requiredBytes":7516192768,)"
              R"("availableForIncrementalAllocationBytes":0,"rejectionReason":"hostMemoryUnavailable"})");
    const LocalHostMemoryAdmission decoded = LocalHostMemoryAdmission::fromJSON(refused.toJSON());
    EXPECT_EQ(decoded, refused);
    // Equal admissions must hash alike, also when one of them was read back from JSON.
    EXPECT_EQ(std::hash<LocalHostMemoryAdmission>{}(decoded), std::hash<LocalHostMemoryAdmission>{}(refused));
    EXPECT_FALSE(decoded.isAdmitted());
}

TEST(LocalHostMemoryAdmissionPolicyTests, AdmissionDecodingRefusesMissingRequiredKeysAndUnknownReasons) {
    const Json valid = LocalHostMemoryAdmissionPolicy::evaluate(exampleInputs()).toJSON();
    // These three have no absent state, so leaving one out must fail instead of reading as 0.
    for (const char* key : {"protectedHeadroomBytes", "requiredBytes", "availableForIncrementalAllocationBytes"}) {
        Json missing = valid;
        missing.erase(key);
        EXPECT_THROW(LocalHostMemoryAdmission::fromJSON(missing), JSONDecodingError) << key;
    }
    // Each value breaks its field in another way: a name that is no rejection reason, a number for
    // a boolean, a negative number for an unsigned count, and an array for an object. All four
    // fields are optional, so this shows that a wrong value is not treated as an absent one.
    const std::pair<const char*, Json> wrong[] = {
        {"rejectionReason", "admittedMeasuredEnvelopes"},
        {"usedReclaimableFileCache", 1},
        {"pendingUnobservedBytes", -1},
        {"snapshot", Json::array()},
    };
    for (const auto& [key, value] : wrong) {
        Json changed = valid;
        // Adds the key where the valid JSON has none, as with rejectionReason, and replaces the
        // value otherwise.
        changed[key] = value;
        EXPECT_THROW(LocalHostMemoryAdmission::fromJSON(changed), JSONDecodingError) << key;
    }
    // For optional fields an explicit null reads the same as a missing key.
    Json withNulls = valid;
    withNulls["rejectionReason"] = nullptr;
    withNulls["snapshot"] = nullptr;
    const auto decoded = LocalHostMemoryAdmission::fromJSON(withNulls);
    EXPECT_FALSE(decoded.rejectionReason);
    EXPECT_FALSE(decoded.snapshot);
}

}  // namespace ploven::localHostMemoryAdmissionPolicyTests
