#pragma once

// The machine's own limits, measured beside each benchmark, that the framework's benchmarks are reported against.

#include "Libraries/Tensor/Stream.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"
#include "Libraries/Tensor/ops/quantized/Int8DotKernels.hpp"

#include <hwy/targets.h>

#include <benchmark/benchmark.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <cstdio>
#include <functional>
#include <string>

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tensor::bench {

// The last-level cache of the whole machine: the sum of its distinct level-3 caches as the kernel lists them, or
// the C library's figure when smaller or when the kernel lists none. A virtual machine's processor may report a
// cache many times the host's (256 MiB where the host has 32), which the C library takes as it is.
inline std::size_t lastLevelCacheBytes() {
    std::size_t listed = 0;
    std::set<std::string> seen;
    std::error_code error;
    for (const auto& cpu : std::filesystem::directory_iterator("/sys/devices/system/cpu", error)) {
        const std::string name = cpu.path().filename().string();
        if (name.size() < 4 || !name.starts_with("cpu") || !std::isdigit(static_cast<unsigned char>(name[3]))) continue;
        for (const auto& index : std::filesystem::directory_iterator(cpu.path() / "cache", error)) {
            const auto read = [&](const char* file) {
                std::ifstream stream(index.path() / file);
                std::string text;
                std::getline(stream, text);
                return text;
            };
            if (read("level") != "3" || !seen.insert(read("shared_cpu_list")).second) continue;
            const std::string size = read("size");
            const std::size_t unit = size.ends_with('K') ? 1024 : size.ends_with('M') ? 1024 * 1024 : 1;
            listed += std::strtoull(size.c_str(), nullptr, 10) * unit;
        }
    }
    const long reported = sysconf(_SC_LEVEL3_CACHE_SIZE);
    const std::size_t reportedBytes = reported > 0 ? static_cast<std::size_t>(reported) : 0;
    return listed == 0 ? reportedBytes : reportedBytes == 0 ? listed : std::min(listed, reportedBytes);
}

// A buffer well past the last-level cache (some machines have hundreds of MiB of it) and at least 2 GiB, so
// that what the memory gives is what is read, within a quarter of memory. Every bench process that reports
// against the read bandwidth holds it, beside what it measures.
inline std::size_t streamingBufferBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    std::size_t bytes = std::max<std::size_t>(std::size_t{2} << 30, 16 * lastLevelCacheBytes());
    if (pages > 0 && pageSize > 0) bytes = std::min(bytes, static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize) / 4);
    return bytes / 4096 * 4096;
}

// Chunks of the streaming buffer a pool's threads take one at a time.
constexpr std::size_t streamingChunkBytes = std::size_t{2} << 20;

// Sums of 64-bit words over [begin, begin + bytes) with the widest loads the machine has, four independent
// accumulators so that the loop waits on memory rather than on an add chain. bytes is a multiple of 256.
namespace streamread {
#if defined(__x86_64__)
__attribute__((target("avx512f"))) inline std::uint64_t avx512(const std::byte* begin, std::size_t bytes) {
    __m512i a = _mm512_setzero_si512(), b = a, c = a, d = a;
    for (const std::byte* p = begin; p < begin + bytes; p += 256) {
        a = _mm512_add_epi64(a, _mm512_load_si512(p));
        b = _mm512_add_epi64(b, _mm512_load_si512(p + 64));
        c = _mm512_add_epi64(c, _mm512_load_si512(p + 128));
        d = _mm512_add_epi64(d, _mm512_load_si512(p + 192));
    }
    alignas(64) std::uint64_t lanes[8];
    _mm512_store_si512(lanes, _mm512_add_epi64(_mm512_add_epi64(a, b), _mm512_add_epi64(c, d)));
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + lanes[4] + lanes[5] + lanes[6] + lanes[7];
}

__attribute__((target("avx2"))) inline std::uint64_t avx2(const std::byte* begin, std::size_t bytes) {
    __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
    for (const std::byte* p = begin; p < begin + bytes; p += 128) {
        a = _mm256_add_epi64(a, _mm256_load_si256(reinterpret_cast<const __m256i*>(p)));
        b = _mm256_add_epi64(b, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 32)));
        c = _mm256_add_epi64(c, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 64)));
        d = _mm256_add_epi64(d, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 96)));
    }
    const __m256i sum = _mm256_add_epi64(_mm256_add_epi64(a, b), _mm256_add_epi64(c, d));
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sum);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}
#endif

inline std::uint64_t words(const std::byte* begin, std::size_t bytes) {
    const auto* data = reinterpret_cast<const std::uint64_t*>(begin);
    std::uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (std::size_t i = 0; i < bytes / 8; i += 4) {
        s0 += data[i];
        s1 += data[i + 1];
        s2 += data[i + 2];
        s3 += data[i + 3];
    }
    return s0 + s1 + s2 + s3;
}

inline std::uint64_t (*widest())(const std::byte*, std::size_t) {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f")) return avx512;
    if (__builtin_cpu_supports("avx2")) return avx2;
#endif
    return words;
}
} // namespace streamread

