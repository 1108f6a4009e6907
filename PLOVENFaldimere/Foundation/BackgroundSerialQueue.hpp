#pragma once

// Work off the main thread that a main-thread task awaits to its very end: `co_await queue.run(work)`
// runs `work` on the queue's thread after everything submitted earlier; `co_await runBlockingWork(work)`
// on the blocking-work pool, beside other work. Unlike the awaits of Foundation, these do not end early when the task is
// cancelled (the work may hold files the task deletes next); work that must stop on cancellation
// watches a flag of its own. The task resumes on the main thread with the work's result or error.

#include "PLOVENFaldimere/Foundation/BlockingWorkPool.hpp"
#include "PLOVENFaldimere/Foundation/MainThread.hpp"
#include "PLOVENFaldimere/Foundation/TaskContext.hpp"

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace ploven {

template <typename T>
class CompletedWorkAwaiter {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct State {
        std::optional<Value> value;
        std::exception_ptr failure;
        std::coroutine_handle<> handle;
        std::shared_ptr<TaskContext> context;
    };

public:
    using Submit = std::function<void(std::function<void()>)>;

    CompletedWorkAwaiter(Submit submit, std::function<T()> work)
        : submit_(std::move(submit)), work_(std::move(work)), state_(std::make_shared<State>()) {}

    bool await_ready() const { return false; }

    void await_suspend(std::coroutine_handle<> handle) {
        state_->handle = handle;
        state_->context = TaskContext::current();
        submit_([state = state_, work = std::move(work_)] {
            try {
                if constexpr (std::is_void_v<T>) {
                    work();
                    state->value.emplace();
                } else {
                    state->value.emplace(work());
                }
            } catch (...) {
                state->failure = std::current_exception();
            }
            postToMainThread([state] {
                const TaskContext::Scope scope(state->context);
                state->handle.resume();
            });
        });
    }

    T await_resume() {
        if (state_->failure) std::rethrow_exception(state_->failure);
        if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
    }

private:
    Submit submit_;
    std::function<T()> work_;
    std::shared_ptr<State> state_;
};

// One thread running submitted work in order of submission. The destructor runs what was submitted
// and then ends the thread.
class BackgroundSerialQueue {
public:
    BackgroundSerialQueue();
    ~BackgroundSerialQueue();
    BackgroundSerialQueue(const BackgroundSerialQueue&) = delete;
    BackgroundSerialQueue& operator=(const BackgroundSerialQueue&) = delete;

    void submit(std::function<void()> work);

    template <typename Work, typename T = std::invoke_result_t<Work&>>
    CompletedWorkAwaiter<T> run(Work work) {
        return CompletedWorkAwaiter<T>([this](std::function<void()> job) { submit(std::move(job)); },
                                       std::function<T()>(std::move(work)));
    }

private:
    void drain();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread thread_;
};

// Resumes with BlockingWorkRefused once the application is quitting.
template <typename Work, typename T = std::invoke_result_t<Work&>>
CompletedWorkAwaiter<T> runBlockingWork(Work work) {
    return CompletedWorkAwaiter<T>([](std::function<void()> job) { startBlockingWork(std::move(job)); },
                                   std::function<T()>(std::move(work)));
}

}  // namespace ploven
