#pragma once

#include "PLOVENCore/Catalogue/RuntimeModelRegistry.hpp"
#include "PLOVENDORUravuza/Engine/EngineError.hpp"
#include "PLOVENDORUravuza/Engine/MLXRuntimeEngine.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ploven::serviceTest {

// How the scripted host behaves; set before the service uses it.
struct FakeEngineScript {
    std::chrono::milliseconds loadDuration{0};
    // Chunks "t0", "t1", ... up to the request's maximum.
    std::int64_t tokenCount = 3;
    std::chrono::milliseconds tokenInterval{0};
    bool reportsProgress = false;
    std::optional<EngineError::Code> loadError;
    // Called by a load in place of loading; throws what the load should throw.
    std::function<void()> loadFailure;
    std::optional<EngineError::Code> measureError;
    std::optional<EngineError::Code> generateError;
    // Applied to the metrics `generate` returns.
    std::function<void(RuntimeGenerationMetrics&)> adjustMetrics;

    // PLOVEN_FAKE_ENGINE_LOAD_MS, _TOKENS and _TOKEN_MS for a service process.
    static FakeEngineScript fromEnvironment();
};

// A model host over the registry's approved models that loads instantly or after a pause and
// "generates" numbered chunks, counting the prompt's words as its tokens. Thread-safe.
class FakeMLXRuntimeEngine final : public MLXRuntimeEngine {
public:
    FakeMLXRuntimeEngine(const RuntimeModelRegistry* registry, FakeEngineScript script = {});

    std::optional<ModelIdentity> loadedIdentity() const override;
    std::optional<ModelIdentity> loadedIdentity(const std::optional<std::string>& modelID,
                                                const std::optional<std::string>& revision) const override;
    void load(const std::string& modelID, const std::string& revision) override;
    std::optional<std::string> unload(const std::string& modelID, const std::string& revision) override;
    std::vector<std::string> unloadAll() override;
    std::vector<ModelIdentity> unloadEligibleIdleModels(LocalMemoryPressure pressure) override;
    std::uint64_t configureAllocator(std::uint64_t modelEnvelopeBytes, std::uint64_t requestReservationBytes,
                                     std::uint64_t transientAllowanceBytes,
                                     std::uint64_t configuredMaximumBytes) override;
    PreflightMeasurement measurePreflight(const PreflightMeasurementRequest& request) override;
    RuntimeGenerationMetrics generate(const GenerationRequest& request, const ProgressCallback& onProgress,
                                      const ChunkCallback& onChunk) override;
    bool cancelGeneration(const UUID& requestID) override;
    void configureRetention(const std::string& modelID, const std::string& revision, bool keepInMemory) override;
    void setProtectedFallback(const std::optional<std::string>& modelID,
                              const std::optional<std::string>& revision) override;
    std::optional<std::string> flashLoadStatusMessage() const override;
    PLOVENFlashAttachmentPreflights& measuringFlashAttachments() override { return measuringFlashAttachments_; }
    void discardPreparedFlashInput(const UUID& requestID) override;

    // What the tests look at.
    struct Record {
        int loads = 0;
        std::vector<LocalMemoryPressure> pressures;
        std::vector<std::uint64_t> lastAllocator;
        std::optional<ModelIdentity> protectedFallback;
        std::vector<UUID> discardedInputs;
    };
    Record record() const;
    void setScript(FakeEngineScript script);
    void setFlashLoadStatus(std::optional<std::string> message);
    // Blocks until a generation of the request is running.
    void waitForGeneration(const UUID& requestID);

    static LocalRequestMemoryProfile memoryProfile();
    static std::int64_t promptTokens(const std::string& prompt);

private:
    struct Warm {
        std::string revision;
        bool keepInMemory = false;
        std::optional<UUID> generatingRequestID;
        bool cancelled = false;
    };
    std::map<std::string, Warm>::iterator resolve(const std::optional<std::string>& modelID,
                                                  const std::optional<std::string>& revision);

    std::map<std::string, std::string> approvedRevisions_;
    std::map<std::string, std::optional<std::int64_t>> contextTokens_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    FakeEngineScript script_;
    std::map<std::string, Warm> warm_;
    Record record_;
    std::optional<std::string> flashLoadStatus_;
    PLOVENFlashAttachmentPreflights measuringFlashAttachments_;
};

}  // namespace ploven::serviceTest
