// The bounded file hash over a real 1 GiB file, in MiB/s, next to a plain in-memory SHA-256 of
// the same library measured in the same run as the ceiling. Each chunk is dropped from the page
// cache after it is hashed, so after the first pass the file comes from the storage device (on a
// file system that can drop pages; tmpfs keeps them). The file is written once per run in the
// temporary folder (TMPDIR) and removed at exit.

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENBoundedFileHashSession.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace ploven {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t fileBytes = std::size_t{1} << 30;
constexpr std::size_t memoryBytes = std::size_t{64} << 20;
constexpr double MiB = 1048576.0;

std::vector<std::uint8_t> randomBytes(std::size_t size) {
    std::mt19937_64 generator(42);
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t value = generator();
        for (std::size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<std::uint8_t>(value >> (8 * j));
    }
    return bytes;
}

class BenchFile {
public:
    BenchFile() : path_(fs::temp_directory_path() / ("BoundedFileHashBench-" + UUID::random().uuidString())) {
        const std::vector<std::uint8_t> block = randomBytes(std::size_t{16} << 20);
        std::ofstream out(path_, std::ios::binary);
        for (std::size_t written = 0; written < fileBytes; written += block.size()) {
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
        }
        out.close();
        // Written back and dropped, so that every pass starts from the device.
        const int descriptor = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor >= 0) {
            ::fdatasync(descriptor);
            ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
            ::close(descriptor);
        }
    }
    ~BenchFile() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

const BenchFile& benchFile() {
    static const BenchFile file;
    return file;
}

// MiB/s of SHA-256 over a buffer already in memory: what the file hash could reach at best.
double inMemoryMiBPerSecond() {
    static const double rate = [] {
        const std::vector<std::uint8_t> buffer = randomBytes(memoryBytes);
        const auto start = std::chrono::steady_clock::now();
        constexpr int passes = 4;
        for (int i = 0; i < passes; ++i) benchmark::DoNotOptimize(SHA256::hex(std::span<const std::uint8_t>(buffer)));
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        return passes * static_cast<double>(memoryBytes) / MiB / elapsed.count();
    }();
    return rate;
}

void BoundedFileHashOneGiB(benchmark::State& state) {
    const fs::path& path = benchFile().path();
    const double ceiling = inMemoryMiBPerSecond();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        PLOVENBoundedFileHashSession session(path, fileBytes);
        while (session.readNextChunk()) {
        }
        benchmark::DoNotOptimize(session.finalize());
    }
    // Wall time: the reads wait on the device.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double bytes = static_cast<double>(fileBytes) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    const double rate = bytes / MiB / elapsed.count();
    state.counters["MiB/s"] = rate;
    state.counters["ofInMemorySHA256"] = rate / ceiling;
}

void InMemorySHA256(benchmark::State& state) {
    const std::vector<std::uint8_t> buffer = randomBytes(memoryBytes);
    for (auto _ : state) benchmark::DoNotOptimize(SHA256::hex(std::span<const std::uint8_t>(buffer)));
    const double bytes = static_cast<double>(memoryBytes) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["MiB/s"] = benchmark::Counter(bytes / MiB, benchmark::Counter::kIsRate);
}

BENCHMARK(InMemorySHA256)->Unit(benchmark::kMillisecond);
BENCHMARK(BoundedFileHashOneGiB)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace
}  // namespace ploven
