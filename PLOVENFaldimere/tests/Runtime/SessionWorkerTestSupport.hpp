#pragma once

// Shared by the session worker client's tests: the scripted worker's environment, the test's own
// children, and awaiting a client's operations on the loop.

#include "PLOVENFaldimere/Runtime/SessionWorkerRuntimeClient.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/ProcessTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ploven::sessionWorkerTesting {

using processTesting::childrenOfThisProcess;

// A revision of the form commands require; the scripted worker reads no model.
inline const std::string testRevision(40, 'a');

// Sets environment variables for the workers started while it lives (they inherit this process's
// environment) and restores them after.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [name, previous] : saved_) {
            if (previous) {
                ::setenv(name.c_str(), previous->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    void set(const std::string& name, const std::string& value) {
        const char* previous = std::getenv(name.c_str());
        saved_.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The scripted worker's record of the commands it read, one kind a line, in a file of the test's own.
class WorkerLog {
public:
    explicit WorkerLog(ScopedEnvironment& environment)
        : path_(std::filesystem::temp_directory_path() / ("fake-worker-" + UUID::random().uuidString() + ".log")) {
        environment.set("PLOVEN_FAKE_WORKER_LOG", path_.string());
    }
    ~WorkerLog() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    WorkerLog(const WorkerLog&) = delete;
    WorkerLog& operator=(const WorkerLog&) = delete;

    std::size_t count(const std::string& kind) const {
        std::ifstream file(path_);
        std::size_t found = 0;
        for (std::string line; std::getline(file, line);) found += line == kind ? 1 : 0;
        return found;
    }

private:
    std::filesystem::path path_;
};

// A caller that waits in its own task, to see how another caller's failure reaches it.
struct WaitingCaller {
    std::optional<SessionWorkerError::Code> error;
    bool ended = false;
    AsyncTask task;

    template <typename Operation>
    explicit WaitingCaller(Operation operation) {
        task = AsyncTask::start([this, operation]() -> QCoro::Task<void> {
            try {
                co_await operation();
            } catch (const SessionWorkerError& failure) {
                error = failure.code();
            }
            ended = true;
        });
    }
    WaitingCaller(const WaitingCaller&) = delete;
    WaitingCaller& operator=(const WaitingCaller&) = delete;
};

// Runs `operation` on the loop and answers the code of the SessionWorkerError it fails with, or none
// when it succeeds or fails otherwise (reported).
template <typename Operation>
std::optional<SessionWorkerError::Code> workerErrorOf(Operation operation,
                                                      std::chrono::milliseconds guard = eventLoopTesting::defaultGuard) {
    try {
        eventLoopTesting::runToCompletion([&]() -> QCoro::Task<void> { co_await operation(); }, guard);
    } catch (const SessionWorkerError& error) {
        return error.code();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "another error: " << error.what();
    }
    return std::nullopt;
}

// Every event of `stream` until it ends, and the error it ended with, if any.
struct StreamRun {
    std::vector<RuntimeEvent> events;
    std::exception_ptr failure;
};

inline StreamRun drain(EventStream<RuntimeEvent> stream) {
    StreamRun run;
    eventLoopTesting::runToCompletion([&]() -> QCoro::Task<void> {
        try {
            while (std::optional<RuntimeEvent> event = co_await stream.next()) run.events.push_back(*event);
        } catch (...) {
            run.failure = std::current_exception();
        }
    });
    return run;
}

inline std::optional<RuntimeEvent> nextOf(EventStream<RuntimeEvent>& stream) {
    return eventLoopTesting::runToCompletion(
        [&]() -> QCoro::Task<std::optional<RuntimeEvent>> { co_return co_await stream.next(); });
}

inline std::string describe(const std::exception_ptr& failure) {
    if (!failure) return "no error";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an unknown error";
    }
}

}  // namespace ploven::sessionWorkerTesting
