/*
 * Checks how the engine sets the memory and cache limits of a tensor allocator, and what it logs
 * when it does. The fixture tests go through the engine, and the last test drives the limits
 * object directly to follow a cache lease from start to end. Each test has its own allocator and
 * captured log, so limits and lines do not carry over.
 */
#include "PLOVENDORUravuza/Engine/EngineError.hpp"
#include "PLOVENDORUravuza/Engine/tests/EngineTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::engineAllocatorLimitsTests {

using engineTestSupport::CapturedLog;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// The engine is given the allocator and the logger, so both are declared before it and destroyed
// after it.
struct AllocatorFixture : ::testing::Test {
    tensor::Allocator allocator{64 * GiB, 64 * GiB, 0};
    CapturedLog log;
    TensorRuntimeEngine engine{{}, allocator, log.logger()};
};

TEST_F(AllocatorFixture, CreationSetsTheInitialLimits) {
    EXPECT_EQ(allocator.memoryLimit(), 4 * GiB);
    EXPECT_EQ(allocator.cacheLimit(), 256 * MiB);
}

TEST_F(AllocatorFixture, CacheLimitFollowsTheConfiguredMaximum) {
    // The expected figures fit a sixteenth of the maximum, held at 512 MiB: 6 GiB / 16 = 384 MiB,
    // while 64 GiB / 16 would be 4 GiB.
    const struct {
        std::uint64_t maximum;
        std::uint64_t cache;
    } cases[] = {{6 * GiB, 384 * MiB}, {64 * GiB, 512 * MiB}};
    for (const auto& c : cases) {
        // The exact memory limit is left open between 4 GiB and the maximum, but the value
        // returned must be the one in force.
        const std::uint64_t limit = engine.configureAllocator(GiB, 0, 2 * GiB, c.maximum);
        EXPECT_EQ(allocator.memoryLimit(), limit) << c.maximum;
        EXPECT_GE(limit, 4 * GiB);
        EXPECT_LE(limit, c.maximum);
        EXPECT_EQ(allocator.cacheLimit(), c.cache) << c.maximum;
    }
}

TEST_F(AllocatorFixture, UnsafeMaximumChangesNothingAndLogsNothing) {
    try {
        // A maximum of 3 GiB lies below the 4 GiB that the accepted cases keep as their lowest
        // limit, so the call throws and the limits from creation must survive it.
        engine.configureAllocator(GiB, 0, 2 * GiB, 3 * GiB);
        FAIL() << "no error";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.code(), EngineError::Code::allocatorConfigurationInvalid);
    }
    EXPECT_EQ(allocator.memoryLimit(), 4 * GiB);
    EXPECT_EQ(allocator.cacheLimit(), 256 * MiB);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(AllocatorFixture, ConfigurationClearsTheCacheAndWritesTwoRecords) {
    // The released block stays in the allocator's cache, which gives the configuration something
    // to clear.
    allocator.release(allocator.allocate(MiB));
    ASSERT_GT(allocator.cacheMemory(), 0u);
    const std::uint64_t limit = engine.configureAllocator(GiB, 0, 2 * GiB, 8 * GiB);
    EXPECT_EQ(allocator.cacheMemory(), 0u);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "Tensor library cache reclaim allocatorConfigured: activeBefore=0 cacheBefore=" + std::to_string(MiB) +
                  " activeAfter=0 cacheAfter=0 peak=" + std::to_string(allocator.peakMemory()));
    EXPECT_EQ(lines[1], "Tensor library allocator allocatorConfigured: memoryLimit=" + std::to_string(limit) +
                            " cacheLimit=" + std::to_string(512 * MiB) +
                            " active=0 cache=0 peak=" + std::to_string(allocator.peakMemory()));
}

TEST(EngineAllocatorLimits, LeaseOnlyForTheLargeModelsAndItKeepsTheCacheOff) {
    tensor::Allocator allocator{64 * GiB, 64 * GiB, 0};
    CapturedLog log;
    EngineAllocatorLimits limits(allocator, log.logger());
    EXPECT_EQ(limits.beginCachePolicy("CM-GEMMA4-12B-IT-4B"), std::nullopt);
    EXPECT_EQ(allocator.cacheLimit(), 256 * MiB);
    EXPECT_TRUE(log.lines().empty());

    const auto lease = limits.beginCachePolicy(EngineAllocatorLimits::nemotronModelID);
    ASSERT_TRUE(lease);
    EXPECT_EQ(allocator.cacheLimit(), 0u);
    EXPECT_EQ(log.count("Tensor library cache reclaim nemotronCacheDisabled:"), 1u);
    // This call would set 512 MiB without the lease, as the last step of the test shows.
    limits.configure(GiB, 0, 2 * GiB, 64 * GiB, false);
    EXPECT_EQ(allocator.cacheLimit(), 0u);
    limits.endCachePolicy(lease);
    EXPECT_EQ(allocator.cacheLimit(), 0u);  // until the next configuration
    // The lease has ended here, yet a true last argument keeps the cache at 0 as well.
    limits.configure(GiB, 0, 2 * GiB, 64 * GiB, true);
    EXPECT_EQ(allocator.cacheLimit(), 0u);
    limits.configure(GiB, 0, 2 * GiB, 64 * GiB, false);
    EXPECT_EQ(allocator.cacheLimit(), 512 * MiB);
}

}  // namespace ploven::engineAllocatorLimitsTests
