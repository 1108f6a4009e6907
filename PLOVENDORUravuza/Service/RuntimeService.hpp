#pragma once

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/Catalogue/PublicBuildConfigurationLoader.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeFeatureAuthorizer.hpp"
#include "PLOVENCore/Catalogue/RuntimeModelRegistry.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMemorySafetyManager.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestAdmissionScheduler.hpp"
#include "PLOVENCore/MemoryAdmission/SharedModelLoadCoordinator.hpp"
#include "PLOVENCore/RuntimeContract/PLOVENRuntimeXPCProtocol.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeXPCListener.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeCommand.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeEvent.hpp"
#include "PLOVENDORUravuza/Engine/MLXRuntimeEngine.hpp"
#include "PLOVENDORUravuza/Service/MemoryPressureResponder.hpp"
#include "PLOVENDORUravuza/Service/MemoryPressureSource.hpp"
#include "PLOVENDORUravuza/Service/RuntimeClientRequests.hpp"
#include "PLOVENDORUravuza/Service/RuntimeReasoningRequestRegistry.hpp"
#include "PLOVENDORUravuza/Service/RuntimeStreamRegistry.hpp"
#include "PLOVENDORUravuza/Service/ServiceTaskExecutor.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ploven {

class RuntimeEventEmitter;

// What the service is built from; the defaults are the running process's own.
struct RuntimeServiceEnvironment {
    // Called once with the model registry, null when the catalogue failed to load.
    std::function<std::shared_ptr<MLXRuntimeEngine>(const RuntimeModelRegistry* registry)> makeEngine;
    std::filesystem::path configurationFolder = PublicBuildConfigurationLoader::resourceFolder();
    std::uint64_t machineMemoryBytes = physicalMemoryBytes();
    // Null: the pressure-stall information of this process.
    std::unique_ptr<MemoryPressureSource> pressureSource;
    // How long a stream waits for its sink to answer one event before it ends as failed.
    std::chrono::milliseconds eventDeliveryDeadline{std::chrono::seconds(30)};
    std::size_t maximumTaskThreads = ServiceTaskExecutor::defaultMaximumThreads;
    std::size_t maximumWaitingTasks = ServiceTaskExecutor::defaultMaximumWaiting;

    static std::uint64_t physicalMemoryBytes();
};

// The one object every command of a service process reaches, over the socket or from the session
// worker. Every call returns at once and answers its reply exactly once, later from a thread of
// its own unless the command is refused or negotiated in place. Thread-safe.
class RuntimeService final : public PLOVENRuntimeXPCProtocol, public std::enable_shared_from_this<RuntimeService> {
public:
    static constexpr std::uint64_t gib = std::uint64_t{1} << 30;
    static constexpr std::uint64_t initialConfiguredMaxBytes = 4 * gib;
    static constexpr std::uint64_t protectedSystemReserveBytes = 4 * gib;
    static constexpr std::uint64_t schedulerReservedHeadroomBytes = 2 * gib;
    static constexpr std::uint64_t defaultTransientAllowanceBytes = 2 * gib;
    static constexpr std::int64_t runtimeOutputCapTokens = 262144;

    // Reads the configuration (failures are logged and disable what needs it), then starts
    // listening for memory pressure.
    static std::shared_ptr<RuntimeService> make(RuntimeServiceEnvironment environment);
    ~RuntimeService() override;

    void send(Bytes commandData, SendReply reply) override;
    void stream(Bytes commandData, std::shared_ptr<PLOVENRuntimeEventSink> eventSink, StreamReply reply) override;
    void cancel(UUID requestID, CancelReply reply) override;

    // What a new shared-service connection is served with: its calls reach this service, and what
    // its preflights prepared and no stream took over is given back when it ends (until then, the
    // connection counts as holding work).
    RuntimeXPCConnectionExport acceptConnection();

