#pragma once

// The model host of one service process on the language-model library: approved models loaded from the
// model store, warm models with their use order, the allocator's limits, preflight measurement and
// generation. Thread-safe: the tables sit behind one lock that no load, measurement or generation holds
// while it works, so a cancellation or an unload runs meanwhile; every operation reads the tables again
// after such work.

#include "Libraries/LM/GenerateParameters.hpp"
#include "Libraries/LM/Loading/ModelTypeRegistry.hpp"
#include "Libraries/LM/ModelContainer.hpp"
#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENDORUravuza/Engine/EngineAllocatorLimits.hpp"
#include "PLOVENDORUravuza/Engine/EngineModelInput.hpp"
#include "PLOVENDORUravuza/Engine/MLXRuntimeEngine.hpp"
#include "PLOVENDORUravuza/Engine/PLOVENFlashPreparedInputSlot.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashExecutor.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashLoadStatus.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENQwen4Integrity.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string_view>
#include <unordered_map>

namespace ploven {

class RuntimeModelRegistry;

// What the pinned model's load checks and accepts: the pinned file layout and checkpoints unless a test
// brings a small checkpoint of its own.
struct EngineFlashSetup {
    PLOVENQwen4Integrity::Policy integrity = PLOVENQwen4Integrity::Policy::pinned();
    PLOVENFlashExecutor::Options executor;
    // How long an input a preflight prepared waits for its generation.
    std::chrono::steady_clock::duration preparedInputLifetime = std::chrono::seconds(30);
};

class TensorRuntimeEngine final : public MLXRuntimeEngine {
public:
    static constexpr std::uint64_t preparedInputByteLimit = std::uint64_t{1} << 30;

    // The sampling settings a language-model library generation of `modelID` runs with: the library's
    // defaults with a repetition penalty of 1.1 over 64 tokens, and the Nemotron model's own temperature,
    // top-p and penalty.
    static lm::GenerateParameters generationParameters(std::string_view modelID, std::int64_t maxTokens);

    struct WarmModel {
        std::shared_ptr<lm::ModelContainer> container;
        // The pinned model's executor, in place of a container.
        std::shared_ptr<PLOVENFlashExecutor> flash;
        std::string revision;
        std::optional<std::int64_t> modelContextTokens;
        std::optional<LocalRequestMemoryProfile> requestMemoryProfile;
        std::set<PLOVENModelInputModality> inputModalities;
        bool keepInMemory = false;
        std::uint64_t lastUsedOrdinal = 0;
        bool generationActive = false;
        bool generationCancelled = false;
        std::optional<UUID> activeGenerationRequestID;
        std::shared_ptr<PLOVENFlashCancellation> flashCancellation;
        // unloadAll stopped the running generation; the model leaves when that generation has exited.
        bool unloadPending = false;
    };

    // No registry: nothing is approved and every load is refused. `allocator` is the one whose limits
    // the engine sets (the process's own unless a test brings one); `flashSetup` the pinned model's
    // checks and executor (the product's own unless a test brings a stand-in checkpoint).
    explicit TensorRuntimeEngine(const RuntimeModelRegistry* registry,
                                 tensor::Allocator& allocator = tensor::Allocator::shared(),
                                 EngineFlashSetup flashSetup = {});
    // The model families the Nemotron model loads with, from the approved repository and the revision
    // (PLOVENNemotronLightningCompatibility::makeFactory unless a test brings stand-in checkpoints).
    using NemotronFactory = std::function<lm::ModelTypeRegistry(const std::string& repository, const std::string& revision)>;
    TensorRuntimeEngine(std::unordered_map<std::string, CuratedModel> approvedModels, tensor::Allocator& allocator,
                        std::shared_ptr<spdlog::logger> memoryLogger = nullptr, NemotronFactory nemotronFactory = {},
                        EngineFlashSetup flashSetup = {});
    ~TensorRuntimeEngine() override;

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

private:
    struct LoadTask {
        std::shared_future<std::shared_ptr<WarmModel>> result;
        bool cancelled = false;
        // Stops a pinned-model load between its steps.
        std::stop_source stop;
    };
    struct ResolvedModel {
        std::string modelID;
        WarmModel model;
    };

    // Under `mutex_`.
    ResolvedModel resolveWarmModelLocked(const std::optional<std::string>& modelID,
                                         const std::optional<std::string>& revision) const;
    void markUsedLocked(WarmModel& model);
    bool largeModelWarmLocked() const;
    WarmModel* warmModelLocked(const std::string& modelID);

    std::shared_ptr<WarmModel> runLoad(const CuratedModel& approved, const std::string& revision,
                                       const std::stop_token& cancellation);
    void loadFlash(WarmModel& model, const CuratedModel& approved, const std::string& revision,
                   const std::filesystem::path& folder, const std::stop_token& cancellation);
    PreflightMeasurement measureFlashPreflight(const ResolvedModel& resolved, const PreflightMeasurementRequest& request);
    RuntimeGenerationMetrics performFlashGeneration(const ResolvedModel& resolved, const GenerationRequest& request,
                                                    const ProgressCallback& onProgress, const ChunkCallback& onChunk);
    // The residencies of the Flash executors among `models`, to wait for once they are dropped.
    static std::vector<PLOVENFlashResidency> flashResidencies(const std::vector<const WarmModel*>& models);
    void waitForPendingUnloadLocked(std::unique_lock<std::mutex>& lock, const std::string& modelID);

    std::int64_t countPromptTokens(const ResolvedModel& resolved, const PreflightMeasurementRequest& request);
    RuntimeGenerationMetrics performGeneration(const ResolvedModel& resolved, const GenerationRequest& request,
                                               const ChunkCallback& onChunk);
    void exitGeneration(const std::string& modelID, const UUID& requestID, const std::optional<UUID>& lease);
    bool generationCancelledLocked(const std::string& modelID, const UUID& requestID) const;
    // The prompt and instructions that reach the model, after the persona delivery choice.
    EngineModelInput::Delivery deliver(const ResolvedModel& resolved, const std::optional<nlohmann::ordered_json>& context,
                                       const std::string& prompt, const std::optional<std::string>& instructions);

    const std::shared_ptr<PLOVENFlashLoadStatus> flashLoadStatus_ = std::make_shared<PLOVENFlashLoadStatus>();
    const EngineFlashSetup flashSetup_;
    PLOVENFlashPreparedInputSlot<PLOVENFlashExecutor::Prepared> preparedFlashAttachments_;
    PLOVENFlashAttachmentPreflights measuringFlashAttachments_;
    const std::unordered_map<std::string, CuratedModel> approvedModels_;
    const NemotronFactory nemotronFactory_;

    mutable std::mutex mutex_;
    // Signalled when a generation exits or an entry pending unload leaves.
    std::condition_variable generationExited_;
    std::map<std::string, WarmModel> warmModels_;
    std::map<std::string, std::shared_ptr<LoadTask>> inFlightLoads_;
    std::set<UUID> cancelledGenerationRequestIDs_;
    std::uint64_t useOrdinal_ = 0;
    std::optional<std::string> protectedFallbackModelID_;
    std::optional<std::string> protectedFallbackRevision_;
    EngineAllocatorLimits allocatorLimits_;
    std::map<std::string, EngineModelInput::PersonaDeliveryMode> personaDeliveryModes_;
};

}  // namespace ploven
