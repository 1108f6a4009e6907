#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"

#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Foundation/MainThread.hpp"

#include <cassert>

namespace ploven {

namespace {

QCoro::Task<void> runDetached(std::function<QCoro::Task<void>()> body, std::shared_ptr<std::atomic<bool>> finished) {
    try {
        co_await body();
    } catch (const TaskCancelled&) {
        // A cancelled task ended as asked: nothing went wrong.
    } catch (const std::exception& error) {
        applicationLogger(taskLogCategory)->warn("A task ended with an error: {}", error.what());
    } catch (...) {
        applicationLogger(taskLogCategory)->warn("A task ended with an error of unknown kind.");
    }
    finished->store(true, std::memory_order_release);
}

}  // namespace

AsyncTask AsyncTask::start(std::function<QCoro::Task<void>()> body) {
    assert(isMainThread());
    AsyncTask task;
    task.context_ = TaskContext::make();
    task.finished_ = std::make_shared<std::atomic<bool>>(false);
    const TaskContext::Scope scope(task.context_);
    runDetached(std::move(body), task.finished_);
    return task;
}

void AsyncTask::cancel() const {
    if (context_) context_->cancel();
}

bool AsyncTask::isCancelled() const { return context_ && context_->isCancelled(); }

bool AsyncTask::isFinished() const { return !finished_ || finished_->load(std::memory_order_acquire); }

bool isCurrentTaskCancelled() {
    const auto context = TaskContext::current();
    return context && context->isCancelled();
}

void throwIfCancelled() {
    if (isCurrentTaskCancelled()) throw TaskCancelled();
}

}  // namespace ploven
