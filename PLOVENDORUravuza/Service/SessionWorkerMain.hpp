#pragma once

#include "PLOVENDORUravuza/Service/RuntimeService.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

// The session-worker mode: one session served over standard input and output.
class SessionWorkerMain {
public:
    SessionWorkerMain() = delete;

    static constexpr std::string_view workerOption = "--ploven-session-worker";
    static constexpr std::string_view parentOption = "--ploven-session-worker-parent-pid";
    static constexpr std::string_view sessionRequiredMessage =
        "PLOVEN Session worker launch requires an exact Session UUID.";
    static constexpr std::string_view parentMismatchMessage =
        "PLOVEN Session worker parent identity did not match at launch.";

    // Never returns: exits 1 on a refused launch, 0 when the expected parent (without one, the
    // parent it was started by) is gone.
    [[noreturn]] static void run(const std::vector<std::string>& arguments, RuntimeServiceEnvironment environment);

    // The session after the first worker option, in the 36-character form.
    static std::optional<UUID> sessionID(const std::vector<std::string>& arguments);
    // The expected parent: a decimal signed 32-bit number of at least 2 after the first parent option.
    static std::optional<std::int32_t> expectedParent(const std::vector<std::string>& arguments);
};

}  // namespace ploven
