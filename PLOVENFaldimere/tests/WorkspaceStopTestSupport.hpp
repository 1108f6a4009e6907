#pragma once

// A workspace over scripted session workers whose one session streams a registered request of a
// loaded model, for the tests of the stop, the hard stop and the recovery that follows.

#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"
#include "PLOVENFaldimere/tests/WorkspaceRuntimeTestSupport.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ploven::workspaceTesting {

// A stage's task that only ends when cancelled.
inline AsyncTask sleepingTask() {
    return AsyncTask::start([]() -> QCoro::Task<void> { co_await sleepFor(std::chrono::milliseconds(5000)); });
}

// Delays short enough for tests: a 40 ms deadline (60 ms with a companion) and 5 ms between
// recovery attempts. The session's worker holds "CM-A", committed in the supervisor.
struct StoppingWorkspace {
    static constexpr std::chrono::milliseconds deadline{40};
    static constexpr std::chrono::milliseconds companionDeadline{60};

    WorkspaceFixture fixture;
    WorkspaceRuntime runtime;
    std::unique_ptr<WorkspaceModel> model;
    UUID sessionID;
    PLOVENRequestSnapshot snapshot;

    explicit StoppingWorkspace(bool companion = false) {
        WorkspaceModel::Dependencies dependencies = runtime.dependencies();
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
        model->prepare(WorkspaceRuntime::model("CM-A"), sessionID);
        if (!eventLoopTesting::spinUntil([&] { return model->isModelLoaded("CM-A", sessionID); })) {
            throw std::runtime_error("the session's model did not load");
        }
        snapshot = PLOVENRequestSnapshot::directTextNoMemory(
            UUID::random(), Date::now(), "CM-A", catalogueTest::revisionA, "Tell me a story", 64, std::nullopt);
    }
    ~StoppingWorkspace() {
        // No task of the request may outlive the test, asleep or waiting.
        std::vector<AsyncTask> pending;
        auto& requests = model->requests();
        for (auto* tasks : {&requests.flushTasks, &requests.checkpointTasks, &requests.generationTasks,
                            &requests.cancellationDeadlines}) {
            for (const auto& entry : *tasks) pending.push_back(entry.second);
        }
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
    // The request generating from the session's worker, its stream fed by the test, with `text`
    // streamed into the reply already.
    EventStream<RuntimeEvent>::Continuation& streamWith(const std::string& text) {
        beginStreaming(*model, sessionID, snapshot);
        pipeline().startGenerationStream(snapshot, sessionID, std::nullopt);
        auto& feed = worker().generations.back().continuation;
        feed.yield(event(RuntimeEventKind::token, text));
        if (!eventLoopTesting::spinUntil([&] { return reply().text == text; })) {
            throw std::runtime_error("the streamed text did not reach the reply");
        }
        return feed;
    }
    bool isGenerating() { return model->requests().generationIDs.contains(sessionID); }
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
