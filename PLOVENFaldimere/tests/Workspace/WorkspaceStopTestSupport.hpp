#pragma once

// A workspace over scripted session workers whose one session sends to its loaded model, its request
// driven to the stage a test stops it in, for the tests of the stop, the hard stop and the recovery
// that follows.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceSendingTestSupport.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ploven::workspaceTesting {

// Delays short enough for tests: a 40 ms deadline (60 ms with a companion) and 5 ms between
// recovery attempts. The session's worker holds "CM-A", committed in the supervisor, unless the
// workspace is made without the load.
struct StoppingWorkspace {
    static constexpr std::chrono::milliseconds deadline{40};
    static constexpr std::chrono::milliseconds companionDeadline{60};

    WorkspaceFixture fixture;
    WorkspaceRuntime runtime;
    std::unique_ptr<WorkspaceModel> model;
    UUID sessionID;
    // The identifier of the latest request sent; once it generates, its admitted snapshot.
    PLOVENRequestSnapshot snapshot;
    // The stream tasks of the requests that generated: a stopped one may still be draining.
    std::vector<AsyncTask> streamTasks;
    bool holdingLoad = false;
    std::optional<OneShotReply<RuntimeEvent>> heldLoad;

    explicit StoppingWorkspace(bool companion = false, bool loaded = true) {
        enableSending(fixture);
        WorkspaceModel::Dependencies dependencies = runtime.dependencies();
        dependencies.personalisationPreferences = std::make_shared<PLOVENPersonalisationPreferences>(
            UserDefaults(fixture.configurationFolder() / "names.conf"));
        dependencies.configurationFolder = fixture.configurationFolder();
        dependencies.requestQueuePollInterval = std::chrono::milliseconds(5);
        dependencies.cancellationDeadline = deadline;
        dependencies.companionCancellationDeadline = companionDeadline;
        dependencies.runtimeRecoveryRetryDelay = std::chrono::milliseconds(5);
        dependencies.streamFlushDelay = std::chrono::milliseconds(5);
        dependencies.generationCheckpointDelay = std::chrono::milliseconds(5000);
        model = settledModel(fixture, std::move(dependencies));
        sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-A"));
        if (companion) {
            auto sessions = model->sessions();
            for (auto& session : sessions) {
                if (session.id == sessionID) session.companionCharacter = PLOVENCompanionCharacter::ploven;
            }
            model->setSessions(std::move(sessions));
        }
        runtime.prepareWorker = [this](const UUID&, runtimeTesting::FakeRuntimeServing& worker) {
            worker.onPreflight = [](const RuntimeGenerationArguments&) -> QCoro::Task<RuntimePreflightOutcome> {
                co_return RuntimePreflightOutcome::admitted(admittedBudget());
            };
            if (!holdingLoad) return;
            // Only the first load waits for the test; a restored runtime loads as usual.
            worker.onLoad = [this](const std::string&, const std::string&) -> QCoro::Task<RuntimeEvent> {
                if (!std::exchange(holdingLoad, false)) {
                    co_return runtimeTesting::FakeRuntimeServing::answer(RuntimeEventKind::ready);
                }
                auto answer = OneShotReply<RuntimeEvent>::await(
                    [this](OneShotReply<RuntimeEvent> reply) { heldLoad = std::move(reply); });
                co_return co_await answer;
            };
        };
        if (loaded) {
            model->prepare(WorkspaceRuntime::model("CM-A"), sessionID);
            if (!eventLoopTesting::spinUntil([&] { return model->isModelLoaded("CM-A", sessionID); })) {
                throw std::runtime_error("the session's model did not load");
            }
        }
    }
    ~StoppingWorkspace() {
        answerHeldLoad();
        // No task of the request may outlive the test, asleep or waiting.
        std::vector<AsyncTask> pending = requestTasks(*model, sessionID);
        pending.insert(pending.end(), streamTasks.begin(), streamTasks.end());
        for (const auto& task : pending) task.cancel();
        eventLoopTesting::spinUntil([&] {
            return model->recovery().isIdle() &&
                   std::ranges::all_of(pending, [](const AsyncTask& task) { return task.isFinished(); });
        });
    }
    StoppingWorkspace(const StoppingWorkspace&) = delete;
    StoppingWorkspace& operator=(const StoppingWorkspace&) = delete;

