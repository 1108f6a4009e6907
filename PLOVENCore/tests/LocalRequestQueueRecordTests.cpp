#include "PLOVENCore/MemoryAdmission/LocalRequestQueueRecord.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ploven::localRequestQueueRecordTests {

namespace {

LocalRequestQueueRecord headRecord() {
    return {.requestID = *UUID::parse("6B1F0C2A-9D3E-4F5A-8B7C-1D2E3F405162"),
            .sessionID = *UUID::parse("00000000-0000-4000-8000-00000000000A"),
            .modelID = "CM-QWEN4-35B-A3B-4B",
            .revision = "0123456789abcdef0123456789abcdef01234567",
            .position = 1,
            .reason = LocalRequestQueueReason::waitingForPressureRecovery,
            .enqueuedAt = Date::fromSecondsSinceReferenceDate(757382400.5)};
}

}  // namespace

TEST(LocalRequestQueueRecordTests, JSONUsesTheSevenKeysInOrderAndRoundTrips) {
    const LocalRequestQueueRecord record = headRecord();
    EXPECT_EQ(plainText(record.toJSON()),
              R"({"requestID":"6B1F0C2A-9D3E-4F5A-8B7C-1D2E3F405162","sessionID":"00000000-0000-4000-8000-00000000000A",)"
              R"("modelID":"CM-QWEN4-35B-A3B-4B","revision":"0123456789abcdef0123456789abcdef01234567",)"
              R"("position":1,"reason":"waitingForPressureRecovery","enqueuedAt":757382400.5})");
    EXPECT_EQ(LocalRequestQueueRecord::fromJSON(parseJSON(plainText(record.toJSON()))), record);
    EXPECT_EQ(record.toJSON(JSONForm::document)["enqueuedAt"], "2025-01-01T00:00:00Z");
    const JSONDecodingContext documentForm{.path = "", .form = JSONForm::document};
    EXPECT_EQ(LocalRequestQueueRecord::fromJSON(record.toJSON(JSONForm::document), documentForm).enqueuedAt,
              Date::fromSecondsSinceReferenceDate(757382400));
}

TEST(LocalRequestQueueRecordTests, DecodingRefusesAnyMissingKeyOrUnknownReason) {
    const Json valid = headRecord().toJSON();
    for (const auto& [key, value] : valid.items()) {
        Json missing = valid;
        missing.erase(key);
        EXPECT_THROW(LocalRequestQueueRecord::fromJSON(missing), JSONDecodingError) << key;
    }
    for (const Json& reason : {Json("waitingForPressure"), Json("WaitingForMemory"), Json(1), Json(nullptr)}) {
        Json changed = valid;
        changed["reason"] = reason;
        EXPECT_THROW(LocalRequestQueueRecord::fromJSON(changed), JSONDecodingError) << reason.dump();
    }
    Json lowerCaseID = valid;
    lowerCaseID["requestID"] = "6b1f0c2a-9d3e-4f5a-8b7c-1d2e3f405162";
    EXPECT_EQ(LocalRequestQueueRecord::fromJSON(lowerCaseID).requestID, headRecord().requestID);
    // Positions are not validated when decoding.
    Json zeroPosition = valid;
    zeroPosition["position"] = 0;
    EXPECT_EQ(LocalRequestQueueRecord::fromJSON(zeroPosition).position, 0);
}

TEST(LocalRequestQueueRecordTests, EveryFieldTakesPartInEqualityAndHashing) {
    const std::function<void(LocalRequestQueueRecord&)> changes[] = {
        [](auto& r) { r.requestID = UUID(); },
        [](auto& r) { r.sessionID = UUID(); },
        [](auto& r) { r.modelID = "CM-OTHER"; },
        [](auto& r) { r.revision.back() = '8'; },
        [](auto& r) { r.position = 2; },
        [](auto& r) { r.reason = LocalRequestQueueReason::waitingForEarlierRequest; },
        [](auto& r) { r.enqueuedAt = r.enqueuedAt.addingSeconds(0.001); },
    };
    const LocalRequestQueueRecord original = headRecord();
    const std::size_t originalHash = std::hash<LocalRequestQueueRecord>{}(original);
    EXPECT_EQ(std::hash<LocalRequestQueueRecord>{}(headRecord()), originalHash);
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        LocalRequestQueueRecord changed = original;
        changes[i](changed);
        EXPECT_NE(changed, original) << i;
        EXPECT_NE(std::hash<LocalRequestQueueRecord>{}(changed), originalHash) << i;
    }
}

}  // namespace ploven::localRequestQueueRecordTests
