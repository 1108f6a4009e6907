/*
 * Checks how page counts become a memory snapshot, and how a snapshot is written to and read from
 * JSON. The accounting subtracts the unavailable pages (internal less purgeable, plus wired and
 * compressor) from physical memory to get the cache-inclusive figure. The available figure is free
 * plus inactive pages, capped by the cache-inclusive one. Counts that contradict each other or
 * overflow give no snapshot at all. Decoding checks keys and types but does not repeat the
 * accounting's checks.
 */
#include "PLOVENCore/HostMemory/LocalHostMemorySnapshot.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace ploven::localHostMemorySnapshotTests {

namespace {

constexpr std::uint64_t sixteenGiB = 17179869184;
constexpr std::uint64_t maximum = std::numeric_limits<std::uint64_t>::max();

// The reading of the worked example: 16 GiB, 16 KiB pages.
LocalHostMemoryPageCounts examplePages() {
    return {.free = 100000, .inactive = 50000, .speculative = 0, .internalPages = 300000, .purgeable = 10000,
            .wired = 200000, .compressor = 40000};
}

// Fixes the uptime at 12.5 and the pressure at high, so the tests vary just the counts, the
// physical size and the page size.
std::optional<LocalHostMemorySnapshot> account(const LocalHostMemoryPageCounts& pages,
                                               std::uint64_t physical = sixteenGiB, std::uint64_t pageSize = 16384) {
    return LocalHostMemorySnapshot::fromPageCounts(12.5, physical, pageSize, pages, LocalMemoryPressure::high);
}

}  // namespace

TEST(LocalHostMemorySnapshotTests, PageAccountingOfTheWorkedExample) {
    const auto snapshot = account(examplePages());
    ASSERT_TRUE(snapshot);
    // Unavailable 530,000 pages = 8,683,520,000 bytes; reclaimable 150,000 pages.
    EXPECT_EQ(snapshot->cacheInclusiveAvailableMemoryBytes, std::optional<std::uint64_t>(8496349184));
    // 150,000 pages of 16,384 bytes, well under the cache-inclusive figure, so the cap does not
    // apply here.
    EXPECT_EQ(snapshot->availableMemoryBytes, 2457600000u);
    EXPECT_EQ(snapshot->physicalMemoryBytes, sixteenGiB);
    EXPECT_EQ(snapshot->capturedAtUptime, 12.5);
    EXPECT_EQ(snapshot->pressure, LocalMemoryPressure::high);
}

TEST(LocalHostMemorySnapshotTests, AvailableIsCappedByTheCacheInclusiveFigure) {
    // Reclaimable 800,000 pages exceed what is left after 600,000 unavailable ones.
    auto pages = examplePages();
    pages.free = 700000;
    pages.inactive = 100000;
    pages.internalPages = 400000;
    pages.purgeable = 0;
    pages.wired = 200000;
    pages.compressor = 0;
    // 1,048,576 pages are physical, so 800,000 reclaimable pages are plausible on their own and
    // are capped instead of refused.
    const auto snapshot = account(pages, 1048576ull * 16384);
    ASSERT_TRUE(snapshot);
    // 1,048,576 less 600,000 leaves 448,576 pages, and both figures come to that.
    EXPECT_EQ(snapshot->cacheInclusiveAvailableMemoryBytes, std::optional<std::uint64_t>(448576ull * 16384));
    EXPECT_EQ(snapshot->availableMemoryBytes, 448576ull * 16384);
}

TEST(LocalHostMemorySnapshotTests, SpeculativePagesChangeNothing) {
    const auto reference = account(examplePages());
    // The largest value would overflow any sum it entered and so lose the snapshot; 1 would shift
    // a figure by a single page.
    for (const std::uint64_t speculative : {std::uint64_t{1}, std::uint64_t{5000000}, maximum}) {
        auto pages = examplePages();
        pages.speculative = speculative;
        EXPECT_EQ(account(pages), reference) << speculative;
    }
}

