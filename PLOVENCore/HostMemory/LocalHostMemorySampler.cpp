#include "PLOVENCore/HostMemory/LocalHostMemorySampler.hpp"

#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/HostMemory/LocalHostMemorySystemProbe.hpp"

#include <bit>
#include <utility>

namespace ploven {

namespace {

using Stage = LocalHostMemorySamplingFailure::Stage;

LocalHostMemorySamplingResult failed(const LocalHostMemorySamplingFailure& failure) {
    static const auto log = logger(applicationLogSubsystem, "HostMemorySampler");
    log->error("System memory reading unavailable: {}", failure.diagnosticSummary());
    return LocalHostMemorySamplingResult{
        .snapshot = std::nullopt,
        .failure = failure,
        .statisticsReturnedCount = failure.returnedCount,
        .statisticsBufferCapacityCount = LocalHostMemorySampler::statisticsBufferCapacityCount,
        .requiredStatisticsCount = LocalHostMemorySampler::requiredStatisticsCount,
    };
}

LocalHostMemorySamplingFailure statisticsFailure(Stage stage, std::uint32_t returnedCount) {
    return LocalHostMemorySamplingFailure{
        .stage = stage,
        .returnedCount = returnedCount,
        .requiredCount = LocalHostMemorySampler::requiredStatisticsCount,
        .bufferCapacityCount = LocalHostMemorySampler::statisticsBufferCapacityCount,
    };
}

std::optional<LocalMemoryPressure> pressureOfLevel(std::int32_t level) {
    switch (level) {
        case 1: return LocalMemoryPressure::normal;
        case 2: return LocalMemoryPressure::high;
        case 4: return LocalMemoryPressure::critical;
        default: return std::nullopt;
    }
}

std::shared_ptr<const LocalHostMemoryProbe> systemProbe() {
    static const auto probe = std::make_shared<const LocalHostMemorySystemProbe>();
    return probe;
}

}  // namespace

LocalHostMemorySampler::LocalHostMemorySampler() : probe_(systemProbe()) {}

LocalHostMemorySampler::LocalHostMemorySampler(std::shared_ptr<const LocalHostMemoryProbe> probe)
    : probe_(std::move(probe)) {}

LocalHostMemorySamplingResult LocalHostMemorySampler::captureWithDiagnostics() const {
    const double capturedAtUptime = probe_->uptimeSeconds();
    const std::uint64_t physicalMemoryBytes = probe_->physicalMemoryBytes();
    if (physicalMemoryBytes == 0) return failed({.stage = Stage::physicalMemory});

    const auto level = probe_->pressureLevel();
    if (const auto* failure = std::get_if<LocalHostMemorySamplingFailure>(&level)) return failed(*failure);
    const std::int32_t rawPressure = std::get<std::int32_t>(level);
    const auto pressure = pressureOfLevel(rawPressure);
    if (!pressure) return failed({.stage = Stage::pressureValue, .rawPressure = rawPressure});

    const auto pageSizeAnswer = probe_->pageSize();
    if (const auto* failure = std::get_if<LocalHostMemorySamplingFailure>(&pageSizeAnswer)) return failed(*failure);
    const std::uint64_t pageSize = std::get<std::uint64_t>(pageSizeAnswer);
    if (!std::has_single_bit(pageSize)) return failed({.stage = Stage::pageSizeValue});

    const auto statisticsAnswer = probe_->pageStatistics(pageSize);
    if (const auto* failure = std::get_if<LocalHostMemorySamplingFailure>(&statisticsAnswer)) return failed(*failure);
    const auto& statistics = std::get<LocalHostMemoryProbe::PageStatistics>(statisticsAnswer);
    if (statistics.returnedCount < requiredStatisticsCount || statistics.returnedCount > statisticsBufferCapacityCount) {
        return failed(statisticsFailure(Stage::statisticsCount, statistics.returnedCount));
    }

    const auto snapshot = statistics.pages ? LocalHostMemorySnapshot::fromPageCounts(capturedAtUptime,
                                                                                     physicalMemoryBytes, pageSize,
                                                                                     *statistics.pages, *pressure)
                                           : std::nullopt;
    if (!snapshot) return failed(statisticsFailure(Stage::pageAccounting, statistics.returnedCount));

    return LocalHostMemorySamplingResult{
        .snapshot = snapshot,
        .failure = std::nullopt,
        .statisticsReturnedCount = statistics.returnedCount,
        .statisticsBufferCapacityCount = statisticsBufferCapacityCount,
        .requiredStatisticsCount = requiredStatisticsCount,
    };
}

std::optional<LocalHostMemorySnapshot> LocalHostMemorySampler::capture() const {
    return captureWithDiagnostics().snapshot;
}

double LocalHostMemorySampler::uptimeSeconds() const { return probe_->uptimeSeconds(); }

}  // namespace ploven
