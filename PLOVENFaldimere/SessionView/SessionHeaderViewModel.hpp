#pragma once

// The session header of one session view: its title with the inline rename, the project badge,
// pin and restore. Every change goes to the workspace model, which saves the session; the view
// model keeps only the inline editor's two values, which start afresh for each view.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/SessionView/SessionHeaderPresentation.hpp"
#endif

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace ploven {

class WorkspaceModel;

class SessionHeaderViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application for each session view.")
    // The session shown (upper-case UUID text); empty for none.
    Q_PROPERTY(QString sessionID READ sessionID WRITE setSessionID NOTIFY sessionIDChanged)
    Q_PROPERTY(QString title READ title NOTIFY presentationChanged)
    Q_PROPERTY(bool canRename READ canRename NOTIFY presentationChanged)
    Q_PROPERTY(bool hasProject READ hasProject NOTIFY presentationChanged)
    Q_PROPERTY(QString projectName READ projectName NOTIFY presentationChanged)
    Q_PROPERTY(QString projectAccessibilityLabel READ projectAccessibilityLabel NOTIFY presentationChanged)
    Q_PROPERTY(bool showsRestore READ showsRestore NOTIFY presentationChanged)
    Q_PROPERTY(QString pinTitle READ pinTitle NOTIFY presentationChanged)
    Q_PROPERTY(QString pinIcon READ pinIcon NOTIFY presentationChanged)
    Q_PROPERTY(QString pinHelp READ pinHelp NOTIFY presentationChanged)
    Q_PROPERTY(bool isRenaming READ isRenaming NOTIFY isRenamingChanged)
    Q_PROPERTY(QString titleDraft READ titleDraft WRITE setTitleDraft NOTIFY titleDraftChanged)

public:
    explicit SessionHeaderViewModel(WorkspaceModel& workspace, QObject* parent = nullptr);

    QString sessionID() const;
    void setSessionID(const QString& sessionID);
    QString title() const;
    bool canRename() const { return presentation_.canRename; }
    bool hasProject() const { return presentation_.projectName.has_value(); }
    QString projectName() const;
    QString projectAccessibilityLabel() const;
    bool showsRestore() const { return presentation_.showsRestore; }
    QString pinTitle() const;
    QString pinIcon() const;
    QString pinHelp() const;
    bool isRenaming() const { return isRenaming_; }
    QString titleDraft() const { return titleDraft_; }
    void setTitleDraft(const QString& draft);

    // Fills the editor with the current title and shows it.
    Q_INVOKABLE void beginRename();
    // Return in the field and Save alike: the model trims the draft and ignores an empty one; the
    // editor closes whatever it did. There is no other way out of the editor.
    Q_INVOKABLE void commitRename();
    Q_INVOKABLE void togglePin();
    Q_INVOKABLE void restore();

signals:
    void sessionIDChanged();
    void presentationChanged();
    void isRenamingChanged();
    void titleDraftChanged();

private:
    void refresh();

    WorkspaceModel& workspace_;
    std::optional<UUID> sessionID_;
    SessionHeaderPresentation presentation_;
    bool isRenaming_ = false;
    QString titleDraft_;
};

}  // namespace ploven
