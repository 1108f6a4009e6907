#include "PLOVENCore/HostMemory/LocalMemoryPressure.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMemoryAdmissionDecision.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMemoryReasonCode.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestQueueReason.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::memoryAdmissionEnumerationsTests {

namespace {

template <class E, std::size_t N>
std::vector<std::string> textsOf(const std::array<E, N>& cases) {
    std::vector<std::string> texts;
    for (const E value : cases) {
        texts.emplace_back(enumText(value));
        EXPECT_EQ(decodeJSON<E>(encodeJSON(value)), value);
    }
    return texts;
}

}  // namespace

TEST(MemoryAdmissionEnumerationsTests, TextFormsAreTheCaseNamesInOrder) {
    EXPECT_EQ(textsOf(allMemoryPressures),
              (std::vector<std::string>{"normal", "elevated", "high", "critical", "emergency"}));
    EXPECT_EQ(textsOf(allMemoryAdmissionDecisions),
              (std::vector<std::string>{"admit", "rejectUnsafe", "blockUnknown"}));
    EXPECT_EQ(textsOf(allMemoryReasonCodes),
              (std::vector<std::string>{"admittedMeasuredEnvelope", "unknownRequiredCapacity",
                                        "insufficientEffectiveBudget", "pressureBlocksNewWork", "arithmeticOverflow",
                                        "hostMemoryUnavailable", "staleHostMemorySnapshot", "insufficientHostMemory"}));
    EXPECT_EQ(textsOf(allRequestQueueReasons),
              (std::vector<std::string>{"waitingForEarlierRequest", "waitingForMemory", "waitingForPressureRecovery"}));
}

TEST(MemoryAdmissionEnumerationsTests, OtherTextsDoNotDecode) {
    EXPECT_EQ(decodeJSON<LocalMemoryPressure>(Json("high")), LocalMemoryPressure::high);
    EXPECT_THROW(decodeJSON<LocalMemoryPressure>(Json("warning")), JSONDecodingError);
    EXPECT_THROW(decodeJSON<LocalMemoryPressure>(Json("Normal")), JSONDecodingError);
    EXPECT_THROW(decodeJSON<LocalMemoryPressure>(Json(0)), JSONDecodingError);
    EXPECT_THROW(decodeJSON<LocalMemoryAdmissionDecision>(Json("reject")), JSONDecodingError);
    EXPECT_THROW(decodeJSON<LocalMemoryReasonCode>(Json("admitted")), JSONDecodingError);
    EXPECT_THROW(decodeJSON<LocalRequestQueueReason>(Json("waiting")), JSONDecodingError);
}

}  // namespace ploven::memoryAdmissionEnumerationsTests
