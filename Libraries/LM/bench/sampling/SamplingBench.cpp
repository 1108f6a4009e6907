// A token's sampling work over a 248,320-entry logit row (normal logits of spread 3): the categorical sampler
// under each kind of filter, the greedy one, the penalties of a long context, and a plain pass over the row as the
// machine's floor for touching it. Times in microseconds a token.

#include "Libraries/LM/LogitProcessor.hpp"
#include "Libraries/LM/LogitSampler.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace lm {
namespace {

std::vector<float> logitRow() {
    std::vector<float> row(248320);
    std::mt19937 random(1);
    std::normal_distribution<float> normal(0, 3);
    for (float& value : row) {
        value = normal(random);
    }
    return row;
}

void BM_CategoricalSampler(benchmark::State& state, CategoricalSettings settings) {
    const std::vector<float> row = logitRow();
    CategoricalSampler sampler(settings, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sampler.sample(row));
    }
}
BENCHMARK_CAPTURE(BM_CategoricalSampler, topPAndTopK, CategoricalSettings{1.0f, 0.95f, 64, 0.0f})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CategoricalSampler, topP, CategoricalSettings{0.7f, 0.95f, 0, 0.0f})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CategoricalSampler, topK, CategoricalSettings{1.0f, 1.0f, 40, 0.0f})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CategoricalSampler, minP, CategoricalSettings{1.0f, 1.0f, 0, 0.05f})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CategoricalSampler, unfiltered, CategoricalSettings{1.0f, 1.0f, 0, 0.0f})->Unit(benchmark::kMicrosecond);

void BM_ArgMaxSampler(benchmark::State& state) {
    const std::vector<float> row = logitRow();
    ArgMaxSampler sampler;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sampler.sample(row));
    }
}
BENCHMARK(BM_ArgMaxSampler)->Unit(benchmark::kMicrosecond);

// Repetition, presence and frequency penalties over a 64-token window, on a copy of the row as generation makes.
void BM_PenaltiesOverTheRow(benchmark::State& state) {
    const std::vector<float> row = logitRow();
    GenerateParameters parameters;
    parameters.repetitionPenalty = 1.1f;
    parameters.presencePenalty = 0.25f;
    parameters.frequencyPenalty = 0.5f;
    parameters.repetitionContextSize = parameters.presenceContextSize = parameters.frequencyContextSize = 64;
    PenaltyProcessor processor(parameters);
    std::vector<int> context;
    for (int id = 0; id < 512; ++id) {
        context.push_back(id * 97);
    }
    processor.prompt(context);
    std::vector<float> logits = row;
    for (auto _ : state) {
        processor.process(logits);
        benchmark::DoNotOptimize(logits.data());
    }
}
BENCHMARK(BM_PenaltiesOverTheRow)->Unit(benchmark::kMicrosecond);

void BM_PlainPassOverTheRow(benchmark::State& state) {
    const std::vector<float> row = logitRow();
    for (auto _ : state) {
        benchmark::DoNotOptimize(*std::max_element(row.begin(), row.end()));
    }
}
BENCHMARK(BM_PlainPassOverTheRow)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace lm
