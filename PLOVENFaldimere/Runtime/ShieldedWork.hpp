#pragma once

// Work that must run to its end even when the awaiting task is cancelled: a worker's exit wait and
// the bookkeeping that follows what the worker did. `co_await awaitShielded([&] { return cleanUp(); })`.

#include "PLOVENFaldimere/Foundation/TaskContext.hpp"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <type_traits>

namespace ploven {

// Starts the task that `start` answers in a task context of its own, so that the caller's
// cancellation does not end its awaits, and resumes the caller in the caller's context with its
// result or its error once it has ended.
template <typename Start, typename Work = std::invoke_result_t<Start&>, typename T = typename Work::value_type>
QCoro::Task<T> awaitShielded(Start start) {
    static_assert(!std::is_void_v<T>, "the work answers a value");
    const std::shared_ptr<TaskContext> caller = TaskContext::current();
    std::optional<Work> work;
    {
        // A QCoro task runs up to its first suspension at once, so its awaits are made in this context.
        const TaskContext::Scope scope(TaskContext::make());
        work.emplace(start());
    }
    try {
        T result = co_await *work;
        TaskContext::adopt(caller);
        co_return result;
    } catch (...) {
        TaskContext::adopt(caller);
        throw;
    }
}

}  // namespace ploven