// The streaming buffer, 4 KiB aligned; filled once, by the pool's threads chunk by chunk as they will read it,
// since fresh pages would be timed as page faults.
inline const std::byte* streamingBuffer(ThreadPool& pool) {
    static const std::byte* data = [&] {
        const std::size_t bytes = streamingBufferBytes();
        auto* buffer = static_cast<std::byte*>(std::aligned_alloc(4096, bytes));
        pool.parallelFor(bytes / streamingChunkBytes + 1, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t chunk = begin; chunk < end; ++chunk) {
                const std::size_t from = chunk * streamingChunkBytes;
                if (from < bytes) std::memset(buffer + from, 1, std::min(streamingChunkBytes, bytes - from));
            }
        });
        return buffer;
    }();
    return data;
}

// A stream whose pool has `threads` threads (0: the default stream, on the shared pool), for benchmarks of
// what one or a few cores do; created on first use and kept for the process.
inline Stream& benchStream(std::size_t threads) {
    if (threads == 0) {
        return defaultStream();
    }
    struct PoolStream {
        ThreadPool pool;
        Stream stream;
        explicit PoolStream(std::size_t count) : pool(count), stream(1000 + static_cast<int>(count), Device::cpu(), pool) {}
    };
    static std::mutex mutex;
    static std::map<std::size_t, std::unique_ptr<PoolStream>> streams;
    const std::lock_guard lock(mutex);
    std::unique_ptr<PoolStream>& entry = streams[threads];
    if (!entry) {
        entry = std::make_unique<PoolStream>(threads);
    }
    return entry->stream;
}

