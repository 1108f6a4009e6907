#pragma once

// The composer of one session in one window: the prompt editor's draft, the configuration bar
// (model, context strategy, Qwen4 reasoning, capacity), the files to send with their notices and
// rejections, the request status and the Send, Stop and Hard Stop controls. It imports picked or
// dropped files (one import at a time) and submits the current request after verifying every managed
// copy it carries. In the companion presentation (the desktop companion's panel) it also keeps the
// companion's model applied before files are chosen or a request is sent, marks the companion as
// preparing attachments while it imports or verifies, checks the companion again before sending and
// hands a reviewed spoken draft's reply to the companion's voice. State is recomputed from the
// workspace model, the window state and the companion state whenever one announces a change; the
// views only bind. Main thread only.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Attachments/PLOVENManagedAttachmentVerification.hpp"
#include "PLOVENFaldimere/Composer/FilesToSend.hpp"
#include "PLOVENFaldimere/Presentation/ComposerPresentation.hpp"
#endif

#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"

#include "PLOVENFaldimere/Composer/AttachmentRejectionListModel.hpp"
#include "PLOVENFaldimere/Composer/FileToSendListModel.hpp"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace ploven {

class WorkspaceModel;
class WorkspaceWindowState;

class ComposerViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application for each session view, with its workspace and window state.")
    // The session composed for (upper-case UUID text); empty for none.
    Q_PROPERTY(QString sessionID READ sessionIDText WRITE setSessionIDText NOTIFY sessionIDChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY changed)
    Q_PROPERTY(bool isArchived READ isArchived NOTIFY changed)
    // Configuration bar: options are lists of {id, title}.
    Q_PROPERTY(QVariantList contextOptions READ contextOptions CONSTANT)
    Q_PROPERTY(QString contextStrategyID READ contextStrategyID NOTIFY changed)
    Q_PROPERTY(QVariantList modelOptions READ modelOptions NOTIFY changed)
    Q_PROPERTY(QString selectedModelID READ selectedModelID NOTIFY changed)
    Q_PROPERTY(QString modelPlaceholder READ modelPlaceholder NOTIFY changed)
    Q_PROPERTY(bool hasSelectedModel READ hasSelectedModel NOTIFY changed)
    Q_PROPERTY(bool showsReasoningMenu READ showsReasoningMenu NOTIFY changed)
    Q_PROPERTY(bool isReasoningMenuEnabled READ isReasoningMenuEnabled NOTIFY changed)
    Q_PROPERTY(QVariantList reasoningOptions READ reasoningOptions CONSTANT)
    Q_PROPERTY(QString reasoningChoiceID READ reasoningChoiceID NOTIFY changed)
    // Capacity: the warning under the bar and the pop-over's name and rows ({title, value}).
    Q_PROPERTY(QString capacityWarning READ capacityWarning NOTIFY changed)
    Q_PROPERTY(QString capacityModelName READ capacityModelName NOTIFY changed)
    Q_PROPERTY(QVariantList capacityRows READ capacityRows NOTIFY changed)
    // Attach row, files to send and notices.
    Q_PROPERTY(bool isImportingAttachments READ isImportingAttachments NOTIFY changed)
    Q_PROPERTY(bool isDroppingAttachments READ isDroppingAttachments WRITE setDroppingAttachments NOTIFY changed)
    Q_PROPERTY(QString attachStatusText READ attachStatusText NOTIFY changed)
    // The attach row's text tells of a refused file.
    Q_PROPERTY(bool attachStatusWarns READ attachStatusWarns NOTIFY changed)
    Q_PROPERTY(ploven::FileToSendListModel* filesToSend READ filesToSendModel CONSTANT)
    Q_PROPERTY(QString filesToSendUsage READ filesToSendUsage NOTIFY changed)
    Q_PROPERTY(QString attachmentNotice READ attachmentNotice NOTIFY changed)
    Q_PROPERTY(QString pendingAttachmentModelIssue READ pendingAttachmentModelIssue NOTIFY changed)
    Q_PROPERTY(ploven::AttachmentRejectionListModel* rejections READ rejectionsModel CONSTANT)
    Q_PROPERTY(int excludedAutomaticCount READ excludedAutomaticCount NOTIFY changed)
    Q_PROPERTY(bool showsExcludedContextRow READ showsExcludedContextRow NOTIFY changed)
    Q_PROPERTY(QStringList fileDialogNameFilters READ fileDialogNameFilters CONSTANT)
    // Where the file dialog opens: the folder of the files last attached, else the home folder.
    Q_PROPERTY(QUrl attachmentDialogFolder READ attachmentDialogFolder NOTIFY changed)
    // Status and send controls.
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString statusImage READ statusImage NOTIFY changed)
    Q_PROPERTY(QString statusIdentifier READ statusIdentifier NOTIFY changed)
    Q_PROPERTY(bool isRequestActive READ isRequestActive NOTIFY changed)
    Q_PROPERTY(bool isSendEnabled READ isSendEnabled NOTIFY changed)
    Q_PROPERTY(QString sendHelp READ sendHelp NOTIFY changed)
    Q_PROPERTY(bool isPreparingAttachmentsForSend READ isPreparingAttachmentsForSend NOTIFY changed)
    // Whether the draft may be sent now, in either presentation.
    Q_PROPERTY(bool canSubmitCurrentRequest READ canSubmitCurrentRequest NOTIFY changed)
    Q_PROPERTY(Presentation presentation READ presentation NOTIFY changed)
    // Why the companion cannot send: none in the workspace presentation.
    Q_PROPERTY(QString companionModelIssue READ companionModelIssueText NOTIFY changed)

