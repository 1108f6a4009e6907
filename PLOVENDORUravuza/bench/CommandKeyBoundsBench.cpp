// How long the service's intake holds one command whose object carries many long keys sharing their
// start: the 1,024 keys of 60 kB that its bounds refuse (refused, and read without the bounds), and
// the most of such keys the bounds let through. Each is reported beside a copy of the same bytes
// measured in the same run ("of_copy": the time of the reading over the time of the copy).

#include "PLOVENDORUravuza/Service/RuntimeService.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

namespace ploven::commandKeyBoundsBench {

namespace {

// One object of `count` keys of `keyBytes` bytes each, equal but for their last 6 bytes.
std::string sharedStartKeys(std::size_t count, std::size_t keyBytes) {
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) {
        std::string suffix = std::to_string(100000 + i);
        text += (i ? ",\"" : "\"") + std::string(keyBytes - suffix.size(), 'k') + suffix + "\":0";
    }
    return text + "}";
}

double copySeconds(const std::string& text) {
    std::string copy(text.size(), '\0');
    const auto start = std::chrono::steady_clock::now();
    constexpr int rounds = 16;
    for (int round = 0; round < rounds; ++round) {
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

template <class Read>
void measure(benchmark::State& state, const std::string& text, Read read) {
    const double copy = copySeconds(text);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        read(text);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
    state.counters["of_copy"] = seconds / static_cast<double>(state.iterations()) / copy;
}

void RefuseLongSharedKeys(benchmark::State& state) {
    measure(state, sharedStartKeys(1024, 60000), [](const std::string& text) {
        try {
            benchmark::DoNotOptimize(parsePeerJSON(text, RuntimeCommand::inputLimits));
        } catch (const JSONDecodingError&) {
        }
    });
}

// What the refusal saves: the same text read without the bounds.
void ReadLongSharedKeysUnbounded(benchmark::State& state) {
    measure(state, sharedStartKeys(1024, 60000), [](const std::string& text) { benchmark::DoNotOptimize(parseJSON(text)); });
}

// The longest keys sharing their start that one object within the bounds can hold.
void ReadLongestAdmittedKeys(benchmark::State& state) {
    const std::size_t keyBytes = RuntimeCommand::inputLimits.keyBytesPerObject / 1024;
    measure(state, sharedStartKeys(1024, keyBytes), [](const std::string& text) {
        benchmark::DoNotOptimize(parsePeerJSON(text, RuntimeCommand::inputLimits));
    });
}

BENCHMARK(RefuseLongSharedKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadLongSharedKeysUnbounded)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ReadLongestAdmittedKeys)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace ploven::commandKeyBoundsBench
