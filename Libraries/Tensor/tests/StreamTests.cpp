#include "Libraries/Tensor/Tensor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <atomic>
#include <cmath>

namespace tensor {
namespace {

TEST(StreamTests, AsyncEvalMaterialisesInOrderAndSynchronizeWaits) {
    std::atomic<int> order{0};
    int first = -1, second = -1;
    auto lazyArray = [&](int& slot) {
        auto storage = Storage::lazy(4, [&](void* d) { slot = order++; *static_cast<float*>(d) = 1.0f; });
        return Array::fromStorage(storage, Dtype::float32, {}, {}, 0);
    };
    const Array a = lazyArray(first);
    const Array b = lazyArray(second);
    asyncEval({a});
    asyncEval({b});
    synchronize();
    EXPECT_TRUE(a.isEvaluated());
    EXPECT_TRUE(b.isEvaluated());
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(cpuStream().device(), Device::cpu());
}

TEST(StreamTests, ThreadPoolCoversEveryIndexOnceAndRethrows) {
    ThreadPool pool(4);
    std::vector<std::atomic<int>> hits(10000);
    pool.parallelFor(hits.size(), 7, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) hits[i]++;
    });
    for (const auto& h : hits) ASSERT_EQ(h.load(), 1);
    EXPECT_THROW(pool.parallelFor(100, 1, [](std::size_t b, std::size_t) { if (b > 50) throw std::runtime_error("x"); }),
                 std::runtime_error);
}

// Shares of uneven size, jobs back to back while the workers poll, and jobs after the workers fell asleep.
TEST(StreamTests, ThreadPoolCoversEveryIndexOnceAcrossManyJobs) {
    for (const std::size_t threads : {2, 3, 8}) {
        ThreadPool pool(threads);
        for (const std::size_t count : {1, 2, 7, 33, 1000, 10007}) {
            for (const std::size_t grain : {1, 7, 64}) {
                std::vector<std::atomic<int>> hits(count);
                std::atomic<bool> shortChunk{false};
                for (int job = 0; job < 50; ++job) {
                    pool.parallelFor(count, grain, [&](std::size_t b, std::size_t e) {
                        if (e - b < grain && e != count) shortChunk = true;
                        for (std::size_t i = b; i < e; ++i) hits[i]++;
                    });
                }
                for (std::size_t i = 0; i < count; ++i) {
                    ASSERT_EQ(hits[i].load(), 50) << threads << " threads, count " << count << ", grain " << grain;
                }
                EXPECT_FALSE(shortChunk) << threads << " threads, count " << count << ", grain " << grain;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::atomic<std::size_t> total{0};
        pool.parallelFor(1000, 1, [&](std::size_t b, std::size_t e) { total += e - b; });
        EXPECT_EQ(total.load(), 1000u);
    }
}

TEST(StreamTests, RandomDrawsAreReproducibleAndInRange) {
    const Array k = random::key(42);
    EXPECT_EQ(random::uniform({1000}, 0, 1, Dtype::float32, k).toVector<float>(),
              random::uniform({1000}, 0, 1, Dtype::float32, k).toVector<float>());
    const auto keys = random::split(k);
    EXPECT_NE(random::bits({4}, take(keys, Array(0), 0)).toVector<int64_t>(),
              random::bits({4}, take(keys, Array(1), 0)).toVector<int64_t>());
    const Array u = random::uniform({20000}, -2, 3, Dtype::float32, k);
    EXPECT_GE(min(u).item<float>(), -2.0f);
    EXPECT_LT(max(u).item<float>(), 3.0f);
    EXPECT_NEAR(mean(u).item<float>(), 0.5f, 0.05f);
    const Array n = random::normal({20000}, 1, 2, Dtype::float32, k);
    EXPECT_NEAR(mean(n).item<float>(), 1.0f, 0.06f);
    EXPECT_NEAR(std::sqrt(mean(square(n - 1.0)).item<float>()), 2.0f, 0.06f);
    // A categorical draw over logits with one dominant entry picks it.
    const Array logits = Array(std::vector<float>{0, 0, 50, 0}, {1, 4});
    EXPECT_EQ(random::categorical(logits, -1, k).toVector<int>(), (std::vector<int>{2}));
}

} // namespace
} // namespace tensor
