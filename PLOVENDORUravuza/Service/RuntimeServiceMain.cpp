#include "PLOVENDORUravuza/Service/RuntimeServiceMain.hpp"

#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeXPCListener.hpp"
#include "PLOVENDORUravuza/Service/SessionWorkerMain.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace ploven {

namespace {

// Waits for a stop signal, or until no client has been connected for `idleLimit`.
void serveUntilStoppedOrIdle(const RuntimeXPCListener& listener, const sigset_t& stopSignals,
                             std::chrono::seconds idleLimit) {
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        const std::optional<std::chrono::steady_clock::time_point> idleSince = listener.idleSince();
        std::chrono::nanoseconds wait = idleLimit;
        if (idleSince) {
            if (now - *idleSince >= idleLimit) {
                logger(serviceLogSubsystem, "RuntimeService")
                    ->info("No client has been connected for {} s; the service ends.", idleLimit.count());
                return;
            }
            wait = idleLimit - (now - *idleSince);
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
        const timespec timeout{static_cast<time_t>(seconds.count()), static_cast<long>((wait - seconds).count())};
        if (sigtimedwait(&stopSignals, nullptr, &timeout) > 0) return;
    }
}

}  // namespace

std::chrono::seconds RuntimeServiceMain::idleLimit() {
    const char* text = std::getenv(std::string(idleLimitVariable).c_str());
    if (text == nullptr) return defaultIdleLimit;
    const std::string_view digits(text);
    long long seconds = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (error != std::errc() || end != digits.data() + digits.size() || seconds < 1 || seconds > 86400) {
        logger(serviceLogSubsystem, "RuntimeService")
            ->warn("{} is not a whole number of seconds from 1 to 86400; the service ends after {} s without a client.",
                   idleLimitVariable, defaultIdleLimit.count());
        return defaultIdleLimit;
    }
    return std::chrono::seconds(seconds);
}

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
        // A connection quiet for as long as the service waits without a client counts as gone when
        // its place is wanted.
        const std::chrono::seconds idle = idleLimit();
        RuntimeXPCListener listener(
            PLOVENRuntimeXPCProtocol::serviceSocketPath(), [service] { return service->acceptConnection(); }, idle);
        serveUntilStoppedOrIdle(listener, stopSignals, idle);
        listener.stop();
        service->finishCommandsBeforeExit();
    } catch (const std::exception& failure) {
        logStartFailure("PLOVENDORUravuza", std::string("PLOVENDORUravuza cannot serve its socket: ") + failure.what());
        return 1;
    }
    return 0;
}

}  // namespace ploven
