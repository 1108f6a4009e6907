#pragma once

// The workspace's long operations started from the windows, each reporting its progress and result
// as signals instead of a coroutine's answer: the setup quick test of an installed model (a signal
// per phase, then the result), the durable import of accepted attachments, the orderly termination
// before a quit, the idle release of session workers, the runtime's restoration on reopen and the
// restoration of saved model choices. An operation already running is not started twice.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAcceptedAttachment.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENSetupModelQuickTestPhase.hpp"
#endif

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ploven {

class WorkspaceModel;

class WorkspaceOperations final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application over its workspace.")
    Q_PROPERTY(bool isRunningSetupQuickTest READ isRunningSetupQuickTest NOTIFY runningChanged)
    Q_PROPERTY(bool isPreparingTermination READ isPreparingTermination NOTIFY runningChanged)
    Q_PROPERTY(bool isReleasingIdleWorkers READ isReleasingIdleWorkers NOTIFY runningChanged)
    Q_PROPERTY(bool isRestoringRuntime READ isRestoringRuntime NOTIFY runningChanged)
    // Set by an idle release that ended the shared service, cleared by a successful restoration.
    Q_PROPERTY(bool runtimeNeedsRestoration READ runtimeNeedsRestoration NOTIFY runtimeNeedsRestorationChanged)

public:
    enum class SetupQuickTestPhase { Preparing, CheckingMemory, Loading, Preflighting, Generating, CleaningUp };
    Q_ENUM(SetupQuickTestPhase)

    explicit WorkspaceOperations(WorkspaceModel& workspace, QObject* parent = nullptr);
    ~WorkspaceOperations() override;

    bool isRunningSetupQuickTest() const { return running_.contains(Operation::setupQuickTest); }
    bool isPreparingTermination() const { return running_.contains(Operation::termination); }
    bool isReleasingIdleWorkers() const { return running_.contains(Operation::idleRelease); }
    bool isRestoringRuntime() const { return running_.contains(Operation::runtimeRestoration); }
    bool runtimeNeedsRestoration() const { return runtimeNeedsRestoration_; }

    // The catalogue model `modelID`; false, starting nothing, for a model the catalogue does not
    // have or while a quick test runs.
    Q_INVOKABLE bool runSetupModelQuickTest(const QString& modelID);
    // The running quick test ends as a result that did not pass.
    Q_INVOKABLE void cancelSetupModelQuickTest();
    Q_INVOKABLE void prepareForOrderlyApplicationTermination();
    Q_INVOKABLE void releaseIdleSessionWorkers();
    Q_INVOKABLE void restoreRuntimeAfterWorkspaceReopen();
    // From the composer's import, on the main thread.
    void appendAttachmentsDurably(std::vector<PLOVENAcceptedAttachment> attachments, const UUID& sessionID);
    // From a backup's restoration.
    void restoreModelSelections(std::optional<std::string> preferredModelID, std::optional<std::string> fallbackModelID,
                                std::set<std::string> disabledModelIDs);

    // The caption the setup assistant shows for a phase.
    Q_INVOKABLE static QString setupQuickTestPhaseCaption(SetupQuickTestPhase phase);
    static SetupQuickTestPhase phaseOf(PLOVENSetupModelQuickTestPhase phase);

signals:
    void setupQuickTestPhaseChanged(SetupQuickTestPhase phase);
    // `generatedCharacterCount` 0 when it did not pass; `message` the sentence to show.
    void setupQuickTestFinished(const QString& modelID, bool passed, qint64 generatedCharacterCount, const QString& message);
    void attachmentsAppended(const QString& sessionID, int count);
    void attachmentsFailed(const QString& sessionID, const QString& message);
    // Whether the application may quit now.
    void terminationPrepared(bool mayQuit);
    // Whether every release it attempted was confirmed.
    void idleReleaseFinished(bool confirmed);
    void runtimeRestorationFinished();
    // What the restoration could not bring back.
    void modelSelectionsRestored(bool defaultUnavailable, bool fallbackUnavailable, bool disabledModelsUnavailable,
                                 bool runtimeUpdateIncomplete);
    // A saved choice was refused (the backup's manifest is invalid); nothing was restored.
    void modelSelectionsRefused(const QString& message);
    void runningChanged();
    void runtimeNeedsRestorationChanged();

private:
    enum class Operation { setupQuickTest, termination, idleRelease, runtimeRestoration };
    // Unless `operation` runs already: marks it running, awaits the task `start(workspace)` begins,
    // marks it finished and hands its result to `report(*this, result)` (`report(*this)` without one).
    template <typename Start, typename Report>
    bool track(Operation operation, Start start, Report report);
    void finish(Operation operation);
    void followRuntimeNeedsRestoration();

    WorkspaceModel& workspace_;
    std::set<Operation> running_;
    std::optional<AsyncTask> setupQuickTestTask_;
    bool runtimeNeedsRestoration_ = false;
};

}  // namespace ploven