    // At the process's end, once every connection has ended: takes no more commands and waits for
    // those in flight; work still running after `exitDeadline` ends the process at once.
    static constexpr std::chrono::seconds exitDeadline{30};
    void finishCommandsBeforeExit();

    // The digest that binds a preflight's reservation to its generation.
    static std::string payloadFingerprint(const RuntimeCommand& command, const std::string& prompt);

    // For inspection by the tests of the service; they also change the manager's ledger as something outside the
    // scheduler would.
    const RuntimeReasoningRequestRegistry& reasoningRequestRegistry() const { return reasoningRequestRegistry_; }
    LocalMemorySafetyManager& memoryManager() const { return *memoryManager_; }
    MemoryPressureResponder& pressureResponder() { return *pressureResponder_; }
    bool hasModelRegistry() const { return hasRegistry_; }
    bool hasFeatureAuthorizer() const { return runtimeAuthorizer_.has_value(); }

private:
    using ClientID = RuntimeClientRequests::ClientID;
    class ClientConnection;

    explicit RuntimeService(RuntimeServiceEnvironment& environment);

    // `client`: the shared-service connection the command came from; none in the session worker.
    void send(Bytes commandData, SendReply reply, std::optional<ClientID> client);
    void clientEnded(ClientID client);
    // Withdraws or cancels what a preflight prepared, unless a stream holds it.
    void giveBack(const UUID& requestID);

    // Never throws: every failure is a `failed` or `cancelled` event.
    RuntimeEvent execute(const RuntimeCommand& command, std::optional<ClientID> client);
    RuntimeEvent executeCase(const RuntimeCommand& command, std::optional<ClientID> client);
    RuntimeEvent preflight(const RuntimeCommand& command, std::optional<ClientID> client);
    RuntimeEvent queueStatus(const RuntimeCommand& command);
    RuntimeEvent unload(const RuntimeCommand& command);
    RuntimeEvent configureMemory(const RuntimeCommand& command);
    RuntimeEvent configureFallback(const RuntimeCommand& command);
    bool passesFeatureGate(RuntimeCommandKind kind) const;
    void logSchedulerSnapshot(std::string_view reason);
    void loadModel(const std::string& modelID, const std::string& revision);
    void performCoordinatedLoad(const std::string& modelID, const std::string& revision);

    // The generation task of one accepted stream: events, then release, then the reply's error.
    std::exception_ptr runGeneration(const RuntimeCommand& command, const std::shared_ptr<RuntimeEventEmitter>& emitter,
                                     bool featureEnabled);
    // Emits the stream's events; throws only when the error path's report cannot be delivered.
    void runCheckedGeneration(const RuntimeCommand& command, RuntimeEventEmitter& emitter, bool featureEnabled);

    std::shared_ptr<MLXRuntimeEngine> engine_;
    bool hasRegistry_ = false;
    std::unordered_map<std::string, LocalMemoryEnvelope> approvedEnvelopes_;
    std::unordered_map<std::string, std::uint64_t> transientAllowancesByModelID_;
    std::unordered_map<std::string, PLOVENReasoningOutputContract> reasoningContractsByModelID_;
    std::optional<RuntimeFeatureAuthorizer> runtimeAuthorizer_;
    std::shared_ptr<LocalMemorySafetyManager> memoryManager_;
    std::shared_ptr<LocalRequestAdmissionScheduler> requestScheduler_;
    std::atomic<std::uint64_t> externalMemoryHeadroomBytes_{0};
    RuntimeReasoningRequestRegistry reasoningRequestRegistry_;
    SharedModelLoadCoordinator modelLoadCoordinator_;
    std::unique_ptr<MemoryPressureResponder> pressureResponder_;
    std::unique_ptr<MemoryPressureSource> pressureSource_;
    RuntimeStreamRegistry streams_;
    RuntimeClientRequests clientRequests_;
    std::chrono::milliseconds eventDeliveryDeadline_;
    ServiceTaskExecutor tasks_;
};

}  // namespace ploven
