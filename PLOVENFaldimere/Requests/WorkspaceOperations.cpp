#include "PLOVENFaldimere/Requests/WorkspaceOperations.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QPointer>

#include <algorithm>
#include <array>
#include <type_traits>

namespace ploven {

WorkspaceOperations::WorkspaceOperations(WorkspaceModel& workspace, QObject* parent)
    : QObject(parent), workspace_(workspace), runtimeNeedsRestoration_(workspace.runtimeNeedsRestorationAfterIdleCleanup()) {}

// A quick test outlives no window that shows it; the other operations finish on their own.
WorkspaceOperations::~WorkspaceOperations() {
    if (setupQuickTestTask_) setupQuickTestTask_->cancel();
}

WorkspaceOperations::SetupQuickTestPhase WorkspaceOperations::phaseOf(PLOVENSetupModelQuickTestPhase phase) {
    switch (phase) {
    case PLOVENSetupModelQuickTestPhase::preparing:
        return SetupQuickTestPhase::Preparing;
    case PLOVENSetupModelQuickTestPhase::checkingMemory:
        return SetupQuickTestPhase::CheckingMemory;
    case PLOVENSetupModelQuickTestPhase::loading:
        return SetupQuickTestPhase::Loading;
    case PLOVENSetupModelQuickTestPhase::preflighting:
        return SetupQuickTestPhase::Preflighting;
    case PLOVENSetupModelQuickTestPhase::generating:
        return SetupQuickTestPhase::Generating;
    case PLOVENSetupModelQuickTestPhase::cleaningUp:
        return SetupQuickTestPhase::CleaningUp;
    }
    return SetupQuickTestPhase::CleaningUp;
}

QString WorkspaceOperations::setupQuickTestPhaseCaption(SetupQuickTestPhase phase) {
    constexpr std::array phases{PLOVENSetupModelQuickTestPhase::preparing,    PLOVENSetupModelQuickTestPhase::checkingMemory,
                                PLOVENSetupModelQuickTestPhase::loading,      PLOVENSetupModelQuickTestPhase::preflighting,
                                PLOVENSetupModelQuickTestPhase::generating,   PLOVENSetupModelQuickTestPhase::cleaningUp};
    return toQString(std::string(enumText(phases[static_cast<std::size_t>(phase)])));
}

namespace {

template <typename T>
struct TaskResult;
template <typename T>
struct TaskResult<QCoro::Task<T>> {
    using type = T;
};

}  // namespace

template <typename Start, typename Report>
bool WorkspaceOperations::track(Operation operation, Start start, Report report) {
    if (!running_.insert(operation).second) return false;
    emit runningChanged();
    QPointer<WorkspaceOperations> self(this);
    const AsyncTask task = AsyncTask::start([self, workspace = QPointer<WorkspaceModel>(&workspace_), operation, start,
                                             report]() -> QCoro::Task<void> {
        if (!self || !workspace) co_return;
        using Result = typename TaskResult<decltype(start(*workspace))>::type;
        // A named task: g++ 12 destroys a co_await expression's temporaries twice.
        auto running = start(*workspace);
        if constexpr (std::is_void_v<Result>) {
            co_await running;
            if (!self) co_return;
            self->finish(operation);
            report(*self);
        } else {
            const Result result = co_await running;
            if (!self) co_return;
            self->finish(operation);
            report(*self, result);
        }
    });
    if (operation == Operation::setupQuickTest && !task.isFinished()) setupQuickTestTask_ = task;
    return true;
}

void WorkspaceOperations::finish(Operation operation) {
    if (operation == Operation::setupQuickTest) setupQuickTestTask_.reset();
    if (running_.erase(operation) > 0) emit runningChanged();
    followRuntimeNeedsRestoration();
}

void WorkspaceOperations::followRuntimeNeedsRestoration() {
    const bool needs = workspace_.runtimeNeedsRestorationAfterIdleCleanup();
    if (needs == runtimeNeedsRestoration_) return;
    runtimeNeedsRestoration_ = needs;
    emit runtimeNeedsRestorationChanged();
}

bool WorkspaceOperations::runSetupModelQuickTest(const QString& modelID) {
    const std::string id = modelID.toStdString();
    std::optional<CuratedModel> model;
    if (const auto& catalogue = workspace_.localModels().catalogue()) {
        const auto found = std::ranges::find(catalogue->models, id, &CuratedModel::id);
        if (found != catalogue->models.end()) model = *found;
    }
    if (!model) return false;
    QPointer<WorkspaceOperations> self(this);
    return track(
        Operation::setupQuickTest,
        [self, curated = *model](WorkspaceModel& workspace) {
            return workspace.runSetupModelQuickTest(curated, [self](PLOVENSetupModelQuickTestPhase phase) {
                if (self) emit self->setupQuickTestPhaseChanged(phaseOf(phase));
            });
        },
        [](WorkspaceOperations& operations, const PLOVENSetupModelQuickTestResult& result) {
            emit operations.setupQuickTestFinished(toQString(result.modelID), result.passed, result.generatedCharacterCount,
                                                   toQString(result.message));
        });
}

void WorkspaceOperations::cancelSetupModelQuickTest() {
    if (setupQuickTestTask_) setupQuickTestTask_->cancel();
}

void WorkspaceOperations::prepareForOrderlyApplicationTermination() {
    track(
        Operation::termination, [](WorkspaceModel& workspace) { return workspace.prepareForOrderlyApplicationTermination(); },
        [](WorkspaceOperations& operations, bool mayQuit) { emit operations.terminationPrepared(mayQuit); });
}

void WorkspaceOperations::releaseIdleSessionWorkers() {
    track(
        Operation::idleRelease, [](WorkspaceModel& workspace) { return workspace.releaseIdleSessionWorkers(); },
        [](WorkspaceOperations& operations, bool confirmed) { emit operations.idleReleaseFinished(confirmed); });
}

void WorkspaceOperations::restoreRuntimeAfterWorkspaceReopen() {
    track(
        Operation::runtimeRestoration, [](WorkspaceModel& workspace) { return workspace.restoreRuntimeAfterWorkspaceReopen(); },
        [](WorkspaceOperations& operations) { emit operations.runtimeRestorationFinished(); });
}

void WorkspaceOperations::appendAttachmentsDurably(std::vector<PLOVENAcceptedAttachment> attachments, const UUID& sessionID) {
    QPointer<WorkspaceOperations> self(this);
    AsyncTask::start([self, workspace = QPointer<WorkspaceModel>(&workspace_), attachments = std::move(attachments),
                      sessionID]() mutable -> QCoro::Task<void> {
        if (!self || !workspace) co_return;
        const int count = static_cast<int>(attachments.size());
        std::optional<std::string> failure;
        try {
            QCoro::Task<void> appending = workspace->appendAttachmentsDurably(std::move(attachments), sessionID);
            co_await appending;
        } catch (const TaskCancelled&) {
            throw;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!self) co_return;
        if (failure) {
            emit self->attachmentsFailed(toQString(sessionID), toQString(*failure));
        } else {
            emit self->attachmentsAppended(toQString(sessionID), count);
        }
    });
}

void WorkspaceOperations::restoreModelSelections(std::optional<std::string> preferredModelID,
                                                 std::optional<std::string> fallbackModelID,
                                                 std::set<std::string> disabledModelIDs) {
    QPointer<WorkspaceOperations> self(this);
    AsyncTask::start([self, workspace = QPointer<WorkspaceModel>(&workspace_), preferredModelID = std::move(preferredModelID),
                      fallbackModelID = std::move(fallbackModelID),
                      disabledModelIDs = std::move(disabledModelIDs)]() mutable -> QCoro::Task<void> {
        if (!self || !workspace) co_return;
        std::optional<ModelSelectionRestoration> restored;
        std::string failure;
        try {
            QCoro::Task<ModelSelectionRestoration> restoring = workspace->restoreModelSelections(
                std::move(preferredModelID), std::move(fallbackModelID), std::move(disabledModelIDs));
            restored = co_await restoring;
        } catch (const TaskCancelled&) {
            throw;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!self) co_return;
        if (!restored) {
            emit self->modelSelectionsRefused(toQString(failure));
            co_return;
        }
        emit self->modelSelectionsRestored(restored->defaultUnavailable, restored->fallbackUnavailable,
                                           restored->disabledModelsUnavailable, restored->runtimeUpdateIncomplete);
    });
}

}  // namespace ploven
