#pragma once

#include "PLOVENCore/Foundation/UUID.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace ploven {

// Keeps the resident weights' memory wired on a device whose memory manager can do so, for as long
// as the executor that loaded them lives. Acquisition never fails a load: a device that cannot, or
// a manager that grants another size, gives no residency and the executor runs without one. On
// this computer the array framework runs on the CPU, so the system device wires nothing.
class PLOVENFlashResidency {
public:
    // The device's wired-memory manager: `start` answers the limit it applied for the ticket,
    // `end` the limit that remains after it. Its calls may come from any thread.
    class Manager {
    public:
        virtual ~Manager() = default;
        virtual std::int64_t start(const UUID& ticket, std::int64_t bytes) = 0;
        virtual std::int64_t end(const UUID& ticket, std::int64_t bytes) = 0;
    };

    // What acquisition reads of the device the arrays run on.
    struct Device {
        // Whether the arrays run on a GPU whose memory can be wired at all.
        bool wiresMemory = false;
        // The array framework's memory limit.
        std::int64_t memoryLimit = 0;
        // The device's recommended working set, as the unsigned value it reports.
        std::uint64_t recommendedWorkingSet = 0;
        std::shared_ptr<Manager> manager;

        // This computer: arrays on the CPU, nothing to wire.
        static Device system();
    };

    // A residency of at most `maximumBytes`, or none when nothing was wired.
    static std::optional<PLOVENFlashResidency> acquire(std::int64_t maximumBytes, const Device& device = Device::system());

    // Ends the ticket on a thread of its own, which the last copy's destruction waits for; a second
    // call does nothing.
    void release() const;
    // After `release`: returns once the ticket has ended and the release is logged.
    void waitUntilFinished() const;

private:
    struct Ticket;
    explicit PLOVENFlashResidency(std::shared_ptr<Ticket> ticket) : ticket_(std::move(ticket)) {}
    std::shared_ptr<Ticket> ticket_;
};

}  // namespace ploven
