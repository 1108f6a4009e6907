#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace ploven {

// The operating system's memory-pressure notifications as the service reacts to them.
enum class MemoryPressureEvent { normal, warning, critical };

class MemoryPressureSource {
public:
    using Handler = std::function<void(MemoryPressureEvent)>;

    virtual ~MemoryPressureSource() = default;
    // Starts delivering; `handler` is called one event at a time. Called once.
    virtual void resume(Handler handler) = 0;
};

// Pressure-stall information of this process's cgroup (its memory.pressure), else of the whole
// system (/proc/pressure/memory), read once a second; a change of level is delivered. Without
// either file nothing is delivered. Stops on destruction.
class PSIMemoryPressureSource final : public MemoryPressureSource {
public:
    static constexpr double warningSomeAverage10 = 10.0;
    static constexpr double criticalFullAverage10 = 5.0;

    explicit PSIMemoryPressureSource(std::optional<std::filesystem::path> pressureFile = locatePressureFile());
    ~PSIMemoryPressureSource() override;

    void resume(Handler handler) override;

    static std::optional<std::filesystem::path> locatePressureFile();
    // The level of one reading of a pressure file; absent when it does not parse.
    static std::optional<MemoryPressureEvent> eventFromReading(std::string_view reading);

private:
    void run(Handler handler);

    const std::optional<std::filesystem::path> pressureFile_;
    std::mutex mutex_;
    std::condition_variable stopRequested_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace ploven
