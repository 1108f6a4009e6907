// Quantised products against the machine's own limits measured in the same run: the decode path (one row times
// a 4- or 8-bit matrix, on every thread and on one, two, four and eight) as a fraction of the streaming read
// bandwidth, the prefill path (512 rows times a 4- or 8-bit matrix, on one, two, four and eight threads) as a
// fraction of the byte dot-product peak of the same threads; and a few rows in one call of the row product against
// one call a row.

#include "Libraries/Tensor/Tensor.hpp"
#include "Libraries/Tensor/bench/BenchSupport.hpp"
#include "Libraries/Tensor/ops/quantized/QuantizedRowProduct.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace {

using tensor::Array;
using tensor::bench::BandwidthReference;

// Affine weights [n, k] with scales and biases of type `tables`, from random codes: the product's speed does not
// depend on the values, and random codes spare quantising a gigabyte of floats.
tensor::QuantizedArrays randomPacked(std::int64_t n, std::int64_t k, std::int64_t bits = 4, std::int64_t group = 64,
                                     tensor::Dtype tables = tensor::Dtype::bfloat16) {
    std::vector<std::uint32_t> words(static_cast<std::size_t>(n * k * bits / 32));
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (std::uint32_t& word : words) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        word = static_cast<std::uint32_t>(state >> 32);
    }
    const tensor::Shape groups{n, k / group};
    return {Array(words, {n, k * bits / 32}),
            tensor::astype(tensor::full(groups, Array(0.01f)), tables),
            tensor::astype(tensor::full(groups, Array(-0.08f)), tables)};
}

// One bfloat16 row times a matrix [n, k] of `bits`-bit codes in groups of `group` with tables of type `tables`,
// on the shared pool or, with threads > 0, on a pool of that many threads.
void matvec(benchmark::State& state, tensor::Dtype tables) {
    const std::int64_t n = state.range(0), k = state.range(1), bits = state.range(2), group = state.range(3);
    tensor::Stream& stream = tensor::bench::benchStream(static_cast<std::size_t>(state.range(4)));
    const BandwidthReference reference(stream.threadPool());
    const tensor::QuantizedArrays w = randomPacked(n, k, bits, group, tables);
    const Array x = tensor::random::normal({1, k}, 0, 1, tensor::Dtype::bfloat16, tensor::random::key(1));
    const auto groupSize = static_cast<int>(group);
    const auto width = static_cast<int>(bits);
    reference.run(state, static_cast<double>(w.weight.nbytes() + w.scales.nbytes() + w.biases->nbytes()), [&] {
        benchmark::DoNotOptimize(tensor::quantizedMatmul(x, w.weight, w.scales, w.biases, true, groupSize, width,
                                                         tensor::QuantizationMode::affine, stream));
    });
}

void BM_QuantizedMatvec(benchmark::State& state) { matvec(state, tensor::Dtype::bfloat16); }

// Float32 tables, as a float copy of the stored tables made once per weight would be read: twice their bytes.
void BM_QuantizedMatvecFloatTables(benchmark::State& state) { matvec(state, tensor::Dtype::float32); }

// n, k, bits, group: short rows first (a hybrid model's stream mixers' up projection, one group a row, and its
// experts' down projection), where what a product costs per weight row beyond its words shows; then the
// projections of a 1B to 8B model at 4 bits in groups of 64 (the vocabulary projection last), and every other
// group size and width on two of them. The last ones are larger than a common last-level cache (the vocabulary
// projection and an 8B model's joined gate and up projection), so their matrices stream from main memory as every
// matrix of a whole model's decode step does; the two of 1 GiB stream even where the cores share hundreds of MiB
// of it.
const std::int64_t matvecShapes[][4] = {
    {8192, 64, 4, 64},     {2048, 512, 4, 64},
    {2048, 8192, 4, 64},   {8192, 2048, 4, 64},   {3072, 8192, 4, 64},   {2048, 8192, 4, 32},
    {2048, 8192, 4, 128},  {2048, 8192, 8, 32},   {2048, 8192, 8, 64},   {2048, 8192, 8, 128},
    {8192, 2048, 8, 64},   {128256, 2048, 4, 64}, {128256, 2048, 8, 64}, {28672, 4096, 4, 32},
    {28672, 4096, 4, 64},  {28672, 4096, 4, 128}, {28672, 4096, 8, 32},  {28672, 4096, 8, 128},
    {524288, 4096, 4, 64}, {262144, 4096, 8, 64},
};

