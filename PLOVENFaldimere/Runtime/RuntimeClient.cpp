#include "PLOVENFaldimere/Runtime/RuntimeClient.hpp"

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Foundation/MainThread.hpp"
#include "PLOVENFaldimere/Foundation/Timeout.hpp"
#include "PLOVENFaldimere/Runtime/BlockingWork.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeAnswerReading.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeStreamSink.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <signal.h>

namespace ploven {

namespace {

RuntimeCommand runtimeCommand(RuntimeCommandKind kind, UUID requestID = UUID::random()) {
    RuntimeCommand command;
    command.protocolVersion = RuntimeContract::protocolVersion;
    command.requestID = requestID;
    command.kind = kind;
    return command;
}

RuntimeCommand modelCommand(RuntimeCommandKind kind, std::string modelID, std::string revision) {
    RuntimeCommand command = runtimeCommand(kind);
    command.modelID = std::move(modelID);
    command.revision = std::move(revision);
    return command;
}

Bytes encodedCommand(const RuntimeCommand& command) { return bytesFromText(plainText(command.toJSON())); }

std::exception_ptr serviceUnavailable() {
    return std::make_exception_ptr(RuntimeClientError(RuntimeClientError::Code::serviceUnavailable));
}

// Alive unless a probe with signal 0 finds no such process.
bool processIsAlive(std::int32_t processID) { return ::kill(processID, 0) == 0 || errno != ESRCH; }

template <typename Entries>
auto findConnection(Entries& entries, const RuntimeXPCChannel* connection) {
    return std::ranges::find_if(entries, [connection](const auto& entry) { return entry.connection.get() == connection; });
}

// Which connection a generation was sent on, and whether its consumer gave it up first; the two
// sides may run on different threads.
struct StreamLink {
    std::mutex mutex;
    std::weak_ptr<RuntimeXPCChannel> connection;
    bool abandoned = false;
};

// Sends the generation unless its consumer has already dropped the stream.
void startStream(const std::shared_ptr<StreamLink>& link, const std::shared_ptr<RuntimeXPCChannel>& connection,
                 Bytes commandData, const std::shared_ptr<RuntimeStreamSink>& sink) {
    const std::lock_guard lock(link->mutex);
    if (link->abandoned) return;
    link->connection = connection;
    connection->stream(std::move(commandData), sink, [sink](std::exception_ptr error) { sink->finish(error); });
}

}  // namespace

// A connection being opened off the main thread, and the operations waiting for it.
struct RuntimeClient::Opening {
    std::vector<OneShotReply<Channel>> waiters;
    // To a remembered process that closed the connection itself: nothing is started meanwhile.
    bool reconnecting = false;
};

RuntimeClient::Configuration RuntimeClient::Configuration::installed() {
    const std::filesystem::path executable =
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "PLOVENDORUravuza";
    return {PLOVENRuntimeXPCProtocol::serviceSocketPath(), platform::IPCLaunchCommand{{executable.string()}},
            RuntimeClient::negotiationTimeout};
}

RuntimeClient::RuntimeClient(Configuration configuration)
    : configuration_(std::move(configuration)), self_(std::make_shared<RuntimeClient*>(this)) {}

RuntimeClient::~RuntimeClient() {
    if (connection_) connection_->close();
    for (const KnownWorker& worker : knownWorkers_) worker.connection->close();
    for (const UnidentifiedWorker& worker : unidentifiedWorkers_) worker.connection->close();
}

void RuntimeClient::discardEndedConnection() {
    if (!connection_ || connection_->isOpen()) return;
    // The process behind it is known before the connection is forgotten. This client closes its
    // connection only once it has taken it out: the service, or its end, closed this one.
    rememberWorker(connection_);
    const auto markClosedByService = [this](auto& entries) {
        if (const auto found = findConnection(entries, connection_.get()); found != entries.end()) {
            found->closedByService = true;
        }
    };
    markClosedByService(knownWorkers_);
    markClosedByService(unidentifiedWorkers_);
    connection_.reset();
}

void RuntimeClient::rememberWorker(const Channel& connection) {
    if (findConnection(knownWorkers_, connection.get()) != knownWorkers_.end()) return;
    const std::int32_t processID = connection->peerProcessID();
    if (processID < 2 || !processIsAlive(processID)) return;
    const auto identity = RuntimeWorkerTerminationTarget::ProcessIdentity::current(processID);
    auto target = RuntimeWorkerTerminationTarget::capture(processID);
    if (identity && target && target->identity() == *identity) {
        knownWorkers_.push_back({connection, std::move(target)});
        if (const auto found = findConnection(unidentifiedWorkers_, connection.get()); found != unidentifiedWorkers_.end()) {
            unidentifiedWorkers_.erase(found);
        }
    } else if (findConnection(unidentifiedWorkers_, connection.get()) == unidentifiedWorkers_.end() &&
               processIsAlive(processID)) {
        unidentifiedWorkers_.push_back({connection, processID, identity});
    }
}

void RuntimeClient::pruneExitedWorkers() {
    std::erase_if(knownWorkers_, [](const KnownWorker& worker) {
        return worker.target->hasExited() || worker.target->identity().hasExited();
    });
    std::erase_if(unidentifiedWorkers_, [](const UnidentifiedWorker& worker) {
        return (worker.identity && worker.identity->hasExited()) || !processIsAlive(worker.processID);
    });
}

bool RuntimeClient::rememberedWorkersRefuseConnecting() {
    pruneExitedWorkers();
    const auto endedOrLost = [](const auto& worker) { return !worker.closedByService; };
    return std::ranges::any_of(knownWorkers_, endedOrLost) || std::ranges::any_of(unidentifiedWorkers_, endedOrLost);
}

bool RuntimeClient::acceptReconnection(const Channel& channel) {
    // Processes may have gone while the connection was made; every one left must be the one reached.
    pruneExitedWorkers();
    const std::int32_t reached = channel->peerProcessID();
    const bool sameProcess =
        std::ranges::all_of(knownWorkers_,
                            [reached](const KnownWorker& worker) {
                                return worker.closedByService && worker.target->identity().processID == reached;
                            }) &&
        std::ranges::all_of(unidentifiedWorkers_, [reached](const UnidentifiedWorker& worker) {
            return worker.closedByService && worker.processID == reached;
        });
    if (!sameProcess) {
        channel->close();
        return false;
    }
    knownWorkers_.clear();
    unidentifiedWorkers_.clear();
    return true;
}

QCoro::Task<RuntimeClient::Channel> RuntimeClient::activeConnection() {
    if (isTerminatingWorker_) std::rethrow_exception(serviceUnavailable());
    discardEndedConnection();
    if (connection_) {
        // A copy: g++ 12 moves from a member named in co_return.
        Channel current = connection_;
        co_return current;
    }
    if (!opening_) {
        // A process this client ended or lost that is still alive blocks every new connection.
        if (rememberedWorkersRefuseConnecting()) std::rethrow_exception(serviceUnavailable());
        auto opening = std::make_shared<Opening>();
        opening->reconnecting = hasRememberedWorkers();
        std::optional<platform::IPCLaunchCommand> launch;
        if (!opening->reconnecting) launch = configuration_.launch;
        // Connecting may start the service and wait for its socket: never on the main thread.
        startBlockingWork([path = configuration_.socketPath, launch = std::move(launch),
                           self = std::weak_ptr<RuntimeClient*>(self_), opening] {
            Channel channel;
            std::exception_ptr error;
            try {
                channel = RuntimeXPCChannel::open(path, launch);
            } catch (...) {
                error = std::current_exception();
            }
            postToMainThread([self, opening, channel, error] {
                if (const auto client = self.lock()) {
                    (*client)->opened(opening, channel, error);
                } else if (channel) {
                    channel->close();
                }
            });
        });
        opening_ = std::move(opening);
    }
    const std::shared_ptr<Opening> opening = opening_;
    co_return co_await OneShotReply<Channel>::await(
        [&opening](OneShotReply<Channel> reply) { opening->waiters.push_back(std::move(reply)); });
}

void RuntimeClient::opened(const std::shared_ptr<Opening>& opening, Channel channel, std::exception_ptr error) {
    const std::vector<OneShotReply<Channel>> waiters = std::move(opening->waiters);
    if (opening_ != opening) {
        // A termination began meanwhile and failed the waiters: the process is remembered, so the
        // next termination ends it, and the connection is not used.
        if (channel) {
            rememberWorker(channel);
            channel->close();
        }
        return;
    }
    opening_.reset();
    // A remembered process that does not listen any more is still alive: nothing else is reached.
    if (opening->reconnecting && (error || !acceptReconnection(channel))) error = serviceUnavailable();
    if (error) {
        for (const auto& waiter : waiters) waiter.fail(error);
        return;
    }
    connection_ = channel;
    for (const auto& waiter : waiters) waiter.resolve(channel);
}

QCoro::Task<RuntimeEvent> RuntimeClient::exchange(Channel connection, Bytes commandData) {
    Bytes eventData = co_await OneShotReply<Bytes>::await([&](OneShotReply<Bytes> reply) {
        connection->send(std::move(commandData), [reply](std::optional<Bytes> data, std::exception_ptr error) {
            if (error) {
                reply.fail(error);
            } else if (!data) {
                reply.fail(serviceUnavailable());
            } else {
                reply.resolve(std::move(*data));
            }
        });
    });
    // The process has answered: it is recorded with its pidfd before anything else can go wrong.
    rememberWorker(connection);
    co_return RuntimeEvent::fromJSON(parseJSON(textFromBytes(eventData)));
}

QCoro::Task<RuntimeEvent> RuntimeClient::send(RuntimeCommand command) {
    const Channel connection = co_await activeConnection();
    command.validate();
    // Tasks are made before they are awaited: g++ 12 destroys the temporaries of an awaited
    // expression twice.
    QCoro::Task<RuntimeEvent> answer = exchange(connection, encodedCommand(command));
    co_return co_await answer;
}

QCoro::Task<RuntimeEvent> RuntimeClient::negotiation() {
    // Not validated: the negotiation is what finds out whether the peer speaks this protocol.
    const Bytes commandData = encodedCommand(runtimeCommand(RuntimeCommandKind::negotiate));
    const Channel connection = co_await activeConnection();
    QCoro::Task<RuntimeEvent> answer = exchange(connection, commandData);
    co_return co_await answer;
}

QCoro::Task<RuntimeEvent> RuntimeClient::negotiate() {
    std::optional<RuntimeEvent> answer;
    try {
        QCoro::Task<RuntimeEvent> limited =
            withTimeout(configuration_.negotiationTimeout, [this] { return negotiation(); });
        answer = co_await limited;
    } catch (const TaskTimedOut&) {
        // A late answer is dropped; the connection stays open.
    }
    if (!answer) throw RuntimeClientError(RuntimeClientError::Code::negotiationTimedOut);
    co_return std::move(*answer);
}

QCoro::Task<RuntimeEvent> RuntimeClient::load(std::string modelID, std::string revision) {
    QCoro::Task<RuntimeEvent> answer =
        send(modelCommand(RuntimeCommandKind::load, std::move(modelID), std::move(revision)));
    co_return co_await answer;
}

QCoro::Task<RuntimePreflightOutcome> RuntimeClient::queueStatus(UUID requestID) {
    QCoro::Task<RuntimeEvent> answer = send(runtimeCommand(RuntimeCommandKind::queueStatus, requestID));
    co_return readPreflightOutcome(co_await answer);
}

QCoro::Task<std::int64_t> RuntimeClient::invalidateQueuedRequests(UUID sessionID) {
    RuntimeCommand command = runtimeCommand(RuntimeCommandKind::invalidateSessionQueue);
    command.sessionID = sessionID;
    QCoro::Task<RuntimeEvent> answer = send(std::move(command));
    co_return readInvalidatedQueueCount(co_await answer);
}

QCoro::Task<RuntimeEvent> RuntimeClient::unload(std::string modelID, std::string revision) {
    QCoro::Task<RuntimeEvent> answer =
        send(modelCommand(RuntimeCommandKind::unload, std::move(modelID), std::move(revision)));
    co_return co_await answer;
}

QCoro::Task<bool> RuntimeClient::cancel(UUID requestID) {
    const Channel connection = co_await activeConnection();
    co_return co_await OneShotReply<bool>::await([&](OneShotReply<bool> reply) {
        connection->cancel(requestID, [reply](bool cancelled) { reply.resolve(cancelled); });
    });
}

QCoro::Task<RuntimeEvent> RuntimeClient::configureMemory(std::uint64_t bytes) {
    RuntimeCommand command = runtimeCommand(RuntimeCommandKind::configureMemory);
    command.configuredMemoryBytes = bytes;
    QCoro::Task<RuntimeEvent> answer = send(std::move(command));
    co_return co_await answer;
}

QCoro::Task<RuntimeEvent> RuntimeClient::configureExternalMemoryHeadroom(std::uint64_t bytes) {
    RuntimeCommand command = runtimeCommand(RuntimeCommandKind::configureExternalMemoryHeadroom);
    command.externalMemoryHeadroomBytes = bytes;
    QCoro::Task<RuntimeEvent> answer = send(std::move(command));
    co_return co_await answer;
}

QCoro::Task<RuntimeEvent> RuntimeClient::configureFallback(std::optional<std::string> modelID,
                                                           std::optional<std::string> revision) {
    RuntimeCommand command = runtimeCommand(RuntimeCommandKind::configureFallback);
    command.modelID = std::move(modelID);
    command.revision = std::move(revision);
    QCoro::Task<RuntimeEvent> answer = send(std::move(command));
    co_return co_await answer;
}

QCoro::Task<RuntimeEvent> RuntimeClient::configureModelRetention(std::string modelID, std::string revision,
                                                                 bool keepInMemory) {
    RuntimeCommand command =
        modelCommand(RuntimeCommandKind::configureModelRetention, std::move(modelID), std::move(revision));
    command.keepInMemory = keepInMemory;
    QCoro::Task<RuntimeEvent> answer = send(std::move(command));
    co_return co_await answer;
}

QCoro::Task<RuntimePreflightOutcome> RuntimeClient::preflight(RuntimeGenerationArguments arguments) {
    QCoro::Task<RuntimeEvent> answer = send(arguments.command(RuntimeCommandKind::preflight));
    co_return readPreflightOutcome(co_await answer);
}

EventStream<RuntimeEvent> RuntimeClient::streamGeneration(RuntimeGenerationArguments arguments) {
    const RuntimeCommand command = arguments.command(RuntimeCommandKind::generate);
    // What refuses a connection, or the command itself, is thrown before a stream exists.
    if (isTerminatingWorker_) std::rethrow_exception(serviceUnavailable());
    discardEndedConnection();
    if (!connection_ && !opening_ && rememberedWorkersRefuseConnecting()) {
        std::rethrow_exception(serviceUnavailable());
    }
    command.validate();
    Bytes commandData = encodedCommand(command);

    auto [stream, continuation] = EventStream<RuntimeEvent>::make();
    const auto sink = std::make_shared<RuntimeStreamSink>(command.requestID, continuation);
    const auto link = std::make_shared<StreamLink>();
    // A consumer that gives the stream up asks the service to cancel the request; a stream that
    // ended sends nothing.
    continuation.setOnTermination([link, requestID = command.requestID](EventStreamTermination how) {
        if (how != EventStreamTermination::cancelled) return;
        std::shared_ptr<RuntimeXPCChannel> connection;
        {
            const std::lock_guard lock(link->mutex);
            link->abandoned = true;
            connection = link->connection.lock();
        }
        if (connection) connection->cancel(requestID, [](bool) {});
    });
    if (connection_) {
        startStream(link, connection_, std::move(commandData), sink);
    } else {
        AsyncTask::start([this, link, sink, commandData = std::move(commandData)]() mutable -> QCoro::Task<void> {
            Channel connection;
            std::exception_ptr failure;
            try {
                connection = co_await activeConnection();
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                sink->finish(failure);
            } else {
                startStream(link, connection, std::move(commandData), sink);
            }
        });
    }
    return std::move(stream);
}

std::optional<RuntimeWorkerMemorySample> RuntimeClient::workerMemorySample() {
    return RuntimeWorkerMemorySample::current(connection_ ? connection_->peerProcessID() : 0);
}

std::optional<RuntimeClient::TerminationWork> RuntimeClient::beginTermination() {
    if (isTerminatingWorker_) return std::nullopt;
    isTerminatingWorker_ = true;
    if (opening_) {
        for (const auto& waiter : opening_->waiters) waiter.fail(serviceUnavailable());
        opening_->waiters.clear();
        opening_.reset();
    }
    const Channel taken = std::exchange(connection_, nullptr);
    if (taken) rememberWorker(taken);
    // Whatever this termination leaves alive, it is one this client ended.
    for (KnownWorker& worker : knownWorkers_) worker.closedByService = false;
    for (UnidentifiedWorker& worker : unidentifiedWorkers_) worker.closedByService = false;
    TerminationWork work{knownWorkers_, {}};
    for (const UnidentifiedWorker& worker : unidentifiedWorkers_) work.unidentified.push_back(worker.connection);
    if (taken) taken->close();
    return work;
}

void RuntimeClient::killAndWait(const TerminationWork& work, SessionWorkerExitWaitPolicy policy) {
    for (const KnownWorker& worker : work.known) {
        worker.connection->close();
        if (worker.target->hasExited()) continue;
        // Any refusal but "already gone" leaves the process remembered, without a wait.
        if (worker.target->kill() == platform::SignalDelivery::failed) continue;
        worker.target->waitForExit(policy);
    }
    // Without a pidfd a signal could reach a later process with the same number: never sent.
    for (const Channel& connection : work.unidentified) connection->close();
}

bool RuntimeClient::endTermination() {
    pruneExitedWorkers();
    isTerminatingWorker_ = false;
    return !hasRememberedWorkers();
}

bool RuntimeClient::terminateWorker() {
    const std::optional<TerminationWork> work = beginTermination();
    if (!work) return false;
    killAndWait(*work, platform::shortExitWait);
    return endTermination();
}

QCoro::Task<bool> RuntimeClient::terminateWorkerAndWait() {
    // The client may be gone by the time the wait ends (its workspace closed meanwhile).
    const std::weak_ptr<RuntimeClient*> self = self_;
    std::optional<TerminationWork> work = beginTermination();
    if (!work) co_return false;
    try {
        QCoro::Task<bool> waiting = awaitBlockingWork([work = std::move(*work)] {
            killAndWait(work, platform::longExitWait);
            return true;
        });
        co_await waiting;
    } catch (...) {
        // Cancelled while waiting: the wait goes on by itself; what is known now is the answer.
        logIgnoredFailure(*applicationLogger(runtimeLogCategory), "Waiting for an ended service process");
    }
    if (self.expired()) co_return false;
    co_return endTermination();
}

QCoro::Task<RuntimeEvent> RuntimeClient::reconnect() {
    QCoro::Task<bool> termination = terminateWorkerAndWait();
    if (!co_await termination) throw RuntimeClientError(RuntimeClientError::Code::serviceUnavailable);
    QCoro::Task<RuntimeEvent> negotiation = negotiate();
    co_return co_await negotiation;
}

}  // namespace ploven
