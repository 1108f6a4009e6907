#include "PLOVENDORUravuza/Service/RuntimeEventEmitter.hpp"

#include "PLOVENCore/Foundation/GenericErrorDescription.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENDORUravuza/Engine/MLXRuntimeEngine.hpp"

#include <utility>

namespace ploven {

RuntimeEventEmitter::EmitError::EmitError()
    : std::runtime_error(genericErrorDescription("PLOVENDORUravuza.RuntimeEventEmitter.EmitError", 0)) {}

RuntimeEventEmitter::DeliveryTimeout::DeliveryTimeout()
    : std::runtime_error("The runtime event sink did not answer in time.") {}

RuntimeEventEmitter::RuntimeEventEmitter(std::shared_ptr<PLOVENRuntimeEventSink> sink, UUID requestID,
                                         std::chrono::milliseconds deliveryDeadline)
    : sink_(std::move(sink)), requestID_(requestID), deliveryDeadline_(deliveryDeadline) {}

void RuntimeEventEmitter::cancel() {
    {
        const std::lock_guard lock(delivery_->mutex);
        delivery_->cancelled = true;
    }
    delivery_->changed.notify_all();
}

void RuntimeEventEmitter::emit(RuntimeEventKind kind, RuntimeEventPayload payload) {
    RuntimeEvent event;
    event.protocolVersion = RuntimeContract::protocolVersion;
    event.requestID = requestID_;
    event.sequence = sequence_;
    event.kind = kind;
    event.text = std::move(payload.text);
    event.errorCode = payload.errorCode;
    event.message = std::move(payload.message);
    event.generationMetrics = std::move(payload.generationMetrics);
    event.reasoningUpdate = std::move(payload.reasoningUpdate);
    event.requestProgress = std::move(payload.requestProgress);
    Bytes data = bytesFromText(plainText(event.toJSON()));
    // Numbered only once it has a JSON form: the receiver refuses a run with a gap, and the
    // failure report that follows an event that could not be encoded must still be taken.
    ++sequence_;
    // Behind an unanswered event a later one would only queue; the stream ends instead.
    if (sinkGivenUp_) throw DeliveryTimeout();

    // The slot outlives this call: an answer that comes after the deadline lands in it unread.
    auto answer = std::make_shared<std::optional<bool>>();
    sink_->receive(std::move(data), [delivery = delivery_, answer](bool accepted) {
        {
            const std::lock_guard lock(delivery->mutex);
            *answer = accepted;
        }
        delivery->changed.notify_all();
    });

    const bool interruptible = !isTerminal(kind);
    std::unique_lock lock(delivery_->mutex);
    const bool settled = delivery_->changed.wait_for(lock, deliveryDeadline_, [&] {
        return answer->has_value() || (interruptible && delivery_->cancelled);
    });
    if (answer->has_value()) {
        if (!**answer) throw EmitError();
        return;
    }
    if (settled) throw TaskCancellationError();
    sinkGivenUp_ = true;
    throw DeliveryTimeout();
}

}  // namespace ploven
