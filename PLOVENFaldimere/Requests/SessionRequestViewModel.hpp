#pragma once

// The request state of one session as the session view, the composer and the sidebar show it: the
// phase of its request, the accepted (or failed) prompt that has not become turns yet, whether it
// can send, stop or be force-stopped, the status of its worker and whether its latest reply can
// run again. Follows the workspace model's request notifications and announces each property only
// when its value changes.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModelTypes.hpp"
#endif

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ploven {

class WorkspaceModel;

class SessionRequestViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application for each session view.")
    // Scoped in QML too: both enumerations name a Preflighting, a Waiting and a Generating.
    Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")
    // The session shown (upper-case UUID text); empty for none.
    Q_PROPERTY(QString sessionID READ sessionID WRITE setSessionID NOTIFY sessionIDChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    // While `Waiting`: the 1-based place in the model's queue and why it waits; 0 otherwise.
    Q_PROPERTY(int queuePosition READ queuePosition NOTIFY phaseChanged)
    Q_PROPERTY(QueueReason queueReason READ queueReason NOTIFY phaseChanged)
    // A model wait, a preparation or a generation holds the session.
    Q_PROPERTY(bool isRequestActive READ isRequestActive NOTIFY isRequestActiveChanged)
    // The pending card: the accepted prompt until its turns appear, or the failed one with its sentence.
    Q_PROPERTY(bool hasPendingSubmission READ hasPendingSubmission NOTIFY pendingSubmissionChanged)
    Q_PROPERTY(QString pendingPrompt READ pendingPrompt NOTIFY pendingSubmissionChanged)
    Q_PROPERTY(QDateTime pendingCapturedAt READ pendingCapturedAt NOTIFY pendingSubmissionChanged)
    Q_PROPERTY(QString pendingModelID READ pendingModelID NOTIFY pendingSubmissionChanged)
    // Empty while the submission is still pending.
    Q_PROPERTY(QString pendingFailureMessage READ pendingFailureMessage NOTIFY pendingSubmissionChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    // A stop was asked and its deadline runs, or the worker is being reset after one.
    Q_PROPERTY(bool isStopping READ isStopping NOTIFY isStoppingChanged)
    Q_PROPERTY(bool canHardStop READ canHardStop NOTIFY canHardStopChanged)
    Q_PROPERTY(WorkerStatus workerStatus READ workerStatus NOTIFY workerStatusChanged)
    // The session's latest reply was cancelled or failed and can run again.
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY canRetryChanged)

public:
    enum class Phase { Idle, ReleasingModel, PreparingModel, Preflighting, Waiting, Generating };
    Q_ENUM(Phase)
    enum class QueueReason { WaitingForEarlierRequest, WaitingForMemory, WaitingForPressureRecovery };
    Q_ENUM(QueueReason)
    enum class WorkerStatus { Checking, Available, Loading, Ready, Preflighting, Waiting, Generating, Unavailable };
    Q_ENUM(WorkerStatus)

    explicit SessionRequestViewModel(WorkspaceModel& workspace, QObject* parent = nullptr);

    QString sessionID() const;
    void setSessionID(const QString& sessionID);
    Phase phase() const { return state_.phase; }
    int queuePosition() const { return state_.queuePosition; }
    QueueReason queueReason() const { return state_.queueReason; }
    bool isRequestActive() const { return state_.isRequestActive; }
    bool hasPendingSubmission() const { return state_.pending.has_value(); }
    QString pendingPrompt() const;
    QDateTime pendingCapturedAt() const;
    QString pendingModelID() const;
    QString pendingFailureMessage() const;
    bool canSend() const { return state_.canSend; }
    bool isStopping() const { return state_.isStopping; }
    bool canHardStop() const { return state_.canHardStop; }
    WorkerStatus workerStatus() const { return state_.workerStatus; }
    bool canRetry() const { return state_.canRetry; }

    // The stop control: a model wait or preparation ends at once, a generation is asked to cancel.
    Q_INVOKABLE void stop();
    Q_INVOKABLE void hardStop();
    // Runs the latest reply's request again, when canRetry.
    Q_INVOKABLE void retry();

    static Phase phaseOf(const WorkspaceSessionRequestPhase& phase);
    static WorkerStatus workerStatusOf(WorkspaceRuntimeStatus status);

signals:
    void sessionIDChanged();
    void phaseChanged();
    void isRequestActiveChanged();
    void pendingSubmissionChanged();
    void canSendChanged();
    void isStoppingChanged();
    void canHardStopChanged();
    void workerStatusChanged();
    void canRetryChanged();

private:
    struct State {
        Phase phase = Phase::Idle;
        int queuePosition = 0;
        QueueReason queueReason = QueueReason::WaitingForEarlierRequest;
        bool isRequestActive = false;
        std::optional<PendingSessionSubmission> pending;
        bool canSend = false;
        bool isStopping = false;
        bool canHardStop = false;
        WorkerStatus workerStatus = WorkerStatus::Checking;
        bool canRetry = false;
        // The reply canRetry is about.
        std::optional<UUID> retryRequestID;
    };
    State computeState() const;
    void refresh();

    WorkspaceModel& workspace_;
    std::optional<UUID> sessionID_;
    State state_;
};

}  // namespace ploven
