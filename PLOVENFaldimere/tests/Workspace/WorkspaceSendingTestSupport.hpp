#pragma once

// A workspace whose session sends to scripted session workers: local inference and the companion
// enabled, installed models CM-A, CM-B and CM-C, the waits of request preparation shortened, and
// every worker admitting a preflight with a budget of 64 tokens and 1 GiB of request memory until
// a test scripts it otherwise.

#include "PLOVENFaldimere/Workspace/PLOVENPersonalisationPreferences.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven::workspaceTesting {

inline PLOVENOutputBudgetResolution admittedBudget(std::int64_t tokens = 64,
                                                   std::uint64_t reservedBytes = runtimeTestGiB) {
    PLOVENOutputBudgetResolution budget;
    budget.effectiveOutputTokens = tokens;
    if (reservedBytes > 0) {
        budget.memoryCalculation = LocalRequestMemoryCalculation{};
        budget.memoryCalculation->reservedBytes = reservedBytes;
    }
    return budget;
}

inline LocalRequestQueueRecord queueRecord(const UUID& requestID, const UUID& sessionID, std::int64_t position = 2) {
    LocalRequestQueueRecord record;
    record.requestID = requestID;
    record.sessionID = sessionID;
    record.modelID = "CM-A";
    record.revision = catalogueTest::revisionA;
    record.position = position;
    return record;
}

// Local inference, the companion and read-aloud enabled beside session creation, and any further
// features a test names.
inline void enableSending(const WorkspaceFixture& fixture, const std::vector<std::string>& furtherFeatures = {}) {
    using namespace catalogueTest;
    std::vector<FeatureRecord> records{featureRecord("session.create"), featureRecord("provider.localMLX", {}, {"mlx"}),
                                       featureRecord("inference.local", {}, {"mlx"}),
                                       featureRecord("session.companion"), featureRecord("session.reader")};
    for (const std::string& feature : furtherFeatures) records.push_back(featureRecord(feature));
    fixture.write(PublicBuildConfigurationLoader::featureCatalogueFileName,
                  documentText(featureCatalogueOf(records).toJSON()));
    fixture.writeProfile();
}

struct SendingWorkspace {
    WorkspaceFixture fixture;
    WorkspaceRuntime runtime;
    std::shared_ptr<ScriptedSessionStore> store = fixture.makeStore();
    std::shared_ptr<PLOVENPersonalisationPreferences> preferences;
    std::unique_ptr<WorkspaceModel> model;
    UUID sessionID;
    // How every worker answers a preflight, and a queue question; the tests replace them.
    std::function<QCoro::Task<RuntimePreflightOutcome>(const RuntimeGenerationArguments&)> preflight =
        [](const RuntimeGenerationArguments&) -> QCoro::Task<RuntimePreflightOutcome> {
        co_return RuntimePreflightOutcome::admitted(admittedBudget());
    };
    std::function<QCoro::Task<RuntimePreflightOutcome>(const UUID&)> queueStatus =
        [](const UUID&) -> QCoro::Task<RuntimePreflightOutcome> {
        co_return RuntimePreflightOutcome::admitted(admittedBudget());
    };

