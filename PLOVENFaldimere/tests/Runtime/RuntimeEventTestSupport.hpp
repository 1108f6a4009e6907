#pragma once

// Events of the current protocol as a runtime sends them, for the tests and their scripted service.

#include "PLOVENCore/Foundation/ByteBuffer.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeEvent.hpp"

namespace ploven::runtimeEventTesting {

// A token carries its text and `completed` its metrics, as the sequence check requires.
inline RuntimeEvent event(const UUID& requestID, std::int64_t sequence, RuntimeEventKind kind) {
    RuntimeEvent value;
    value.protocolVersion = RuntimeContract::protocolVersion;
    value.requestID = requestID;
    value.sequence = sequence;
    value.kind = kind;
    if (kind == RuntimeEventKind::token) value.text = "word";
    if (kind == RuntimeEventKind::completed) value.generationMetrics = RuntimeGenerationMetrics{4, 2, 0.01, 0.02};
    return value;
}

inline Bytes encoded(const RuntimeEvent& value) { return bytesFromText(plainText(value.toJSON())); }

}  // namespace ploven::runtimeEventTesting
