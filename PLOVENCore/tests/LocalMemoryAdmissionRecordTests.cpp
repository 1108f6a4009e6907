/*
 * Checks that admission results and scheduler snapshots survive a trip through JSON and compare
 * correctly afterwards. Real managers with a 1 GiB budget produce the admission values, so the
 * tests cover what the manager fills in, while the snapshots are built by hand. Optional values
 * are left out of the JSON when absent, whereas required keys must be present or decoding throws.
 * Equal values must also hash equally, whatever order their maps were filled in.
 */
#include "PLOVENCore/MemoryAdmission/LocalMemorySafetyManager.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestSchedulerSnapshot.hpp"
#include "MemoryAdmissionTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::localMemoryAdmissionRecordTests {

using namespace ploven::testing;

TEST(LocalMemoryAdmissionRecordTests, RecordsEncodeOnlyPresentOptionalsAndRoundTrip) {
    LocalMemorySafetyManager manager(GiB, GiB, 0, LocalMemoryPressure::normal);
    // No envelope means the size is unknown, so the record has no reservation, required bytes or
    // evidence to encode.
    const auto unknown = manager.reserveLoad("m", "r", std::nullopt);
    const Json unknownJSON = unknown.toJSON();
    EXPECT_FALSE(unknownJSON.contains("reservationID"));
    EXPECT_FALSE(unknownJSON.contains("requiredBytes"));
    EXPECT_FALSE(unknownJSON.contains("evidenceID"));
    // Going through text also proves that the timestamp is printed with enough digits to compare
    // equal again.
    EXPECT_EQ(LocalMemoryAdmissionRecord::fromJSON(parseJSON(plainText(unknownJSON))), unknown);

    const auto admitted = manager.reserveLoad(
        "m", "r", LocalMemoryEnvelope{.modelID = "m", .revision = "r", .requiredBytes = 1, .evidenceID = "e"});
    const Json admittedJSON = admitted.toJSON();
    // An admitted record carries the three optionals that the unknown one lacks, and they count
    // towards the 18 keys.
    EXPECT_EQ(admittedJSON.size(), 18u);
    EXPECT_EQ(admittedJSON.begin().key(), "policyVersion");
    EXPECT_EQ(LocalMemoryAdmissionRecord::fromJSON(admittedJSON), admitted);
    Json bad = admittedJSON;
    bad["decision"] = "reject";
    EXPECT_THROW(LocalMemoryAdmissionRecord::fromJSON(bad), JSONDecodingError);
    Json later = admittedJSON;
    // Equality includes the timestamp, so two records that differ only by one second are
    // different.
    later["timestamp"] = admittedJSON["timestamp"].get<double>() + 1;
    EXPECT_NE(LocalMemoryAdmissionRecord::fromJSON(later), admitted);
}

TEST(LocalMemoryAdmissionRecordTests, OutputBudgetAdmissionNeedsAllNineKeys) {
    LocalMemorySafetyManager manager(GiB, GiB, 0, LocalMemoryPressure::normal);
    const auto admission = manager.reserveRequestOutputBudget(admissionRequest(), 0);
    const Json json = admission.toJSON();
    EXPECT_EQ(LocalRequestOutputBudgetAdmission::fromJSON(parseJSON(plainText(json))), admission);
    EXPECT_EQ(std::hash<LocalRequestOutputBudgetAdmission>{}(LocalRequestOutputBudgetAdmission::fromJSON(json)),
              std::hash<LocalRequestOutputBudgetAdmission>{}(admission));
    ASSERT_EQ(json.size(), 9u);
    for (const auto& [key, value] : json.items()) {
        // Each round removes one key from a fresh copy, so the object being walked is not changed
        // and one failure cannot hide another.
        Json missing = json;
        missing.erase(key);
        EXPECT_THROW(LocalRequestOutputBudgetAdmission::fromJSON(missing), JSONDecodingError) << key;
    }
}

TEST(LocalMemoryAdmissionRecordTests, SchedulerSnapshotJSONAndOrderIndependentEquality) {
    LocalRequestSchedulerSnapshot empty{.capturedAt = Date::fromSecondsSinceReferenceDate(5)};
    EXPECT_EQ(plainText(empty.toJSON()),
              R"({"policyVersion":1,"capturedAt":5.0,"queuedRequestCount":0,"preparedRequestCount":0,)"
              R"("queuedByModel":{},"queuedByReason":{}})");
    EXPECT_EQ(LocalRequestSchedulerSnapshot::fromJSON(empty.toJSON()), empty);

    // Both maps end with the same entries but are filled in opposite orders, so an equality or
    // hash that followed insertion order would fail here.
    LocalRequestSchedulerSnapshot one = empty, two = empty;
    one.queuedByModel["a"] = 1;
    one.queuedByModel["b"] = 2;
    two.queuedByModel["b"] = 2;
    two.queuedByModel["a"] = 1;
    one.oldestQueuedAt = two.oldestQueuedAt = Date::fromSecondsSinceReferenceDate(3);
    EXPECT_EQ(one, two);
    EXPECT_EQ(std::hash<LocalRequestSchedulerSnapshot>{}(one), std::hash<LocalRequestSchedulerSnapshot>{}(two));
    // The optional date, missing from the empty snapshot's JSON, is added as the last key once
    // set.
    EXPECT_EQ(plainText(one.toJSON()),
              R"({"policyVersion":1,"capturedAt":5.0,"queuedRequestCount":0,"preparedRequestCount":0,)"
              R"("queuedByModel":{"a":1,"b":2},"queuedByReason":{},"oldestQueuedAt":3.0})");
    EXPECT_EQ(LocalRequestSchedulerSnapshot::fromJSON(parseJSON(plainText(one.toJSON()))), one);
    Json wrong = one.toJSON();
    // Counts inside the nested map are type-checked too; the text "1" is not taken as a number.
    wrong["queuedByModel"]["a"] = "1";
    EXPECT_THROW(LocalRequestSchedulerSnapshot::fromJSON(wrong), JSONDecodingError);
    wrong.erase("queuedByReason");
    EXPECT_THROW(LocalRequestSchedulerSnapshot::fromJSON(wrong), JSONDecodingError);
}

}  // namespace ploven::localMemoryAdmissionRecordTests
