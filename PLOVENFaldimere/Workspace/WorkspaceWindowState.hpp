#pragma once

// What one window that shows sessions keeps for itself: the session it shows, its sidebar search and,
// per session, the unsent draft, the context strategy, the queued attachments, the excluded automatic
// attachments and the inspected turn. Two windows on one session keep separate drafts and queues.
// Main thread only. Whole properties notify only when their value changes; the per-session writes
// always notify the map they touch.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAcceptedAttachment.hpp"
#include "PLOVENCore/SessionData/PLOVENContextStrategy.hpp"
#endif

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ploven {

class WorkspaceWindowState final : public QObject {
    Q_OBJECT
    // The selection as upper-case UUID text, empty for none.
    Q_PROPERTY(QString selectedSessionID READ selectedSessionIDText WRITE setSelectedSessionIDText NOTIFY
                   selectedSessionIDChanged)
    Q_PROPERTY(QString sessionSearchText READ sessionSearchTextQt WRITE setSessionSearchTextQt NOTIFY
                   sessionSearchTextChanged)
    Q_PROPERTY(QString attachmentNotice READ attachmentNoticeText NOTIFY attachmentNoticeChanged)
    Q_PROPERTY(bool showsAttachmentImporter READ showsAttachmentImporter WRITE setShowsAttachmentImporter NOTIFY
                   showsAttachmentImporterChanged)
    Q_PROPERTY(bool isStartupRestorationPending READ isStartupRestorationPending NOTIFY
                   isStartupRestorationPendingChanged)
    Q_PROPERTY(bool isInspectorVisible READ isInspectorVisible WRITE setInspectorVisible NOTIFY
                   isInspectorVisibleChanged)

public:
    struct ComposerFocusRequest {
        UUID sessionID;
        UUID token;
        friend bool operator==(const ComposerFocusRequest&, const ComposerFocusRequest&) = default;
    };
    using SelectionCallback = std::function<void(const std::optional<UUID>&)>;

    WorkspaceWindowState(std::optional<UUID> selectedSessionID, bool isInspectorVisible,
                         SelectionCallback selectionDidChange, QObject* parent = nullptr);
    ~WorkspaceWindowState() override;

    const std::optional<UUID>& selectedSessionID() const { return selectedSessionID_; }
    // Calls the selection callback after a real change, never for the value already held.
    void setSelectedSessionID(std::optional<UUID> id);
    const std::string& sessionSearchText() const { return sessionSearchText_; }
    void setSessionSearchText(std::string text);
    const std::optional<std::string>& attachmentNotice() const { return attachmentNotice_; }
    void setAttachmentNotice(std::optional<std::string> notice);
    bool showsAttachmentImporter() const { return showsAttachmentImporter_; }
    void setShowsAttachmentImporter(bool shows);
    bool isStartupRestorationPending() const { return isStartupRestorationPending_; }
    void setStartupRestorationPending(bool pending);
    const std::optional<ComposerFocusRequest>& composerFocusRequest() const { return composerFocusRequest_; }
    void setComposerFocusRequest(std::optional<ComposerFocusRequest> request);
    bool isInspectorVisible() const { return isInspectorVisible_; }
    void setInspectorVisible(bool visible);

    std::string draft(const UUID& sessionID) const;
    void setDraft(std::string text, const UUID& sessionID);
    PLOVENContextStrategy contextStrategy(const UUID& sessionID) const;
    void setContextStrategy(PLOVENContextStrategy strategy, const UUID& sessionID);
    std::vector<PLOVENAcceptedAttachment> pendingAttachments(const UUID& sessionID) const;
    // Queues the attachments not queued yet; of repeats in one batch the first wins.
    void appendAttachments(const std::vector<PLOVENAcceptedAttachment>& attachments, const UUID& sessionID);
    void removeAttachment(const UUID& attachmentID, const UUID& sessionID);
    // Drops the session's queue, exclusions and recent refusals, and the window's attachment notice.
    void clearAttachments(const UUID& sessionID);
    // The refusals of this window's imports into the session since its last sent message, which the
    // attach row tells of; nothing of them outlives the window.
    std::set<UUID> recentRejectionIDs(const UUID& sessionID) const;
    void noteRecentRejections(const std::vector<UUID>& rejectionIDs, const UUID& sessionID);
    std::set<UUID> excludedAutomaticAttachmentIDs(const UUID& sessionID) const;
    void setAutomaticAttachmentExcluded(bool excluded, const UUID& attachmentID, const UUID& sessionID);
    std::optional<UUID> inspectorTurnID(const UUID& sessionID) const;
    void selectInspectorTurn(const std::optional<UUID>& turnID, const UUID& sessionID);
    std::optional<UUID> composerFocusToken(const UUID& sessionID) const;
    // Clears the pending request only when both its token and its session match.
    void consumeComposerFocusRequest(const UUID& token, const UUID& sessionID);

    // The view's side of the QML properties.
    QString selectedSessionIDText() const;
    void setSelectedSessionIDText(const QString& text);
    QString sessionSearchTextQt() const { return QString::fromStdString(sessionSearchText_); }
    void setSessionSearchTextQt(const QString& text) { setSessionSearchText(text.toStdString()); }
    QString attachmentNoticeText() const { return QString::fromStdString(attachmentNotice_.value_or("")); }
    Q_INVOKABLE QString draftText(const QString& sessionID) const;
    Q_INVOKABLE void setDraftText(const QString& text, const QString& sessionID);

signals:
    void selectedSessionIDChanged();
    void sessionSearchTextChanged();
    void attachmentNoticeChanged();
    void showsAttachmentImporterChanged();
    void isStartupRestorationPendingChanged();
    void composerFocusRequestChanged();
    void isInspectorVisibleChanged();
    void draftsChanged();
    void contextStrategiesChanged();
    void pendingAttachmentsChanged();
    void excludedAutomaticAttachmentIDsChanged();
    void recentRejectionIDsChanged();
    void inspectorTurnIDsChanged();
    // The menu's "Export Session…" for the session this window shows; its session view answers it.
    void sessionExportRequested(const QString& sessionID);

private:
    std::optional<UUID> selectedSessionID_;
    std::string sessionSearchText_;
    std::optional<std::string> attachmentNotice_;
    bool showsAttachmentImporter_ = false;
    bool isStartupRestorationPending_ = false;
    std::optional<ComposerFocusRequest> composerFocusRequest_;
    bool isInspectorVisible_ = false;
    std::map<UUID, std::string> draftsBySession_;
    std::map<UUID, PLOVENContextStrategy> contextStrategiesBySession_;
    std::map<UUID, std::vector<PLOVENAcceptedAttachment>> pendingAttachmentsBySession_;
    std::map<UUID, std::set<UUID>> excludedAutomaticAttachmentIDsBySession_;
    std::map<UUID, std::set<UUID>> recentRejectionIDsBySession_;
    std::map<UUID, UUID> inspectorTurnIDsBySession_;
    SelectionCallback selectionDidChange_;
};

}  // namespace ploven
