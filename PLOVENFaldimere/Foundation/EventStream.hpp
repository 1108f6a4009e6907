#pragma once

// An asynchronous stream of events: a producer on any thread yields values and finishes the stream,
// normally or with an error; one consumer on the main thread awaits them in order with `co_await
// stream.next()`, which answers none at the end and rethrows a finishing error once, after the values
// buffered before it. The onTermination handler runs exactly once: with `finished` when the producer
// finishes, with `cancelled` when the consumer drops the stream or its task is cancelled while it waits.
// When every copy of the producer side is dropped unfinished, the stream finishes with
// EventStreamAbandoned, so that a consumer never waits forever.
//
//     auto [stream, continuation] = EventStream<RuntimeEvent>::make();
//     continuation.setOnTermination([](EventStreamTermination how) { ... });
//     while (auto event = co_await stream.next()) { ... }

#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/TaskSuspension.hpp"

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace ploven {

enum class EventStreamTermination { finished, cancelled };

// The failure of a stream whose producer went away without finishing it.
class EventStreamAbandoned : public std::runtime_error {
public:
    EventStreamAbandoned();
};

template <typename T>
class EventStream {
    struct State {
        std::mutex mutex;
        std::deque<T> buffer;
        std::exception_ptr failure;
        std::optional<EventStreamTermination> termination;
        std::function<void(EventStreamTermination)> onTermination;
        std::shared_ptr<TaskSuspension> waiter;

        // Ends the stream once; runs the handler and wakes the consumer outside the lock.
        void terminate(EventStreamTermination how, std::exception_ptr error) {
            std::function<void(EventStreamTermination)> handler;
            std::shared_ptr<TaskSuspension> toResume;
            {
                const std::lock_guard lock(mutex);
                if (termination) return;
                termination = how;
                failure = std::move(error);
                if (how == EventStreamTermination::cancelled) buffer.clear();
                handler = std::move(onTermination);
                toResume = std::move(waiter);
            }
            if (toResume) toResume->resume();
            if (handler) handler(how);
        }
    };

    struct Producer {
        std::shared_ptr<State> state;
        ~Producer() {
            state->terminate(EventStreamTermination::finished, std::make_exception_ptr(EventStreamAbandoned()));
        }
    };

public:
    // The producer side; copies share one stream and may be used from any thread.
    class Continuation {
    public:
        // Buffers `value` for the consumer; false once the stream has ended.
        bool yield(T value) const {
            std::shared_ptr<TaskSuspension> toResume;
            {
                const std::lock_guard lock(state()->mutex);
                if (state()->termination) return false;
                state()->buffer.push_back(std::move(value));
                toResume = std::move(state()->waiter);
            }
            if (toResume) toResume->resume();
            return true;
        }

        void finish() const { state()->terminate(EventStreamTermination::finished, nullptr); }
        void finish(std::exception_ptr error) const {
            state()->terminate(EventStreamTermination::finished, std::move(error));
        }

        // Runs on the thread that ends the stream, at once when it has already ended.
        void setOnTermination(std::function<void(EventStreamTermination)> handler) const {
            std::optional<EventStreamTermination> ended;
            {
                const std::lock_guard lock(state()->mutex);
                ended = state()->termination;
                if (!ended) state()->onTermination = std::move(handler);
            }
            if (ended && handler) handler(*ended);
        }

    private:
        friend class EventStream;
        explicit Continuation(std::shared_ptr<State> state) : producer_(new Producer{std::move(state)}) {}
        const std::shared_ptr<State>& state() const { return producer_->state; }

        std::shared_ptr<Producer> producer_;
    };

    class NextAwaiter {
    public:
        explicit NextAwaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}

        bool await_ready() const { return isCurrentTaskCancelled(); }

        bool await_suspend(std::coroutine_handle<> handle) {
            const std::lock_guard lock(state_->mutex);
            if (!state_->buffer.empty() || state_->termination) return false;
            state_->waiter = TaskSuspension::begin(handle);
            return true;
        }

        std::optional<T> await_resume() {
            if (isCurrentTaskCancelled()) {
                state_->terminate(EventStreamTermination::cancelled, nullptr);
                throw TaskCancelled();
            }
            const std::lock_guard lock(state_->mutex);
            if (!state_->buffer.empty()) {
                T value = std::move(state_->buffer.front());
                state_->buffer.pop_front();
                return value;
            }
            if (state_->failure) std::rethrow_exception(std::exchange(state_->failure, nullptr));
            return std::nullopt;
        }

    private:
        std::shared_ptr<State> state_;
    };

    static std::pair<EventStream, Continuation> make() {
        auto state = std::make_shared<State>();
        return {EventStream(state), Continuation(state)};
    }

    EventStream(EventStream&& other) noexcept : state_(std::move(other.state_)) {}
    EventStream& operator=(EventStream&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;
    ~EventStream() { drop(); }

    // The next value, on the main thread; none once the stream has ended.
    NextAwaiter next() { return NextAwaiter(state_); }

private:
    explicit EventStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void drop() {
        if (state_) state_->terminate(EventStreamTermination::cancelled, nullptr);
    }

    std::shared_ptr<State> state_;
};

}  // namespace ploven
