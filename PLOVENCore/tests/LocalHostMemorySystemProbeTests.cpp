/*
 * Checks how the system probe turns a meminfo file and a pressure stall file into page counts and
 * a pressure level. Each test writes its text into a folder of its own, builds a probe on those
 * paths and asks it for one figure. The meminfo mapping is arranged so that the snapshot
 * accounting gives back MemAvailable as the cache-inclusive figure, and MemAvailable less the file
 * cache as the available one. Other tests cover unreadable and malformed files, files that change
 * while a probe lives, and the real machine.
 */
#include "PLOVENCore/HostMemory/LocalHostMemorySampler.hpp"
#include "PLOVENCore/HostMemory/LocalHostMemorySystemProbe.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace ploven::localHostMemorySystemProbeTests {

namespace {

using Stage = LocalHostMemorySamplingFailure::Stage;
using PageStatistics = LocalHostMemoryProbe::PageStatistics;

// Entries the mapping does not read, so that a fixture is as long as a real file.
std::string fillerEntries(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "Filler" + std::to_string(i) + ":        " + std::to_string(i) + " kB\n";
    return text;
}

// A realistic file: 8 entries the mapping reads, 2 it does not, and 35 fillers.
const std::string meminfo = "MemTotal:       16000000 kB\n"
                            "MemFree:         2000000 kB\n"
                            "MemAvailable:    9000000 kB\n"
                            "Active(anon):    3000000 kB\n"
                            "Inactive(anon):  1000000 kB\n"
                            "Active(file):    2500000 kB\n"
                            "Inactive(file):  1500000 kB\n"
                            "Zswap:            100000 kB\n"
                            "HugePages_Total:       0\n"
                            "Hugepagesize:       2048 kB\n" +
                            fillerEntries(35);

// Owns a scratch folder for the length of one test. Paths named absent are never written, so a
// probe finds no file there.
class LocalHostMemorySystemProbeTests : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep tests that run at the same time in
        // different processes out of each other's folder.
        folder_ = std::filesystem::temp_directory_path() /
                  ("ploven-probe-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that ended early may have left a folder of this name;
        // its files would turn up where a test expects none.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path write(const std::string& name, const std::string& text) {
        const auto path = folder_ / name;
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the text is in the file before the path is returned. An existing file is emptied first
        // and then rewritten in place.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Pointing the pressure path at nothing keeps the running machine's own pressure out of these
    // tests.
    LocalHostMemorySystemProbe probeWithMeminfo(const std::string& text) {
        return LocalHostMemorySystemProbe(write("meminfo", text), folder_ / "absent-pressure");
    }

    LocalHostMemorySystemProbe probeWithPressure(const std::string& text) {
        return LocalHostMemorySystemProbe(folder_ / "absent-meminfo", write("pressure", text));
    }

    std::filesystem::path folder_;
};

}  // namespace

TEST_F(LocalHostMemorySystemProbeTests, MeminfoMapsToPagesWhoseAccountingIsMemAvailableWithAndWithoutFileCache) {
    const auto answer = probeWithMeminfo(meminfo).pageStatistics(4096);
    ASSERT_TRUE(std::holds_alternative<PageStatistics>(answer));
    const auto& statistics = std::get<PageStatistics>(answer);
    // 10 named entries and 35 fillers: every entry counts, whether the mapping reads it or not.
    EXPECT_EQ(statistics.returnedCount, 45u);
    ASSERT_TRUE(statistics.pages);
    // At 4 kB a page, MemAvailable less file cache is 5,000,000 kB or 1,250,000 pages: 500,000
    // free and the other 750,000 inactive. MemTotal less MemAvailable is 7,000,000 kB or 1,750,000
    // pages. Taking off 1,000,000 anonymous and 25,000 compressed pages leaves 725,000 as wired.
    EXPECT_EQ(*statistics.pages, (LocalHostMemoryPageCounts{.free = 500000,
                                                            .inactive = 750000,
                                                            .speculative = 0,
                                                            .internalPages = 1000000,
                                                            .purgeable = 0,
                                                            .wired = 725000,
                                                            .compressor = 25000}));

    // Feeds the counts to the real accounting, because the mapping is right only if the two
    // together give the kernel's figures back.
    const auto snapshot = LocalHostMemorySnapshot::fromPageCounts(1, 16000000ull * 1024, 4096, *statistics.pages,
                                                                  LocalMemoryPressure::normal);
    ASSERT_TRUE(snapshot);
    // MemAvailable less the 4,000,000 kB of file cache, and MemAvailable itself.
    EXPECT_EQ(snapshot->availableMemoryBytes, 5000000ull * 1024);
    EXPECT_EQ(snapshot->cacheInclusiveAvailableMemoryBytes, std::optional<std::uint64_t>(9000000ull * 1024));
}

