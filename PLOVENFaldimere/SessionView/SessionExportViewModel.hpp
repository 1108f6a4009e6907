#pragma once

// The export of one session view: the header's Export action after the options panel has asked
// for the formats and the folder, and the one-line notice under the header. The export runs off
// the GUI thread on copies taken when it starts; only its outcome comes back. One export at a time
// per view; the notice of the last one stays until Dismiss or the next export.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Export/PLOVENSessionExportService.hpp"
#endif

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <functional>
#include <optional>

namespace ploven {

class WorkspaceModel;

class SessionExportViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application for each session view.")
    // The session shown (upper-case UUID text); empty for none.
    Q_PROPERTY(QString sessionID READ sessionID WRITE setSessionID NOTIFY sessionIDChanged)
    Q_PROPERTY(bool isExporting READ isExporting NOTIFY stateChanged)
    // The notice row exists only while there is a notice.
    Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY stateChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY stateChanged)
    Q_PROPERTY(QString noticeIcon READ noticeIcon NOTIFY stateChanged)
    // The folder the last successful export wrote; empty otherwise.
    Q_PROPERTY(QString exportedDirectory READ exportedDirectory NOTIFY stateChanged)

public:
    // Shows the folder in the desktop's file manager.
    using Reveal = std::function<void(const std::filesystem::path& folder)>;

    explicit SessionExportViewModel(WorkspaceModel& workspace, QObject* parent = nullptr);

    QString sessionID() const;
    void setSessionID(const QString& sessionID);
    bool isExporting() const { return isExporting_; }
    bool hasNotice() const { return notice_.has_value(); }
    QString notice() const;
    QString noticeIcon() const;
    QString exportedDirectory() const;

    // Replaces the service (tests aim it at their own attachment storage) and the reveal action.
    void setService(PLOVENSessionExportService service) { service_ = std::move(service); }
    void setReveal(Reveal reveal) { reveal_ = std::move(reveal); }
    // The version and build the manifest names; the host knows the application's identity.
    void setApplicationIdentity(std::string version, std::string build) {
        service_.applicationVersion = std::move(version);
        service_.applicationBuild = std::move(build);
    }

    // With the options panel's answer: a local folder and at least one format. Anything else, and a
    // call while an export runs, changes nothing.
    Q_INVOKABLE void exportSession(const QUrl& parentFolder, const QStringList& formats);
    // Where the folder step opens: the folder last exported to, else home.
    Q_INVOKABLE QUrl dialogFolder() const;
    Q_INVOKABLE void dismiss();
    Q_INVOKABLE void revealExportedDirectory();

    static std::optional<std::set<PLOVENSessionExportFormat>> formatsOf(const QStringList& formats);
    // What the folder step says it will write: "PLOVEN will create a portable Session folder with
    // Markdown, HTML, a verified manifest, …", the formats always in their own order. Empty for none.
    static std::string folderChooserMessage(const std::set<PLOVENSessionExportFormat>& formats);
    Q_INVOKABLE QString folderChooserMessage(const QStringList& formats) const;
    static std::string successNotice(const PLOVENSessionExportResult& result);

signals:
    void sessionIDChanged();
    void stateChanged();
    // After each export, success or failure.
    void exportFinished();

private:
    void finish(std::optional<std::filesystem::path> directory, std::string notice);

    WorkspaceModel& workspace_;
    std::optional<UUID> sessionID_;
    PLOVENSessionExportService service_;
    Reveal reveal_;
    bool isExporting_ = false;
    std::optional<std::string> notice_;
    std::optional<std::filesystem::path> exportedDirectory_;
};

}  // namespace ploven
