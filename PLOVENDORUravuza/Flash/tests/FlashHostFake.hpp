#pragma once

#include "PLOVENCore/HostMemory/LocalHostMemoryFakeProbe.hpp"
#include "PLOVENCore/HostMemory/LocalHostMemorySampler.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONSchema.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashHostEnvironment.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace ploven::flashhost {

inline constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
inline constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// One scripted host reading.
struct Sample {
    LocalMemoryPressure pressure = LocalMemoryPressure::normal;
    std::uint64_t availableBytes = 32 * GiB;
    // The host gave no reading at all.
    bool unreadable = false;
};

// A machine on a fake clock: host readings come from a script (the last one repeats), sleeps
// advance the clock, and every action is counted.
struct FakeHost {
    std::deque<Sample> samples;
    double clock = 100;
    bool thermal = false;
    std::optional<std::uint64_t> swap = 0;
    std::optional<std::uint64_t> footprint = 1 * GiB;
    std::uint64_t limit = 64 * GiB;
    std::uint64_t active = 0;
    int cacheClears = 0;
    int samplesTaken = 0;
    std::vector<double> sleeps;

    Sample next() {
        ++samplesTaken;
        const Sample sample = samples.empty() ? Sample{} : samples.front();
        if (samples.size() > 1) samples.pop_front();
        return sample;
    }

    PLOVENFlashHostEnvironment environment() {
        PLOVENFlashHostEnvironment e;
        e.sampleHost = [this] {
            const Sample sample = next();
            LocalHostMemorySamplingResult result;
            if (sample.unreadable) return result;
            result.snapshot = LocalHostMemorySnapshot{.capturedAtUptime = clock,
                                                      .physicalMemoryBytes = 128 * GiB,
                                                      .availableMemoryBytes = sample.availableBytes,
                                                      .pressure = sample.pressure,
                                                      .cacheInclusiveAvailableMemoryBytes = sample.availableBytes};
            return result;
        };
        e.uptime = [this] { return clock; };
        e.thermalPressure = [this] { return thermal; };
        e.swapUsedBytes = [this] { return swap; };
        e.physicalFootprintBytes = [this] { return footprint; };
        e.workerMemoryLimit = [this] { return limit; };
        e.workerActiveMemory = [this] { return active; };
        e.clearCache = [this] { ++cacheClears; };
        e.sleep = [this](double seconds) {
            sleeps.push_back(seconds);
            clock += seconds;
        };
        e.now = [] { return Date::fromSecondsSinceReferenceDate(1000); };
        return e;
    }

    // The scripted readings on this computer's clock, so that durations are real and readings fresh.
    PLOVENFlashHostEnvironment environmentOnTheRealClock() {
        PLOVENFlashHostEnvironment e = environment();
        e.uptime = [this] { return clock = PLOVENFlashHostEnvironment::system().uptime(); };
        e.sampleHost = [uptime = e.uptime, sample = e.sampleHost] {
            uptime();
            return sample();
        };
        e.now = [] { return Date::now(); };
        return e;
    }
};

inline Sample warning(std::uint64_t available = 32 * GiB) { return {LocalMemoryPressure::high, available}; }
inline Sample fine(std::uint64_t available = 32 * GiB) { return {LocalMemoryPressure::normal, available}; }
// Below the 4 GiB headroom: refused for insufficient memory.
inline Sample scarce() { return {LocalMemoryPressure::normal, 2 * GiB}; }

// Schemas compiled by this program see a 16 GiB machine with 8 GiB free at normal pressure, whatever this
// shared computer has free at the moment.
inline void compileSchemasOnARoomyHost() {
    auto probe = std::make_shared<LocalHostMemoryFakeProbe>();
    std::get<LocalHostMemoryProbe::PageStatistics>(probe->statisticsAnswer).pages->free = 500000;
    PLOVENFlashJSONSchema::readHostMemoryWith(std::make_shared<const LocalHostMemorySampler>(std::move(probe)));
}

}  // namespace ploven::flashhost