// Bytes per second of a streaming read from main memory on every thread of the pool, with the widest vector
// loads the machine has, best of five timed passes after one untimed pass that wakes the threads and brings
// their pages in.
inline double measuredReadBandwidth(ThreadPool& pool) {
    const std::byte* data = streamingBuffer(pool);
    const std::size_t bytes = streamingBufferBytes();
    const auto read = streamread::widest();
    const std::size_t chunks = bytes / streamingChunkBytes;
    double best = 0;
    for (int pass = 0; pass < 6; ++pass) {
        std::atomic<std::uint64_t> total{0};
        const auto start = std::chrono::steady_clock::now();
        pool.parallelFor(chunks, 1, [&](std::size_t begin, std::size_t end) {
            std::uint64_t sum = 0;
            for (std::size_t chunk = begin; chunk < end; ++chunk) sum += read(data + chunk * streamingChunkBytes, streamingChunkBytes);
            total += sum;
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(total.load());
        if (pass > 0) best = std::max(best, static_cast<double>(chunks * streamingChunkBytes) / seconds);
    }
    return best;
}

// Byte products a second that the pool's threads can sum: independent chains of the widest byte dot-product
// instruction the kernels use (AVX-512 VNNI, AVX-VNNI, or AVX-512's or AVX2's pair sums, which count two
// instructions a step), best of three passes. Each of its 4-byte lanes sums four products a step.
#if defined(__x86_64__)
namespace int8peak {
constexpr int chains = 12;
constexpr int steps = 1 << 14;

// Each returns the byte products it summed; the accumulators are left to DoNotOptimize. The chains are unrolled so
// that they stay in registers.
__attribute__((target("avx512f,avx512bw,avx512vnni"))) inline std::uint64_t avx512Vnni() {
    __m512i acc[chains] = {};
    const __m512i a = _mm512_set1_epi8(3), b = _mm512_set1_epi8(-2);
    for (int i = 0; i < steps; ++i) {
        _Pragma("GCC unroll 16") for (__m512i& chain : acc) {
            asm volatile("vpdpbusd %2, %1, %0" : "+v"(chain) : "v"(a), "v"(b));
        }
    }
    benchmark::DoNotOptimize(acc);
    return std::uint64_t{chains} * steps * 64;
}

__attribute__((target("avx2,avxvnni"))) inline std::uint64_t avxVnni() {
    __m256i acc[chains] = {};
    const __m256i a = _mm256_set1_epi8(3), b = _mm256_set1_epi8(-2);
    for (int i = 0; i < steps; ++i) {
        _Pragma("GCC unroll 16") for (__m256i& chain : acc) {
            asm volatile("%{vex%} vpdpbusd %2, %1, %0" : "+x"(chain) : "x"(a), "x"(b));
        }
    }
    benchmark::DoNotOptimize(acc);
    return std::uint64_t{chains} * steps * 32;
}

// Pair sums in 16 bits, then in 32: two instructions a step. Both multiplies are statements of assembly: as
// intrinsics of constant operands the compiler took the pair multiply out of the loop, and with it half the work
// counted here. Their results do not depend on the chains, so a few chains keep the additions from bounding the
// loop, and leave AVX2's sixteen registers enough to hold them all.
constexpr int pairChains = 8;

__attribute__((target("avx512f,avx512bw"))) inline std::uint64_t avx512Pairs() {
    __m512i acc[pairChains] = {};
    const __m512i a = _mm512_set1_epi8(3), b = _mm512_set1_epi8(-2), ones = _mm512_set1_epi16(1);
    for (int i = 0; i < steps; ++i) {
        _Pragma("GCC unroll 16") for (__m512i& chain : acc) {
            __m512i pairs;
            asm volatile("vpmaddubsw %2, %1, %0" : "=v"(pairs) : "v"(a), "v"(b));
            asm volatile("vpmaddwd %1, %0, %0" : "+v"(pairs) : "v"(ones));
            chain = _mm512_add_epi32(chain, pairs);
        }
    }
    benchmark::DoNotOptimize(acc);
    return std::uint64_t{pairChains} * steps * 64;
}

__attribute__((target("avx2"))) inline std::uint64_t avx2Pairs() {
    __m256i acc[pairChains] = {};
    const __m256i a = _mm256_set1_epi8(3), b = _mm256_set1_epi8(-2), ones = _mm256_set1_epi16(1);
    for (int i = 0; i < steps; ++i) {
        _Pragma("GCC unroll 16") for (__m256i& chain : acc) {
            __m256i pairs;
            asm volatile("vpmaddubsw %2, %1, %0" : "=x"(pairs) : "x"(a), "x"(b));
            asm volatile("vpmaddwd %1, %0, %0" : "+x"(pairs) : "x"(ones));
            chain = _mm256_add_epi32(chain, pairs);
        }
    }
    benchmark::DoNotOptimize(acc);
    return std::uint64_t{pairChains} * steps * 32;
}
} // namespace int8peak
#endif

// The kernels the framework runs here: AVX-512 ones unless those were turned off (TENSOR_BENCH_SIMD), and the
// dot-product instruction unless that was.
inline double measuredInt8DotRate(ThreadPool& pool) {
#if defined(__x86_64__)
    const bool avx512 = __builtin_cpu_supports("avx512bw") && (hwy::SupportedTargets() & HWY_AVX3) != 0;
    const bool native = quantized::nativeInt8DotAllowed();
    std::uint64_t (*kernel)() = avx512 && native && __builtin_cpu_supports("avx512vnni") ? int8peak::avx512Vnni
                                : avx512                                                   ? int8peak::avx512Pairs
                                : native && __builtin_cpu_supports("avxvnni")              ? int8peak::avxVnni
                                : __builtin_cpu_supports("avx2")                           ? int8peak::avx2Pairs
                                                                                           : nullptr;
#else
    std::uint64_t (*kernel)() = nullptr;
#endif
    if (!kernel) {
        return 0;
    }
    double best = 0;
    for (int repeat = 0; repeat < 3; ++repeat) {
        std::atomic<std::uint64_t> products{0};
        const auto start = std::chrono::steady_clock::now();
        pool.parallelFor(pool.threadCount() * 8, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                products += kernel();
            }
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, static_cast<double>(products.load()) / seconds);
    }
    return best;
}

// The read bandwidth beside one benchmark, on the threads of the pool it runs on: measured when the benchmark
// starts and again when it reports, and the higher reading taken, since what a shared machine gives drifts
// during a run. Counters are plain numbers: bandwidth_fraction (of the reference), GBps (what the benchmark
// read, 10^9 bytes a second) and read_bandwidth (the reference, the same unit).
class BandwidthReference {
public:
    explicit BandwidthReference(ThreadPool& pool = ThreadPool::shared()) : pool_(pool), before_(measuredReadBandwidth(pool)) {}

    // Runs body once per iteration of the state, timed, and reports bytesPerIteration read per iteration.
    template <class Body>
    void run(benchmark::State& state, double bytesPerIteration, Body&& body) const {
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            body();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double bandwidth = std::max(before_, measuredReadBandwidth(pool_));
        const double achieved = bytesPerIteration * static_cast<double>(state.iterations()) / seconds;
        state.counters["bandwidth_fraction"] = achieved / bandwidth;
        state.counters["GBps"] = achieved / 1e9;
        state.counters["read_bandwidth"] = bandwidth / 1e9;
    }

private:
    ThreadPool& pool_;
    double before_;
};

// Seconds since `start`.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of `repeats` timings of `work`, in seconds.
inline double bestTime(int repeats, const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, secondsSince(start));
    }
    return best;
}

// The cores this process may run on.
inline std::vector<int> allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

// Keeps this process on the first `count` of its cores; the framework's pool, created later, then takes as many
// threads.
inline void restrictToCpus(int count) {
    const std::vector<int> cpus = allowedCpus();
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < count && i < static_cast<int>(cpus.size()); ++i) {
        CPU_SET(cpus[static_cast<std::size_t>(i)], &set);
    }
    sched_setaffinity(0, sizeof set, &set);
}

// Runs the program arguments[0] with these arguments and waits; its exit status, 1 when it could not run.
inline int runChildProcess(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        return 1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace tensor::bench