public:
    enum class Presentation { Workspace, Companion };
    Q_ENUM(Presentation)

    static constexpr std::string_view companionStateMissingIssue = "Open Companion Mode again to start a conversation.";

    // The manual output cap (0 = automatic) as the settings store it, read when a request is built.
    using MaximumOutputTokens = std::function<std::int64_t()>;

    ComposerViewModel(WorkspaceModel& workspace, WorkspaceWindowState& windowState, MaximumOutputTokens maximumOutputTokens,
                      QObject* parent = nullptr);
    ~ComposerViewModel() override;

    const std::optional<UUID>& sessionID() const { return sessionID_; }
    void setSessionID(const std::optional<UUID>& sessionID);
    QString sessionIDText() const;
    void setSessionIDText(const QString& text);

    QString draft() const;
    void setDraft(const QString& text);
    bool isArchived() const;
    QVariantList contextOptions() const;
    QString contextStrategyID() const;
    QVariantList modelOptions() const;
    QString selectedModelID() const;
    QString modelPlaceholder() const;
    bool hasSelectedModel() const { return selectedModel().has_value(); }
    bool showsReasoningMenu() const;
    bool isReasoningMenuEnabled() const;
    QVariantList reasoningOptions() const;
    QString reasoningChoiceID() const;
    QString capacityWarning() const;
    QString capacityModelName() const;
    QVariantList capacityRows() const;
    bool isImportingAttachments() const { return isImportingAttachments_; }
    bool isDroppingAttachments() const { return isDroppingAttachments_; }
    void setDroppingAttachments(bool dropping);
    QString attachStatusText() const;
    bool attachStatusWarns() const;
    FileToSendListModel* filesToSendModel() const { return files_; }
    QString filesToSendUsage() const;
    QString attachmentNotice() const;
    QString pendingAttachmentModelIssue() const;
    AttachmentRejectionListModel* rejectionsModel() const { return rejections_; }
    int excludedAutomaticCount() const;
    bool showsExcludedContextRow() const;
    QStringList fileDialogNameFilters() const;
    static QUrl attachmentDialogFolder();
    QString statusText() const;
    QString statusImage() const;
    QString statusIdentifier() const;
    bool isRequestActive() const;
    bool isSendEnabled() const;
    QString sendHelp() const;
    bool isPreparingAttachmentsForSend() const { return isPreparingAttachmentsForSend_; }
    bool canSubmitCurrentRequest() const;

    // The session view's presentation; in the companion presentation `companion` is the companion's
    // state (none: the companion panel has lost it), `reader` speaks a reviewed draft's reply and
    // `showResponses` reveals the companion's response area when a request is submitted.
    Presentation presentation() const { return presentation_; }
    void setPresentation(Presentation presentation, CompanionDesktopState* companion);
    CompanionDesktopState* companionState() const;
    void setReader(ReaderService* reader);
    void setCompanionShowResponses(std::function<void()> showResponses) { companionShowResponses_ = std::move(showResponses); }
    std::optional<std::string> companionModelIssue() const;
    QString companionModelIssueText() const;
    // In the companion presentation: the companion's model is applied to its own conversation, or the
    // window's notice says why not. Always true in the workspace presentation.
    bool prepareCompanionSelection();

    // The files the next request carries, as last computed.
    const std::vector<FileToSend>& currentFilesToSend() const;
    const std::map<UUID, PLOVENManagedAttachmentVerification>& attachmentVerifications() const { return verifications_; }

    // Pickers: true when the choice stands, false when the picker must show the current value again.
    Q_INVOKABLE bool selectContextStrategy(const QString& id);
    Q_INVOKABLE bool selectModel(const QString& id);
    Q_INVOKABLE void selectReasoning(const QString& id);
    // Attach Files: asks the window for its file dialog.
    Q_INVOKABLE void requestAttachmentPicker();
    // The companion pop-over's Attach Files: once the companion's model is in place, the pop-over is
    // asked to close and then the window for its file dialog.
    Q_INVOKABLE void requestAttachmentPickerFromCompanionDetails();
    // The file dialog's answer: chosen files, or the failure's description.
    Q_INVOKABLE void attachmentPickerFinished(const QList<QUrl>& urls);
    Q_INVOKABLE void attachmentPickerFailed(const QString& description);
    // A drop on the editor: true when it brought files to import.
    Q_INVOKABLE bool dropFiles(const QList<QUrl>& urls);
    // The import entry for picked and dropped files; returns once the import has started.
    Q_INVOKABLE void importAttachmentURLs(const QList<QUrl>& urls);
    Q_INVOKABLE void removeFileToSend(const QString& attachmentID);
    Q_INVOKABLE void restoreExcludedContextFiles();
    Q_INVOKABLE void dismissRejection(const QString& rejectionID);
    Q_INVOKABLE void dismissAllRejections();
    // Send: verifies each managed copy, then hands the prompt to the workspace model.
    Q_INVOKABLE void submitCurrentRequest();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void hardStop();

