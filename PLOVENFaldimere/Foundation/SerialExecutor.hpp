#pragma once

// One operation at a time, in order of arrival, for a service whose operations must not interleave.
// An operation holds its turn across its suspensions; the next one starts when it has ended. A waiter
// whose task is cancelled leaves the queue with TaskCancelled and never runs. Main thread only.

#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/TaskSuspension.hpp"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <type_traits>
#include <memory>

namespace ploven {

class SerialExecutor {
    struct Queue;

public:
    // The right to run; handed on to the next waiter when destroyed.
    class Turn {
    public:
        explicit Turn(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
        Turn(Turn&& other) noexcept = default;
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();

    private:
        std::shared_ptr<Queue> queue_;
    };

    class TurnAwaiter {
    public:
        explicit TurnAwaiter(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
        bool await_ready();
        void await_suspend(std::coroutine_handle<> handle);
        Turn await_resume();

    private:
        std::shared_ptr<Queue> queue_;
        std::shared_ptr<TaskSuspension> suspension_;
        bool holdsTurn_ = false;
    };

    SerialExecutor();

    // Waits for every operation that arrived earlier, then runs `operation` (a callable answering a
    // QCoro::Task, kept until it has ended) and answers its result.
    template <typename Operation, typename T = typename std::invoke_result_t<Operation&>::value_type>
    QCoro::Task<T> run(Operation operation) {
        const Turn turn = co_await acquireTurn();
        co_return co_await operation();
    }

    TurnAwaiter acquireTurn() { return TurnAwaiter(queue_); }

private:
    std::shared_ptr<Queue> queue_;
};

}  // namespace ploven
