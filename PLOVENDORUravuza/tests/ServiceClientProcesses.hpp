#pragma once

// Processes of their own that hold connections to a service, as applications or stray programs
// do, and the sockets a process holds.

#include "PLOVENCore/RuntimeContract/RuntimeXPCWire.hpp"
#include "PLOVENDORUravuza/tests/ServiceTestSupport.hpp"
#include "Platform/IPC/IPCFrame.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven::serviceTest {

// A process of its own holding `count` connections, as an application or a stray program does: on
// each it negotiates when `speaking`, else it sends nothing. Answers the process's identifier once
// every connection is held (and answered); the process stays until it is killed.
inline pid_t startClientProcess(const std::filesystem::path& socketPath, int count = 1, bool speaking = true) {
    const platform::IPCBytes call = platform::IPCFrame::makeCall(1, std::string(RuntimeXPCWire::sendMethod),
                                                                 encoded(command(RuntimeCommandKind::negotiate)))
                                        .encoded();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    int told[2];
    if (::pipe(told) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // Only calls that are safe after a fork.
        for (int i = 0; i < count; ++i) {
            const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
            char prefix[platform::IPCFrame::lengthPrefixSize];
            if (speaking && (::write(descriptor, call.data(), call.size()) != static_cast<ssize_t>(call.size()) ||
                             ::read(descriptor, prefix, sizeof prefix) != static_cast<ssize_t>(sizeof prefix))) {
                ::_exit(3);
            }
        }
        (void)!::write(told[1], "a", 1);
        while (true) ::pause();
    }
    ::close(told[1]);
    char byte = 0;
    const bool held = ::read(told[0], &byte, 1) == 1;
    ::close(told[0]);
    if (!held) throw std::runtime_error("the client process could not hold its connections");
    return child;
}

// Client processes, killed when it goes.
struct ClientProcesses {
    std::vector<pid_t> processes;
    ~ClientProcesses() {
        for (const pid_t process : processes) end(process);
    }
    static void end(pid_t process) {
        ::kill(process, SIGKILL);
        ::waitpid(process, nullptr, 0);
    }
};

// The sockets a process holds.
inline std::size_t socketCount(pid_t process) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string().starts_with("socket:")) ++count;
    }
    return count;
}

}  // namespace ploven::serviceTest
