/*
 * Drives a sampler through a scripted probe and checks the snapshot or failure that comes out,
 * then runs one against the real machine. The fixture shares one probe with its sampler, so a test
 * changes an answer on the probe and the next capture sees it. A capture asks for physical memory,
 * pressure, page size and page statistics in that order, and stops at the first unusable answer.
 * Good answers go through the page accounting, which can still refuse them. Failures are compared
 * whole, so a stray or missing detail field also breaks a test.
 */
#include "PLOVENCore/HostMemory/LocalHostMemoryFakeProbe.hpp"
#include "PLOVENCore/HostMemory/LocalHostMemorySampler.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace ploven::localHostMemorySamplerTests {

namespace {

using Stage = LocalHostMemorySamplingFailure::Stage;

struct LocalHostMemorySamplerTests : ::testing::Test {
    // Must stay declared before the sampler: members are initialised in declaration order, and the
    // sampler is built from this pointer.
    std::shared_ptr<LocalHostMemoryFakeProbe> probe = std::make_shared<LocalHostMemoryFakeProbe>();
    LocalHostMemorySampler sampler{probe};

    // Captures twice, once with diagnostics and once without, so the probe's answers must stay the
    // same between the calls. Capacity 104 and required 36 are expected even when the reading
    // stops before the statistics step; the returned count is then absent on both sides of the
    // comparison.
    void expectFailure(const LocalHostMemorySamplingFailure& expected) {
        const auto result = sampler.captureWithDiagnostics();
        EXPECT_FALSE(result.snapshot);
        EXPECT_EQ(result.failure, expected);
        EXPECT_EQ(result.statisticsReturnedCount, expected.returnedCount);
        EXPECT_EQ(result.statisticsBufferCapacityCount, 104u);
        EXPECT_EQ(result.requiredStatisticsCount, std::optional<std::uint32_t>(36));
        EXPECT_FALSE(sampler.capture());
    }

    static LocalHostMemorySamplingFailure statisticsFailure(Stage stage, std::uint32_t returned) {
        return {.stage = stage, .returnedCount = returned, .requiredCount = 36, .bufferCapacityCount = 104};
    }
};

}  // namespace

TEST_F(LocalHostMemorySamplerTests, ReadingAppliesThePageAccountingToTheProbesFigures) {
    probe->uptimeAnswer = 4321.5;
    probe->pressureAnswer = 2;
    const auto result = sampler.captureWithDiagnostics();
    ASSERT_TRUE(result.snapshot);
    EXPECT_FALSE(result.failure);
    // In 16 KiB pages, 2457600000 bytes are 150,000 pages and 8496349184 bytes are 518,576 of the
    // 1,048,576 physical ones. Pressure level 2 becomes high.
    EXPECT_EQ(*result.snapshot, (LocalHostMemorySnapshot{.capturedAtUptime = 4321.5,
                                                         .physicalMemoryBytes = 17179869184,
                                                         .availableMemoryBytes = 2457600000,
                                                         .pressure = LocalMemoryPressure::high,
                                                         .cacheInclusiveAvailableMemoryBytes = 8496349184}));
    EXPECT_EQ(result.statisticsReturnedCount, std::optional<std::uint32_t>(38));
    EXPECT_EQ(result.statisticsBufferCapacityCount, 104u);
    EXPECT_EQ(result.requiredStatisticsCount, std::optional<std::uint32_t>(36));
    // Equality holds although this is a second reading, because the scripted uptime does not
    // advance.
    EXPECT_EQ(sampler.capture(), result.snapshot);
    EXPECT_EQ(sampler.uptimeSeconds(), 4321.5);
}

TEST_F(LocalHostMemorySamplerTests, KernelPressureLevelsMapToPressureOrFail) {
    const std::pair<std::int32_t, LocalMemoryPressure> known[] = {
        {1, LocalMemoryPressure::normal}, {2, LocalMemoryPressure::high}, {4, LocalMemoryPressure::critical}};
    for (const auto& [level, pressure] : known) {
        probe->pressureAnswer = level;
        const auto snapshot = sampler.capture();
        ASSERT_TRUE(snapshot) << level;
        EXPECT_EQ(snapshot->pressure, pressure) << level;
    }
    // 3 lies between two known levels and 8 is above the highest, so neither a range check nor
    // rounding to the nearest level would pass. The raw level is kept in the failure.
    for (const std::int32_t level : {0, 3, 8, -1}) {
        probe->pressureAnswer = level;
        expectFailure({.stage = Stage::pressureValue, .rawPressure = level});
    }
    probe->pressureAnswer = 8;
    EXPECT_EQ(sampler.captureWithDiagnostics().failure->diagnosticSummary(), "stage=pressureValue pressure=8");
}

