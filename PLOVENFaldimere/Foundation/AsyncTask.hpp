#pragma once

// Detached tasks: each runs its body, a QCoro coroutine, on the main thread to its end, whether or not its
// handle is kept, and can be cancelled from any thread. Every await of Foundation (sleepFor, OneShotReply,
// EventStream::next, withTimeout, SerialExecutor) checks the task's cancellation when it resumes and ends
// promptly with TaskCancelled once the task is cancelled. Awaits of other kinds do not: call
// throwIfCancelled() after them.
//
// g++ 12 destroys twice a lambda made inside a co_await expression when one of its captures is
// initialised by a move (`co_await f([w = std::move(w)] {...})`): name such a lambda before the await.

#include "PLOVENFaldimere/Foundation/TaskContext.hpp"

#include <QCoro/QCoroTask>

#include <atomic>
#include <functional>
#include <memory>

namespace ploven {

class AsyncTask {
public:
    // No task: cancel() does nothing, isFinished() is true.
    AsyncTask() = default;

    // Starts `body` at once on the main thread; it runs up to its first suspension before start
    // returns. The task runs to its end whether or not the handle is kept. An error that escapes the
    // body ends the task and is logged; TaskCancelled ends it silently.
    static AsyncTask start(std::function<QCoro::Task<void>()> body);

    // From any thread; the task's pending await ends on the main thread with TaskCancelled.
    void cancel() const;
    bool isCancelled() const;
    bool isFinished() const;

private:
    std::shared_ptr<TaskContext> context_;
    std::shared_ptr<std::atomic<bool>> finished_;
};

// Whether the task running on this thread has been cancelled; false outside a task.
bool isCurrentTaskCancelled();

// Throws TaskCancelled when the task running on this thread has been cancelled.
void throwIfCancelled();

}  // namespace ploven
