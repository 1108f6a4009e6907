#pragma once

// The machine's own limits, measured once per run, that the framework's benchmarks are reported against.

#include "Libraries/Tensor/ThreadPool.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include <unistd.h>

namespace tensor::bench {

// A buffer well past the last-level cache (some machines have hundreds of MiB of it), within a quarter of memory.
inline std::size_t streamingBufferBytes() {
    const long cache = sysconf(_SC_LEVEL3_CACHE_SIZE);
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    std::size_t bytes = std::max<std::size_t>(std::size_t{256} << 20, cache > 0 ? 4 * static_cast<std::size_t>(cache) : 0);
    if (pages > 0 && pageSize > 0) bytes = std::min(bytes, static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize) / 4);
    return bytes;
}

// Bytes per second of a streaming read from main memory on every thread of the shared pool. Four independent
// integer sums keep the loop bound by memory rather than by an add chain.
inline double measuredReadBandwidth() {
    static const double bandwidth = [] {
        const std::size_t words = streamingBufferBytes() / sizeof(std::uint64_t);
        std::vector<std::uint64_t> data(words, 1);
        double best = 0;
        for (int repeat = 0; repeat < 5; ++repeat) {
            std::atomic<std::uint64_t> total{0};
            const auto start = std::chrono::steady_clock::now();
            ThreadPool::shared().parallelFor(words, 1 << 18, [&](std::size_t begin, std::size_t end) {
                std::uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                std::size_t i = begin;
                for (; i + 4 <= end; i += 4) {
                    s0 += data[i];
                    s1 += data[i + 1];
                    s2 += data[i + 2];
                    s3 += data[i + 3];
                }
                for (; i < end; ++i) s0 += data[i];
                total += s0 + s1 + s2 + s3;
            });
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            benchmark::DoNotOptimize(total.load());
            best = std::max(best, static_cast<double>(words * sizeof(std::uint64_t)) / seconds);
        }
        return best;
    }();
    return bandwidth;
}

// Reports bytesPerIteration moved per iteration as bytes/s and as a fraction of the measured read bandwidth.
inline void reportBandwidthFraction(benchmark::State& state, double bytesPerIteration) {
    state.SetBytesProcessed(static_cast<std::int64_t>(bytesPerIteration) * state.iterations());
    state.counters["bandwidth_fraction"] = benchmark::Counter(
        bytesPerIteration * static_cast<double>(state.iterations()) / measuredReadBandwidth(),
        benchmark::Counter::kIsRate);
}

} // namespace tensor::bench
