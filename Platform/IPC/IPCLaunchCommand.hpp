#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace platform {

// How a client starts the service when nothing listens at its socket yet.
struct IPCLaunchCommand {
    // The argument vector; the first is the executable's path. Run without a shell or a search
    // of PATH.
    std::vector<std::string> arguments;
    // How long the client keeps trying to connect after starting the service.
    std::chrono::milliseconds connectTimeout{10'000};

    // Starts the executable detached from this process (its own session, not a child that would
    // need reaping). Throws `IPCError` (`invalid`) when it cannot be started.
    void start() const;
};

}  // namespace platform
