#pragma once

// What the workspace view shows: the sidebar toggle, the three alerts of the workspace model, the
// automatic session selection that keeps the window on an existing session, and what its detail column
// lists (the selected session's turns, or the welcome screen without one). The sidebar column has a view
// model of its own. The session windows and the desktop companion's panel each make one over their window
// state.

#include "PLOVENFaldimere/SessionView/SessionWorkspaceViewModel.hpp"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QtQmlIntegration>

#include <memory>
#include <optional>
#include <vector>

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Workspace/SessionWorkspaceViewState.hpp"
#endif

namespace ploven {

class TurnListModel;
class WorkspaceModel;
class WorkspaceWindowState;

class WorkspaceViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application for each workspace window.")
    Q_PROPERTY(QAbstractListModel* turns READ turns CONSTANT)
    // The detail column's view of the selected session.
    Q_PROPERTY(ploven::SessionWorkspaceViewModel* sessionView READ sessionView CONSTANT)
    // The value of the turns' "speaker" role for the user's own messages.
    Q_PROPERTY(int userSpeaker READ userSpeaker CONSTANT)
    Q_PROPERTY(bool hasSelectedSession READ hasSelectedSession NOTIFY selectedSessionChanged)
    Q_PROPERTY(QString selectedSessionTitle READ selectedSessionTitle NOTIFY selectedSessionChanged)
    Q_PROPERTY(bool sidebarVisible READ sidebarVisible WRITE setSidebarVisible NOTIFY sidebarVisibleChanged)
    Q_PROPERTY(QString sidebarToggleText READ sidebarToggleText NOTIFY sidebarVisibleChanged)
    Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY errorMessageChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isErrorPresented READ isErrorPresented NOTIFY errorMessageChanged)
    Q_PROPERTY(QString fallbackNoticeMessage READ fallbackNoticeMessage NOTIFY fallbackNoticeMessageChanged)
    Q_PROPERTY(bool isFallbackNoticePresented READ isFallbackNoticePresented NOTIFY fallbackNoticeMessageChanged)
    Q_PROPERTY(QString configurationError READ configurationError NOTIFY configurationErrorChanged)
    Q_PROPERTY(bool isConfigurationErrorPresented READ isConfigurationErrorPresented NOTIFY configurationErrorChanged)

public:
    // Both must outlive the view model. Watches the store flags, the order of the sidebar's sessions
    // and the start-up restoration flag, and reconciles the selection on each change.
    // A detached session window keeps its one session for its whole life: `selectsAutomatically` false
    // leaves its selection alone when that session goes away.
    WorkspaceViewModel(WorkspaceModel& model, WorkspaceWindowState& windowState, bool selectsAutomatically = true,
                       QObject* parent = nullptr);
    ~WorkspaceViewModel() override;

    // The turns of the selected session.
    QAbstractListModel* turns() const;
    SessionWorkspaceViewModel* sessionView() const { return sessionView_; }
    static int userSpeaker();
    // The selection names a session that exists.
    bool hasSelectedSession() const;
    QString selectedSessionTitle() const;
    // "Create Session": selects the new session; when the model refuses (it says why) the selection stays.
    Q_INVOKABLE void createSession();

    bool sidebarVisible() const { return sidebarVisible_; }
    void setSidebarVisible(bool visible);
    QString sidebarToggleText() const;
    Q_INVOKABLE void toggleSidebar() { setSidebarVisible(!sidebarVisible_); }

    // "PLOVEN Cannot Quit Yet" over a refused quit, else "PLOVEN Error".
    QString errorTitle() const;
    // A quit refused for a reply still being written also says where to stop it.
    QString errorMessage() const;
    bool isErrorPresented() const;
    QString fallbackNoticeMessage() const;
    bool isFallbackNoticePresented() const;
    QString configurationError() const;
    bool isConfigurationErrorPresented() const;
    // The alert went away, by its button or otherwise: its message is cleared.
    Q_INVOKABLE void dismissError();
    Q_INVOKABLE void dismissFallbackNotice();
    Q_INVOKABLE void dismissConfigurationError();

    // The first unarchived session, else the first archived one, in sidebar order with no search.
    std::optional<UUID> automaticSelectionCandidate() const;
    // Selects the candidate when the store loaded successfully, the selection names no existing
    // session and no start-up restoration is pending; otherwise leaves the selection alone.
    Q_INVOKABLE void reconcileAutomaticSessionSelection();

signals:
    void sidebarVisibleChanged();
    void errorMessageChanged();
    void fallbackNoticeMessageChanged();
    void configurationErrorChanged();
    void selectedSessionChanged();

private:
    void sidebarSessionsChanged();
    void followSelection();

    WorkspaceModel& model_;
    bool selectsAutomatically_ = true;
    WorkspaceWindowState& windowState_;
    // What the session view reads and writes of this window.
    std::unique_ptr<SessionWindowContext> sessionWindow_;
    SessionWorkspaceViewModel* sessionView_;
    bool sidebarVisible_ = true;
    std::vector<UUID> sidebarOrder_;
};

}  // namespace ploven
