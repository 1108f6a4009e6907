/*
 * Checks asynchronous evaluation of lazy arrays, the splitting of loops over a thread pool, and
 * random draws made from explicit keys. The pool tests build their own pools and count visits per
 * index in atomics, because chunks may run concurrently; the counts are read once parallelFor has
 * returned. The random tests pass a key into each draw, so equal keys must give equal values and
 * the statistical checks don't vary between runs.
 */
#include "Libraries/Tensor/Tensor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>

namespace tensor {
namespace {

TEST(StreamTests, AsyncEvalMaterialisesInOrderAndSynchronizeWaits) {
    std::atomic<int> order{0};
    int first = -1, second = -1;
    auto lazyArray = [&](int& slot) {
        // The four bytes hold the one float of a scalar, whose shape is empty. The slot records
        // when the fill ran: 0 for the first, 1 for the second, and -1 if it never did.
        auto storage = Storage::lazy(4, [&](void* d) { slot = order++; *static_cast<float*>(d) = 1.0f; });
        return Array::fromStorage(storage, Dtype::float32, {}, {}, 0);
    };
    const Array a = lazyArray(first);
    const Array b = lazyArray(second);
    asyncEval({a});
    asyncEval({b});
    // The slots are plain ints written by the fills, so they may be read only after this wait.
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
    // The grain does not divide the range: 10000 = 1428 * 7 + 4.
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
                        // Only the chunk that ends the range may be smaller than the grain. With
                        // count 33 and grain 7, [28, 33) may hold five indices; with grain 64, [0,
                        // 33) is allowed too.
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
    // The mean of [-2, 3) is 0.5. Over 20000 draws its standard error is about 0.01, so the
    // tolerance is roughly five of those.
    EXPECT_NEAR(mean(u).item<float>(), 0.5f, 0.05f);
    const Array n = random::normal({20000}, 1, 2, Dtype::float32, k);
    EXPECT_NEAR(mean(n).item<float>(), 1.0f, 0.06f);
    // Deviations are taken from the requested mean 1, not the sample's, so the root should be near
    // the requested deviation 2.
    EXPECT_NEAR(std::sqrt(mean(square(n - 1.0)).item<float>()), 2.0f, 0.06f);
    // A categorical draw over logits with one dominant entry picks it.
    const Array logits = Array(std::vector<float>{0, 0, 50, 0}, {1, 4});
    EXPECT_EQ(random::categorical(logits, -1, k).toVector<int>(), (std::vector<int>{2}));
}

TEST(StreamTests, DrawAmongPositionsMatchesTheWholeRowsDraw) {
    // Rows of odd and even length (the noise comes in word pairs) with every, some, one or the last entry kept,
    // and ties: each key must pick what the draw over the whole row, -infinity elsewhere, picks.
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0, 2);
    struct Row {
        std::int64_t size;
        int keepOneIn;
        bool ties;
    };
    for (const Row shape : {Row{1, 1, false}, Row{7, 1, false}, Row{64, 3, false}, Row{301, 10, true}, Row{1000, 997, false}}) {
        std::vector<float> row(static_cast<std::size_t>(shape.size), -std::numeric_limits<float>::infinity());
        std::vector<std::int64_t> positions;
        std::vector<float> kept;
        // Walks back from the last entry, so that one is always kept, and inserts at the front to
        // keep positions ascending. Size 1000 with step 997 keeps 2 and 999. The index is signed
        // so that it can drop below zero and end the loop.
        for (std::int64_t i = shape.size - 1; i >= 0; i -= shape.keepOneIn) positions.insert(positions.begin(), i);
        for (const std::int64_t i : positions) {
            // Halving and rounding leaves few distinct integers, so the 31 kept entries of the 301
            // row repeat values.
            row[static_cast<std::size_t>(i)] = shape.ties ? std::round(normal(random) / 2) : normal(random);
            kept.push_back(row[static_cast<std::size_t>(i)]);
        }
        const Array whole(row, Shape{1, shape.size});
        for (std::uint64_t seed = 0; seed < 60; ++seed) {
            const Array key = random::key(seed * 0x9E3779B97F4A7C15ULL);
            EXPECT_EQ(random::categoricalAmong(kept, positions, key), random::categorical(whole, -1, key).item<std::uint32_t>())
                << shape.size << " seed " << seed;
        }
    }
    const std::vector<float> two{0, 0};
    // Positions must ascend, and below, there must be one for each logit.
    EXPECT_THROW(random::categoricalAmong(two, std::vector<std::int64_t>{3, 1}, random::key(1)), InvalidArgument);
    EXPECT_THROW(random::categoricalAmong(two, std::vector<std::int64_t>{1}, random::key(1)), InvalidArgument);
}

} // namespace
} // namespace tensor
