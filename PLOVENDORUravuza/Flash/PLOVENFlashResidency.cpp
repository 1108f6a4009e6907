#include "PLOVENDORUravuza/Flash/PLOVENFlashResidency.hpp"

#include "PLOVENCore/Foundation/Logging.hpp"

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

namespace ploven {

namespace flashResidency {

const std::shared_ptr<spdlog::logger>& residencyLog() {
    static const auto log = logger(serviceLogSubsystem, "QwenLoad");
    return log;
}

}  // namespace flashResidency

using flashResidency::residencyLog;

struct PLOVENFlashResidency::Ticket {
    UUID id = UUID::random();
    std::int64_t bytes = 0;
    std::shared_ptr<Manager> manager;
    std::once_flag released;
    std::promise<void> ended;
    std::shared_future<void> finished = ended.get_future().share();
    // Ends the ticket after `release`; holds no owner of the ticket, so the last owner is never this thread.
    std::thread ending;

    // The last owner waits for the end of the ticket it released.
    ~Ticket() {
        if (ending.joinable()) ending.join();
    }
};

PLOVENFlashResidency::Device PLOVENFlashResidency::Device::system() { return {}; }

std::optional<PLOVENFlashResidency> PLOVENFlashResidency::acquire(std::int64_t maximumBytes, const Device& device) {
    if (!device.wiresMemory || !device.manager) return std::nullopt;
    const std::int64_t capped = std::min(device.memoryLimit, maximumBytes);
    const auto recommended = static_cast<std::int64_t>(device.recommendedWorkingSet);
    // A working set past the signed range says nothing usable; the cap alone decides then.
    const std::int64_t requested = recommended < 0 ? capped : std::min(recommended, capped);
    if (requested < 1) return std::nullopt;

    auto ticket = std::make_shared<Ticket>();
    ticket->bytes = requested;
    ticket->manager = device.manager;
    const std::int64_t applied = device.manager->start(ticket->id, requested);
    residencyLog()->info("Qwen system memory residency capacity: requested={} applied={} bytes", requested, applied);
    if (applied != requested) {
        device.manager->end(ticket->id, requested);
        return std::nullopt;
    }
    return PLOVENFlashResidency(std::move(ticket));
}

void PLOVENFlashResidency::release() const {
    std::call_once(ticket_->released, [ticket = ticket_.get()] {
        // The ticket ends off the releasing thread, which may be an executor's destruction.
        ticket->ending = std::thread([ticket] {
            const std::int64_t limit = ticket->manager->end(ticket->id, ticket->bytes);
            residencyLog()->info("Qwen system memory residency released: managerLimit={} bytes", limit);
            ticket->ended.set_value();
        });
    });
}

void PLOVENFlashResidency::waitUntilFinished() const { ticket_->finished.wait(); }

}  // namespace ploven
