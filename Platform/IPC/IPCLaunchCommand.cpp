#include "Platform/IPC/IPCLaunchCommand.hpp"

#include "Platform/IPC/IPCError.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

IPCError launchError(const std::string& executable, int errorNumber) {
    return IPCError::connection(IPCError::ConnectionCode::invalid,
                                "The service " + executable + " could not be started: " +
                                    std::strerror(errorNumber) + ".");
}

}  // namespace

void IPCLaunchCommand::start() const {
    if (arguments.empty()) throw launchError("(none)", EINVAL);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw launchError(arguments.front(), errno);

    // Double fork: the service becomes a child of init, so nobody here has to reap it. Between
    // fork and exec only async-signal-safe calls.
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw launchError(arguments.front(), error);
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                const int error = errno;
                [[maybe_unused]] const ssize_t ignored = ::write(report[1], &error, sizeof(error));
            }
            ::_exit(0);
        }
        ::execv(argv[0], argv.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t ignored = ::write(report[1], &error, sizeof(error));
        ::_exit(127);
    }

    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int execError = 0;
    ssize_t received;
    do {
        received = ::read(report[0], &execError, sizeof(execError));
    } while (received < 0 && errno == EINTR);
    ::close(report[0]);
    if (received == static_cast<ssize_t>(sizeof(execError))) throw launchError(arguments.front(), execError);
}

}  // namespace platform
