#pragma once

// The companion presentation of one session: the speech bubble (greeting, reply or status, with the
// reply controls) and the input bar (editor, dictation, send or stop, status row). It reads the
// session and its request from the workspace model and the draft and notices from the window; the
// host (the companion panel) hands in what the companion records for each presentation and the
// state of its voice and of the reader. What the companion's voice and the reader must do is asked
// for through signals; stop, hard stop, pin of the draft and drops go where they belong at once.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/CompanionControls/CompanionSpeechBubbleShape.hpp"
#include "PLOVENFaldimere/SessionView/CompanionInputBarPresentation.hpp"
#include "PLOVENFaldimere/SessionView/CompanionSurfacePresentation.hpp"
#endif

#include "PLOVENFaldimere/Reader/ReaderService.hpp"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ploven {

class WorkspaceModel;

class CompanionSurfaceViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the companion panel for its session view.")

    // ---- Inputs ----
    Q_PROPERTY(QString sessionID READ sessionID WRITE setSessionID NOTIFY inputsChanged)
    // The window's draft of the session, its attachment notice and how many attachments it holds for
    // the next request; edits and notices go back through draftEdited and attachmentNoticeRequested.
    Q_PROPERTY(QString windowDraft READ windowDraft WRITE setWindowDraft NOTIFY inputsChanged)
    Q_PROPERTY(QString attachmentNotice READ attachmentNotice WRITE setAttachmentNotice NOTIFY inputsChanged)
    Q_PROPERTY(int pendingAttachmentCount READ pendingAttachmentCount WRITE setPendingAttachmentCount NOTIFY inputsChanged)
    // The companion's state is there (the panel hands it in); without it nothing was recorded.
    Q_PROPERTY(bool hasCompanionState READ hasCompanionState WRITE setHasCompanionState NOTIFY inputsChanged)
    Q_PROPERTY(bool isCompanionEnabled READ isCompanionEnabled WRITE setCompanionEnabled NOTIFY inputsChanged)
    Q_PROPERTY(quint64 presentationRevision READ presentationRevision WRITE setPresentationRevision NOTIFY inputsChanged)
    Q_PROPERTY(QString assistantTurnIDBeforePresentation READ assistantTurnIDBeforePresentation WRITE
                   setAssistantTurnIDBeforePresentation NOTIFY inputsChanged)
    Q_PROPERTY(QString userTurnIDBeforePresentation READ userTurnIDBeforePresentation WRITE
                   setUserTurnIDBeforePresentation NOTIFY inputsChanged)
    Q_PROPERTY(QString pendingSubmissionIDBeforePresentation READ pendingSubmissionIDBeforePresentation WRITE
                   setPendingSubmissionIDBeforePresentation NOTIFY inputsChanged)
    // The companion's model choice for its character (id and revision); empty for none.
    Q_PROPERTY(QString modelChoiceID READ modelChoiceID WRITE setModelChoiceID NOTIFY inputsChanged)
    Q_PROPERTY(QString modelChoiceRevision READ modelChoiceRevision WRITE setModelChoiceRevision NOTIFY inputsChanged)
    Q_PROPERTY(QString userFriendlyName READ userFriendlyName WRITE setUserFriendlyName NOTIFY inputsChanged)
    // The voice: its input state ("idle", "preparing", "listening", "finalizing", "ready", "failed"),
    // capture, hands-free loop, last dictation error, the session of its context, and the draft with
    // a running dictation merged in (empty: the window draft is shown).
    Q_PROPERTY(QString voiceInputState READ voiceInputState WRITE setVoiceInputState NOTIFY inputsChanged)
    Q_PROPERTY(bool hasDictationCapture READ hasDictationCapture WRITE setHasDictationCapture NOTIFY inputsChanged)
    Q_PROPERTY(bool isVoiceConversationActive READ isVoiceConversationActive WRITE setVoiceConversationActive NOTIFY
                   inputsChanged)
    Q_PROPERTY(QString dictationError READ dictationError WRITE setDictationError NOTIFY inputsChanged)
    Q_PROPERTY(QString voiceContextSessionID READ voiceContextSessionID WRITE setVoiceContextSessionID NOTIFY inputsChanged)
    Q_PROPERTY(QString dictationDraft READ dictationDraft WRITE setDictationDraft NOTIFY inputsChanged)
    Q_PROPERTY(bool isPreparingAttachments READ isPreparingAttachments WRITE setPreparingAttachments NOTIFY inputsChanged)
    // The reader: the source it speaks or waits for (empty while idle) and its progress label.
    Q_PROPERTY(QString readerSourceID READ readerSourceID WRITE setReaderSourceID NOTIFY inputsChanged)
    Q_PROPERTY(QString readerProgressLabel READ readerProgressLabel WRITE setReaderProgressLabel NOTIFY inputsChanged)
    Q_PROPERTY(QString greetingSourceID READ greetingSourceID WRITE setGreetingSourceID NOTIFY inputsChanged)
    // Set by the composer while it prepares attachments for a send, or imports files.
    Q_PROPERTY(bool isPreparingAttachmentsForSend READ isPreparingAttachmentsForSend WRITE setPreparingAttachmentsForSend
                   NOTIFY inputsChanged)
    Q_PROPERTY(bool isImportingAttachments READ isImportingAttachments WRITE setImportingAttachments NOTIFY inputsChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit WRITE setCanSubmit NOTIFY inputsChanged)
    Q_PROPERTY(int filesToSendCount READ filesToSendCount WRITE setFilesToSendCount NOTIFY inputsChanged)
    Q_PROPERTY(QString pendingAttachmentModelIssue READ pendingAttachmentModelIssue WRITE setPendingAttachmentModelIssue
                   NOTIFY inputsChanged)

    // ---- The bubble ----
    Q_PROPERTY(QString feedbackKind READ feedbackKind NOTIFY presentationChanged)
    Q_PROPERTY(QString feedbackText READ feedbackText NOTIFY presentationChanged)
    Q_PROPERTY(QString feedbackIcon READ feedbackIcon NOTIFY presentationChanged)
    Q_PROPERTY(QString fallbackLabel READ fallbackLabel NOTIFY presentationChanged)
    Q_PROPERTY(QString reasoningText READ reasoningText NOTIFY presentationChanged)
    Q_PROPERTY(bool reasoningStartsExpanded READ reasoningStartsExpanded NOTIFY presentationChanged)
    Q_PROPERTY(QString reasoningSeparationNotice READ reasoningSeparationNotice NOTIFY presentationChanged)
    Q_PROPERTY(QString outcomeText READ outcomeText NOTIFY presentationChanged)
    Q_PROPERTY(bool outcomeIsFailure READ outcomeIsFailure NOTIFY presentationChanged)
    Q_PROPERTY(QString greetingModelIssue READ greetingModelIssue NOTIFY presentationChanged)
    Q_PROPERTY(QString visibleGreeting READ visibleGreeting NOTIFY presentationChanged)
    Q_PROPERTY(QString companionModelIssue READ companionModelIssue NOTIFY presentationChanged)
    // The transcript activity revision: the bubble scrolls to its end whenever it changes.
    Q_PROPERTY(QString activityRevision READ activityRevision NOTIFY presentationChanged)
    // The bubble content's measured height, kept across rebuilds of the bubble, and the scroll area's height.
    Q_PROPERTY(double bubbleContentHeight READ bubbleContentHeight WRITE setBubbleContentHeight NOTIFY bubbleHeightChanged)
    Q_PROPERTY(double feedbackHeight READ feedbackHeight NOTIFY bubbleHeightChanged)
    // Reply controls.
    Q_PROPERTY(bool canSpeak READ canSpeak NOTIFY presentationChanged)
    Q_PROPERTY(QString speakIcon READ speakIcon NOTIFY presentationChanged)
    Q_PROPERTY(QString speakHelp READ speakHelp NOTIFY presentationChanged)
    Q_PROPERTY(bool isReading READ isReading NOTIFY presentationChanged)
    Q_PROPERTY(QString pauseResumeSubject READ pauseResumeSubject NOTIFY presentationChanged)
    // The source the reply controls read: the visible reply's turn or the greeting; empty for none.
    Q_PROPERTY(QString readingSourceID READ readingSourceID NOTIFY presentationChanged)
    // The application's reader, for the pause and resume control; none while no reader serves the view.
    Q_PROPERTY(ploven::ReaderService* reader READ reader NOTIFY readerChanged)
    Q_PROPERTY(bool canCopy READ canCopy NOTIFY presentationChanged)
    Q_PROPERTY(QString copyIcon READ copyIcon NOTIFY presentationChanged)
    Q_PROPERTY(QString copyHelp READ copyHelp NOTIFY presentationChanged)

    // ---- The input bar ----
    Q_PROPERTY(QString displayedDraft READ displayedDraft NOTIFY presentationChanged)
    Q_PROPERTY(bool isEditorEditable READ isEditorEditable NOTIFY presentationChanged)
    Q_PROPERTY(bool areOptionsEnabled READ areOptionsEnabled NOTIFY presentationChanged)
    Q_PROPERTY(bool isCompanionDetailsPresented READ isCompanionDetailsPresented WRITE setCompanionDetailsPresented NOTIFY
                   presentationChanged)
    Q_PROPERTY(bool showsDictationControls READ hasCompanionState NOTIFY inputsChanged)
    Q_PROPERTY(QString microphoneIcon READ microphoneIcon NOTIFY presentationChanged)
    Q_PROPERTY(QString microphoneLabel READ microphoneLabel NOTIFY presentationChanged)
    Q_PROPERTY(bool isMicrophoneEnabled READ isMicrophoneEnabled NOTIFY presentationChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY presentationChanged)
    Q_PROPERTY(QString dictationErrorHelp READ dictationErrorHelp NOTIFY presentationChanged)
    Q_PROPERTY(QString dictationErrorLabel READ dictationErrorLabel NOTIFY presentationChanged)
    // "hidden", "send", "stop", "stopping", "hardStop".
    Q_PROPERTY(QString sendForm READ sendForm NOTIFY presentationChanged)
    Q_PROPERTY(QString sendTitle READ sendTitle NOTIFY presentationChanged)
    Q_PROPERTY(QString sendIcon READ sendIcon NOTIFY presentationChanged)
    Q_PROPERTY(QString sendHelp READ sendHelp NOTIFY presentationChanged)
    Q_PROPERTY(QString sendAccessibilityID READ sendAccessibilityID NOTIFY presentationChanged)
    Q_PROPERTY(bool isSendEnabled READ isSendEnabled NOTIFY presentationChanged)
    Q_PROPERTY(bool hasMessageStatus READ hasMessageStatus NOTIFY presentationChanged)
    Q_PROPERTY(bool showsFilesToSend READ showsFilesToSend NOTIFY presentationChanged)
    Q_PROPERTY(QString filesToSendLabel READ filesToSendLabel NOTIFY presentationChanged)
    Q_PROPERTY(QString messageIssue READ messageIssue NOTIFY presentationChanged)

