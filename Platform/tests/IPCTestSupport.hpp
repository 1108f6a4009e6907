#pragma once

// Shared by the transport tests: a private temporary folder, the peer process, and waiting for
// one call's answer.

#include "Platform/IPC/IPCConnection.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace platform::testing {

// A 0700 folder that is removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ipc-tests-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The IPCTestPeer process, killed and reaped on destruction.
class PeerProcess {
public:
    PeerProcess(const std::string& mode, const std::filesystem::path& socketPath) {
        std::vector<std::string> arguments{platform::test::buildTreePath(IPC_TEST_PEER_PATH).string(), mode,
                                           socketPath.string()};
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("The test peer could not be started.");
        }
    }
    ~PeerProcess() {
        ::kill(pid_, SIGKILL);
        exitStatus();
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Waits for the process to end.
    int exitStatus() {
        if (!reaped_) {
            while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
};

inline IPCCallHandler noCalls() { return {}; }

// The first connection the server at `path` accepts, once it listens.
inline std::unique_ptr<IPCConnection> connectWhenListening(const std::filesystem::path& path,
                                                           IPCCallHandler onCall = noCalls()) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
        try {
            return IPCConnection::connect(path, onCall);
        } catch (const IPCError&) {
            if (std::chrono::steady_clock::now() > deadline) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

// A call's answer; a guard of a minute turns a call that is never answered into a test failure
// instead of a hang.
class AwaitedAnswer {
public:
    IPCReplyHandler handler() {
        return [promise = std::make_shared<std::promise<IPCResult>>(std::move(promise_))](IPCResult result) {
            promise->set_value(std::move(result));
        };
    }
    IPCResult get() {
        if (future_.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
            ADD_FAILURE() << "the call was never answered";
            return IPCError("test", 0, "never answered");
        }
        return future_.get();
    }

private:
    std::promise<IPCResult> promise_;
    std::future<IPCResult> future_ = promise_.get_future();
};

inline IPCResult callAndWait(const IPCConnection& connection, std::string_view method, IPCBytes payload) {
    AwaitedAnswer answer;
    connection.call(method, std::move(payload), answer.handler());
    return answer.get();
}

inline IPCBytes bytes(std::string_view text) { return IPCBytes(text.begin(), text.end()); }

}  // namespace platform::testing
