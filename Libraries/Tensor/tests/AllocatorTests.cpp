#include "Libraries/Tensor/Allocator.hpp"
#include "Libraries/Tensor/Device.hpp"
#include "Libraries/Tensor/ScratchBuffer.hpp"
#include "Libraries/Tensor/Storage.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tensor {
namespace {

TEST(AllocatorTests, AccountsActiveCacheAndPeak) {
    Allocator allocator(1 << 20, 1 << 20, 1 << 20);
    Buffer a = allocator.allocate(1000); // rounded to 1024
    Buffer b = allocator.allocate(64);
    EXPECT_EQ(allocator.activeMemory(), 1024u + 64u);
    allocator.release(a);
    EXPECT_EQ(allocator.activeMemory(), 64u);
    EXPECT_EQ(allocator.cacheMemory(), 1024u);
    EXPECT_EQ(allocator.peakMemory(), 1088u);
    Buffer reused = allocator.allocate(900); // the cached block fits
    EXPECT_EQ(reused.data, a.data);
    EXPECT_EQ(allocator.cacheMemory(), 0u);
    allocator.resetPeakMemory();
    EXPECT_EQ(allocator.peakMemory(), allocator.activeMemory());
    allocator.release(reused);
    allocator.release(b);
    allocator.clearCache();
    EXPECT_EQ(allocator.activeMemory(), 0u);
    EXPECT_EQ(allocator.cacheMemory(), 0u);
    EXPECT_EQ(allocator.allocate(0).data, nullptr);
}

TEST(AllocatorTests, MemoryLimitRefusesAndCacheLimitTrims) {
    Allocator allocator(4096, 2048, 1 << 20);
    Buffer a = allocator.allocate(3000);
    EXPECT_THROW(allocator.allocate(2000), MemoryLimitError);
    EXPECT_EQ(allocator.activeMemory(), 3008u); // a failed allocation leaves no trace
    allocator.release(a); // larger than the cache limit: freed at once
    EXPECT_EQ(allocator.cacheMemory(), 0u);
    Buffer b = allocator.allocate(1024);
    Buffer c = allocator.allocate(1024);
    allocator.release(b);
    allocator.release(c);
    EXPECT_EQ(allocator.cacheMemory(), 2048u);
    EXPECT_EQ(allocator.setCacheLimit(1024), 2048u);
    EXPECT_EQ(allocator.cacheMemory(), 1024u);
    EXPECT_EQ(allocator.setCacheLimit(0), 1024u);
    EXPECT_EQ(allocator.cacheMemory(), 0u);
    EXPECT_EQ(allocator.setMemoryLimit(8192), 4096u);
    EXPECT_NO_THROW(allocator.release(allocator.allocate(8000)));
}

TEST(AllocatorTests, CacheIsReclaimedBeforeTheLimitRefuses) {
    Allocator allocator(4096, 4096, 1 << 20);
    allocator.release(allocator.allocate(3000));
    EXPECT_EQ(allocator.cacheMemory(), 3008u);
    Buffer big = allocator.allocate(4000); // too large to reuse the block, fits once the cache is gone
    EXPECT_EQ(allocator.cacheMemory(), 0u);
    allocator.release(big);
}

// Large blocks lie on huge-page boundaries however they are reached (fresh or from the cache), and are
// accounted at their requested size.
TEST(AllocatorTests, LargeBlocksAreHugePageAlignedAndAccountedAsRequested) {
    constexpr std::size_t hugePage = std::size_t{2} << 20;
    const auto aligned = [](const Buffer& buffer) { return reinterpret_cast<std::uintptr_t>(buffer.data) % hugePage == 0; };
    Allocator allocator(std::size_t{64} << 20, std::size_t{64} << 20, 1 << 20);
    Buffer exact = allocator.allocate(hugePage);
    Buffer over = allocator.allocate(hugePage + 1); // rounded to 64 bytes only in the accounting
    Buffer small = allocator.allocate(hugePage - 64);
    EXPECT_TRUE(aligned(exact));
    EXPECT_TRUE(aligned(over));
    EXPECT_EQ(over.size, hugePage + 64);
    EXPECT_EQ(small.size, hugePage - 64);
    EXPECT_EQ(allocator.activeMemory(), 3 * hugePage);
    static_cast<char*>(over.data)[over.size - 1] = 1;

    allocator.release(over);
    EXPECT_EQ(allocator.cacheMemory(), hugePage + 64);
    Buffer reused = allocator.allocate(hugePage / 2 + 64); // within twice the request: the large block again
    EXPECT_EQ(reused.data, over.data);
    EXPECT_EQ(reused.size, hugePage + 64);
    EXPECT_EQ(allocator.activeMemory(), 3 * hugePage);
    EXPECT_EQ(allocator.peakMemory(), 3 * hugePage);

    for (const Buffer& buffer : {exact, small, reused}) allocator.release(buffer);
    EXPECT_EQ(allocator.activeMemory(), 0u);
    EXPECT_EQ(allocator.cacheMemory(), 3 * hugePage);
    allocator.setCacheLimit(hugePage); // trimming frees the large blocks
    EXPECT_LE(allocator.cacheMemory(), hugePage);
    allocator.clearCache();
    EXPECT_EQ(allocator.cacheMemory(), 0u);
    allocator.release(allocator.allocate(std::size_t{40} << 20)); // past the cache limit: freed at once
    EXPECT_EQ(allocator.cacheMemory(), 0u);
}

namespace allocator_tests {
// Allocates blocks of the given sizes, then releases them in that order; returns them in that order.
std::vector<Buffer> releasedInOrder(Allocator& allocator, std::initializer_list<std::size_t> sizes) {
    std::vector<Buffer> blocks;
    for (const std::size_t size : sizes) blocks.push_back(allocator.allocate(size));
    for (const Buffer& block : blocks) allocator.release(block);
    return blocks;
}
} // namespace allocator_tests

// A block taken from the cache and released again counts as freed last; trimming frees the oldest first.
TEST(AllocatorTests, TrimmingFreesTheLeastRecentlyReleasedBlocks) {
    Allocator allocator(1 << 20, 1 << 20, 1 << 20);
    const std::vector<Buffer> blocks = allocator_tests::releasedInOrder(allocator, {1024, 512, 2048});
    Buffer again = allocator.allocate(512);
    ASSERT_EQ(again.data, blocks[1].data);
    allocator.release(again); // release order now 1024, 2048, 512
    allocator.setCacheLimit(2048 + 512);
    EXPECT_EQ(allocator.cacheMemory(), 2048u + 512u);
    allocator.setCacheLimit(1024);
    EXPECT_EQ(allocator.cacheMemory(), 512u);
    Buffer newest = allocator.allocate(512);
    EXPECT_EQ(newest.data, blocks[1].data);
    EXPECT_EQ(allocator.cacheMemory(), 0u);
    allocator.release(newest);

    // Trimming to make room under the memory limit takes the same order.
    Allocator tight(4096, 4096, 1 << 20);
    const std::vector<Buffer> tightBlocks = allocator_tests::releasedInOrder(tight, {1024, 2048, 1024});
    Buffer large = tight.allocate(3000); // needs the first two blocks gone, not the last
    EXPECT_EQ(tight.cacheMemory(), 1024u);
    Buffer last = tight.allocate(1024);
    EXPECT_EQ(last.data, tightBlocks[2].data);
    tight.release(large);
    tight.release(last);
}

TEST(AllocatorTests, WiredLimitIsBoundedByTheWorkingSet) {
    Allocator allocator(1 << 20, 1 << 20, 1000);
    EXPECT_EQ(allocator.setWiredLimit(500), 0u);
    EXPECT_EQ(allocator.wiredLimit(), 500u);
    EXPECT_THROW(allocator.setWiredLimit(1001), std::invalid_argument);
}

TEST(AllocatorTests, StorageReturnsItsBufferAndLazyStorageFillsOnce) {
    Allocator allocator(1 << 20, 1 << 20, 1 << 20);
    int fills = 0;
    {
        auto storage = Storage::lazy(128, [&](void* d) { ++fills; static_cast<char*>(d)[0] = 7; }, allocator);
        EXPECT_EQ(allocator.activeMemory(), 0u);
        EXPECT_EQ(static_cast<char*>(storage->data())[0], 7);
        storage->data();
        EXPECT_EQ(fills, 1);
        EXPECT_EQ(allocator.activeMemory(), 128u);
    }
    EXPECT_EQ(allocator.activeMemory(), 0u);
}

// Kernel scratch counts as active memory while held, goes back to the cache and is reused warm.
TEST(AllocatorTests, ScratchBuffersComeFromTheCache) {
    Allocator allocator(1 << 20, 1 << 20, 1 << 20);
    const void* first = nullptr;
    {
        ScratchBuffer<float> scratch(1000, allocator);
        first = scratch.data();
        EXPECT_EQ(scratch.size(), 1000u);
        EXPECT_GE(allocator.activeMemory(), 4000u);
        scratch[999] = 1.0f;
    }
    EXPECT_EQ(allocator.activeMemory(), 0u);
    EXPECT_GE(allocator.cacheMemory(), 4000u);
    ScratchBuffer<float> again(900, allocator);
    EXPECT_EQ(again.data(), first);
    EXPECT_THROW(ScratchBuffer<float>(1 << 20, allocator), MemoryLimitError);
}

TEST(AllocatorTests, DeviceInformation) {
    EXPECT_EQ(parseCgroupMemoryLimit("max\n"), std::nullopt);
    EXPECT_EQ(parseCgroupMemoryLimit("1073741824\n"), 1073741824u);
    EXPECT_EQ(parseCgroupMemoryLimit(""), std::nullopt);
    const DeviceInfo& info = deviceInfo();
    EXPECT_GT(info.memorySize, 0u);
    EXPECT_LE(info.maxRecommendedWorkingSetSize, info.memorySize);
}

} // namespace
} // namespace tensor
