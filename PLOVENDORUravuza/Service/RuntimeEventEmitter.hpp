#pragma once

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RuntimeContract/PLOVENRuntimeEventSink.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeEvent.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace ploven {

// The fields an event of a stream may carry besides its kind.
struct RuntimeEventPayload {
    std::optional<std::string> text;
    std::optional<RuntimeErrorCode> errorCode;
    std::optional<std::string> message;
    std::optional<RuntimeGenerationMetrics> generationMetrics;
    std::optional<RuntimeReasoningOutputUpdate> reasoningUpdate;
    std::optional<RuntimeRequestProgress> requestProgress;
};

// Numbers one stream's events from 0 and hands each to the sink, waiting for its answer before
// returning, so at most one event of the stream is in flight. A sink that does not answer within
// the delivery deadline is given up: that event and every later one fail at once. `emit` is used
// by one thread at a time; `cancel` may come from any thread.
class RuntimeEventEmitter {
public:
    // The sink answered false.
    class EmitError : public std::runtime_error {
    public:
        EmitError();
    };
    // The sink left an event unanswered past the deadline.
    class DeliveryTimeout : public std::runtime_error {
    public:
        DeliveryTimeout();
    };

    RuntimeEventEmitter(std::shared_ptr<PLOVENRuntimeEventSink> sink, UUID requestID,
                        std::chrono::milliseconds deliveryDeadline);

    // Throws `EmitError` on a refusal, `DeliveryTimeout` past the deadline, `TaskCancellationError`
    // when the stream is cancelled while a start, progress or token event waits for its answer, and
    // `JSONEncodingError` when the event has no JSON form (its number then goes to the next event).
    // A terminal event is not cut short by a cancel: the stream's end still reaches the sink.
    void emit(RuntimeEventKind kind, RuntimeEventPayload payload = {});
    std::int64_t nextSequence() const { return sequence_; }

    // Stops waiting for the answer to an event of the generation in flight, and to any later one.
    void cancel();

private:
    // Shared with the answer callbacks, which may run after the emitter has gone.
    struct Delivery {
        std::mutex mutex;
        std::condition_variable changed;
        bool cancelled = false;
    };

    std::shared_ptr<PLOVENRuntimeEventSink> sink_;
    UUID requestID_;
    std::chrono::milliseconds deliveryDeadline_;
    std::int64_t sequence_ = 0;
    bool sinkGivenUp_ = false;
    const std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();
};

}  // namespace ploven