TEST_F(LocalHostMemorySystemProbeTests, MappingSaturatesAndRoundsAgainstWhatCanBeClaimed) {
    // File cache above MemAvailable, anonymous memory above everything MemAvailable leaves out,
    // and figures that are not whole 16 KiB pages.
    const auto answer = probeWithMeminfo("MemTotal: 1000 kB\n"
                                         "MemFree: 900 kB\n"
                                         "MemAvailable: 600 kB\n"
                                         "Active(anon): 401 kB\n"
                                         "Inactive(anon): 0 kB\n"
                                         "Active(file): 500 kB\n"
                                         "Inactive(file): 200 kB\n")
                            .pageStatistics(16384);
    const auto& statistics = std::get<PageStatistics>(answer);
    EXPECT_EQ(statistics.returnedCount, 7u);
    ASSERT_TRUE(statistics.pages);
    // 700 kB of file cache exceed the 600 kB available, so the claimable part stops at 0 and takes
    // free and inactive with it. 401 kB of anonymous memory round up to 26 pages of 16 kB. That is
    // more than the 25 pages outside MemAvailable, so wired stops at 0 instead of wrapping.
    EXPECT_EQ(*statistics.pages,
              (LocalHostMemoryPageCounts{.free = 0, .inactive = 0, .internalPages = 26, .wired = 0, .compressor = 0}));

    const auto pages = std::get<PageStatistics>(probeWithMeminfo("MemTotal: 1000 kB\n"
                                                                 "MemFree: 20 kB\n"
                                                                 "MemAvailable: 900 kB\n"
                                                                 "Active(anon): 10 kB\n"
                                                                 "Inactive(anon): 10 kB\n"
                                                                 "Active(file): 0 kB\n"
                                                                 "Inactive(file): 60 kB\n")
                                                    .pageStatistics(4096))
                           .pages;
    // 20 kB free of 840 kB claimable; 100 kB unavailable, 80 kB of it neither anonymous nor compressed.
    EXPECT_EQ(pages, (LocalHostMemoryPageCounts{.free = 5, .inactive = 205, .internalPages = 5, .wired = 20}));
}

TEST_F(LocalHostMemorySystemProbeTests, RecordWithoutAFigureTheMappingReadsHasNoPages) {
    for (const std::string key : {"MemTotal", "MemFree", "MemAvailable", "Active(anon)", "Inactive(anon)",
                                  "Active(file)", "Inactive(file)"}) {
        // The renamed line is still an entry, so the count stays at 45 and just the pages are
        // lost. The search is case-sensitive, so Active(anon) does not match inside
        // Inactive(anon).
        std::string text = meminfo;
        text.replace(text.find(key + ":"), key.size(), "Renamed");
        const auto statistics = std::get<PageStatistics>(probeWithMeminfo(text).pageStatistics(4096));
        EXPECT_EQ(statistics.returnedCount, 45u) << key;
        EXPECT_FALSE(statistics.pages) << key;
    }
    // The first line is the untouched one and serves as a control. The others have a wrong unit,
    // no unit, a byte figure that overflows and a number too large for 64 bits.
    const std::string malformed[] = {
        "MemAvailable:    9000000 kB", "MemAvailable:    9000000 MB", "MemAvailable:    9000000",
        "MemAvailable:    18014398509481984 kB",  // 2^54 kB is more than 2^64 bytes
        "MemAvailable:    99999999999999999999 kB"};
    for (const std::string& line : malformed) {
        std::string text = meminfo;
        text.replace(text.find("MemAvailable:    9000000 kB"), std::string("MemAvailable:    9000000 kB").size(), line);
        const bool kept = line == "MemAvailable:    9000000 kB";
        EXPECT_EQ(std::get<PageStatistics>(probeWithMeminfo(text).pageStatistics(4096)).pages.has_value(), kept)
            << line;
    }
    // Zswap is optional: kernels without it have no compressed pool.
    std::string withoutZswap = meminfo;
    // Five characters replace five, so the line stays a valid entry under another name.
    withoutZswap.replace(withoutZswap.find("Zswap:"), 5, "Other");
    const auto pages = std::get<PageStatistics>(probeWithMeminfo(withoutZswap).pageStatistics(4096)).pages;
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->compressor, 0u);
    // With no compressed pages to take off, the 25,000 pages go to wired: 1,750,000 - 1,000,000 =
    // 750,000.
    EXPECT_EQ(pages->wired, 750000u);
}

