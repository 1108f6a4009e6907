/*
 * Pins the exact text shown to users for byte amounts and for refused host-memory admissions. Each
 * test builds an admission by hand and compares the whole sentence, so both wording and arithmetic
 * are covered. Pressure refusals grow extra sentences as figures are filled in, while a shortage
 * needs its figures to be complete and otherwise falls back to the fixed text for its reason code.
 * Several tests change one admission step by step, so their checks depend on the order of the
 * statements.
 */
#include "PLOVENCore/MemoryAdmission/LocalMemoryAdmissionPresentation.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMemoryByteCount.hpp"
#include "PLOVENCore/tests/LocaleTestSupport.hpp"
#include "PLOVENCore/tests/MemoryAdmissionTestSupport.hpp"

#include <gtest/gtest.h>


namespace ploven::localMemoryAdmissionPresentationTests {

namespace {

using testing::GiB;

// The expected strings hold US separators, as in "1,024 MiB" and "2.5 GiB", so these tests need
// the locale fixture.
class LocalMemoryAdmissionPresentationTests : public testing::USEnglishLocaleTest {};

// Leaves the required bytes at zero and the pending bytes absent, which keeps the message to its
// first sentence. Tests fill those two in to bring out the rest.
LocalHostMemoryAdmission pressureRefusal(LocalMemoryPressure pressure) {
    return {.snapshot = LocalHostMemorySnapshot{.capturedAtUptime = 1, .physicalMemoryBytes = 64 * GiB,
                                                .availableMemoryBytes = 10 * GiB, .pressure = pressure,
                                                .cacheInclusiveAvailableMemoryBytes = 12 * GiB},
            .protectedHeadroomBytes = 4 * GiB,
            .pendingUnobservedBytes = std::nullopt,
            .requiredBytes = 0,
            .rejectionReason = LocalMemoryReasonCode::pressureBlocksNewWork};
}

}  // namespace

TEST_F(LocalMemoryAdmissionPresentationTests, ByteCountsUseBinaryUnitsAndTheLocale) {
    // The unit is picked before rounding: 1073741823 is one byte short of 1 GiB, so it stays in
    // MiB and rounds up to 1,024. Zero has its own form in GiB, and 5000 bytes over 1 MiB vanish
    // in the rounding.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 GiB"},       {1, "1 byte"},        {1023, "1023 bytes"},          {1024, "1 KiB"},
        {1536, "1.5 KiB"},  {4294967296, "4 GiB"}, {1073741823, "1,024 MiB"}, {1024 * 1024 + 5000, "1 MiB"},
        {2684354560, "2.5 GiB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(LocalMemoryByteCount::formatted(bytes), text) << bytes;
    UErrorCode status = U_ZERO_ERROR;
    // This changes the default for the whole process, so the US expectations have to run before
    // it.
    icu::Locale::setDefault(icu::Locale("de_DE"), status);
    EXPECT_EQ(LocalMemoryByteCount::formatted(1536), "1,5 KiB");
    EXPECT_EQ(LocalMemoryAdmissionPresentation::amount(1536), "1,5 KiB");
}

TEST_F(LocalMemoryAdmissionPresentationTests, PressureSentencesNameThisComputerAndTheFigures) {
    EXPECT_EQ(LocalMemoryAdmissionPresentation::hostMessage(pressureRefusal(LocalMemoryPressure::high), "Next allocation"),
              "This computer reported warning-level memory pressure at this check.");
    auto detailed = pressureRefusal(LocalMemoryPressure::critical);
    detailed.requiredBytes = 6 * GiB;
    detailed.pendingUnobservedBytes = GiB;
    // Headroom is available memory less reserve and pending bytes: 10 - 4 - 1 = 5 GiB, or 12 - 4 -
    // 1 = 7 GiB with the file cache counted.
    EXPECT_EQ(LocalMemoryAdmissionPresentation::hostMessage(detailed, "Next allocation"),
              "This computer reported critical memory pressure at this check. Next allocation required 6 GiB. "
              "Estimated headroom after the 4 GiB reserve and pending allocations was 5 GiB, or 7 GiB including "
              "reclaimable file cache.");
    // With equal readings the cache figure adds nothing and is left out. Zero pending bytes also
    // drop the words about pending allocations, giving 10 - 4 = 6 GiB.
    detailed.snapshot->cacheInclusiveAvailableMemoryBytes = detailed.snapshot->availableMemoryBytes;
    detailed.pendingUnobservedBytes = 0;
    EXPECT_EQ(LocalMemoryAdmissionPresentation::hostMessage(detailed, "Weights"),
              "This computer reported critical memory pressure at this check. Weights required 6 GiB. Estimated "
              "headroom after the 4 GiB reserve was 6 GiB.");
}

TEST_F(LocalMemoryAdmissionPresentationTests, ShortfallSentenceOrTheReasonsFixedSentence) {
    LocalHostMemoryAdmission shortfall{
        .snapshot = LocalHostMemorySnapshot{.capturedAtUptime = 1, .physicalMemoryBytes = 64 * GiB,
                                            .availableMemoryBytes = 6 * GiB + GiB / 2,
                                            .pressure = LocalMemoryPressure::normal,
                                            .cacheInclusiveAvailableMemoryBytes = 6 * GiB + GiB / 2},
        .protectedHeadroomBytes = 4 * GiB,
        .pendingUnobservedBytes = 0,
        .requiredBytes = 6 * GiB,
        .availableForIncrementalAllocationBytes = 2 * GiB + GiB / 2,
        .rejectionReason = LocalMemoryReasonCode::insufficientHostMemory};
    // 6.5 GiB available less the 4 GiB reserve leaves 2.5 GiB, and 6 GiB required makes the
    // shortfall 3.5 GiB.
    ASSERT_TRUE(shortfall.shortfallBytes());
    EXPECT_EQ(LocalMemoryAdmissionPresentation::hostMessage(shortfall, "Next allocation"),
              "Next allocation required 6 GiB. Available after the 4 GiB system reserve: 2.5 GiB. Shortfall: 3.5 GiB. "
              "Close other apps or finish another Local request, then try again.");
    // Absent pending bytes are not read as zero: the detailed sentence is given up for the fixed
    // one.
    shortfall.pendingUnobservedBytes.reset();
    EXPECT_EQ(LocalMemoryAdmissionPresentation::hostMessage(shortfall, "Next allocation"),
              LocalMemoryAdmissionPresentation::message(LocalMemoryReasonCode::insufficientHostMemory));
    // Without a snapshot there are no figures to quote, and the label passed in does not appear in
    // the text.
    const LocalHostMemoryAdmission stale{.rejectionReason = LocalMemoryReasonCode::staleHostMemorySnapshot};
    EXPECT_EQ(LocalMemoryAdmissionPresentation::hostMessage(stale, "Anything"),
              "The system memory reading is out of date. Try again.");
    EXPECT_EQ(LocalMemoryAdmissionPresentation::message(LocalMemoryReasonCode::hostMemoryUnavailable),
              "PLOVEN could not read this computer\u2019s system memory status. Try again. If the problem continues, "
              "contact support.");
    EXPECT_TRUE(LocalMemoryAdmissionPresentation::message(std::nullopt).starts_with("PLOVEN could not safely reserve"));
}

}  // namespace ploven::localMemoryAdmissionPresentationTests
