#pragma once

// What the view of one session shows and does beside its transcript: the pending submission and its
// status, the empty state, the activity revision the transcript follows, the message actions with
// their clipboard texts and the copied mark, the inspector toggle and selection, retries and links.
// Main thread only. Everything that persists goes through the workspace model; the view state here
// starts afresh for each view.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Workspace/SessionInspectorHost.hpp"
#include "PLOVENFaldimere/Workspace/SessionWorkspaceViewState.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModelTypes.hpp"
#endif

#include "PLOVENFaldimere/SessionView/CompanionDictation.hpp"
#include "PLOVENFaldimere/SessionView/CompanionSurfaceViewModel.hpp"
#include "PLOVENFaldimere/SessionView/SessionExportViewModel.hpp"
#include "PLOVENFaldimere/SessionView/SessionHeaderViewModel.hpp"
#include "PLOVENFaldimere/SessionView/SessionModelDetailsViewModel.hpp"
#include "PLOVENFaldimere/SessionView/TurnListModel.hpp"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

namespace ploven {

class ReaderService;
class WorkspaceModel;
struct PLOVENSession;

class SessionWorkspaceViewModel final : public QObject, public SessionInspectorHost {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the window that shows the session.")
    // The session shown (upper-case UUID text); empty for none.
    Q_PROPERTY(QString sessionID READ sessionID WRITE setSessionID NOTIFY sessionIDChanged)
    Q_PROPERTY(ploven::TurnListModel* turns READ turns CONSTANT)
    // The view's other parts, following the same session: the header row, the export and its
    // notice, the model details above the cards and the companion presentation.
    Q_PROPERTY(ploven::SessionHeaderViewModel* header READ header CONSTANT)
    Q_PROPERTY(ploven::SessionExportViewModel* exporter READ exporter CONSTANT)
    Q_PROPERTY(ploven::SessionModelDetailsViewModel* modelDetails READ modelDetails CONSTANT)
    Q_PROPERTY(ploven::CompanionSurfaceViewModel* companion READ companion CONSTANT)
    Q_PROPERTY(Presentation presentation READ presentation WRITE setPresentation NOTIFY presentationChanged)
    Q_PROPERTY(bool hasSession READ hasSession NOTIFY sessionChanged)
    Q_PROPERTY(bool isArchived READ isArchived NOTIFY sessionChanged)
    Q_PROPERTY(QString title READ title NOTIFY sessionChanged)
    // No turns and no pending submission: the empty state instead of the transcript.
    Q_PROPERTY(bool showsEmptyState READ showsEmptyState NOTIFY sessionChanged)
    Q_PROPERTY(QString emptyStateDescription READ emptyStateDescription NOTIFY sessionChanged)
    Q_PROPERTY(bool hasPendingSubmission READ hasPendingSubmission NOTIFY sessionChanged)
    Q_PROPERTY(QString pendingPrompt READ pendingPrompt NOTIFY sessionChanged)
    Q_PROPERTY(bool pendingFailed READ pendingFailed NOTIFY sessionChanged)
    Q_PROPERTY(QString pendingStatusText READ pendingStatusText NOTIFY sessionChanged)
    // Changes with every streamed batch, state change and pending status: the transcript then
    // scrolls to its end.
    Q_PROPERTY(QString transcriptActivityRevision READ transcriptActivityRevision NOTIFY transcriptActivityRevisionChanged)
    // The turn whose copy button shows "Copied"; empty for none.
    Q_PROPERTY(QString copiedTurnID READ copiedTurnID NOTIFY copiedTurnIDChanged)
    Q_PROPERTY(bool isInspectorVisible READ isInspectorVisible NOTIFY windowStateChanged)
    Q_PROPERTY(QString inspectorToggleText READ inspectorToggleText NOTIFY windowStateChanged)
    // The window's inspected turn of this session; empty for none.
    Q_PROPERTY(QString inspectedTurnID READ inspectedTurnID NOTIFY windowStateChanged)
    // Read-aloud is available: the feature is on and a reader serves this view.
    Q_PROPERTY(bool readerEnabled READ readerEnabled NOTIFY sessionChanged)
    // The source the reader speaks or waits for, paused or not (a turn id); empty while it is idle.
    Q_PROPERTY(QString readingSourceID READ readingSourceID NOTIFY readerStateChanged)
    // How far the reading of that source has come ("Speaking 2 of 5", "Paused", ...); empty while idle.
    Q_PROPERTY(QString readerProgressLabel READ readerProgressLabel NOTIFY readerStateChanged)
    // The turn whose reading could not start, and why.
    Q_PROPERTY(QString readerIssueSourceID READ readerIssueSourceID NOTIFY readerStateChanged)
    Q_PROPERTY(QString readerIssueText READ readerIssueText NOTIFY readerStateChanged)
    // What the session's model selection is reconciled from: the session's choice, the library's
    // preferred and protected models and the installed models offered. A change reconciles again.
    Q_PROPERTY(QString modelSelectionReconciliationRevision READ modelSelectionReconciliationRevision NOTIFY sessionChanged)
    // The inspector panel's view model, given by the application; null shows no panel content.
    Q_PROPERTY(QObject* inspector READ inspector NOTIFY inspectorChanged)

public:
    enum class Presentation { Workspace, Companion };
    Q_ENUM(Presentation)
    // The message actions, as `messageActions` lists them.
    enum class MessageAction { CopyMessage, CopyWithMetadata, CopyCompleteModelOutput, CopyRequestAndResponse, ReadAloud, Inspect, Retry };
    Q_ENUM(MessageAction)