TEST_F(LocalHostMemorySystemProbeTests, RecordKeepsAtMostTheBufferCapacityOfEntries) {
    // 145 entries are offered. The ones the mapping reads come first, so cutting the record at its
    // capacity still leaves the pages complete.
    const auto statistics = std::get<PageStatistics>(probeWithMeminfo(meminfo + fillerEntries(100)).pageStatistics(4096));
    EXPECT_EQ(statistics.returnedCount, LocalHostMemorySampler::statisticsBufferCapacityCount);
    EXPECT_TRUE(statistics.pages);
    // Lines that are not entries do not count.
    EXPECT_EQ(std::get<PageStatistics>(probeWithMeminfo("\n: 5 kB\nNoValue:\nText: kB\n" + meminfo).pageStatistics(4096))
                  .returnedCount,
              45u);
}

TEST_F(LocalHostMemorySystemProbeTests, UnreadableMeminfoIsAStatisticsQueryFailure) {
    // A folder stands in for an unreadable file: reading it fails with EISDIR even for root, whom
    // permission bits would not stop.
    const LocalHostMemorySystemProbe probe(folder_, folder_ / "absent-pressure");
    const auto answer = probe.pageStatistics(4096);
    ASSERT_TRUE(std::holds_alternative<LocalHostMemorySamplingFailure>(answer));
    EXPECT_EQ(std::get<LocalHostMemorySamplingFailure>(answer),
              (LocalHostMemorySamplingFailure{.stage = Stage::statisticsQuery,
                                              .systemStatus = -1,
                                              .errorNumber = EISDIR,
                                              .returnedCount = 0,
                                              .requiredCount = 36,
                                              .bufferCapacityCount = 104}));
    // A missing meminfo file is a failure too and differs in its error number, whereas a missing
    // pressure file is not.
    EXPECT_EQ(std::get<LocalHostMemorySamplingFailure>(LocalHostMemorySystemProbe(folder_ / "none").pageStatistics(4096))
                  .errorNumber,
              ENOENT);
}

TEST_F(LocalHostMemorySystemProbeTests, PressureStallSharesMapToKernelLevels) {
    // Builds text in the layout of the kernel's memory pressure file; a null second argument
    // leaves the full line out.
    const auto psi = [](const char* some, const char* full) {
        std::string text = std::string("some avg10=") + some + " avg60=0.00 avg300=0.00 total=123\n";
        if (full != nullptr) text += std::string("full avg10=") + full + " avg60=0.00 avg300=0.00 total=45\n";
        return text;
    };
    // A some share of 10 or more gives level 2, and a full share of 40 or more gives level 4; 9.99
    // and 39.99 lie just below. A some share of 85.20 still gives 2, as the top level depends on
    // the full share. A full line that is missing or unreadable does not fail the reading, and the
    // some share decides alone.
    const struct {
        std::string text;
        std::int32_t level;
    } cases[] = {
        {psi("0.00", "0.00"), 1},   {psi("9.99", "9.99"), 1},   {psi("10.00", "0.00"), 2},
        {psi("85.20", "39.99"), 2}, {psi("40.00", "40.00"), 4}, {psi("100.00", "99.50"), 4},
        {psi("12.00", nullptr), 2}, {psi("3.00", "junk"), 1},
    };
    for (const auto& testCase : cases) {
        const auto answer = probeWithPressure(testCase.text).pressureLevel();
        ASSERT_TRUE(std::holds_alternative<std::int32_t>(answer)) << testCase.text;
        EXPECT_EQ(std::get<std::int32_t>(answer), testCase.level) << testCase.text;
    }
}

