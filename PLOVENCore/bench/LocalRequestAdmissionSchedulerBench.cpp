#include "PLOVENCore/MemoryAdmission/LocalRequestAdmissionScheduler.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace ploven {

namespace {

LocalRequestAdmissionRequest benchRequest(int index) {
    return {.requestID = UUID::random(),
            .sessionID = UUID::random(),
            .modelID = "model-" + std::to_string(index % 10),
            .revision = "rev",
            .requestedMaxOutputTokens = 256,
            .exactPromptTokens = 256,
            .transmittedTextSHA256 = std::string(64, 'a'),
            .validatedModelContextTokens = 32768,
            .runtimeOutputCapTokens = 262144,
            .reservedHeadroomBytes = 0,
            .profile = {.attentionLayerCount = 1, .keyValueHeadCount = 1, .keyHeadDimension = 64,
                        .valueHeadDimension = 64, .bytesPerElementUpperBound = 4, .allocationStepTokens = 256,
                        .evidenceID = "bench", .calculationMethod = "bench"}};
}

// 1,000 requests over 10 models: all submitted (10 admitted, the rest queued), then each admitted
// request is released, which re-evaluates and admits the next ones while memory lasts, until
// every request has been admitted and released. Items are scheduler operations.
void submitReevaluateRelease(benchmark::State& state) {
    constexpr int requestCount = 1000;
    std::vector<LocalRequestAdmissionRequest> requests;
    for (int i = 0; i < requestCount; ++i) requests.push_back(benchRequest(i));
    std::int64_t operations = 0;
    for (auto _ : state) {
        // Room for 20 concurrent requests of 256 KiB, so memory is what holds the queues back.
        auto manager = std::make_shared<LocalMemorySafetyManager>(20 * 256 * 1024, 20 * 256 * 1024, 0,
                                                                  LocalMemoryPressure::normal);
        LocalRequestAdmissionScheduler scheduler(manager, 0);
        std::vector<UUID> admitted;
        for (auto& request : requests) {
            request.requestID = UUID::random();
            if (scheduler.submit(request, Date::now()).kind() == LocalRequestSchedulingOutcome::Kind::admitted) {
                admitted.push_back(request.requestID);
            }
            ++operations;
        }
        for (const auto& admission : scheduler.reevaluate(std::nullopt)) admitted.push_back(admission.requestID);
        ++operations;
        while (!admitted.empty()) {
            const UUID next = admitted.back();
            admitted.pop_back();
            for (const auto& admission : scheduler.releaseRequestAndReevaluate(next)) {
                admitted.push_back(admission.requestID);
            }
            ++operations;
        }
        benchmark::DoNotOptimize(scheduler.schedulerSnapshot(Date::now()));
    }
    state.SetItemsProcessed(operations);
}

BENCHMARK(submitReevaluateRelease)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace ploven
