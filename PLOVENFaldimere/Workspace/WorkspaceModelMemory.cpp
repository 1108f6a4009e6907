// The memory the runtimes may use: the user's Local memory budget, each session worker's budget and
// external headroom, a model's retention, and the memory status the settings window shows.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"
#include "PLOVENFaldimere/Foundation/TaskContext.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"

#include <QPointer>

#include <algorithm>
#include <limits>
#include <utility>

namespace ploven {

namespace workspaceMemory {

// A headroom is confirmed only with its own byte count, in plain decimal digits.
void requireHeadroomAnswer(const RuntimeEvent& event, std::uint64_t headroomBytes) {
    // The comparison is on exact text: for 1024 bytes only "1024" passes, while an empty text,
    // "1024.0" or "01024" is refused.
    if (event.kind != RuntimeEventKind::memoryConfigured || event.text != std::to_string(headroomBytes)) {
        throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
    }
}

// The coroutine owns its share of the client, so the client outlives the wait even if its worker
// is dropped from the map meanwhile.
QCoro::Task<void> configureHeadroom(std::shared_ptr<RuntimeServing> client, std::uint64_t headroomBytes) {
    auto configuring = client->configureExternalMemoryHeadroom(headroomBytes);
    const RuntimeEvent event = co_await configuring;
    requireHeadroomAnswer(event, headroomBytes);
}

}  // namespace workspaceMemory

// ---- Budget -----------------------------------------------------------------------------------

std::int64_t WorkspaceModel::persistedLocalMemoryBudgetGiB(UserDefaults& defaults) const {
    const std::int64_t budget = localMemoryBudgetGiB(defaults);
    // An override is not written back, so the user's own stored value survives it. Without one, a
    // value that normalization changed is corrected in the store, and a missing value, which
    // compares unequal to any number, is filled in with the minimum.
    if (!localMemoryBudgetGiBOverride_ && defaults.integer(LocalMemoryBudget::defaultsKey) != budget) {
        defaults.setInteger(LocalMemoryBudget::defaultsKey, budget);
    }
    return budget;
}

// The override wins over the stored value, and both are normalized against this machine's memory.
// With neither present the result is the minimum.
std::int64_t WorkspaceModel::localMemoryBudgetGiB(const UserDefaults& defaults) const {
    if (localMemoryBudgetGiBOverride_) {
        return LocalMemoryBudget::normalizedGiB(*localMemoryBudgetGiBOverride_, machineMemoryBytes_);
    }
    // Only an integer counts: a text or any other kind stored under the key is no budget.
    const std::optional<std::int64_t> stored = defaults.integer(LocalMemoryBudget::defaultsKey);
    return stored ? LocalMemoryBudget::normalizedGiB(*stored, machineMemoryBytes_) : LocalMemoryBudget::minimumGiB;
}

std::int64_t WorkspaceModel::persistedLocalMemoryBudgetGiB() const {
    UserDefaults defaults = UserDefaults::standard();
    return persistedLocalMemoryBudgetGiB(defaults);
}

// Configures a single client. For a request one GiB below minimumGiB, the manager's maximum is set
// to minimumGiB while the client is sent the lower figure. Any answer other than memoryConfigured
// is an error.
QCoro::Task<void> WorkspaceModel::applyRuntimeMemoryBudget(std::int64_t gigabytes, std::shared_ptr<RuntimeServing> client) {
    if (sessionWorkerMemorySupervisor_) {
        sessionWorkerMemorySupervisor_->manager().setConfiguredMaxBytes(
            LocalMemoryBudget::bytes(std::max(gigabytes, LocalMemoryBudget::minimumGiB)));
    }
    // The runtime gets the budget as asked; only the application-side maximum has a floor.
    auto configuring = client->configureMemory(LocalMemoryBudget::bytes(gigabytes));
    const RuntimeEvent event = co_await configuring;
    if (event.kind != RuntimeEventKind::memoryConfigured) throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
}

// Without a session client factory the shared runtime takes the budget. With one, the budget goes
// to the session workers instead, one after another, and an exception from one ends the loop
// before the rest are asked.
QCoro::Task<void> WorkspaceModel::applyRuntimeMemoryBudget(std::int64_t gigabytes) {
    if (!sessionRuntimeClientFactory_) {
        auto applying = applyRuntimeMemoryBudget(gigabytes, runtimeClient_);
        co_await applying;
        co_return;
    }
    // The call for each worker sets this maximum too, but with no workers the loop does not run,
    // and the manager would keep its old maximum.
    if (sessionWorkerMemorySupervisor_) {
        sessionWorkerMemorySupervisor_->manager().setConfiguredMaxBytes(
            LocalMemoryBudget::bytes(std::max(gigabytes, LocalMemoryBudget::minimumGiB)));
    }
    // The workers as they are now; one released meanwhile is still configured, to no effect.
    QPointer<WorkspaceModel> model(this);
    const auto clients = workers().clients;
    for (const auto& [sessionID, client] : clients) {
        auto configuring = applySessionWorkerMemoryConfiguration(gigabytes, client);
        co_await configuring;
        // The next round calls a member function, so the loop cannot go on once the workspace is
        // gone.
        if (!model) throw TaskCancelled();
    }
}

// ---- Session workers --------------------------------------------------------------------------

std::uint64_t WorkspaceModel::sessionWorkerExternalHeadroomBytes() const {
    // Zero stands for both a missing supervisor and a missing snapshot, so callers still send a
    // headroom and have it confirmed in those cases.
    if (!sessionWorkerMemorySupervisor_) return 0;
    const auto snapshot = sessionWorkerMemorySupervisor_->manager().detailedSnapshot();
    return snapshot ? snapshot->fallbackReservationBytes : 0;
}

QCoro::Task<void> WorkspaceModel::applySessionWorkerMemoryConfiguration(std::int64_t gigabytes,
                                                                        std::shared_ptr<RuntimeServing> client) {
    QPointer<WorkspaceModel> model(this);
    auto applying = applyRuntimeMemoryBudget(gigabytes, client);
    co_await applying;
    // The headroom is read from the supervisor only after the budget has been confirmed. That read
    // needs the workspace, so its absence ends the work here; the client already has its budget by
    // then.
    if (!model) co_return;
    auto configuring = workspaceMemory::configureHeadroom(std::move(client), sessionWorkerExternalHeadroomBytes());
    co_await configuring;
}

QCoro::Task<void> WorkspaceModel::synchronizeSessionWorkerExternalMemoryHeadroom() {
    // The figure is read once, so all workers get the same headroom. From here on the loop uses
    // only local copies and a free function, which is why it needs no check that the workspace
    // still exists.
    const std::uint64_t headroomBytes = sessionWorkerExternalHeadroomBytes();
    const auto clients = workers().clients;
    for (const auto& [sessionID, client] : clients) {
        auto configuring = workspaceMemory::configureHeadroom(client, headroomBytes);
        co_await configuring;
    }
}

// This headroom belongs to one session rather than being the common reservation. Without a
// supervisor there is nothing to configure, but a supervisor that has no figure for the session is
// an error, and the client is then sent nothing.
QCoro::Task<void> WorkspaceModel::configureQwen4ExternalHeadroom(UUID sessionID, std::shared_ptr<RuntimeServing> client) {
    if (!sessionWorkerMemorySupervisor_) co_return;
    const std::optional<std::uint64_t> headroomBytes = sessionWorkerMemorySupervisor_->qwen4ExternalHeadroom(sessionID);
    if (!headroomBytes) throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
    auto configuring = workspaceMemory::configureHeadroom(std::move(client), *headroomBytes);
    co_await configuring;
}

// The caching preference is read when the request is built, so a later change reaches this client
// only through another call. A model without a revision is refused before the client is contacted.
QCoro::Task<void> WorkspaceModel::applyRetentionPreference(CuratedModel model, std::shared_ptr<RuntimeServing> client) {
    if (!model.revision) throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
    auto configuring = client->configureModelRetention(model.id, *model.revision, localModels_->automaticModelCaching());
    const RuntimeEvent event = co_await configuring;
    if (event.kind != RuntimeEventKind::modelRetentionConfigured) {
        throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
    }
}

void WorkspaceModel::configureMemoryBudget(std::int64_t gigabytes) {
    if (!featureEnabled(FeatureID::providerLocalMLX, {"mlx"})) {
        // A refused build said so at its start: the stored budget waits for a build that can apply it.
        if (buildUnavailableMessage()) {
            logger_->info("The Local memory budget of {} GiB is kept but not applied: the build configuration was refused.",
                          gigabytes);
            return;
        }
        setConfigurationError(std::string(localMemoryControlsDisabledMessage));
        return;
    }
    // Normalizing happens here because applyRuntimeMemoryBudget sends the client the number it is
    // given, without fitting it to the machine.
    const std::int64_t budget = LocalMemoryBudget::normalizedGiB(gigabytes, machineMemoryBytes_);
    QPointer<WorkspaceModel> model(this);
    AsyncTask::start([model, budget]() -> QCoro::Task<void> {
        if (!model) co_return;
        try {
            auto applying = model->applyRuntimeMemoryBudget(budget);
            co_await applying;
        } catch (const TaskCancelled&) {
            throw;
        } catch (const std::exception& error) {
            if (!model) co_return;
            // The log keeps the cause, while the user sees a fixed message. Both need the
            // workspace, hence the check before them.
            model->logger_->error("The Local memory budget was not applied: {}", error.what());
            model->setErrorMessage(std::string(memoryBudgetNotAppliedMessage));
        }
    });
}

// ---- Memory status ----------------------------------------------------------------------------

QCoro::Task<void> WorkspaceModel::refreshLocalMemoryStatus() {
    // The snapshot is built in a local and assigned whole at the end, so no reader sees it half
    // filled. Nothing in this coroutine waits, so the worker maps can be walked in place without a
    // copy.
    PLOVENLocalMemoryStatusSnapshot status;
    if (sessionWorkerMemorySupervisor_) status.policy = sessionWorkerMemorySupervisor_->manager().detailedSnapshot();

    const auto observation = [](PLOVENLocalWorkerMemoryObservation::Role role, const RuntimeWorkerMemorySample& sample,
                                std::vector<std::string> modelIDs) {
        return PLOVENLocalWorkerMemoryObservation{std::move(role),
                                                  sample.processID,
                                                  std::move(modelIDs),
                                                  sample.residentBytes,
                                                  sample.physicalFootprintBytes,
                                                  sample.lifetimeMaximumPhysicalFootprintBytes,
                                                  sample.sampledAt};
    };
    for (const auto& [sessionID, client] : workers().clients) {
        const auto sample = client->workerMemorySample();
        // A worker without a sample is left out altogether: it is not listed and adds nothing to
        // the totals.
        if (!sample) continue;
        std::vector<std::string> modelIDs;
        // A set: already in ascending text order.
        if (const auto loaded = workers().loadedModelIDs.find(sessionID); loaded != workers().loadedModelIDs.end()) {
            modelIDs.assign(loaded->second.begin(), loaded->second.end());
        }
        status.workers.push_back(
            observation(PLOVENLocalWorkerMemoryObservation::SessionRole{sessionID}, *sample, std::move(modelIDs)));
    }
    if (const auto sample = runtimeClient_->workerMemorySample()) {
        std::vector<std::string> modelIDs;
        // Only a protected fallback is named for the shared runtime. In any other fallback state
        // the model list stays empty, yet the runtime's memory is still counted.
        if (const auto* fallback = std::get_if<ProtectedFallbackStatus::Protected>(&fallback_->status().value)) {
            modelIDs.push_back(fallback->modelID);
        }
        status.workers.push_back(
            observation(PLOVENLocalWorkerMemoryObservation::SharedRuntimeRole{}, *sample, std::move(modelIDs)));
    }
    // The sort is stable, so entries with equal process identifiers keep the order in which they
    // were added, session workers before the shared runtime.
    std::stable_sort(status.workers.begin(), status.workers.end(),
                     [](const auto& a, const auto& b) { return a.processID < b.processID; });

    std::vector<std::uint64_t> footprints;
    std::vector<std::uint64_t> maxima;
    for (const auto& worker : status.workers) {
        footprints.push_back(worker.physicalFootprintBytes);
        maxima.push_back(worker.lifetimeMaximumPhysicalFootprintBytes);
    }
    // The second total adds up each worker's own peak. Those peaks may lie at different moments,
    // so it can exceed what the workers ever used together.
    status.currentPhysicalFootprintBytes = saturatingSum(footprints);
    status.lifetimeMaximumPhysicalFootprintBytes = saturatingSum(maxima);
    assignIfChanged(localMemoryStatus_, std::optional(std::move(status)), [this] { emit localMemoryStatusChanged(); });
    co_return;
}

std::uint64_t WorkspaceModel::saturatingSum(const std::vector<std::uint64_t>& values) {
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t sum = 0;
    // Each value is compared with the room left before it is added, because unsigned addition
    // would wrap round to a small number. With the sum 5 below the largest value, adding 10 gives
    // the largest value; the room is then 0, so the sum stays there. An empty list gives 0.
    for (const std::uint64_t value : values) sum = value > largest - sum ? largest : sum + value;
    return sum;
}

}  // namespace ploven
