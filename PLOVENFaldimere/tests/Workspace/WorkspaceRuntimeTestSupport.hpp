#pragma once

// The workspace model over scripted runtimes: a FakeRuntimeServing as the shared client, one more per
// session made by the worker factory, a worker memory supervisor with a budget the tests can fill,
// and a model library with installed models.

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/tests/CatalogueTestSupport.hpp"
#include "PLOVENFaldimere/Foundation/OneShotReply.hpp"
#include "PLOVENFaldimere/tests/Runtime/FakeRuntimeServing.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ploven::workspaceTesting {

inline constexpr std::uint64_t runtimeTestGiB = std::uint64_t{1} << 30;

// Installed curated models "CM-A", "CM-B" and "CM-C" of 6 GiB each at `catalogueTest::revisionA`,
// in a 16 GiB budget of the supervisor: two fit, the third does not. The pinned hybrid model has an
// envelope of 6 GiB too.
struct WorkspaceRuntime {
    std::shared_ptr<runtimeTesting::FakeRuntimeServing> shared = std::make_shared<runtimeTesting::FakeRuntimeServing>();
    std::map<UUID, std::shared_ptr<runtimeTesting::FakeRuntimeServing>> workers;
    // Each new worker fake passes through here first, so a test can script workers made later.
    std::function<void(const UUID&, runtimeTesting::FakeRuntimeServing&)> prepareWorker;
    // The sessions whose workers were told to end, in order, across all workers.
    std::vector<UUID> terminations;
    // While set, a worker's exit waits until the test answers its reply in `heldExits`.
    bool holdExits = false;
    std::vector<OneShotReply<bool>> heldExits;
    std::shared_ptr<SessionWorkerMemorySupervisor> supervisor;
    std::shared_ptr<LocalModelLibrary> library;

    static CuratedModel model(const std::string& id) { return catalogueTest::installableModel(id); }

    WorkspaceRuntime() {
        SessionWorkerMemorySupervisor::EnvelopesByID envelopes;
        for (const std::string id : {"CM-A", "CM-B", "CM-C"}) {
            envelopes.emplace(id, LocalMemoryEnvelope{id, catalogueTest::revisionA, 6 * runtimeTestGiB, "EV-" + id, false});
        }
        envelopes.emplace(std::string(PLOVENQwen4Policy::modelID),
                          LocalMemoryEnvelope{std::string(PLOVENQwen4Policy::modelID), std::string(PLOVENQwen4Policy::revision),
                                              6 * runtimeTestGiB, "EV-QWEN4", false});
        supervisor = std::make_shared<SessionWorkerMemorySupervisor>(64 * runtimeTestGiB, 16 * runtimeTestGiB, envelopes,
                                                                     SessionWorkerMemorySupervisor::AllowancesByID{});
        library = std::make_shared<LocalModelLibrary>(catalogueTest::catalogueOf({model("CM-A"), model("CM-B"), model("CM-C")}));
        for (const std::string id : {"CM-A", "CM-B", "CM-C"}) library->setState(id, LocalModelState::installed);
    }
    WorkspaceRuntime(const WorkspaceRuntime&) = delete;
    WorkspaceRuntime& operator=(const WorkspaceRuntime&) = delete;

    // Session workers in use; the factory records every worker it makes. The runtime must outlive
    // the model.
    WorkspaceModel::Dependencies dependencies() {
        WorkspaceModel::Dependencies result;
        result.compatibilityRuntimeClientOverride = shared;
        result.localModels = library;
        // The supervisor keeps its 16 GiB whatever this machine's stored setting says.
        result.localMemoryBudgetGiBOverride = 16;
        result.sessionWorkerMemorySupervisorOverride = supervisor;
        result.sessionRuntimeClientFactory = [this](const UUID& sessionID) -> std::shared_ptr<RuntimeServing> {
            auto worker = std::make_shared<runtimeTesting::FakeRuntimeServing>();
            worker->onTerminateWorkerAndWait = [this, sessionID]() -> QCoro::Task<bool> {
                terminations.push_back(sessionID);
                if (!holdExits) co_return true;
                auto exit = OneShotReply<bool>::await([this](OneShotReply<bool> reply) { heldExits.push_back(reply); });
                co_return co_await exit;
            };
            if (prepareWorker) prepareWorker(sessionID, *worker);
            workers[sessionID] = worker;
            return worker;
        };
        return result;
    }

    runtimeTesting::FakeRuntimeServing& worker(const UUID& sessionID) { return *workers.at(sessionID); }
};

// A loaded model whose start-up negotiation has decided, then made available whatever it decided, so
// that a test begins from a settled runtime.
inline std::unique_ptr<WorkspaceModel> settledModel(const WorkspaceFixture& fixture, WorkspaceModel::Dependencies dependencies) {
    auto model = fixture.makeLoadedModel(nullptr, std::move(dependencies));
    eventLoopTesting::spinUntil([&] { return model->runtimeStatus() != WorkspaceModel::RuntimeStatus::checking; },
                                std::chrono::milliseconds(200));
    model->setRuntimeStatus(WorkspaceModel::RuntimeStatus::available);
    return model;
}

// A new session of `model`, persisted, with the given stored choice.
inline UUID sessionUsing(WorkspaceModel& model, const std::optional<CuratedModel>& curated) {
    const UUID sessionID = *model.createSession();
    auto sessions = model.sessions();
    for (auto& session : sessions) {
        if (session.id != sessionID) continue;
        session.selectedModelID = curated ? std::optional(curated->id) : std::nullopt;
        session.selectedModelRevision = curated ? curated->revision : std::nullopt;
    }
    model.setSessions(std::move(sessions));
    return sessionID;
}

}  // namespace ploven::workspaceTesting