public:
    static constexpr int greetingCopyResetMilliseconds = 1400;

    explicit CompanionSurfaceViewModel(WorkspaceModel& workspace, QObject* parent = nullptr);

    QString sessionID() const;
    void setSessionID(const QString& id);
    QString windowDraft() const { return windowDraft_; }
    void setWindowDraft(const QString& draft);
    QString attachmentNotice() const { return attachmentNotice_; }
    void setAttachmentNotice(const QString& notice);
    int pendingAttachmentCount() const { return pendingAttachmentCount_; }
    void setPendingAttachmentCount(int count);
    bool hasCompanionState() const { return voice_.hasCompanionState; }
    void setHasCompanionState(bool has);
    bool isCompanionEnabled() const { return isCompanionEnabled_; }
    void setCompanionEnabled(bool enabled);
    quint64 presentationRevision() const { return record_.presentationRevision; }
    void setPresentationRevision(quint64 revision);
    QString assistantTurnIDBeforePresentation() const;
    void setAssistantTurnIDBeforePresentation(const QString& id);
    QString userTurnIDBeforePresentation() const;
    void setUserTurnIDBeforePresentation(const QString& id);
    QString pendingSubmissionIDBeforePresentation() const;
    void setPendingSubmissionIDBeforePresentation(const QString& id);
    QString modelChoiceID() const { return modelChoiceID_; }
    void setModelChoiceID(const QString& id);
    QString modelChoiceRevision() const { return modelChoiceRevision_; }
    void setModelChoiceRevision(const QString& revision);
    QString userFriendlyName() const { return userFriendlyName_; }
    void setUserFriendlyName(const QString& name);
    QString voiceInputState() const;
    void setVoiceInputState(const QString& state);
    bool hasDictationCapture() const { return voice_.hasCapture; }
    void setHasDictationCapture(bool has);
    bool isVoiceConversationActive() const { return voice_.isConversationActive; }
    void setVoiceConversationActive(bool active);
    QString dictationError() const;
    void setDictationError(const QString& error);
    QString voiceContextSessionID() const { return voiceContextSessionID_; }
    void setVoiceContextSessionID(const QString& id);
    QString dictationDraft() const { return dictationDraft_; }
    void setDictationDraft(const QString& draft);
    bool isPreparingAttachments() const { return request_.companionIsPreparingAttachments; }
    void setPreparingAttachments(bool preparing);
    QString readerSourceID() const { return readerSourceID_; }
    void setReaderSourceID(const QString& id);
    QString readerProgressLabel() const { return readerProgressLabel_; }
    void setReaderProgressLabel(const QString& label);
    QString greetingSourceID() const { return greetingSourceID_; }
    void setGreetingSourceID(const QString& id);
    bool isPreparingAttachmentsForSend() const { return request_.isPreparingAttachmentsForSend; }
    void setPreparingAttachmentsForSend(bool preparing);
    bool isImportingAttachments() const { return isImportingAttachments_; }
    void setImportingAttachments(bool importing);
    bool canSubmit() const { return request_.canSubmit; }
    void setCanSubmit(bool can);
    int filesToSendCount() const { return filesToSendCount_; }
    void setFilesToSendCount(int count);
    QString pendingAttachmentModelIssue() const { return pendingAttachmentModelIssue_; }
    void setPendingAttachmentModelIssue(const QString& issue);

    QString feedbackKind() const;
    QString feedbackText() const;
    QString feedbackIcon() const;
    QString fallbackLabel() const;
    QString reasoningText() const;
    bool reasoningStartsExpanded() const { return feedback_.reasoningStartsExpanded; }
    QString reasoningSeparationNotice() const;
    QString outcomeText() const;
    bool outcomeIsFailure() const { return feedback_.outcomeIsFailure; }
    QString greetingModelIssue() const;
    QString visibleGreeting() const;
    QString companionModelIssue() const;
    QString activityRevision() const { return activityRevision_; }
    double bubbleContentHeight() const { return bubbleContentHeight_; }
    void setBubbleContentHeight(double height);
    double feedbackHeight() const { return CompanionBubbleHeightKey::scrollHeight(bubbleContentHeight_); }
    bool canSpeak() const { return controls_.canSpeak; }
    QString speakIcon() const;
    QString speakHelp() const;
    bool isReading() const { return controls_.isReading; }
    QString pauseResumeSubject() const;
    QString readingSourceID() const;
    ReaderService* reader() const { return reader_; }
    // Follows the reader's source and progress from now on; it must outlive the view model.
    void setReader(ReaderService* reader);
    bool canCopy() const { return controls_.canCopy; }
    QString copyIcon() const;
    QString copyHelp() const;

    QString displayedDraft() const;
    bool isEditorEditable() const;
    bool areOptionsEnabled() const { return !voice_.isBusy(); }
    bool isCompanionDetailsPresented() const { return isCompanionDetailsPresented_; }
    void setCompanionDetailsPresented(bool presented);
    QString microphoneIcon() const;
    QString microphoneLabel() const;
    bool isMicrophoneEnabled() const { return microphone_.isEnabled; }
    bool isRecording() const { return microphone_.isRecording; }
    QString dictationErrorHelp() const;
    QString dictationErrorLabel() const;
    QString sendForm() const;
    QString sendTitle() const;
    QString sendIcon() const;
    QString sendHelp() const;
    QString sendAccessibilityID() const;
    bool isSendEnabled() const { return sendControl_.isEnabled; }
    bool hasMessageStatus() const;
    bool showsFilesToSend() const;
    QString filesToSendLabel() const;
    QString messageIssue() const;

    // ---- Actions ----
    // The editor's text, written into the window's draft of the session.
    Q_INVOKABLE void editDraft(const QString& text);
    // The send control as it is shown: send, stop or hard stop.
    Q_INVOKABLE void pressSendControl();
    // Return in the editor.
    Q_INVOKABLE void submit();
    Q_INVOKABLE void speak();
    Q_INVOKABLE void copy();
    Q_INVOKABLE void toggleRecording();
    // Files dropped on the editor or the surface: false when refused. Only the canonical file URLs
    // reach importAttachmentURLs; the import opens them itself when it runs.
    Q_INVOKABLE bool dropFiles(const QList<QUrl>& urls);
    Q_INVOKABLE void dismissDictationError();

