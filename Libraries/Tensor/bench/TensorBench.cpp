// Throughput of the framework's elementwise, reduction and matrix kernels against the machine's own limits
// measured in the same run: a streaming read over a large buffer gives the memory bandwidth.

#include "Libraries/Tensor/Tensor.hpp"
#include "Libraries/Tensor/bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>

namespace {

constexpr std::int64_t streamElements = 1 << 26; // 256 MiB of float32, well past the caches

using tensor::bench::reportBandwidthFraction;

void BM_ElementwiseAdd(benchmark::State& state) {
    const tensor::Array a = tensor::ones({streamElements / 4});
    const tensor::Array b = tensor::ones({streamElements / 4});
    for (auto _ : state) {
        benchmark::DoNotOptimize(tensor::add(a, b));
    }
    reportBandwidthFraction(state, 3.0 * a.nbytes());
}

void BM_SumLastAxis(benchmark::State& state) {
    const tensor::Array a = tensor::ones({4096, streamElements / 4096 / 4});
    for (auto _ : state) {
        benchmark::DoNotOptimize(tensor::sum(a, -1));
    }
    reportBandwidthFraction(state, static_cast<double>(a.nbytes()));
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
