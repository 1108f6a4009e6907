#include "PLOVENDORUravuza/Service/RuntimeServiceMain.hpp"

#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeXPCListener.hpp"
#include "PLOVENDORUravuza/Service/SessionWorkerMain.hpp"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace ploven {

int RuntimeServiceMain::main(int argc, char** argv, RuntimeServiceEnvironment environment) {
    // A peer that closes its end (the application's pipe, a client's socket) must show up as a
    // failed write, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    // The session workers too: their lines go to the one file of the service's processes.
    configureLogging("PLOVENDORUravuza");
    const std::vector<std::string> arguments(argv, argv + argc);
    if (std::find(arguments.begin(), arguments.end(), SessionWorkerMain::workerOption) != arguments.end()) {
        SessionWorkerMain::run(arguments, std::move(environment));
    }

    // Every thread started from here on inherits the blocked set, so only sigwait sees these.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The service exists, its configuration read and logged, before the first connection.
    const std::shared_ptr<RuntimeService> service = RuntimeService::make(std::move(environment));
    try {
        RuntimeXPCListener listener(PLOVENRuntimeXPCProtocol::serviceSocketPath(),
                                    [service] { return service->acceptConnection(); });
        int received = 0;
        sigwait(&stopSignals, &received);
        listener.stop();
        service->finishCommandsBeforeExit();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "PLOVENDORUravuza cannot serve its socket: %s\n", failure.what());
        return 1;
    }
    return 0;
}

}  // namespace ploven