// The shapes (those whose words pass 32 MiB when streamingOnly), on each of the thread counts.
void addMatvecShapes(benchmark::internal::Benchmark* b, std::initializer_list<std::int64_t> threads,
                     bool streamingOnly = false) {
    b->ArgNames({"n", "k", "bits", "group", "threads"});
    for (const auto& shape : matvecShapes) {
        if (streamingOnly && shape[0] * shape[1] * shape[2] / 8 <= std::int64_t{32} << 20) {
            continue;
        }
        for (const std::int64_t count : threads) {
            b->Args({shape[0], shape[1], shape[2], shape[3], count});
        }
    }
}

// 512 rows times a matrix [n, k] of `bits`-bit codes (groups of 64) on a pool of `threads`: the
// weight-by-activation products a second against the byte products the same threads can sum (one a product),
// measured before and after and the higher reading taken. (The float32 sgemm that LMBench compares with runs on
// the BLAS library's own threads.)
void prefill(benchmark::State& state, std::int64_t bits) {
    constexpr std::int64_t rows = 512;
    const std::int64_t n = state.range(0), k = state.range(1);
    tensor::Stream& stream = tensor::bench::benchStream(static_cast<std::size_t>(state.range(2)));
    tensor::ThreadPool& pool = stream.threadPool();
    const tensor::QuantizedArrays w = randomPacked(n, k, bits);
    const Array x = tensor::random::normal({rows, k}, 0, 1, tensor::Dtype::float32, tensor::random::key(2));
    double int8Peak = tensor::bench::measuredInt8DotRate(pool);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tensor::quantizedMatmul(x, w.weight, w.scales, w.biases, true, 64,
                                                         static_cast<int>(bits), tensor::QuantizationMode::affine,
                                                         stream));
    }
    const double seconds = tensor::bench::secondsSince(start) / static_cast<double>(state.iterations());
    int8Peak = std::max(int8Peak, tensor::bench::measuredInt8DotRate(pool));
    const double products = static_cast<double>(rows * n * k);
    state.counters["GOPS"] = products / seconds / 1e9;
    state.counters["int8_peak_gops"] = int8Peak / 1e9;
    state.counters["int8_peak_fraction"] = int8Peak > 0 ? products / seconds / int8Peak : 0;
}

void BM_QuantizedPrefill4Bit(benchmark::State& state) { prefill(state, 4); }
void BM_QuantizedPrefill8Bit(benchmark::State& state) { prefill(state, 8); }

