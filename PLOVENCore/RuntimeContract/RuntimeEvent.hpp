#pragma once

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/MemoryAdmission/LocalHostMemoryAdmission.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestQueueRecord.hpp"
#include "PLOVENCore/OutputFormats/RuntimeReasoningOutputUpdate.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetResolution.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeErrorCode.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeGenerationMetrics.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeRequestProgress.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

enum class RuntimeEventKind {
    negotiated,
    loading,
    ready,
    preflighted,
    queued,
    queueInvalidated,
    generationStarted,
    requestProgress,
    token,
    completed,
    cancelling,
    cancelled,
    failed,
    unloaded,
    memoryConfigured,
    fallbackConfigured,
    modelRetentionConfigured,
};

template <>
struct EnumNames<RuntimeEventKind> {
    static constexpr std::array<std::string_view, 17> names{
        "negotiated", "loading",    "ready",     "preflighted", "queued",   "queueInvalidated",
        "generationStarted", "requestProgress", "token", "completed", "cancelling", "cancelled",
        "failed",     "unloaded",   "memoryConfigured", "fallbackConfigured", "modelRetentionConfigured"};
};

// `completed`, `cancelled`, `failed` and `unloaded` end a request's run of events.
constexpr bool isTerminal(RuntimeEventKind kind) {
    return kind == RuntimeEventKind::completed || kind == RuntimeEventKind::cancelled ||
           kind == RuntimeEventKind::failed || kind == RuntimeEventKind::unloaded;
}

// Advice attached to a model load that was stopped for memory.
enum class RuntimeLoadRecovery { retryAfterWarning };

template <>
struct EnumNames<RuntimeLoadRecovery> {
    static constexpr std::array<std::string_view, 1> names{"retryAfterWarning"};
};

// One event from the service, numbered by `sequence` within its request's run. Decoding checks
// types only; the receiver's `RuntimeEventSequenceValidator` checks the run.
struct RuntimeEvent {
    std::int64_t protocolVersion = 0;
    UUID requestID;
    std::int64_t sequence = 0;
    RuntimeEventKind kind = RuntimeEventKind::negotiated;
    std::optional<std::string> text;
    std::optional<RuntimeErrorCode> errorCode;
    std::optional<std::string> message;
    std::optional<PLOVENOutputBudgetResolution> outputBudget;
    std::optional<LocalRequestQueueRecord> queueRecord;
    std::optional<RuntimeGenerationMetrics> generationMetrics;
    std::optional<RuntimeReasoningOutputUpdate> reasoningUpdate;
    std::optional<RuntimeRequestProgress> requestProgress;
    std::optional<LocalHostMemoryAdmission> loadMemoryAdmission;
    std::optional<Date> loadStoppedAt;
    std::optional<RuntimeLoadRecovery> loadRecovery;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static RuntimeEvent fromJSON(const Json& value, const JSONDecodingContext& context = {});

    friend bool operator==(const RuntimeEvent&, const RuntimeEvent&) = default;
    void hash(Hasher& hasher) const;
};

}  // namespace ploven

template <>
struct std::hash<ploven::RuntimeEvent> : ploven::RecordHash<ploven::RuntimeEvent> {};
