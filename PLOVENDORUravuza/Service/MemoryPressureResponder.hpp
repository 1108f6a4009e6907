#pragma once

#include "PLOVENCore/HostMemory/LocalMemoryPressure.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMemorySafetyManager.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestAdmissionScheduler.hpp"
#include "PLOVENDORUravuza/Engine/MLXRuntimeEngine.hpp"
#include "PLOVENDORUravuza/Service/MemoryPressureSource.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace ploven {

// Applies memory-pressure events one at a time, in the order delivered, on a thread of its own:
// re-evaluates admission at the new level, unloads the models that level makes eligible and
// releases their commitments. Events that arrive meanwhile wait their turn.
class MemoryPressureResponder {
public:
    MemoryPressureResponder(std::shared_ptr<LocalRequestAdmissionScheduler> scheduler,
                            std::shared_ptr<MLXRuntimeEngine> engine,
                            std::shared_ptr<LocalMemorySafetyManager> memoryManager);
    // Finishes the event being applied; later ones are dropped.
    ~MemoryPressureResponder();

    void deliver(MemoryPressureEvent event);
    // Events delivered and not yet applied completely.
    std::size_t pendingEvents() const;

    static LocalMemoryPressure pressure(MemoryPressureEvent event);

private:
    void run();
    void apply(LocalMemoryPressure pressure);

    const std::shared_ptr<LocalRequestAdmissionScheduler> scheduler_;
    const std::shared_ptr<MLXRuntimeEngine> engine_;
    const std::shared_ptr<LocalMemorySafetyManager> memoryManager_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<MemoryPressureEvent> events_;
    bool applying_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace ploven
