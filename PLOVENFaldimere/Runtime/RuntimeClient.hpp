#pragma once

#include "PLOVENCore/RuntimeContract/RuntimeCommand.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeXPCChannel.hpp"
#include "PLOVENFaldimere/Foundation/OneShotReply.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeServing.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeWorkerTerminationTarget.hpp"
#include "PLOVENFaldimere/Runtime/SessionWorkerExitWaitPolicy.hpp"
#include "Platform/IPC/IPCLaunchCommand.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace ploven {

// The runtime client of the one shared service process, over the service's socket. Beyond carrying
// commands it owns the life of that process on the application's side: it kills it through a pidfd
// (a signal that can reach only that very process), waits a bounded time for the exit, and opens no
// new connection while a service process it ended or lost is still alive, so that two service
// processes never hold models at the same time. A connection the service itself closed while its
// process lives (it gave the place to another client) is no lost service: the next operation
// connects again, to that very process where it still listens, and starts no other.
//
// Nothing is connected until the first operation that needs it; connecting starts the service when
// nothing listens (off the main thread). Only `negotiate` has a time-out; every other call waits for
// the service's answer or the connection's end. A main-thread object that outlives its operations.
class RuntimeClient final : public RuntimeServing {
public:
    static constexpr std::chrono::milliseconds negotiationTimeout{3000};

    struct Configuration {
        std::filesystem::path socketPath;
        // How to start the service when nothing listens; none: never start it.
        std::optional<platform::IPCLaunchCommand> launch;
        std::chrono::milliseconds negotiationTimeout = RuntimeClient::negotiationTimeout;

        // The service installed beside this application's executable, on this user's socket.
        static Configuration installed();
    };

    explicit RuntimeClient(Configuration configuration = Configuration::installed());
    // Closes every connection; no process is signalled.
    ~RuntimeClient() override;
    RuntimeClient(const RuntimeClient&) = delete;
    RuntimeClient& operator=(const RuntimeClient&) = delete;

    QCoro::Task<RuntimeEvent> negotiate() override;
    QCoro::Task<RuntimeEvent> load(std::string modelID, std::string revision) override;
    QCoro::Task<RuntimePreflightOutcome> queueStatus(UUID requestID) override;
    QCoro::Task<std::int64_t> invalidateQueuedRequests(UUID sessionID) override;
    QCoro::Task<RuntimeEvent> unload(std::string modelID, std::string revision) override;
    QCoro::Task<bool> cancel(UUID requestID) override;
    QCoro::Task<RuntimeEvent> configureMemory(std::uint64_t bytes) override;
    QCoro::Task<RuntimeEvent> configureExternalMemoryHeadroom(std::uint64_t bytes) override;
    QCoro::Task<RuntimeEvent> configureFallback(std::optional<std::string> modelID,
                                                std::optional<std::string> revision) override;
    QCoro::Task<RuntimeEvent> configureModelRetention(std::string modelID, std::string revision,
                                                      bool keepInMemory) override;
    std::optional<RuntimeWorkerMemorySample> workerMemorySample() override;
    QCoro::Task<RuntimeEvent> reconnect() override;
    bool terminateWorker() override;
    QCoro::Task<bool> terminateWorkerAndWait() override;
    QCoro::Task<RuntimePreflightOutcome> preflight(RuntimeGenerationArguments arguments) override;
    EventStream<RuntimeEvent> streamGeneration(RuntimeGenerationArguments arguments) override;

private:
    using Channel = std::shared_ptr<RuntimeXPCChannel>;

    // A service process seen behind a connection, with the target that can kill it.
    struct KnownWorker {
        Channel connection;
        std::shared_ptr<RuntimeWorkerTerminationTarget> target;
        // The service closed the connection while it lived; cleared once this client ends it.
        bool closedByService = false;
    };
    // One whose pidfd could not be taken: it is waited for, never signalled.
    struct UnidentifiedWorker {
        Channel connection;
        std::int32_t processID = 0;
        std::optional<RuntimeWorkerTerminationTarget::ProcessIdentity> identity;
        bool closedByService = false;
    };
    // What a termination kills and closes, copied from the tables.
    struct TerminationWork {
        std::vector<KnownWorker> known;
        std::vector<Channel> unidentified;
    };
    struct Opening;

    // The connection to use now, opened when there is none and no remembered process is alive.
    QCoro::Task<Channel> activeConnection();
    void opened(const std::shared_ptr<Opening>& opening, Channel channel, std::exception_ptr error);
    // Drops the current connection once it has ended, remembering the process behind it.
    void discardEndedConnection();
    void rememberWorker(const Channel& connection);
    void pruneExitedWorkers();
    bool hasRememberedWorkers() const { return !knownWorkers_.empty() || !unidentifiedWorkers_.empty(); }
    // Prunes; whether a remembered process still alive refuses a new connection: one this client
    // ended or lost does, one that only closed the connection itself does not.
    bool rememberedWorkersRefuseConnecting();
    // Whether `channel` may be the new connection: it reaches the remembered process that closed the
    // connection itself (or none is left), which is then forgotten; else it is closed.
    bool acceptReconnection(const Channel& channel);

    // Both halves run on the main thread around `killAndWait`, which may run on any thread.
    std::optional<TerminationWork> beginTermination();
    static void killAndWait(const TerminationWork& work, SessionWorkerExitWaitPolicy policy);
    bool endTermination();

    QCoro::Task<RuntimeEvent> send(RuntimeCommand command);
    // The negotiation itself, without its time-out.
    QCoro::Task<RuntimeEvent> negotiation();
    // One command's bytes, one event back.
    QCoro::Task<RuntimeEvent> exchange(Channel connection, Bytes commandData);

    const Configuration configuration_;
    Channel connection_;
    std::shared_ptr<Opening> opening_;
    std::vector<KnownWorker> knownWorkers_;
    std::vector<UnidentifiedWorker> unidentifiedWorkers_;
    bool isTerminatingWorker_ = false;
    // Lets a connection that finishes opening after the client has gone find it gone.
    std::shared_ptr<RuntimeClient*> self_;
};

}  // namespace ploven