TEST_F(LocalHostMemorySystemProbeTests, PressureWithoutStallInformationIsNormalAndUnreadablePressureFails) {
    const LocalHostMemorySystemProbe absent(folder_ / "absent-meminfo", folder_ / "absent-pressure");
    // A kernel without stall information has no such file, so its absence must not make every
    // reading on that machine fail.
    EXPECT_EQ(std::get<std::int32_t>(absent.pressureLevel()), 1);

    const LocalHostMemorySystemProbe unreadable(folder_ / "absent-meminfo", folder_);
    EXPECT_EQ(std::get<LocalHostMemorySamplingFailure>(unreadable.pressureLevel()),
              (LocalHostMemorySamplingFailure{
                  .stage = Stage::pressureQuery, .systemStatus = -1, .errorNumber = EISDIR, .returnedByteCount = 0}));

    // None of these has a some line with a numeric avg10. A full line alone is not enough, and
    // somewhat must not pass for some just because it begins the same way.
    for (const std::string text : {"", "full avg10=50.00\n", "some avg60=1.00\n", "some avg10=high\n", "somewhat avg10=1\n"}) {
        // The failure carries the length of the text that was read, from 0 for the empty file to
        // 17 for the full line alone.
        EXPECT_EQ(std::get<LocalHostMemorySamplingFailure>(probeWithPressure(text).pressureLevel()),
                  (LocalHostMemorySamplingFailure{.stage = Stage::pressureSize,
                                                  .returnedByteCount = static_cast<std::int64_t>(text.size())}))
            << text;
    }
}

TEST_F(LocalHostMemorySystemProbeTests, EveryReadingSeesTheFilesAsTheyAreThen) {
    // The probe keeps its files open: a rewritten file, a shorter one and one that appears only after
    // the probe was made must each show in the very next reading.
    const LocalHostMemorySystemProbe probe(write("meminfo", meminfo), folder_ / "pressure");
    // Has to be asked before the pressure file is written, so that the probe has already met its
    // absence once.
    EXPECT_EQ(std::get<std::int32_t>(probe.pressureLevel()), 1);
    EXPECT_EQ(std::get<PageStatistics>(probe.pageStatistics(4096)).pages->free, 500000u);

    // Much shorter than the first text, so bytes left over from the earlier reading would show up
    // as more than 7 entries.
    write("meminfo", "MemTotal: 1000 kB\nMemFree: 20 kB\nMemAvailable: 900 kB\nActive(anon): 10 kB\n"
                     "Inactive(anon): 10 kB\nActive(file): 0 kB\nInactive(file): 60 kB\n");
    write("pressure", "some avg10=12.00 avg60=0.00 avg300=0.00 total=1\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=1\n");
    const auto shorter = std::get<PageStatistics>(probe.pageStatistics(4096));
    EXPECT_EQ(shorter.returnedCount, 7u);
    EXPECT_EQ(shorter.pages->free, 5u);
    // Level 2 comes from the some share of 12.00, and shows that the earlier absence was not
    // remembered.
    EXPECT_EQ(std::get<std::int32_t>(probe.pressureLevel()), 2);

    write("pressure", "some avg10=50.00 avg60=0.00 avg300=0.00 total=1\nfull avg10=45.00 avg60=0.00 avg300=0.00 total=1\n");
    EXPECT_EQ(std::get<std::int32_t>(probe.pressureLevel()), 4);
}

TEST_F(LocalHostMemorySystemProbeTests, FilesLongerThanOneReadAreReadWhole) {
    // The figures come after more text than the first read takes.
    std::string padding;
    while (padding.size() < 20000) padding += "padding avg10=99.00 avg60=99.00 avg300=99.00 total=99\n";
    const auto level = probeWithPressure(padding + "some avg10=0.00 total=1\nfull avg10=41.00 total=1\n").pressureLevel();
    // The full share of 41.00 on the very last line decides the level although the some share is
    // 0. A reading cut short would find no some line and fail instead.
    EXPECT_EQ(std::get<std::int32_t>(level), 4);
}

TEST_F(LocalHostMemorySystemProbeTests, ThisComputersFiguresAreConsistent) {
    // Without paths the probe reads the running system, so the checks below are relations that
    // must hold on any machine, not fixed figures.
    const LocalHostMemorySystemProbe probe;
    const auto pageSize = std::get<std::uint64_t>(probe.pageSize());
    EXPECT_EQ(pageSize, static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(probe.physicalMemoryBytes() % pageSize, 0u);
    const double before = probe.uptimeSeconds();
    EXPECT_GT(before, 0);
    // Equality is allowed because two quick readings may fall on the same clock tick.
    EXPECT_GE(probe.uptimeSeconds(), before);
    const auto statistics = std::get<PageStatistics>(probe.pageStatistics(pageSize));
    // A real file has to reach the sampler's minimum length, or every capture on this machine
    // would be refused at the count check.
    EXPECT_GE(statistics.returnedCount, LocalHostMemorySampler::requiredStatisticsCount);
    EXPECT_TRUE(statistics.pages);
}

}  // namespace ploven::localHostMemorySystemProbeTests
