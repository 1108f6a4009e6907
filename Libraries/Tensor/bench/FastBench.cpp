// Throughput of the fused kernels and convolutions against the machine's own limits measured in the same run.
// Attention decoding is bound by reading the key/value cache, so it is reported as a fraction of the measured
// read bandwidth; compute-bound kernels report GFLOPS.

#include "Libraries/Tensor/Tensor.hpp"
#include "Libraries/Tensor/bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>

namespace {

using tensor::Array;
using tensor::Dtype;
using tensor::bench::BandwidthReference;

const Dtype benchDtypes[] = {Dtype::float32, Dtype::float16, Dtype::bfloat16};

Array randomArray(const tensor::Shape& shape, Dtype dtype, std::uint64_t seed) {
    return tensor::random::normal(shape, 0, 1, dtype, tensor::random::key(seed));
}

void setDtypeLabel(benchmark::State& state, Dtype dtype) { state.SetLabel(std::string(tensor::dtypeName(dtype))); }

// One decoding step over a 4,096-token cache: 32 query heads, 8 key/value heads, width 64; on the shared pool,
// or with range(1) > 0 on a pool of that many threads.
void BM_AttentionDecode(benchmark::State& state) {
    tensor::Stream& stream = tensor::bench::benchStream(static_cast<std::size_t>(state.range(1)));
    const BandwidthReference reference(stream.threadPool());
    const Dtype dtype = benchDtypes[state.range(0)];
    const std::int64_t tokens = 4096;
    const Array q = randomArray({1, 32, 1, 64}, dtype, 1);
    const Array k = randomArray({1, 8, tokens, 64}, dtype, 2);
    const Array v = randomArray({1, 8, tokens, 64}, dtype, 3);
    setDtypeLabel(state, dtype);
    reference.run(state, static_cast<double>(k.nbytes() + v.nbytes()), [&] {
        benchmark::DoNotOptimize(tensor::fast::scaledDotProductAttention(q, k, v, 0.125f, {}, stream));
    });
}

// Causal prefill of 1,024 tokens with the same heads; about half the score matrix is computed.
void BM_AttentionPrefill(benchmark::State& state) {
    const Dtype dtype = benchDtypes[state.range(0)];
    const std::int64_t tokens = 1024;
    const Array q = randomArray({1, 32, tokens, 64}, dtype, 4);
    const Array k = randomArray({1, 8, tokens, 64}, dtype, 5);
    const Array v = randomArray({1, 8, tokens, 64}, dtype, 6);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tensor::fast::scaledDotProductAttention(q, k, v, 0.125f, tensor::fast::AttentionMask::causal()));
    }
    setDtypeLabel(state, dtype);
    const double flops = 2.0 * 2.0 * 32 * tokens * tokens * 64 / 2;
    state.counters["GFLOPS"] = benchmark::Counter(flops * static_cast<double>(state.iterations()) / 1e9,
                                                  benchmark::Counter::kIsRate);
}

void BM_RmsNorm(benchmark::State& state) {
    const BandwidthReference reference;
    const Dtype dtype = benchDtypes[state.range(0)];
    const Array x = randomArray({8192, 4096}, dtype, 7);
    const Array weight = randomArray({4096}, dtype, 8);
    setDtypeLabel(state, dtype);
    reference.run(state, 2.0 * static_cast<double>(x.nbytes()), [&] {
        benchmark::DoNotOptimize(tensor::fast::rmsNorm(x, weight, 1e-6f));
    });
}

void BM_LayerNorm(benchmark::State& state) {
    const BandwidthReference reference;
    const Dtype dtype = benchDtypes[state.range(0)];
    const Array x = randomArray({8192, 4096}, dtype, 9);
    const Array weight = randomArray({4096}, dtype, 10);
    const Array bias = randomArray({4096}, dtype, 11);
    setDtypeLabel(state, dtype);
    reference.run(state, 2.0 * static_cast<double>(x.nbytes()), [&] {
        benchmark::DoNotOptimize(tensor::fast::layerNorm(x, weight, bias, 1e-6f));
    });
}

void BM_Rope(benchmark::State& state) {
    const BandwidthReference reference;
    const Dtype dtype = benchDtypes[state.range(0)];
    const Array x = randomArray({4, 32, 1024, 128}, dtype, 12);
    setDtypeLabel(state, dtype);
    reference.run(state, 2.0 * static_cast<double>(x.nbytes()), [&] {
        benchmark::DoNotOptimize(tensor::fast::rope(x, 128, false, 1e6f, 1.0f, std::int64_t{0}));
    });
}

// The linear-attention layer's short causal convolution over a prefill chunk: 8,192 channels, kernel 4.
void BM_DepthwiseConv1d(benchmark::State& state) {
    const BandwidthReference reference;
    const Dtype dtype = benchDtypes[state.range(0)];
    const Array x = randomArray({1, 2048 + 3, 8192}, dtype, 13);
    const Array w = randomArray({8192, 4, 1}, dtype, 14);
    setDtypeLabel(state, dtype);
    reference.run(state, 2.0 * static_cast<double>(x.nbytes()), [&] {
        benchmark::DoNotOptimize(tensor::conv1d(x, w, 1, 0, 1, 8192));
    });
}

// A vision patch embedding: 448 × 448 pixels in 2 × 16 × 16 patches, 1,152 filters.
void BM_Conv3dPatchEmbedding(benchmark::State& state) {
    const Dtype dtype = benchDtypes[state.range(0)];
    const Array pixels = randomArray({1, 2, 448, 448, 3}, dtype, 15);
    const Array filters = randomArray({1152, 2, 16, 16, 3}, dtype, 16);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tensor::conv3d(pixels, filters, {2, 16, 16}));
    }
    setDtypeLabel(state, dtype);
    const double flops = 2.0 * (28.0 * 28.0) * 1536.0 * 1152.0;
    state.counters["GFLOPS"] = benchmark::Counter(flops * static_cast<double>(state.iterations()) / 1e9,
                                                  benchmark::Counter::kIsRate);
}

BENCHMARK(BM_AttentionDecode)
    ->ArgsProduct({{0, 1, 2}, {0}})
    ->ArgNames({"dtype", "threads"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
// The same on one, two and four threads: the per-core figure.
BENCHMARK(BM_AttentionDecode)
    ->Name("BM_AttentionDecodePerCore")
    ->ArgsProduct({{0, 1, 2}, {1, 2, 4}})
    ->ArgNames({"dtype", "threads"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_AttentionPrefill)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RmsNorm)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayerNorm)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rope)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DepthwiseConv1d)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Conv3dPatchEmbedding)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