    explicit SendingWorkspace(const std::function<void(WorkspaceModel::Dependencies&)>& adjust = {},
                              const std::vector<std::string>& furtherFeatures = {}) {
        using namespace std::chrono_literals;
        enableSending(fixture, furtherFeatures);
        preferences = std::make_shared<PLOVENPersonalisationPreferences>(
            UserDefaults(fixture.configurationFolder() / "names.conf"));
        runtime.prepareWorker = [this](const UUID&, runtimeTesting::FakeRuntimeServing& worker) {
            worker.onPreflight = [this](const RuntimeGenerationArguments& arguments) { return preflight(arguments); };
            worker.onQueueStatus = [this](const UUID& requestID) { return queueStatus(requestID); };
        };
        WorkspaceModel::Dependencies dependencies = runtime.dependencies();
        dependencies.configurationFolder = fixture.configurationFolder();
        dependencies.personalisationPreferences = preferences;
        dependencies.modelReadinessStep = 2ms;
        dependencies.modelReadinessSteps = 25;
        dependencies.requestQueuePollInterval = 5ms;
        dependencies.requestQueueDeadline = 60ms;
        dependencies.streamFlushDelay = 5ms;
        dependencies.generationCheckpointDelay = 20ms;
        if (adjust) adjust(dependencies);
        model = fixture.makeLoadedModel(store, std::move(dependencies));
        eventLoopTesting::spinUntil([&] { return model->runtimeStatus() != WorkspaceModel::RuntimeStatus::checking; },
                                    std::chrono::milliseconds(200));
        model->setRuntimeStatus(WorkspaceModel::RuntimeStatus::available);
        sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-A"));
    }
    ~SendingWorkspace() {
        // No task of a request may outlive the test, asleep or waiting for an event.
        for (auto& [id, worker] : runtime.workers) {
            for (auto& generation : worker->generations) generation.continuation.finish();
        }
        std::vector<AsyncTask> pending;
        for (const UUID& id : model->requests().activeSessionIDs()) {
            for (const AsyncTask& task : requestTasks(*model, id)) pending.push_back(task);
        }
        for (const auto& task : pending) task.cancel();
        eventLoopTesting::spinUntil(
            [&] { return std::ranges::all_of(pending, [](const AsyncTask& task) { return task.isFinished(); }); });
        drain(*model);
    }
    SendingWorkspace(const SendingWorkspace&) = delete;
    SendingWorkspace& operator=(const SendingWorkspace&) = delete;

    WorkspaceRequestPipeline& pipeline() { return model->requestPipeline(); }
    runtimeTesting::FakeRuntimeServing& worker() { return runtime.worker(sessionID); }
    PLOVENSession session() const { return *model->session(sessionID); }
    bool send(std::string_view prompt = "Tell me a story",
              const std::vector<PLOVENAcceptedAttachment>& attachments = {}) {
        return model->sendPrompt(prompt, sessionID, PLOVENContextStrategy::noMemory, 64, attachments);
    }
    // The session's model loaded in its worker, as a first request would leave it.
    // Only CM-A stays installed: no fallback model is in reach.
    void withoutFallbackModels() {
        for (const std::string id : {"CM-B", "CM-C"}) runtime.library->setState(id, LocalModelState::notInstalled);
    }
    void loadModel(const std::string& modelID = "CM-A") {
        model->prepare(WorkspaceRuntime::model(modelID), sessionID);
        if (!eventLoopTesting::spinUntil([&] { return model->isModelLoaded(modelID, sessionID); })) {
            throw std::runtime_error("the session's model did not load");
        }
    }
    // The stream of the session's latest generation, once it has started.
    EventStream<RuntimeEvent>::Continuation& generation() {
        if (!eventLoopTesting::spinUntil(
                [&] { return runtime.workers.contains(sessionID) && !worker().generations.empty(); })) {
            throw std::runtime_error("no generation started");
        }
        return worker().generations.back().continuation;
    }
    RuntimeEvent event(RuntimeEventKind kind, std::optional<std::string> text = std::nullopt) {
        RuntimeEvent result = runtimeTesting::FakeRuntimeServing::answer(kind);
        result.requestID = worker().generations.back().arguments.requestID;
        result.text = std::move(text);
        return result;
    }
    // Whether nothing of a request is left anywhere in the workspace.
    bool isIdle() { return model->requests().activeSessionIDs().empty(); }
    PLOVENSession stored() {
        drain(*model);
        for (const auto& candidate : store->store().sessions()) {
            if (candidate.id == sessionID) return candidate;
        }
        throw std::runtime_error("the session is not in the store");
    }
};

}  // namespace ploven::workspaceTesting
