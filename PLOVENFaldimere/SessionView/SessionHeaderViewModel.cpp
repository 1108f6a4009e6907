/*
 * Keeps a cached presentation of one workspace session and forwards rename, pin and restore
 * requests to the workspace. The workspace's sessionsChanged and projectsChanged signals run
 * refresh, which rebuilds the presentation and notifies only when it differs. The inline editor's
 * open flag and draft are held apart from that cache, so a refresh leaves a half-typed title
 * alone.
 */
#include "PLOVENFaldimere/SessionView/SessionHeaderViewModel.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <algorithm>

namespace ploven {

SessionHeaderViewModel::SessionHeaderViewModel(WorkspaceModel& workspace, QObject* parent)
    : QObject(parent), workspace_(workspace) {
    connect(&workspace_, &WorkspaceModel::sessionsChanged, this, &SessionHeaderViewModel::refresh);
    connect(&workspace_, &WorkspaceModel::projectsChanged, this, &SessionHeaderViewModel::refresh);
}

QString SessionHeaderViewModel::sessionID() const { return toQString(sessionID_); }

void SessionHeaderViewModel::setSessionID(const QString& sessionID) {
    const std::optional<UUID> id = uuidFromQString(sessionID);
    if (id == sessionID_) return;
    sessionID_ = id;
    // Another session is another header: the editor starts closed and empty.
    if (isRenaming_) {
        isRenaming_ = false;
        emit isRenamingChanged();
    }
    setTitleDraft(QString());
    emit sessionIDChanged();
    // A new id changes nothing in the workspace, so none of its signals would bring the cached
    // presentation up to date.
    refresh();
}

QString SessionHeaderViewModel::title() const { return toQString(presentation_.title); }
QString SessionHeaderViewModel::projectName() const { return toQString(presentation_.projectName); }
QString SessionHeaderViewModel::projectAccessibilityLabel() const {
    return toQString(presentation_.projectAccessibilityLabel);
}
QString SessionHeaderViewModel::pinTitle() const { return toQString(presentation_.pinTitle); }
QString SessionHeaderViewModel::pinIcon() const { return toQString(presentation_.pinIcon); }
QString SessionHeaderViewModel::pinHelp() const { return toQString(presentation_.pinHelp); }

void SessionHeaderViewModel::setTitleDraft(const QString& draft) {
    if (draft == titleDraft_) return;
    titleDraft_ = draft;
    emit titleDraftChanged();
}

void SessionHeaderViewModel::beginRename() {
    if (!sessionID_) return;
    // The draft is filled before the editor opens, so listeners to isRenamingChanged find the
    // current title in it. Called while the editor is already open, this puts the draft back to
    // that title.
    setTitleDraft(title());
    if (!isRenaming_) {
        isRenaming_ = true;
        emit isRenamingChanged();
    }
}

void SessionHeaderViewModel::commitRename() {
    if (sessionID_) workspace_.renameSession(*sessionID_, titleDraft_.toStdString());
    if (isRenaming_) {
        isRenaming_ = false;
        emit isRenamingChanged();
    }
}

void SessionHeaderViewModel::togglePin() {
    if (sessionID_) workspace_.togglePin(*sessionID_);
}

void SessionHeaderViewModel::restore() {
    if (sessionID_) workspace_.unarchive(*sessionID_);
}

void SessionHeaderViewModel::refresh() {
    // Read in place: a streaming session is written many times a second.
    const auto& sessions = workspace_.sessions();
    // With no session id set the comparison is false for every candidate, and the default
    // presentation with its empty title is used.
    const auto session = std::find_if(sessions.begin(), sessions.end(),
                                      [this](const PLOVENSession& candidate) { return candidate.id == sessionID_; });
    SessionHeaderPresentation presentation;
    if (session != sessions.end()) {
        presentation = SessionHeaderPresentation::of(*session,
                                                     SessionHeaderPresentation::sessionProjectName(*session, workspace_.projects()));
    }
    // Changes to other sessions and projects also land here; an equal result ends the call without
    // a signal to the bindings.
    if (presentation == presentation_) return;
    presentation_ = std::move(presentation);
    emit presentationChanged();
}

}  // namespace ploven
