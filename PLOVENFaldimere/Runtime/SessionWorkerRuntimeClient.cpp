#include "PLOVENFaldimere/Runtime/SessionWorkerRuntimeClient.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENFaldimere/Foundation/ApplicationLocations.hpp"
#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/BlockingWorkPool.hpp"
#include "PLOVENFaldimere/Foundation/MainThread.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeAnswerReading.hpp"


namespace ploven {

namespace {

SessionWorkerError sessionWorkerUnavailable() { return SessionWorkerError(SessionWorkerError::Code::unavailable); }

// Answers and errors of a cancel sent after a stream ended are of no interest to anyone.
QCoro::Task<void> sendCancelIgnoringAnswer(std::shared_ptr<SessionWorkerConnection> connection,
                                           RuntimeCommand command) {
    try {
        co_await connection->send(std::move(command));
    } catch (...) {
        logIgnoredFailure(*applicationLogger(sessionWorkerLogCategory), "Cancelling after a stream ended");
    }
}

}  // namespace

SessionWorkerRuntimeClient::SessionWorkerRuntimeClient(UUID sessionID,
                                                       std::optional<std::filesystem::path> embeddedExecutablePath,
                                                       Timing timing)
    : sessionID_(sessionID),
      executable_(embeddedExecutablePath ? *embeddedExecutablePath : ApplicationLocations::serviceExecutable()),
      timing_(timing) {}

SessionWorkerRuntimeClient::~SessionWorkerRuntimeClient() {
    alive_.reset();
    terminateWorker(platform::shortExitWait);
}

RuntimeCommand SessionWorkerRuntimeClient::command(RuntimeCommandKind kind, const UUID& requestID) const {
    RuntimeCommand value;
    value.protocolVersion = RuntimeContract::protocolVersion;
    value.requestID = requestID;
    value.kind = kind;
    value.sessionID = sessionID_;
    return value;
}

void SessionWorkerRuntimeClient::requireOwnSession(const UUID& sessionID) const {
    if (sessionID != sessionID_) throw SessionWorkerError(SessionWorkerError::Code::invalidMessage);
}

QCoro::Task<RuntimeEvent> SessionWorkerRuntimeClient::send(RuntimeCommand command) {
    command.validate();
    const std::weak_ptr<bool> alive = alive_;
    const std::shared_ptr<SessionWorkerConnection> connection = co_await activeConnection();
    if (alive.expired()) throw sessionWorkerUnavailable();
    RuntimeEvent answer = co_await connection->send(std::move(command));
    co_return answer;
}

QCoro::Task<std::shared_ptr<SessionWorkerConnection>> SessionWorkerRuntimeClient::activeConnection() {
    const std::weak_ptr<bool> alive = alive_;
    // No new worker while an earlier one of this client may still be alive.
    if (!pruneTerminationTargets()) throw sessionWorkerUnavailable();
    // A copy: QCoro's return_value moves from any non-const lvalue it is given.
    if (connection_ && connection_->isRunning()) co_return std::shared_ptr<SessionWorkerConnection>(connection_);
    if (!launching_) {
            const std::shared_ptr<SessionWorkerConnection> started = SessionWorkerConnection::start(
            {executable_, sessionID_, timing_.startupTimeout, timing_.commandTimeout, timing_.maximumLineBytes});
        started->setOnFailure([this, alive, weak = std::weak_ptr<SessionWorkerConnection>(started)] {
            if (const auto connection = weak.lock(); connection && !alive.expired()) connectionFailed(connection);
        });
        started->setOnCommandTimeout([this, alive] {
            if (!alive.expired()) terminateWorker();
        });
        launching_ = started;
    }
    // Commands that come during a launch wait for the same worker.
    const std::shared_ptr<SessionWorkerConnection> launch = launching_;
    try {
        co_await launch->ready();
    } catch (...) {
        if (!alive.expired() && launching_ == launch) {
            launching_.reset();
            // Killed by its failed handshake: confirm the exit before another launch.
            if (!launch->process()->process().waitForExit(platform::shortExitWait)) {
                terminationTargets_[launch->processID()] = launch->process();
            }
        }
        throw;
    }
    if (alive.expired()) throw sessionWorkerUnavailable();
    if (launching_ == launch) launching_.reset();
    if (connection_ != launch) connection_ = launch;
    co_return launch;
}

void SessionWorkerRuntimeClient::connectionFailed(const std::shared_ptr<SessionWorkerConnection>& connection) {
    if (connection_ != connection) return;
    connection_.reset();
    // A worker whose output failed may live on with its model: end it before the next launch.
    if (!connection->process()->killAndWait(platform::shortExitWait)) {
        terminationTargets_[connection->processID()] = connection->process();
    }
}

std::vector<SessionWorkerRuntimeClient::Target> SessionWorkerRuntimeClient::beginTermination() {
    std::vector<std::shared_ptr<SessionWorkerConnection>> taken;
    for (std::shared_ptr<SessionWorkerConnection>* held : {&connection_, &launching_}) {
        if (!*held) continue;
        terminationTargets_[(*held)->processID()] = (*held)->process();
        taken.push_back(std::move(*held));
        held->reset();
    }
    const std::exception_ptr error = std::make_exception_ptr(sessionWorkerUnavailable());
    for (const std::shared_ptr<SessionWorkerConnection>& connection : taken) connection->close(error);
    std::vector<Target> targets;
    for (const auto& [processID, target] : terminationTargets_) {
        // A kill that the system refuses leaves the target unconfirmed, and it is not waited for.
        if (!target->process().hasExited() && target->process().kill() == platform::SignalDelivery::failed) continue;
        targets.push_back(target);
    }
    return targets;
}

bool SessionWorkerRuntimeClient::pruneTerminationTargets() {
    std::erase_if(terminationTargets_, [](const auto& entry) { return entry.second->process().hasExited(); });
    return terminationTargets_.empty();
}

void SessionWorkerRuntimeClient::logTermination(const Target& target, bool confirmed) const {
    applicationLogger(sessionWorkerLogCategory)
        ->info("Session worker termination; session={} pid={} confirmed={}", sessionID_.uuidString(),
               target->processID(), confirmed);
}

bool SessionWorkerRuntimeClient::terminateWorker(SessionWorkerExitWaitPolicy policy) {
    for (const Target& target : beginTermination()) logTermination(target, target->process().waitForExit(policy));
    return pruneTerminationTargets();
}

bool SessionWorkerRuntimeClient::terminateWorker() { return terminateWorker(platform::shortExitWait); }

QCoro::Task<bool> SessionWorkerRuntimeClient::terminateWorkerAndWait() {
    const std::weak_ptr<bool> alive = alive_;
    const std::vector<Target> targets = beginTermination();
    if (!targets.empty()) {
        // The long wait runs on the blocking-work pool; the main thread goes on meanwhile.
        co_await OneShotReply<bool>::await([&](OneShotReply<bool> done) {
            startBlockingWork([targets, done] {
                for (const Target& target : targets) target->process().waitForExit(platform::longExitWait);
                done.resolve(true);
            });
        });
    }
    if (alive.expired()) co_return false;
    for (const Target& target : targets) logTermination(target, target->process().hasExited());
    co_return pruneTerminationTargets();
}

QCoro::Task<RuntimeEvent> SessionWorkerRuntimeClient::reconnect() {
    // Every co_await here stands alone and answers into a local: g++ 12 mishandles one inside a
    // condition or an argument.
    const bool ended = co_await terminateWorkerAndWait();
    if (!ended) throw sessionWorkerUnavailable();
    RuntimeEvent negotiated = co_await negotiate();
    co_return negotiated;
}

std::optional<RuntimeWorkerMemorySample> SessionWorkerRuntimeClient::workerMemorySample() {
    if (!connection_ || !connection_->isRunning()) return std::nullopt;
    return RuntimeWorkerMemorySample::current(connection_->processID());
}

QCoro::Task<RuntimeEvent> SessionWorkerRuntimeClient::negotiate() { return send(command(RuntimeCommandKind::negotiate)); }

QCoro::Task<RuntimeEvent> SessionWorkerRuntimeClient::load(std::string modelID, std::string revision) {
    RuntimeCommand load = command(RuntimeCommandKind::load);
    load.modelID = modelID;
    load.revision = std::move(revision);
    const std::string session = sessionID_.uuidString();
    RuntimeEvent event = co_await send(std::move(load));
    if (event.kind == RuntimeEventKind::ready) {
        applicationLogger(sessionWorkerLogCategory)
            ->info("Session worker loaded model; session={} model={}", session, modelID);
    }
    co_return event;
}

QCoro::Task<RuntimePreflightOutcome> SessionWorkerRuntimeClient::queueStatus(UUID requestID) {
    const RuntimeEvent answer = co_await send(command(RuntimeCommandKind::queueStatus, requestID));
    co_return readPreflightOutcome(answer);
}

QCoro::Task<std::int64_t> SessionWorkerRuntimeClient::invalidateQueuedRequests(UUID sessionID) {
    requireOwnSession(sessionID);
    const RuntimeEvent answer = co_await send(command(RuntimeCommandKind::invalidateSessionQueue));
    co_return readInvalidatedQueueCount(answer);
}

QCoro::Task<RuntimeEvent> SessionWorkerRuntimeClient::unload(std::string modelID, std::string revision) {
    RuntimeCommand unload = command(RuntimeCommandKind::unload);
    unload.modelID = std::move(modelID);
    unload.revision = std::move(revision);
    return send(std::move(unload));
}

QCoro::Task<bool> SessionWorkerRuntimeClient::cancel(UUID requestID) {
    const RuntimeEvent answer = co_await send(command(RuntimeCommandKind::cancel, requestID));
    co_return answer.kind == RuntimeEventKind::cancelled;
}

QCoro::Task<RuntimeEvent> SessionWorkerRuntimeClient::configureMemory(std::uint64_t bytes) {
    RuntimeCommand configure = command(RuntimeCommandKind::configureMemory);
    configure.configuredMemoryBytes = bytes;
    return send(std::move(configure));
}

QCoro::Task<RuntimeEvent> SessionWorkerRuntimeClient::configureExternalMemoryHeadroom(std::uint64_t bytes) {
    RuntimeCommand configure = command(RuntimeCommandKind::configureExternalMemoryHeadroom);
    configure.externalMemoryHeadroomBytes = bytes;
    return send(std::move(configure));
}

QCoro::Task<RuntimeEvent> SessionWorkerRuntimeClient::configureFallback(std::optional<std::string> modelID,
                                                                        std::optional<std::string> revision) {
    RuntimeCommand configure = command(RuntimeCommandKind::configureFallback);
    configure.modelID = std::move(modelID);
    configure.revision = std::move(revision);
    return send(std::move(configure));
}

QCoro::Task<RuntimeEvent> SessionWorkerRuntimeClient::configureModelRetention(std::string modelID,
                                                                              std::string revision,
                                                                              bool keepInMemory) {
    RuntimeCommand configure = command(RuntimeCommandKind::configureModelRetention);
    configure.modelID = std::move(modelID);
    configure.revision = std::move(revision);
    configure.keepInMemory = keepInMemory;
    return send(std::move(configure));
}

QCoro::Task<RuntimePreflightOutcome> SessionWorkerRuntimeClient::preflight(RuntimeGenerationArguments arguments) {
    requireOwnSession(arguments.sessionID);
    const RuntimeEvent answer = co_await send(arguments.command(RuntimeCommandKind::preflight));
    co_return readPreflightOutcome(answer);
}

EventStream<RuntimeEvent> SessionWorkerRuntimeClient::streamGeneration(RuntimeGenerationArguments arguments) {
    requireOwnSession(arguments.sessionID);
    const RuntimeCommand generate = arguments.command(RuntimeCommandKind::generate);
    generate.validate();
    auto [stream, continuation] = EventStream<RuntimeEvent>::make();
    const UUID envelopeID = UUID::random();
    const std::weak_ptr<bool> alive = alive_;
    // However the stream ends, also after a normal finish, the worker is asked to cancel the request.
    continuation.setOnTermination([this, alive, envelopeID, requestID = generate.requestID](EventStreamTermination) {
        postToMainThread([this, alive, envelopeID, requestID] {
            if (!alive.expired()) cancelEndedStream(envelopeID, requestID);
        });
    });
    AsyncTask::start([this, alive, envelopeID, generate, continuation] {
        return openStream(alive, envelopeID, generate, continuation);
    });
    return std::move(stream);
}

QCoro::Task<void> SessionWorkerRuntimeClient::openStream(std::weak_ptr<bool> alive, UUID envelopeID,
                                                         RuntimeCommand command,
                                                         EventStream<RuntimeEvent>::Continuation continuation) {
    try {
        const std::shared_ptr<SessionWorkerConnection> connection = co_await activeConnection();
        if (alive.expired()) throw sessionWorkerUnavailable();
        connection->openStream(envelopeID, command, continuation);
    } catch (...) {
        continuation.finish(std::current_exception());
    }
}

void SessionWorkerRuntimeClient::cancelEndedStream(UUID envelopeID, UUID requestID) {
    if (!connection_ || !connection_->isReady()) return;
    connection_->removeStream(envelopeID);
    AsyncTask::start([connection = connection_, cancel = command(RuntimeCommandKind::cancel, requestID)] {
        return sendCancelIgnoringAnswer(connection, cancel);
    });
}

}  // namespace ploven