    // Both must outlive the view model.
    SessionWorkspaceViewModel(WorkspaceModel& model, SessionWindowContext& window, QObject* parent = nullptr);
    ~SessionWorkspaceViewModel() override;

    QString sessionID() const override;
    void setSessionID(const QString& sessionID);
    TurnListModel* turns() const { return turns_; }
    SessionHeaderViewModel* header() const { return header_; }
    SessionExportViewModel* exporter() const { return exporter_; }
    SessionModelDetailsViewModel* modelDetails() const { return modelDetails_; }
    CompanionSurfaceViewModel* companion() const { return companion_; }
    Presentation presentation() const { return presentation_; }
    void setPresentation(Presentation presentation);
    bool hasSession() const;
    bool isArchived() const;
    QString title() const;
    bool showsEmptyState() const;
    QString emptyStateDescription() const;
    bool hasPendingSubmission() const;
    QString pendingPrompt() const;
    bool pendingFailed() const;
    QString pendingStatusText() const;
    QString transcriptActivityRevision() const;
    QString copiedTurnID() const;
    bool isInspectorVisible() const;
    QString inspectorToggleText() const;
    QString inspectedTurnID() const;
    bool readerEnabled() const;
    QString readingSourceID() const;
    QString readerProgressLabel() const;
    QString readerIssueSourceID() const;
    QString readerIssueText() const;
    // The application's reader, which must outlive the view model; none leaves read-aloud disabled.
    void setReader(ReaderService* reader);
    // The desktop companion's state, in the companion presentation; none leaves the companion's
    // dictation off.
    void setCompanionState(CompanionDesktopState* state);
    QString modelSelectionReconciliationRevision() const;
    const SessionWorkspaceViewState& state() const override { return state_; }
    QObject* inspector() const { return inspector_; }
    void setInspector(QObject* inspector);
    // One of the inspector's section flags, which live in this view's state; a header click.
    void setInspectorSectionExpanded(bool SessionWorkspaceViewState::*flag, bool expanded) override;
    void observeInspectorInputs(QObject* receiver, std::function<void()> changed,
                                std::function<void()> sessionChanged) override;

    // The inspector's verify action: checks each stored copy against its recorded digest, one after
    // another off the GUI thread. All are marked under way at once; each outcome, whatever it is,
    // replaces the attachment's earlier one. Nothing is deleted or repaired.
    void verifyAttachments(const std::vector<PLOVENAttachmentReference>& references);

