#include "Libraries/Tensor/Tensor.hpp"

#include <gtest/gtest.h>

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
