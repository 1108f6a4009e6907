#pragma once

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RuntimeContract/PLOVENRuntimeEventSink.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeEvent.hpp"

#include <cstdint>
#include <memory>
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
// returning, so at most one event of the stream is in flight. Used by one thread at a time.
class RuntimeEventEmitter {
public:
    // The sink answered false.
    class EmitError : public std::runtime_error {
    public:
        EmitError();
    };

    RuntimeEventEmitter(std::shared_ptr<PLOVENRuntimeEventSink> sink, UUID requestID);

    // Throws `EmitError` on a refusal, `JSONEncodingError` when the event has no JSON form (its
    // number then goes to the next event).
    void emit(RuntimeEventKind kind, RuntimeEventPayload payload = {});
    std::int64_t nextSequence() const { return sequence_; }

private:
    std::shared_ptr<PLOVENRuntimeEventSink> sink_;
    UUID requestID_;
    std::int64_t sequence_ = 0;
};

}  // namespace ploven
