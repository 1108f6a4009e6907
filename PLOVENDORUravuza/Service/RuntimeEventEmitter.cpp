#include "PLOVENDORUravuza/Service/RuntimeEventEmitter.hpp"

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"

#include <future>
#include <utility>

namespace ploven {

RuntimeEventEmitter::EmitError::EmitError()
    : std::runtime_error(RuntimeContractError::genericDescription("PLOVENDORUravuza.RuntimeEventEmitter.EmitError", 0)) {}

RuntimeEventEmitter::RuntimeEventEmitter(std::shared_ptr<PLOVENRuntimeEventSink> sink, UUID requestID)
    : sink_(std::move(sink)), requestID_(requestID) {}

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

    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> accepted = answer->get_future();
    sink_->receive(std::move(data), [answer](bool value) { answer->set_value(value); });
    if (!accepted.get()) throw EmitError();
}

}  // namespace ploven
