// Loading the protected fallback model into a session's own worker before a request moves to it,
// with the guarantees of any model load: the feature policy, one idle worker per model, the memory
// admission (releasing idle cached workers when that makes room), the worker's memory budget and
// external headroom, and the commit once the runtime reported the model ready.

#include "PLOVENFaldimere/Workspace/WorkspaceFallback.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"

#include <QPointer>

#include <algorithm>

namespace ploven {

QCoro::Task<void> WorkspaceFallback::loadIntoSession(CuratedModel model, UUID sessionID) {
    if (!host_.featureEnabled(FeatureID::providerLocalMLX, {"mlx"}) || !model.revision) {
        throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
    }
    const std::string revision = *model.revision;
    QPointer<WorkspaceFallback> fallback(this);
    // Its failures leave the worker as they found it.
    auto admitting = host_.admitSessionModelLoad(model, sessionID);
    co_await admitting;
    if (!fallback) throw TaskCancelled();

    std::exception_ptr failure;
    try {
        const std::shared_ptr<RuntimeServing> client = host_.runtimeClient(sessionID);
        // The budget and the external headroom together, as for every model load.
        auto configuring = host_.applySessionWorkerMemoryConfiguration(host_.persistedLocalMemoryBudgetGiB(), client);
        co_await configuring;
        if (!fallback) throw TaskCancelled();
        if (PLOVENQwen4Policy::matches(model.id, revision)) {
            auto headroom = host_.configureQwen4ExternalHeadroom(sessionID, client);
            co_await headroom;
        }
        auto loading = client->load(model.id, revision);
        const RuntimeEvent answer = co_await loading;
        if (!fallback) throw TaskCancelled();
        if (answer.kind != RuntimeEventKind::ready) throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
        auto retaining = host_.applyRetentionPreference(model, client);
        co_await retaining;
        if (!fallback) throw TaskCancelled();
        const auto& supervisor = host_.sessionWorkerMemorySupervisor();
        if (supervisor && !supervisor->commitLoad(sessionID, model.id)) {
            throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!fallback) throw TaskCancelled();
    if (failure) {
        // No half-configured worker stays behind.
        auto releasing = host_.releaseSessionWorker(sessionID, false);
        co_await releasing;
        std::rethrow_exception(failure);
    }
    host_.markSessionModelReady(model.id, sessionID);
}

}  // namespace ploven