BENCHMARK(BM_QuantizedMatvec)
    ->Apply([](benchmark::internal::Benchmark* b) { addMatvecShapes(b, {0}); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The same shapes on one, two, four and eight threads: the per-core figure.
BENCHMARK(BM_QuantizedMatvec)
    ->Name("BM_QuantizedMatvecPerCore")
    ->Apply([](benchmark::internal::Benchmark* b) { addMatvecShapes(b, {1, 2, 4, 8}); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_QuantizedMatvecFloatTables)
    ->Apply([](benchmark::internal::Benchmark* b) { addMatvecShapes(b, {1, 2}, true); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// A 1B model's down projection and its gate or up projection, and a 3B model's down projection, on one to eight
// threads.
void addPrefillShapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"n", "k", "threads"})
        ->ArgsProduct({{2048, 3072}, {8192}, {1, 2, 4, 8}})
        ->ArgsProduct({{8192}, {2048}, {1, 2, 4, 8}})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}
BENCHMARK(BM_QuantizedPrefill4Bit)->Apply(addPrefillShapes);
BENCHMARK(BM_QuantizedPrefill8Bit)->Apply(addPrefillShapes);

// One row times many distinct matrices [n, k] (4 bits, groups of 64) in turn, a gigabyte in all, each thread of
// the pool taking whole matrices: as a decode step reads its experts, every matrix streams from memory once a
// pass and never from the caches. The shapes are an expert's up and down projections of a 30B mixture and of a
// 26B one; a row of either down projection is not a whole number of cache lines, and the 26B one's rows are short
// enough (704 codes) that each pass's tables and totals weigh on a single core. The last two are a hybrid model's
// shortest: its stream mixers' up projection (64 codes a row) and its experts' down projection (512).
void BM_QuantizedRowProductStream(benchmark::State& state) {
    const std::int64_t n = state.range(0), k = state.range(1);
    tensor::Stream& stream = tensor::bench::benchStream(static_cast<std::size_t>(state.range(3)));
    const BandwidthReference reference(stream.threadPool());
    std::vector<tensor::QuantizedRowProduct> products;
    std::int64_t matrixBytes = 0, count = 1;
    for (std::int64_t i = 0; i < count; ++i) {
        const tensor::QuantizedArrays w = randomPacked(n, k);
        if (i == 0) {
            matrixBytes = static_cast<std::int64_t>(w.weight.nbytes() + w.scales.nbytes() + w.biases->nbytes());
            count = std::max<std::int64_t>(1, (state.range(2) << 20) / matrixBytes);
        }
        auto product = tensor::QuantizedRowProduct::make(w.weight, w.scales, w.biases, 64, 4,
                                                        tensor::QuantizationMode::affine);
        if (!product) {
            state.SkipWithError("no int8 form on this machine");
            return;
        }
        products.push_back(std::move(*product));
    }
    tensor::QuantizedRow row(products.front().format(), k);
    std::vector<float> x(static_cast<std::size_t>(k), 0.5f), out(static_cast<std::size_t>(n * count));
    row.quantizePart(x.data(), 0, k);
    reference.run(state, static_cast<double>(count * matrixBytes), [&] {
        stream.threadPool().parallelFor(static_cast<std::size_t>(count), 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                products[i].multiply(row, 0, n, out.data() + i * static_cast<std::size_t>(n));
            }
        });
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(BM_QuantizedRowProductStream)
    ->ArgNames({"n", "k", "mib", "threads"})
    ->ArgsProduct({{1856}, {2688}, {1024}, {1, 2, 4, 8}})
    ->ArgsProduct({{2688}, {1856}, {1024}, {1, 2, 4, 8}})
    ->ArgsProduct({{704}, {2816}, {1024}, {1, 2, 4, 8}})
    ->ArgsProduct({{2816}, {704}, {1024}, {1, 2, 4, 8}})
    ->ArgsProduct({{8192}, {64}, {1024}, {1, 2, 4, 8}})
    ->ArgsProduct({{2048}, {512}, {1024}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A decode step's few rows times one matrix held in the caches, on one thread: in one call of the multi-row
// product (with_one_call 1), which reads and decodes each weight once for all of them, and in one call a row (0).
// The shapes are a hybrid model's stream mixer's up projection (one group a row), its experts' up and down
// projections and a token mixer's output projection.
void BM_QuantizedRowProductRows(benchmark::State& state) {
    const std::int64_t n = state.range(0), k = state.range(1), rows = state.range(2);
    const bool oneCall = state.range(3) != 0;
    const tensor::QuantizedArrays w = randomPacked(n, k);
    const std::optional<tensor::QuantizedRowProduct> product =
        tensor::QuantizedRowProduct::make(w.weight, w.scales, w.biases, 64, 4, tensor::QuantizationMode::affine);
    if (!product) {
        state.SkipWithError("no int8 form on this machine");
        return;
    }
    tensor::QuantizedRow together(product->format(), k, rows);
    std::vector<std::unique_ptr<tensor::QuantizedRow>> alone;
    const std::vector<float> x =
        tensor::random::normal({rows, k}, 0, 1, tensor::Dtype::float32, tensor::random::key(3)).toVector<float>();
    for (std::int64_t r = 0; r < rows; ++r) {
        together.quantizePart(x.data() + r * k, 0, k, r);
        alone.push_back(std::make_unique<tensor::QuantizedRow>(product->format(), k));
        alone.back()->quantizePart(x.data() + r * k, 0, k);
    }
    std::vector<float> out(static_cast<std::size_t>(rows * n));
    for (auto _ : state) {
        if (oneCall) {
            product->multiply(together, 0, rows, 0, n, out.data(), n);
        } else {
            for (std::int64_t r = 0; r < rows; ++r) {
                product->multiply(*alone[static_cast<std::size_t>(r)], 0, n, out.data() + r * n);
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_QuantizedRowProductRows)
    ->ArgNames({"n", "k", "rows", "with_one_call"})
    ->ArgsProduct({{8192}, {64}, {4}, {0, 1}})
    ->ArgsProduct({{512}, {2048}, {2, 4}, {0, 1}})
    ->ArgsProduct({{2048}, {512}, {4}, {0, 1}})
    ->ArgsProduct({{2048}, {4096}, {4}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
