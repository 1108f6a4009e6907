// Throughput of the framework's elementwise, reduction and matrix kernels against the machine's own limits
// measured in the same run: a streaming read over a large buffer gives the memory bandwidth.

#include "Libraries/Tensor/Tensor.hpp"
#include "Libraries/Tensor/bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>

namespace {

constexpr std::int64_t streamBytes = std::int64_t{1} << 28; // 256 MiB per operand, well past the caches

using tensor::Dtype;
using tensor::ThreadPool;
using tensor::bench::BandwidthReference;

tensor::Array streamOperand(Dtype dtype, std::uint64_t seed) {
    const std::int64_t count = streamBytes / static_cast<std::int64_t>(tensor::sizeOf(dtype));
    return tensor::random::uniform({count}, -1, 1, dtype, tensor::random::key(seed));
}

// Two reads and one write per element.
void BM_ElementwiseAdd(benchmark::State& state, Dtype dtype) {
    const BandwidthReference reference;
    const tensor::Array a = streamOperand(dtype, 1);
    const tensor::Array b = streamOperand(dtype, 2);
    reference.run(state, 3.0 * static_cast<double>(a.nbytes()), [&] {
        benchmark::DoNotOptimize(tensor::add(a, b));
    });
}

// One read and one write per element; exp is the costliest of the vectorised unary functions.
void BM_UnaryExp(benchmark::State& state) {
    const BandwidthReference reference;
    const tensor::Array a = streamOperand(Dtype::float32, 3);
    reference.run(state, 2.0 * static_cast<double>(a.nbytes()), [&] {
        benchmark::DoNotOptimize(tensor::exp(a));
    });
}

void BM_SumLastAxis(benchmark::State& state, Dtype dtype) {
    const BandwidthReference reference;
    const std::int64_t rows = 4096;
    const tensor::Array a = tensor::reshape(streamOperand(dtype, 4), {rows, -1});
    reference.run(state, static_cast<double>(a.nbytes()), [&] {
        benchmark::DoNotOptimize(tensor::sum(a, -1));
    });
}

// A sum of everything, split over the pool.
void BM_SumAll(benchmark::State& state, Dtype dtype) {
    const BandwidthReference reference;
    const tensor::Array a = streamOperand(dtype, 7);
    reference.run(state, static_cast<double>(a.nbytes()), [&] {
        benchmark::DoNotOptimize(tensor::sum(a));
    });
}

void BM_Matmul(benchmark::State& state, Dtype dtype) {
    const std::int64_t n = state.range(0);
    const tensor::Array a = tensor::random::normal({n, n}, 0, 1, dtype, tensor::random::key(5));
    const tensor::Array b = tensor::random::normal({n, n}, 0, 1, dtype, tensor::random::key(6));
    for (auto _ : state) {
        benchmark::DoNotOptimize(tensor::matmul(a, b));
    }
    state.counters["GFLOPS"] =
        benchmark::Counter(2.0 * n * n * n * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

// What a decode step's region costs beyond its work: eight phases of `chunks` empty chunks each on a pool of
// `threads`, per region.
void BM_RegionPhases(benchmark::State& state) {
    ThreadPool pool(static_cast<std::size_t>(state.range(0)));
    const auto chunks = static_cast<std::size_t>(state.range(1));
    for (auto _ : state) {
        pool.parallelRegion([&](ThreadPool::Region& region) {
            for (int phase = 0; phase < 8; ++phase) {
                region.forEach(chunks, 1, [](std::size_t, std::size_t) { benchmark::ClobberMemory(); });
            }
        });
    }
}

BENCHMARK_CAPTURE(BM_ElementwiseAdd, float32, Dtype::float32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ElementwiseAdd, bfloat16, Dtype::bfloat16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnaryExp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SumLastAxis, float32, Dtype::float32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SumLastAxis, bfloat16, Dtype::bfloat16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SumAll, float32, Dtype::float32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SumAll, bfloat16, Dtype::bfloat16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Matmul, float32, Dtype::float32)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Matmul, bfloat16, Dtype::bfloat16)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RegionPhases)->ArgsProduct({{4, 8}, {8, 64, 256}})->UseRealTime();

} // namespace