TEST(LocalHostMemorySnapshotTests, InconsistentOrOverflowingCountsGiveNoSnapshot) {
    struct Case {
        std::string name;
        // The change gets references to copies made afresh for each case, so no case affects the
        // next.
        std::function<void(LocalHostMemoryPageCounts&, std::uint64_t& physical, std::uint64_t& pageSize)> change;
    };
    // The example's other unavailable pages are 300,000 - 10,000 + 40,000 = 330,000, so the wired
    // count in the fifth case exceeds physical memory by exactly one page. The page overflows
    // would wrap to small, believable sums: the largest value plus 1 gives 0. The byte overflows
    // start from 2^64 / 16,384 = 2^50 pages and set physical memory to the maximum, so that the
    // multiplication is what has to be caught.
    const Case cases[] = {
        {"internal below purgeable", [](auto& p, auto&, auto&) { p.purgeable = p.internalPages + 1; }},
        {"page size 0", [](auto&, auto&, auto& size) { size = 0; }},
        {"page size 3", [](auto&, auto&, auto& size) { size = 3; }},
        {"no physical memory", [](auto&, auto& physical, auto&) { physical = 0; }},
        {"unavailable above physical", [](auto& p, auto&, auto&) { p.wired = 1048576 - 330000 + 1; }},
        {"reclaimable above physical", [](auto& p, auto&, auto&) { p.free = 1048577; p.inactive = 0; }},
        {"reclaimable pages overflow", [](auto& p, auto&, auto&) { p.free = maximum; p.inactive = 1; }},
        {"unavailable pages overflow", [](auto& p, auto&, auto&) { p.wired = maximum; }},
        {"reclaimable bytes overflow", [](auto& p, auto& physical, auto&) { p.free = maximum / 16384 + 1; physical = maximum; }},
        {"unavailable bytes overflow", [](auto& p, auto& physical, auto&) { p.compressor = maximum / 16384; physical = maximum; }},
    };
    for (const Case& testCase : cases) {
        auto pages = examplePages();
        std::uint64_t physical = sixteenGiB;
        std::uint64_t pageSize = 16384;
        testCase.change(pages, physical, pageSize);
        EXPECT_EQ(account(pages, physical, pageSize), std::nullopt) << testCase.name;
    }
    // Exactly the physical memory unavailable still accounts, with nothing left.
    auto full = examplePages();
    // 718,576 wired pages plus the other 330,000 make exactly 1,048,576. The cache-inclusive
    // figure is then 0 and caps the 150,000 reclaimable pages to 0.
    full.wired = 1048576 - 330000;
    const auto snapshot = account(full);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->availableMemoryBytes, 0u);
}

TEST(LocalHostMemorySnapshotTests, JSONKeepsFieldOrderAndLeavesAnAbsentCacheFigureOut) {
    LocalHostMemorySnapshot snapshot{.capturedAtUptime = 3.25,
                                     .physicalMemoryBytes = sixteenGiB,
                                     .availableMemoryBytes = 2457600000,
                                     .pressure = LocalMemoryPressure::critical,
                                     .cacheInclusiveAvailableMemoryBytes = maximum};
    // The largest 64-bit value must print digit for digit, which a detour through double would not
    // manage.
    EXPECT_EQ(plainText(snapshot.toJSON()),
              R"({"capturedAtUptime":3.25,"physicalMemoryBytes":17179869184,"availableMemoryBytes":2457600000,)"
              R"("pressure":"critical","cacheInclusiveAvailableMemoryBytes":18446744073709551615})");
    EXPECT_EQ(LocalHostMemorySnapshot::fromJSON(snapshot.toJSON()), snapshot);

    snapshot.cacheInclusiveAvailableMemoryBytes.reset();
    const Json json = snapshot.toJSON();
    // An absent figure must leave no key, not a null or a 0 that could be taken for a measurement.
    EXPECT_FALSE(json.contains("cacheInclusiveAvailableMemoryBytes"));
    EXPECT_EQ(LocalHostMemorySnapshot::fromJSON(json), snapshot);
    // Equal snapshots must hash alike, or lookups in unordered containers would miss them.
    EXPECT_EQ(std::hash<LocalHostMemorySnapshot>{}(LocalHostMemorySnapshot::fromJSON(json)),
              std::hash<LocalHostMemorySnapshot>{}(snapshot));
}

TEST(LocalHostMemorySnapshotTests, DecodingRefusesMissingKeysWrongTypesAndUnknownPressure) {
    // The optional cache figure is left out, and a whole number is accepted for the uptime.
    const Json valid = parseJSON(
        R"({"capturedAtUptime":1,"physicalMemoryBytes":2,"availableMemoryBytes":3,"pressure":"high"})");
    EXPECT_EQ(LocalHostMemorySnapshot::fromJSON(valid).pressure, LocalMemoryPressure::high);
    // Figures are not checked when decoding: available above physical still decodes.
    EXPECT_EQ(LocalHostMemorySnapshot::fromJSON(valid).availableMemoryBytes, 3u);

    for (const char* key : {"capturedAtUptime", "physicalMemoryBytes", "availableMemoryBytes", "pressure"}) {
        // A fresh copy each time, so exactly one required key is missing.
        Json missing = valid;
        missing.erase(key);
        EXPECT_THROW(LocalHostMemorySnapshot::fromJSON(missing), JSONDecodingError) << key;
    }
    // Each value breaks one rule: an unknown name, a negative unsigned figure, a number in quotes,
    // a boolean for a number and a fraction for a byte count. The last entry adds its key, since
    // the valid object lacks it; optional does not mean unchecked.
    const std::pair<const char*, Json> wrong[] = {
        {"pressure", "warning"},
        {"physicalMemoryBytes", -1},
        {"availableMemoryBytes", "3"},
        {"capturedAtUptime", true},
        {"cacheInclusiveAvailableMemoryBytes", 1.5},
    };
    for (const auto& [key, value] : wrong) {
        Json changed = valid;
        changed[key] = value;
        EXPECT_THROW(LocalHostMemorySnapshot::fromJSON(changed), JSONDecodingError) << key;
    }
}

}  // namespace ploven::localHostMemorySnapshotTests
