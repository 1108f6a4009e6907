#pragma once

// A one-shot reply: a waiter on the main thread suspends until the reply is resolved or failed, once, from
// any thread. The first answer wins; later ones are ignored. When every copy of an unanswered reply is
// dropped, the waiter fails with OneShotReplyDropped instead of waiting forever.
//
//     RuntimeEvent event = co_await OneShotReply<RuntimeEvent>::await([&](OneShotReply<RuntimeEvent> reply) {
//         pendingReplies_.emplace(envelopeID, std::move(reply));
//     });

#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/TaskSuspension.hpp"

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <stdexcept>
#include <utility>

namespace ploven {

// The failure of a reply whose every copy was dropped unanswered.
class OneShotReplyDropped : public std::runtime_error {
public:
    OneShotReplyDropped();
};

template <typename T>
class OneShotReply {
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        std::exception_ptr failure;
        bool settled = false;
        std::shared_ptr<TaskSuspension> waiter;

        bool settle(std::optional<T> answer, std::exception_ptr error) {
            std::shared_ptr<TaskSuspension> toResume;
            {
                const std::lock_guard lock(mutex);
                if (settled) return false;
                settled = true;
                value = std::move(answer);
                failure = std::move(error);
                toResume = std::move(waiter);
            }
            if (toResume) toResume->resume();
            return true;
        }
    };

    // Shared by the copies of one reply; the last copy to go fails an unanswered reply.
    struct Answerer {
        std::shared_ptr<State> state;
        ~Answerer() { state->settle(std::nullopt, std::make_exception_ptr(OneShotReplyDropped())); }
    };

public:
    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}

        bool await_ready() const { return isCurrentTaskCancelled(); }

        bool await_suspend(std::coroutine_handle<> handle) {
            const std::lock_guard lock(state_->mutex);
            if (state_->settled) return false;
            suspension_ = TaskSuspension::begin(handle);
            state_->waiter = suspension_;
            return true;
        }

        T await_resume() {
            throwIfCancelled();
            const std::lock_guard lock(state_->mutex);
            if (state_->failure) std::rethrow_exception(state_->failure);
            return std::move(*state_->value);
        }

    private:
        std::shared_ptr<State> state_;
        std::shared_ptr<TaskSuspension> suspension_;
    };

    // Hands a new reply to `start` (which stores it where its answer will come from, or answers it at
    // once) and returns the awaitable of its answer. An error thrown by `start` passes through.
    template <typename Start>
    static Awaiter await(Start&& start) {
        auto state = std::make_shared<State>();
        std::forward<Start>(start)(OneShotReply(state));
        return Awaiter(std::move(state));
    }

    // The awaitable of a reply handed to `start` only once the waiter is suspended, so that an answer
    // from another thread, however quick, resumes the waiter from the event loop and never inline.
    // `start` runs even when the task is already cancelled (its answer is then dropped); an error it
    // throws becomes the reply's failure.
    template <typename Start>
    class StartingAwaiter {
    public:
        explicit StartingAwaiter(Start start) : start_(std::move(start)) {}

        bool await_ready() {
            if (!isCurrentTaskCancelled()) return false;
            startWith(OneShotReply(state_));
            return true;
        }

        void await_suspend(std::coroutine_handle<> handle) {
            {
                const std::lock_guard lock(state_->mutex);
                suspension_ = TaskSuspension::begin(handle);
                state_->waiter = suspension_;
            }
            startWith(OneShotReply(state_));
        }

        T await_resume() { return Awaiter(state_).await_resume(); }

    private:
        void startWith(OneShotReply reply) {
            try {
                start_(reply);
            } catch (...) {
                reply.fail(std::current_exception());
            }
        }

        Start start_;
        std::shared_ptr<State> state_ = std::make_shared<State>();
        std::shared_ptr<TaskSuspension> suspension_;
    };

    template <typename Start>
    static StartingAwaiter<std::decay_t<Start>> awaitStartingOnSuspend(Start&& start) {
        return StartingAwaiter<std::decay_t<Start>>(std::forward<Start>(start));
    }

    // From any thread; true when this call answered the reply.
    bool resolve(T value) const { return answerer_ && answerer_->state->settle(std::move(value), nullptr); }
    bool fail(std::exception_ptr error) const {
        return answerer_ && answerer_->state->settle(std::nullopt, std::move(error));
    }

private:
    explicit OneShotReply(std::shared_ptr<State> state) : answerer_(new Answerer{std::move(state)}) {}

    std::shared_ptr<Answerer> answerer_;
};

}  // namespace ploven
