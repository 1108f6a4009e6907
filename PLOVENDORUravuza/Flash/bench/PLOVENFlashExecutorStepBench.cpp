// What the executor adds to each decoded token beside the runtime's own forward step: the 248,320-entry
// score row brought to the CPU, the resource check, sampling, the segment decoder and the stop filter.
// Decoder layers of the pinned model's real widths with random 4-bit weights (four and twelve; the pinned
// model has forty, over which the same per-token work weighs less still); the same request runs once
// through the runtime alone and once through the executor, greedy and unconstrained; the work around the
// forward pass is also timed on its own, and the resource check over this computer's readings apart.

#include "PLOVENDORUravuza/Flash/PLOVENFlashExecutor.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashResourceGuard.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashSampler.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashSegmentDecoder.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashStopFilter.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashCheckpointSupport.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashHostFake.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <span>
#include <cstdio>

namespace ploven {
namespace {

constexpr std::int64_t promptTokens = 32;
constexpr std::int64_t decodedTokens = 48;

std::vector<int> benchPrompt() {
    std::vector<int> prompt;
    for (std::int64_t i = 0; i < promptTokens; ++i) prompt.push_back(static_cast<int>(i % 8));
    return prompt;
}

constexpr int runs = 5;

// Seconds per token of the runtime's forward step alone.
double forwardSeconds(VoviduZuvozEvorRuntime42& runtime) {
    const UUID id = UUID::random();
    runtime.beginRequest(id);
    runtime.forward(benchPrompt(), id, {});
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t t = 0; t < decodedTokens; ++t) runtime.forward({0}, id, {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    runtime.endRequest(id);
    return seconds / decodedTokens;
}

// Seconds per token of the executor's decoding of the same request.
double executorSeconds(PLOVENFlashExecutor& executor) {
    PLOVENFlashExecutor::Prepared prepared;
    prepared.request = PLOVENFlashRequest::decodeConfiguration(R"({"temperature":0})", false, [](std::uint64_t) {});
    prepared.tokens = benchPrompt();
    PLOVENFlashCancellation cancellation;
    const RuntimeGenerationMetrics metrics = executor.generate(
        prepared, UUID::random(), decodedTokens, cancellation, std::nullopt, PLOVENFlashExecutor::prefillChunkTokens, {},
        {}, [](const std::string&, const std::optional<RuntimeReasoningOutputUpdate>&) {});
    // The first token's scores come from the prompt feed: the loop runs one forward fewer than it samples.
    return metrics.generationSeconds / static_cast<double>(metrics.generationTokenCount - 1);
}

// Seconds per token of what a step adds around the forward pass, timed alone: this computer's readings
// behind the resource check, the greedy choice over the row, the segment decoder and the stop filter. A
// busy machine moves this far less than the difference of two whole runs.
double stepWorkSeconds(const PLOVENFlashExecutor& executor, const tensor::Array& logits) {
    PLOVENFlashSampler sampler(PLOVENFlashRequest::decodeConfiguration(R"({"temperature":0})", false, [](std::uint64_t) {}));
    PLOVENFlashSegmentDecoder segments;
    segments.byteBudget = std::int64_t{1} << 40;
    PLOVENFlashStopFilter stops({});
    std::vector<int> generated;
    const auto& tokenizer = executor.native().tokenizer();
    const auto start = std::chrono::steady_clock::now();
    const PLOVENFlashHostEnvironment& host = PLOVENFlashHostEnvironment::system();
    for (std::int64_t t = 0; t < decodedTokens; ++t) {
        // The readings alone: whether a shared machine has its memory to spare is not this bench's matter.
        benchmark::DoNotOptimize(host.thermalPressure());
        benchmark::DoNotOptimize(host.sampleHost());
        benchmark::DoNotOptimize(host.physicalFootprintBytes());
        benchmark::DoNotOptimize(host.workerActiveMemory());
        // The runtime's row is dense float32, which the executor reads in place.
        const std::int32_t token = sampler.select(
            std::span<const float>(logits.data<float>(), static_cast<std::size_t>(logits.size())), std::nullopt);
        generated.push_back(token);
        sampler.observe(token);
        benchmark::DoNotOptimize(stops.append(
            segments.append(generated, false, [&](const std::vector<int>& ids) { return tokenizer.decodeBytes(ids, false); }),
            false));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / decodedTokens;
}

// The real widths over `layers` layers, three linear-attention layers to each full-attention one.
std::function<void(Json&)> realWidths(std::int64_t layers) {
    return [layers](Json& text) {
        zuvozEvorRuntimeTest::realTextWidths(text);
        text["num_hidden_layers"] = layers;
        Json types = Json::array();
        for (std::int64_t layer = 0; layer < layers; ++layer) {
            types.push_back(layer % 4 == 3 ? "full_attention" : "linear_attention");
        }
        text["layer_types"] = types;
    };
}

// Seconds of one resource check over this computer's own readings; a refusal by a busy shared machine
// still took them.
double resourceCheckSeconds() {
    constexpr int checks = 400;
    const PLOVENFlashHostEnvironment& host = PLOVENFlashHostEnvironment::system();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < checks; ++i) {
        try {
            PLOVENFlashResourceGuard::require(0, host);
        } catch (const std::exception&) {
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / checks;
}

void BM_ExecutorOverheadPerToken(benchmark::State& state) {
    const std::int64_t layers = state.range(0);
    const flashcheckpoint::FlashCheckpoint folder(realWidths(layers));
    // The whole runs check a scripted host, so that this shared machine's memory cannot refuse them.
    flashhost::FakeHost roomy;
    const PLOVENFlashHostEnvironment environment = roomy.environmentOnTheRealClock();
    PLOVENFlashExecutor executor(folder.path(), flashcheckpoint::repository, flashcheckpoint::revision,
                                 std::make_shared<PLOVENFlashLoadStatus>(), folder.options(environment));
    executor.load();
    double forward = 0;
    double step = 0;
    double work = 1e30;
    for (auto _ : state) {
        // Interleaved and best of each, so that a busy moment of the machine falls on both alike.
        forward = step = 1e30;
        for (int run = 0; run < runs; ++run) {
            forward = std::min(forward, forwardSeconds(executor.native()));
            step = std::min(step, executorSeconds(executor));
        }
        const UUID id = UUID::random();
        executor.native().beginRequest(id);
        const tensor::Array logits = executor.native().forward(benchPrompt(), id, {});
        executor.native().endRequest(id);
        for (int run = 0; run < runs; ++run) work = std::min(work, stepWorkSeconds(executor, logits));
    }
    // The whole runs check the scripted host: the real readings are timed apart. The runtime checks before
    // the step and before and after each layer; the step's own work above holds one check's readings.
    double check = 1e30;
    for (int run = 0; run < runs; ++run) check = std::min(check, resourceCheckSeconds());
    const std::int64_t checksPerToken = 2 * layers + 1;
    const double withChecks = work + static_cast<double>(checksPerToken) * check;
    const double overhead = (step - forward) / forward;
    state.counters["overhead_pct"] = overhead * 100;
    state.counters["step_work_pct"] = work / forward * 100;
    state.counters["with_checks_pct"] = withChecks / forward * 100;
    std::printf("executor_overhead layers=%lld hidden=2048 vocab=248320 tokens=%lld forward_ms=%.3f step_ms=%.3f "
                "overhead_pct=%.2f step_work_ms=%.3f step_work_pct=%.2f check_us=%.1f checks_per_token=%lld "
                "with_checks_pct=%.2f\n",
                static_cast<long long>(layers), static_cast<long long>(decodedTokens), forward * 1e3, step * 1e3,
                overhead * 100, work * 1e3, work / forward * 100, check * 1e6, static_cast<long long>(checksPerToken),
                withChecks / forward * 100);
}

BENCHMARK(BM_ExecutorOverheadPerToken)->Arg(4)->Arg(12)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace ploven
