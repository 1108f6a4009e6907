// The output side of the Flash executor on realistic sizes, each beside a plain pass over the same
// bytes or row: tool-call parsing of a 16 KiB output, the stop filter over 1 MiB with 8 stop
// strings, and the sampler over a full 248,320-entry logit row with top-p and penalties, and drawn and greedy
// with the request's default settings; then the
// resource check over this computer's own readings. Times in microseconds; the plain passes are the
// machine's floor for touching the same memory.

#include "PLOVENDORUravuza/Flash/PLOVENFlashResourceGuard.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashSampler.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashStopFilter.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashToolResponse.hpp"

#include <benchmark/benchmark.h>

#include <numeric>
#include <random>

namespace ploven {
namespace {

void allowAll(std::uint64_t) {}

// About 16 KiB: an answer, a thinking block and 24 calls in the XML form.
std::string toolOutput() {
    std::string text = "<think>" + std::string(2048, 'r') + "</think>Here are the forecasts.\n";
    for (int i = 0; i < 24; ++i) {
        text += "<tool_call>\n<function=forecast>\n<parameter=city>\nCity number " + std::to_string(i) +
                std::string(400, 'x') + "\n</parameter>\n<parameter=days>\n" + std::to_string(i % 7 + 1) +
                "\n</parameter>\n</function>\n</tool_call>\n";
    }
    return text;
}

std::vector<PLOVENFlashFunction> forecastFunction() {
    return {{"forecast", "",
             PLOVENFlashJSON::parse(R"({"type":"object","properties":{"city":{"type":"string"},)"
                                    R"("days":{"type":"integer"}},"required":["city"],"additionalProperties":false})"),
             true}};
}

std::size_t plainPass(std::string_view bytes) {
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '<'));
}

void BM_ToolCallParse16KiB(benchmark::State& state) {
    const std::string text = toolOutput();
    const auto functions = forecastFunction();
    for (auto _ : state) {
        benchmark::DoNotOptimize(PLOVENFlashToolResponse::parse(text, functions, "auto", true, "stop", {}, allowAll));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ToolCallParse16KiB)->Unit(benchmark::kMicrosecond);

void BM_ToolCallPlainPass16KiB(benchmark::State& state) {
    const std::string text = toolOutput();
    for (auto _ : state) benchmark::DoNotOptimize(plainPass(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ToolCallPlainPass16KiB)->Unit(benchmark::kMicrosecond);

// 1 MiB of prose in 4-byte chunks, as tokens arrive, where none of the stop strings occurs.
std::string prose() {
    const std::string sentence = "The quick brown fox jumps over the lazy dog; ENDS never quite arrive.\n";
    std::string text;
    while (text.size() < (1U << 20)) text += sentence;
    text.resize(1U << 20);
    return text;
}

const std::vector<std::string> eightStops{"<|end|>", "END_OF", "\n\n\n", "STOP", "fox jumps under", "zzz", "###", "ENDX"};

void BM_StopFilter1MiB(benchmark::State& state) {
    const std::string text = prose();
    for (auto _ : state) {
        PLOVENFlashStopFilter filter(eightStops);
        std::size_t released = 0;
        for (std::size_t at = 0; at < text.size(); at += 4) {
            released += filter.append(std::string_view(text).substr(at, 4), false).size();
        }
        benchmark::DoNotOptimize(released);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StopFilter1MiB)->Unit(benchmark::kMicrosecond);

void BM_StopFilterPlainPass1MiB(benchmark::State& state) {
    const std::string text = prose();
    for (auto _ : state) benchmark::DoNotOptimize(plainPass(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StopFilterPlainPass1MiB)->Unit(benchmark::kMicrosecond);

std::vector<float> logitRow() {
    std::vector<float> row(static_cast<std::size_t>(PLOVENFlashRequest::vocabularySize));
    std::mt19937 random(1);
    std::normal_distribution<float> normal(0, 3);
    for (float& value : row) value = normal(random);
    return row;
}

// Times one sampler's selection over the row, after it has seen `observed` ids.
void selectRepeatedly(benchmark::State& state, const PLOVENFlashRequest& request, std::int32_t observed = 0) {
    const std::vector<float> row = logitRow();
    PLOVENFlashSampler sampler(request);
    for (std::int32_t id = 0; id < observed; ++id) sampler.observe(id * 97);
    for (auto _ : state) benchmark::DoNotOptimize(sampler.select(row, std::nullopt));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * row.size() * sizeof(float)));
}

void BM_SamplerTopPWithPenalties(benchmark::State& state) {
    PLOVENFlashRequest request;
    request.temperature = 0.7F;
    request.topP = 0.95F;
    request.topK = 0;
    request.seed = 1;
    request.generation = PLOVENFlashGenerationOptions{.frequencyPenalty = 0.5F, .presencePenalty = 0.25F,
                                                      .repetitionPenalty = 1.1F};
    selectRepeatedly(state, request, 512);
}
BENCHMARK(BM_SamplerTopPWithPenalties)->Unit(benchmark::kMicrosecond);

// A token's sampler work with the request's default settings (temperature 1, top-p 0.95, top-k 64), drawn
// and greedy, over the same row.
void BM_SamplerDefaultSettings(benchmark::State& state, float temperature) {
    PLOVENFlashRequest request;
    request.temperature = temperature;
    request.seed = 1;
    selectRepeatedly(state, request);
}
BENCHMARK_CAPTURE(BM_SamplerDefaultSettings, drawn, 1.0F)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SamplerDefaultSettings, greedy, 0.0F)->Unit(benchmark::kMicrosecond);

// No filter (top-p 1, top-k 0): a draw over the whole row.
void BM_SamplerNoFilter(benchmark::State& state) {
    PLOVENFlashRequest request;
    request.topP = 1;
    request.topK = 0;
    request.seed = 1;
    selectRepeatedly(state, request);
}
BENCHMARK(BM_SamplerNoFilter)->Unit(benchmark::kMicrosecond);

void BM_SamplerPlainPassOverRow(benchmark::State& state) {
    const std::vector<float> row = logitRow();
    for (auto _ : state) benchmark::DoNotOptimize(*std::max_element(row.begin(), row.end()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * row.size() * sizeof(float)));
}
BENCHMARK(BM_SamplerPlainPassOverRow)->Unit(benchmark::kMicrosecond);

// The check a decode step runs before and after each layer, over this computer's own readings.
void BM_ResourceCheckOnThisComputer(benchmark::State& state) {
    const PLOVENFlashHostEnvironment& host = PLOVENFlashHostEnvironment::system();
    for (auto _ : state) {
        try {
            PLOVENFlashResourceGuard::require(0, host);
        } catch (const std::exception&) {
            // A busy shared machine may refuse; the readings were taken all the same.
        }
    }
}
BENCHMARK(BM_ResourceCheckOnThisComputer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ploven
