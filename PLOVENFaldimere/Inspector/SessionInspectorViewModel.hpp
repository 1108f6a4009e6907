#pragma once

// The session inspector panel of one session view: its sections with their open state and content,
// the stored attachments with their verification status and reuse action, and the storage audit.
// Main thread only. It follows the session view's session and the window's inspected turn; it
// changes no session, and adds to the window's pending attachments only through the reuse action.
// The files are read and hashed off the GUI thread, one at a time.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Attachments/PLOVENAttachmentStorageAudit.hpp"
#include "PLOVENFaldimere/Attachments/PLOVENManagedAttachmentVerification.hpp"
#include "PLOVENFaldimere/Inspector/SessionInspectorPresentation.hpp"
#endif

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>

namespace ploven {

class SessionInspectorHost;
class WorkspaceModel;
class WorkspaceWindowState;
struct PLOVENAcceptedAttachment;

class SessionInspectorViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application for each session view.")
    Q_PROPERTY(bool hasSession READ hasSession NOTIFY changed)
    Q_PROPERTY(bool hasSelectedTurn READ hasSelectedTurn NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    // Maps of `section` (Section), `title`, `symbol`, `identifier`, `isExpanded` and `items`, the
    // sections the panel shows in its order; the turn sections only while a selected turn resolves.
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
    // Maps of `id`, `displayName`, `icon`, `summary`, `sha256`, `status` (a status map or absent),
    // `isReusing` and `identifier`, in the session's order.
    Q_PROPERTY(QVariantList storedAttachments READ storedAttachments NOTIFY changed)
    Q_PROPERTY(bool isVerifyEnabled READ isVerifyEnabled NOTIFY changed)
    Q_PROPERTY(bool isAuditing READ isAuditing NOTIFY changed)
    // A status map (`text`, `icon`, `isWarning`) or absent.
    Q_PROPERTY(QVariant auditStatus READ auditStatus NOTIFY changed)
    // Maps of `id`, `displayName` and `message` of the last audit's issues.
    Q_PROPERTY(QVariantList auditIssues READ auditIssues NOTIFY changed)
    Q_PROPERTY(QString auditIdentifier READ auditIdentifier NOTIFY changed)

public:
    // The sections in panel order, as SessionInspectorPresentation numbers them.
    enum class Section {
        Session,
        StoredAttachments,
        SelectedRequest,
        ContextSent,
        Model,
        PerformanceAndMemory,
        GenerationLifecycle,
        Attachments,
        ErrorsAndRecovery,
        AttachmentStorageAudit
    };
    Q_ENUM(Section)

    // All three must outlive the view model. `storageRoot` replaces Application Support in tests.
    SessionInspectorViewModel(WorkspaceModel& model, WorkspaceWindowState& window, SessionInspectorHost& sessionView,
                              QObject* parent = nullptr);
    ~SessionInspectorViewModel() override;

    bool hasSession() const;
    bool hasSelectedTurn() const;
    QString subtitle() const;
    QVariantList sections() const;
    QVariantList storedAttachments() const;
    bool isVerifyEnabled() const;
    bool isAuditing() const { return isAuditing_; }
    QVariant auditStatus() const;
    QVariantList auditIssues() const;
    QString auditIdentifier() const;

    Q_INVOKABLE void setSectionExpanded(Section section, bool expanded);
    Q_INVOKABLE void close();
    // The panel came on screen: the stored inspected turn is applied again when it still resolves.
    Q_INVOKABLE void panelAppeared();
    Q_INVOKABLE void verifyStoredAttachments();
    Q_INVOKABLE void reuseStoredAttachment(const QString& attachmentID);
    Q_INVOKABLE void auditAttachmentStorage();

    // Tests: the folder that stands in for Application Support.
    void setStorageRootOverride(std::optional<std::filesystem::path> root) { storageRoot_ = std::move(root); }

signals:
    void changed();

private:
    std::optional<PLOVENSession> session() const;
    void sessionDidChange();
    void verifyAttachments(const std::vector<PLOVENAcceptedAttachment>& attachments);
    void storeVerification(const UUID& attachmentID, const PLOVENManagedAttachmentVerification& result);

    WorkspaceModel& model_;
    WorkspaceWindowState& window_;
    SessionInspectorHost& sessionView_;
    InspectorFormats formats_;
    std::optional<std::filesystem::path> storageRoot_;
    // The view state of the stored-attachment checks; it starts afresh with each session.
    std::optional<UUID> shownSessionID_;
    std::map<UUID, PLOVENManagedAttachmentVerification> verifications_;
    std::set<UUID> verifyingAttachmentIDs_;
    std::set<UUID> reusingAttachmentIDs_;
    std::optional<PLOVENAttachmentStorageAudit> audit_;
    bool isAuditing_ = false;
    // Bumped with each session change: a check still running for an earlier session writes nothing.
    std::uint64_t generation_ = 0;
};

}  // namespace ploven