signals:
    void sessionIDChanged();
    void changed();
    // A submission or an import has ended (accepted or not).
    void submissionEnded(bool accepted);
    void importEnded();
    // The companion's message-options pop-over is to close.
    void companionDetailsDismissRequested();

private:

    const PLOVENSession* session() const;
    composerPresentation::AttachRowStatus attachRowStatus() const;
    std::optional<CuratedModel> selectedModel() const;
    std::optional<ComposerPopUpOption> unavailableModelOption() const;
    std::optional<PLOVENInputCapacityEstimate> inputCapacityEstimate() const;
    composerPresentation::SendFacts sendFacts() const;
    PLOVENContextStrategy contextStrategy() const;
    // Recomputes the lists and announces the change.
    void refresh();
    // The library also reports every download's progress: only a change of the models on offer or of
    // the session's model refreshes.
    void libraryChanged();
    void setImporting(bool importing);
    void setPreparing(bool preparing);
    bool isCompanion() const { return presentation_ == Presentation::Companion; }

    WorkspaceModel& workspace_;
    WorkspaceWindowState& windowState_;
    MaximumOutputTokens maximumOutputTokens_;
    std::optional<UUID> sessionID_;
    FileToSendListModel* files_;
    AttachmentRejectionListModel* rejections_;
    bool isImportingAttachments_ = false;
    bool isDroppingAttachments_ = false;
    bool isPreparingAttachmentsForSend_ = false;
    std::map<UUID, PLOVENManagedAttachmentVerification> verifications_;
    Presentation presentation_ = Presentation::Workspace;
    // The picker's options and selection when the library last changed.
    std::pair<QVariantList, QString> offeredModels_;
    QPointer<CompanionDesktopState> companion_;
    QPointer<ReaderService> reader_;
    std::function<void()> companionShowResponses_;
    QMetaObject::Connection companionPreparations_;
    QMetaObject::Connection companionConversation_;
    QMetaObject::Connection companionCapture_;
    QMetaObject::Connection companionPreferences_;
};

}  // namespace ploven