signals:
    void inputsChanged();
    void readerChanged();
    void presentationChanged();
    void bubbleHeightChanged();
    // The bubble's hide button; the host decides whether the bubble goes.
    void hideResponsesRequested();
    // The composer's submit of the window draft.
    void submitRequested();
    // The reader: toggle reading of the source (a streaming reply is followed as it grows).
    void readAloudRequested(const QString& sourceID, const QString& text, bool isStreaming);
    // The voice conversation: begin a capture from the draft, finish it and take the transcript,
    // or cancel it.
    void dictationStartRequested(const QString& startingDraft);
    void dictationFinishRequested();
    void dictationCancelRequested();
    void importAttachmentURLs(const QList<QUrl>& urls, const QString& sessionID);
    void dictationErrorDismissRequested();
    // For the window: the editor's text as the session's draft, and a notice about a drop.
    void draftEdited(const QString& text, const QString& sessionID);
    void attachmentNoticeRequested(const QString& notice);

private:
    std::optional<PLOVENSession> session() const;
    void setUUIDInput(std::optional<UUID>& slot, const QString& text);
    void inputChanged();
    void refresh();

    WorkspaceModel& workspace_;
    std::optional<UUID> sessionID_;
    QString windowDraft_;
    QString attachmentNotice_;
    int pendingAttachmentCount_ = 0;
    bool isCompanionEnabled_ = true;
    CompanionPresentationRecord record_;
    QString modelChoiceID_;
    QString modelChoiceRevision_;
    QString userFriendlyName_;
    CompanionVoiceFacts voice_;
    CompanionRequestFacts request_;
    QString voiceContextSessionID_;
    QString dictationDraft_;
    QString readerSourceID_;
    QString readerProgressLabel_;
    ReaderService* reader_ = nullptr;
    QString greetingSourceID_;
    bool isImportingAttachments_ = false;
    int filesToSendCount_ = 0;
    QString pendingAttachmentModelIssue_;
    std::optional<std::string> copiedGreetingSourceID_;
    std::optional<UUID> copiedTurnID_;
    bool isCompanionDetailsPresented_ = false;
    double bubbleContentHeight_ = CompanionBubbleHeightKey::defaultValue;

    bool inputsMoved_ = true;
    // Derived.
    std::optional<PLOVENTurn> visibleReply_;
    std::optional<std::string> greeting_;
    std::optional<std::string> modelIssue_;
    CompanionFeedback feedback_;
    CompanionReplyControls controls_;
    CompanionMicrophone microphone_;
    CompanionSendControl sendControl_;
    QString activityRevision_;
};

}  // namespace ploven
