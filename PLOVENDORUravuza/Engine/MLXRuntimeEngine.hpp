#pragma once

// The model host as the service front uses it. The service owns one engine per process; every
// operation is thread-safe and may block for as long as its work takes (a load, a generation).

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/HostMemory/LocalMemoryPressure.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestMemoryProfile.hpp"
#include "PLOVENCore/OutputFormats/PLOVENReasoningOutputContract.hpp"
#include "PLOVENCore/OutputFormats/RuntimeReasoningOutputUpdate.hpp"
#include "PLOVENCore/RequestAssembly/RuntimeMediaReference.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeEvent.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeGenerationMetrics.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeRequestProgress.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeZuvozEvorRequest.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashCancellation.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven {

// Thrown by work that was asked to stop: the engine's generation or measurement of a cancelled
// request, or a preflight whose cancellation token was set.
class TaskCancellationError : public std::runtime_error {
public:
    TaskCancellationError() : std::runtime_error("The operation was cancelled.") {}
};

struct ModelIdentity {
    std::string modelID;
    std::string revision;

    friend bool operator==(const ModelIdentity&, const ModelIdentity&) = default;
};

struct PreflightMeasurementRequest {
    std::optional<UUID> requestID;
    // Both absent: the one warm model.
    std::optional<std::string> modelID;
    std::optional<std::string> revision;
    std::string prompt;
    std::vector<RuntimeMediaReference> media;
    std::optional<UUID> sessionID;
    std::optional<PLOVENReasoningOutputContract> reasoningContract;
    std::optional<bool> modelThinkingEnabled;
    std::optional<RuntimeZuvozEvorRequest> zuvozEvor;
    std::optional<std::string> instructions;
    std::shared_ptr<PLOVENFlashCancellation> cancellation;
};

struct PreflightMeasurement {
    std::string modelID;
    std::string revision;
    std::int64_t exactPromptTokens = 0;
    std::optional<std::int64_t> validatedModelContextTokens;
    LocalRequestMemoryProfile requestMemoryProfile;
};

struct GenerationRequest {
    UUID requestID;
    std::string modelID;
    std::string revision;
    std::string prompt;
    std::vector<RuntimeMediaReference> media;
    UUID sessionID;
    std::int64_t maxTokens = 0;
    std::optional<PLOVENReasoningOutputContract> reasoningContract;
    std::optional<bool> modelThinkingEnabled;
    std::optional<RuntimeZuvozEvorRequest> zuvozEvor;
    std::optional<std::string> instructions;
};

class MLXRuntimeEngine {
public:
    // Each call returns when its event has been taken; what it throws ends the generation and
    // leaves `generate` unchanged.
    using ProgressCallback = std::function<void(const RuntimeRequestProgress&)>;
    using ChunkCallback =
        std::function<void(const std::string& text, const std::optional<RuntimeReasoningOutputUpdate>& update)>;

    virtual ~MLXRuntimeEngine() = default;

    // The one warm model, when exactly one is warm.
    virtual std::optional<ModelIdentity> loadedIdentity() const = 0;
    // The warm model matching the identity; absent where resolution would fail. Never throws.
    virtual std::optional<ModelIdentity> loadedIdentity(const std::optional<std::string>& modelID,
                                                        const std::optional<std::string>& revision) const = 0;
    // Throws `EngineError`, or `PLOVENFlashLoadMemoryError` for the pinned model.
    virtual void load(const std::string& modelID, const std::string& revision) = 0;
    // The unloaded model's id, or absent when it was not warm.
    virtual std::optional<std::string> unload(const std::string& modelID, const std::string& revision) = 0;
    virtual std::vector<std::string> unloadAll() = 0;
    virtual std::vector<ModelIdentity> unloadEligibleIdleModels(LocalMemoryPressure pressure) = 0;
    // The worker memory limit applied; `allocatorConfigurationInvalid` when none is safe.
    virtual std::uint64_t configureAllocator(std::uint64_t modelEnvelopeBytes, std::uint64_t requestReservationBytes,
                                             std::uint64_t transientAllowanceBytes,
                                             std::uint64_t configuredMaximumBytes) = 0;
    virtual PreflightMeasurement measurePreflight(const PreflightMeasurementRequest& request) = 0;
    // Throws `TaskCancellationError` when the request was cancelled through `cancelGeneration`.
    virtual RuntimeGenerationMetrics generate(const GenerationRequest& request, const ProgressCallback& onProgress,
                                              const ChunkCallback& onChunk) = 0;
    // True when the engine held work of that request.
    virtual bool cancelGeneration(const UUID& requestID) = 0;
    virtual void configureRetention(const std::string& modelID, const std::string& revision, bool keepInMemory) = 0;
    // Both present or both absent.
    virtual void setProtectedFallback(const std::optional<std::string>& modelID,
                                      const std::optional<std::string>& revision) = 0;

    // The pinned model's tables, reached without waiting for the engine's other work.
    virtual std::optional<std::string> flashLoadStatusMessage() const = 0;
    virtual PLOVENFlashAttachmentPreflights& measuringFlashAttachments() = 0;
    // Drops the prepared input held or awaited for that request, if any.
    virtual void discardPreparedFlashInput(const UUID& requestID) = 0;
};

}  // namespace ploven