    WorkspaceRequestPipeline& pipeline() { return model->requestPipeline(); }
    runtimeTesting::FakeRuntimeServing& worker() { return runtime.worker(sessionID); }
    PLOVENTurn reply() const { return model->session(sessionID)->turns.back(); }
    RuntimeEvent event(RuntimeEventKind kind, std::optional<std::string> text = std::nullopt) const {
        RuntimeEvent result = runtimeTesting::FakeRuntimeServing::answer(kind);
        result.requestID = snapshot.requestID;
        result.text = std::move(text);
        return result;
    }
    // Sends "Tell me a story"; the request's identifier becomes the snapshot's.
    void send() {
        if (!model->sendPrompt("Tell me a story", sessionID, PLOVENContextStrategy::noMemory, 64)) {
            throw std::runtime_error("the prompt was refused");
        }
        const auto* request = model->requests().find(sessionID);
        if (request && request->submission) {
            snapshot.requestID = request->submission->requestID;
        } else if (const auto generating = model->requests().generatingRequestID(sessionID)) {
            snapshot.requestID = *generating;
        }
    }
    // The request waiting for the session's model, whose first load waits for answerHeldLoad(); the
    // workspace is made without the load.
    void sendWhileTheModelLoads() {
        holdingLoad = true;
        send();
        if (!eventLoopTesting::spinUntil([&] { return heldLoad.has_value(); }) ||
            !model->requests().stage<WorkspaceSessionRequest::WaitingForModel>(sessionID)) {
            throw std::runtime_error("the request is not waiting for the model");
        }
    }
    // The model load that sendWhileTheModelLoads() holds ends as the runtime answers it.
    void answerHeldLoad() {
        if (!heldLoad) return;
        heldLoad->resolve(runtimeTesting::FakeRuntimeServing::answer(RuntimeEventKind::ready));
        heldLoad.reset();
    }
    // The request queued by the session's worker until it is stopped.
    void sendQueued() {
        const auto queued = [](const UUID& requestID, const UUID& sessionID) {
            return RuntimePreflightOutcome::waiting(queueRecord(requestID, sessionID));
        };
        worker().onPreflight =
            [this, queued](const RuntimeGenerationArguments& arguments) -> QCoro::Task<RuntimePreflightOutcome> {
            co_return queued(arguments.requestID, sessionID);
        };
        worker().onQueueStatus = [this, queued](const UUID& requestID) -> QCoro::Task<RuntimePreflightOutcome> {
            co_return queued(requestID, sessionID);
        };
        send();
        if (!eventLoopTesting::spinUntil(
                [&] { return model->requests().stage<WorkspaceSessionRequest::Queued>(sessionID); })) {
            throw std::runtime_error("the request was not queued");
        }
    }
    // The request generating from the session's worker, its stream fed by the test, with `text`
    // streamed into the reply already.
    EventStream<RuntimeEvent>::Continuation& streamWith(const std::string& text) {
        const std::size_t generations = worker().generations.size();
        send();
        if (!eventLoopTesting::spinUntil([&] { return worker().generations.size() > generations && isGenerating(); })) {
            throw std::runtime_error("the request did not reach its generation");
        }
        snapshot = *model->session(sessionID)->turns[model->session(sessionID)->turns.size() - 2].requestSnapshot;
        streamTasks.push_back(*model->requests().stage<WorkspaceSessionRequest::Generating>(sessionID)->stream);
        auto& feed = worker().generations.back().continuation;
        feed.yield(event(RuntimeEventKind::token, text));
        if (!eventLoopTesting::spinUntil([&] { return reply().text == text; })) {
            throw std::runtime_error("the streamed text did not reach the reply");
        }
        return feed;
    }
    bool isGenerating() { return model->requests().generatingRequestID(sessionID) == snapshot.requestID; }
    // The calls the worker received since `from`, by their first word.
    std::vector<std::string> commandsSince(std::size_t from) {
        std::vector<std::string> names;
        const auto& calls = worker().calls;
        for (std::size_t index = from; index < calls.size(); ++index)
            names.push_back(calls[index].substr(0, calls[index].find(' ')));
        return names;
    }
    bool recovered() {
        return eventLoopTesting::spinUntil([&] {
            return model->recovery().isIdle() && model->runtimeStatusesBySession().contains(sessionID) &&
                   model->runtimeStatusesBySession().at(sessionID) == WorkspaceModel::RuntimeStatus::ready;
        });
    }
};

}  // namespace ploven::workspaceTesting
