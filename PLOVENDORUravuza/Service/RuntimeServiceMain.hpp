#pragma once

#include "PLOVENDORUravuza/Service/RuntimeService.hpp"

#include <chrono>
#include <string_view>

namespace ploven {

// The entry of the service executable: the session-worker mode when "--ploven-session-worker" is
// among the arguments, else the shared service of this user on its socket.
class RuntimeServiceMain {
public:
    RuntimeServiceMain() = delete;

    // The shared service ends once no client has been connected for this long: nothing else ends it
    // when the application quits or crashes. The client that starts it connects within
    // milliseconds, and the application holds its connection while it runs.
    static constexpr std::chrono::seconds defaultIdleLimit{5};
    // Whole seconds, at least 1, in place of the default.
    static constexpr std::string_view idleLimitVariable = "PLOVEN_SERVICE_IDLE_SECONDS";

    // Returns the exit status in the shared mode: 0 after SIGTERM or SIGINT or once idle for its
    // limit, 1 when the socket cannot be served (another service of this user holds it).
    static int main(int argc, char** argv, RuntimeServiceEnvironment environment);

    // The idle limit `idleLimitVariable` names, or the default when it is absent or not a whole
    // number of seconds from 1 to a day, which it logs.
    static std::chrono::seconds idleLimit();
};

}  // namespace ploven
