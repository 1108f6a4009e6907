#pragma once

// The service executable run as a child process with pipes on its standard streams.

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace ploven::serviceTest {

class ServiceProcess {
public:
    // `environment` entries ("NAME=value") are added to this process's own.
    ServiceProcess(std::vector<std::string> arguments, const std::vector<std::string>& environment = {}) {
        // A process that has ended fails the writes to it, rather than ending the tests.
        ::signal(SIGPIPE, SIG_IGN);
        int input[2], output[2], error[2];
        if (::pipe(input) != 0 || ::pipe(output) != 0 || ::pipe(error) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_adddup2(&actions, error[1], 2);
        for (const int descriptor : {input[0], input[1], output[0], output[1], error[0], error[1]}) {
            posix_spawn_file_actions_addclose(&actions, descriptor);
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables = environment;
        for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        ::close(error[1]);
        input_ = input[1];
        output_ = output[0];
        error_ = error[0];
        if (spawned != 0) throw std::runtime_error("the service could not be started");
    }
    ~ServiceProcess() {
        if (!exited_) ::kill(pid_, SIGKILL);
        waitForExit(std::chrono::seconds(10));
        closeInput();
        closeOutput();
        ::close(error_);
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Caps the process's address space at its present size plus `extraBytes`, as a machine with
    // little memory left would; without a value, lifts the cap again.
    void limitAddressSpace(std::optional<std::uint64_t> extraBytes) const {
        // Only the soft limit, which a process of the same user may raise again.
        rlimit limit{};
        if (::prlimit(pid_, RLIMIT_AS, nullptr, &limit) != 0) {
            throw std::runtime_error("the address space limit is unknown");
        }
        limit.rlim_cur = limit.rlim_max;
        if (extraBytes) {
            std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
            std::uint64_t kibibytes = 0;
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("VmSize:", 0) == 0) kibibytes = std::stoull(line.substr(7));
            }
            if (kibibytes == 0) throw std::runtime_error("the address space could not be measured");
            limit.rlim_cur = std::min<rlim_t>(kibibytes * 1024 + *extraBytes, limit.rlim_max);
        }
        if (::prlimit(pid_, RLIMIT_AS, &limit, nullptr) != 0) {
            throw std::runtime_error("the address space could not be limited");
        }
    }

    void write(const std::string& bytes) const {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t count = ::write(input_, bytes.data() + written, bytes.size() - written);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) throw std::runtime_error("the service's input is closed");
            written += static_cast<std::size_t>(count);
        }
    }
    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    // Closes this end of the process's standard output, as an application that stops reading does.
    void closeOutput() {
        if (output_ >= 0) ::close(output_);
        output_ = -1;
    }

    // The next line of standard output without its 0x0A; absent at end of output or after `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return readLineFrom(output_, outputPending_, timeout);
    }
    // The next line of standard error, as `readLine`.
    std::optional<std::string> readErrorLine(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return readLineFrom(error_, errorPending_, timeout);
    }
    // Everything on standard error until it closes.
    std::string readAllErrors() {
        std::string text;
        while (auto line = readLineFrom(error_, errorPending_, std::chrono::seconds(20))) text += *line + "\n";
        return text + errorPending_;
    }
    // The exit status when the process ended within `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exited_) {
            const pid_t reaped = ::waitpid(pid_, &status_, WNOHANG);
            if (reaped == pid_) {
                exited_ = true;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            ::usleep(10'000);
        }
        if (!WIFEXITED(status_)) return -1;
        return WEXITSTATUS(status_);
    }

private:
    static std::optional<std::string> readLineFrom(int descriptor, std::string& pending,
                                                   std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            if (const std::size_t end = pending.find('\n'); end != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd poller{descriptor, POLLIN, 0};
            if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[65536];
            const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) return std::nullopt;
            pending.append(buffer, static_cast<std::size_t>(count));
        }
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    int status_ = 0;
    bool exited_ = false;
    std::string outputPending_;
    std::string errorPending_;
};

}  // namespace ploven::serviceTest
