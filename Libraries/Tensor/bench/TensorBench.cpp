// Throughput of the framework's elementwise, reduction and matrix kernels against the machine's own limits
// measured in the same run: a streaming read over a large buffer gives the memory bandwidth.

#include "Libraries/Tensor/Tensor.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

constexpr std::int64_t streamElements = 1 << 26; // 256 MiB of float32, well past the caches

double measuredReadBandwidth() {
    static const double bandwidth = [] {
        std::vector<float> data(streamElements, 1.0f);
        double best = 0;
        for (int repeat = 0; repeat < 3; ++repeat) {
            const auto start = std::chrono::steady_clock::now();
            std::atomic<double> total{0};
            tensor::ThreadPool::shared().parallelFor(data.size(), 1 << 20, [&](std::size_t b, std::size_t e) {
                const double part = std::accumulate(data.begin() + b, data.begin() + e, 0.0);
                double expected = total.load();
                while (!total.compare_exchange_weak(expected, expected + part)) {
                }
            });
            benchmark::DoNotOptimize(total.load());
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = std::max(best, static_cast<double>(data.size() * sizeof(float)) / seconds);
        }
        return best;
    }();
    return bandwidth;
}

void reportFraction(benchmark::State& state, double bytesPerIteration) {
    state.SetBytesProcessed(static_cast<std::int64_t>(bytesPerIteration) * state.iterations());
    state.counters["bandwidth_fraction"] = benchmark::Counter(
        bytesPerIteration * static_cast<double>(state.iterations()) / measuredReadBandwidth(),
        benchmark::Counter::kIsRate);
}

void BM_ElementwiseAdd(benchmark::State& state) {
    const tensor::Array a = tensor::ones({streamElements / 4});
    const tensor::Array b = tensor::ones({streamElements / 4});
    for (auto _ : state) {
        benchmark::DoNotOptimize(tensor::add(a, b));
    }
    reportFraction(state, 3.0 * a.nbytes());
}

void BM_SumLastAxis(benchmark::State& state) {
    const tensor::Array a = tensor::ones({4096, streamElements / 4096 / 4});
    for (auto _ : state) {
        benchmark::DoNotOptimize(tensor::sum(a, -1));
    }
    reportFraction(state, static_cast<double>(a.nbytes()));
}

void BM_MatmulFloat32(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const tensor::Array a = tensor::random::normal({n, n}, 0, 1, tensor::Dtype::float32, tensor::random::key(1));
    const tensor::Array b = tensor::random::normal({n, n}, 0, 1, tensor::Dtype::float32, tensor::random::key(2));
    for (auto _ : state) {
        benchmark::DoNotOptimize(tensor::matmul(a, b));
    }
    state.counters["GFLOPS"] =
        benchmark::Counter(2.0 * n * n * n * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ElementwiseAdd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SumLastAxis)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatmulFloat32)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