TEST_F(LocalHostMemorySamplerTests, StatisticsRecordLengthMustLieBetweenRequiredAndCapacity) {
    // Both ends of the range are accepted: 36 is the shortest usable record and 104 fills the
    // buffer.
    for (const std::uint32_t count : {36u, 104u}) {
        std::get<LocalHostMemoryProbe::PageStatistics>(probe->statisticsAnswer).returnedCount = count;
        const auto result = sampler.captureWithDiagnostics();
        EXPECT_TRUE(result.snapshot) << count;
        EXPECT_EQ(result.statisticsReturnedCount, std::optional(count));
    }
    // 35 and 105 are one step outside the range. The refused count is still reported as the
    // returned count.
    for (const std::uint32_t count : {0u, 35u, 105u}) {
        std::get<LocalHostMemoryProbe::PageStatistics>(probe->statisticsAnswer).returnedCount = count;
        expectFailure(statisticsFailure(Stage::statisticsCount, count));
    }
}

TEST_F(LocalHostMemorySamplerTests, EachStepStopsTheReadingAtItsStage) {
    const LocalHostMemorySamplingFailure pressureQuery{
        .stage = Stage::pressureQuery, .systemStatus = -1, .errorNumber = 13, .returnedByteCount = 0};
    const LocalHostMemorySamplingFailure statisticsQuery{.stage = Stage::statisticsQuery,
                                                         .systemStatus = 5,
                                                         .returnedCount = 12,
                                                         .requiredCount = 36,
                                                         .bufferCapacityCount = 104};
    // Several steps would fail; the earliest one is reported.
    probe->physicalMemoryAnswer = 0;
    // From here each block repairs just the step that failed last, so the next failure in line
    // comes to the surface.
    probe->pressureAnswer = pressureQuery;
    probe->pageSizeAnswer = std::uint64_t{3};
    probe->statisticsAnswer = statisticsQuery;
    expectFailure({.stage = Stage::physicalMemory});

    probe->physicalMemoryAnswer = 17179869184;
    expectFailure(pressureQuery);

    probe->pressureAnswer = 1;
    expectFailure({.stage = Stage::pageSizeValue});
    probe->pageSizeAnswer = std::uint64_t{0};
    expectFailure({.stage = Stage::pageSizeValue});
    // A failure handed over by the probe comes out unchanged, while a bad value such as 3 or 0
    // gets a failure made by the sampler.
    probe->pageSizeAnswer = LocalHostMemorySamplingFailure{.stage = Stage::pageSizeQuery, .systemStatus = 4};
    expectFailure({.stage = Stage::pageSizeQuery, .systemStatus = 4});

    probe->pageSizeAnswer = std::uint64_t{16384};
    expectFailure(statisticsQuery);
}

TEST_F(LocalHostMemorySamplerTests, InconsistentPageCountsFailAsPageAccounting) {
    // The reference stays valid because the later assignments go through it and leave the variant
    // holding the same alternative.
    auto& statistics = std::get<LocalHostMemoryProbe::PageStatistics>(probe->statisticsAnswer);
    // Purgeable pages are subtracted from internal ones, so one page too many would take the
    // unsigned difference below zero.
    statistics.pages->purgeable = statistics.pages->internalPages + 1;
    expectFailure(statisticsFailure(Stage::pageAccounting, 38));

    // 1,048,577 wired pages of 16 KiB are one more than 16 GiB holds.
    statistics = {.returnedCount = 40, .pages = LocalHostMemoryPageCounts{.wired = 1048577}};
    expectFailure(statisticsFailure(Stage::pageAccounting, 40));

    // A record without the figures the accounting reads.
    statistics = {.returnedCount = 37, .pages = std::nullopt};
    expectFailure(statisticsFailure(Stage::pageAccounting, 37));
}

TEST_F(LocalHostMemorySamplerTests, ReadsThisComputerFromSeveralThreadsAtOnce) {
    const LocalHostMemorySampler system;
    // Sized before any thread starts, so the references the threads hold stay valid and each
    // thread writes its own element.
    std::vector<LocalHostMemorySamplingResult> results(8);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&system, &result] { result = system.captureWithDiagnostics(); });
    }
    // Joining first makes the results complete and visible to this thread before they are read.
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) {
        ASSERT_TRUE(result.snapshot) << result.failure->diagnosticSummary();
        const auto& snapshot = *result.snapshot;
        ASSERT_TRUE(snapshot.cacheInclusiveAvailableMemoryBytes);
        EXPECT_GT(snapshot.physicalMemoryBytes, 0u);
        EXPECT_LE(snapshot.availableMemoryBytes, *snapshot.cacheInclusiveAvailableMemoryBytes);
        EXPECT_LE(*snapshot.cacheInclusiveAvailableMemoryBytes, snapshot.physicalMemoryBytes);
        EXPECT_GE(snapshot.capturedAtUptime, 0);
        // The uptime on the right is read after all captures have ended, so it cannot be the
        // smaller one on a clock that does not run backwards.
        EXPECT_LE(snapshot.capturedAtUptime, system.uptimeSeconds());
    }
}

}  // namespace ploven::localHostMemorySamplerTests