    // The items of a card's "More message actions" menu and context menu: maps of `action`
    // (MessageAction), `title`, `icon`, `enabled` and `dividerBefore`.
    Q_INVOKABLE QVariantList messageActions(const QString& turnID) const;
    // Runs an enabled action of the turn's menu; a disabled or unknown one does nothing.
    Q_INVOKABLE void triggerMessageAction(const QString& turnID, MessageAction action);
    // The header copy button: the turn's answer.
    Q_INVOKABLE void copyTurn(const QString& turnID);
    // The card's copy and read-aloud buttons' help and accessibility texts; the card passes the copied
    // and reading states it binds to, so that each text follows them.
    Q_INVOKABLE QString copyButtonHelp(const QString& turnID, bool isCopied) const;
    Q_INVOKABLE QString readButtonHelp(bool isBeingRead) const;
    Q_INVOKABLE QString readButtonAccessibilityLabel(const QString& turnID, bool isBeingRead) const;
    // The card's reader button, its progress row's stop button and the menu item: stops the turn's
    // reading, or reads its answer (replacing any other reading). Nothing while read-aloud is
    // disabled or the answer is blank.
    Q_INVOKABLE void toggleReadAloud(const QString& turnID);
    // Replaces the clipboard's contents with the text, as plain text only, and marks the turn copied
    // for a moment; an empty text changes nothing.
    void copyMessage(const std::string& text, const UUID& turnID);
    // A tap on a card: the inspector shows the turn with its request sections opened.
    Q_INVOKABLE void inspectTurn(const QString& turnID) override;
    // The toolbar toggle; showing it for the first time in this session inspects the last turn.
    Q_INVOKABLE void toggleInspector();
    // The panel's close control; the inspected turn stays.
    Q_INVOKABLE void hideInspector() override;
    Q_INVOKABLE void retry(const QString& turnID);
    // Uses the model that wrote the reply in this Session, so that its Retry can run.
    Q_INVOKABLE void useRetryModel(const QString& turnID);
    // A click on a link of a message: opens only https addresses; answers whether it opened.
    Q_INVOKABLE bool openLink(const QString& link);
    // The "Recorded lifecycle" rows of a turn: maps of `id`, `label` and `line` (time · detail).
    Q_INVOKABLE QVariantList lifecycleRows(const QString& turnID) const;
    // The transcript's background opacity under a skin.
    Q_INVOKABLE double transcriptBackgroundOpacity(const QString& skinRawValue) const;

    // The window's inspector visibility or inspected turn changed.
    void windowStateDidChange() { emit windowStateChanged(); }
    // Tests: how long the copied mark stays.
    void setCopyFeedbackDuration(std::chrono::milliseconds duration) { copyFeedbackDuration_ = duration; }

signals:
    void sessionIDChanged();
    void presentationChanged();
    void sessionChanged();
    void transcriptActivityRevisionChanged();
    void copiedTurnIDChanged();
    void windowStateChanged();
    // After this view showed or hid the inspector.
    void inspectorVisibilityWillChange(bool visible);
    // `verifyingAttachmentIDs` or `attachmentVerifications` of the state changed.
    void attachmentVerificationsChanged();
    void inspectorChanged();
    // A section flag changed by a header click.
    void inspectorSectionsChanged();
    void readerStateChanged();

private:
    const PLOVENSession* session() const;
    const PLOVENTurn* turn(const QString& turnID) const;
    // The reader speaks or waits for the turn, paused or not.
    bool isBeingRead(const PLOVENTurn& turn) const;
    std::optional<PendingSessionSubmission> pending() const;
    void refresh();
    void reconcileModelSelectionIfChanged();

    WorkspaceModel& model_;
    SessionWindowContext& window_;
    TurnListModel* turns_;
    SessionHeaderViewModel* header_;
    SessionExportViewModel* exporter_;
    SessionModelDetailsViewModel* modelDetails_;
    CompanionSurfaceViewModel* companion_;
    CompanionDictation* dictation_;
    std::optional<UUID> sessionID_;
    Presentation presentation_ = Presentation::Workspace;
    SessionWorkspaceViewState state_;
    QObject* inspector_ = nullptr;
    ReaderService* reader_ = nullptr;
    QString activityRevision_;
    // The revision the model selection was last reconciled for; empty: not yet for this session.
    QString reconciliationRevision_;
    bool isReconciliationScheduled_ = false;
    std::chrono::milliseconds copyFeedbackDuration_{1400};
};

}  // namespace ploven
