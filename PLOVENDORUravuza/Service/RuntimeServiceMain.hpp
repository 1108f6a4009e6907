#pragma once

#include "PLOVENDORUravuza/Service/RuntimeService.hpp"

namespace ploven {

// The entry of the service executable: the session-worker mode when "--ploven-session-worker" is
// among the arguments, else the shared service of this user on its socket.
class RuntimeServiceMain {
public:
    RuntimeServiceMain() = delete;

    // Returns the exit status in the shared mode: 0 after SIGTERM or SIGINT, 1 when the socket
    // cannot be served (another service of this user holds it).
    static int main(int argc, char** argv, RuntimeServiceEnvironment environment);
};

}  // namespace ploven
