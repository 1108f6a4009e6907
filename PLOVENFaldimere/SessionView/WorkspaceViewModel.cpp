/*
 * Connects the application-wide workspace model and the state of one window to what that window
 * shows: the selected session, the sidebar and the notices. The selection lives in the window
 * state; followSelection carries each change of it to the session view. Most getters compute from
 * the model when asked, and the model's signals are passed on so that bindings read them again.
 * When automatic selection is on, reconcileAutomaticSessionSelection replaces a selection that no
 * longer names a session, once the store has loaded and startup restoration is over.
 */
#include "PLOVENFaldimere/SessionView/WorkspaceViewModel.hpp"

#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"
#include "PLOVENFaldimere/Foundation/PLOVENReleaseIdentity.hpp"
#include "PLOVENFaldimere/SessionView/SessionWorkspaceViewModel.hpp"
#include "PLOVENFaldimere/SessionView/TurnListModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include <algorithm>

namespace ploven {

namespace {

// Reduces the sidebar to its ids, so that two states can be compared for order and membership
// alone.
std::vector<UUID> orderOf(const std::vector<SidebarSession>& rows) {
    std::vector<UUID> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) ids.push_back(row.id);
    return ids;
}

// An absent text and an empty one both become an empty string here; the isPresented methods tell
// them apart.
QString textOf(const std::optional<std::string>& text) { return QString::fromStdString(text.value_or("")); }

// Gives the session view access to the inspector settings of its window without tying it to
// WorkspaceWindowState. It keeps no state of its own and holds a reference, so the window state
// has to outlive it.
class WindowSessionContext final : public SessionWindowContext {
public:
    explicit WindowSessionContext(WorkspaceWindowState& window) : window_(window) {}
    bool isInspectorVisible() const override { return window_.isInspectorVisible(); }
    void setInspectorVisible(bool visible) override { window_.setInspectorVisible(visible); }
    std::optional<UUID> inspectorTurnID(const UUID& sessionID) const override { return window_.inspectorTurnID(sessionID); }
    void selectInspectorTurn(const std::optional<UUID>& turnID, const UUID& sessionID) override {
        window_.selectInspectorTurn(turnID, sessionID);
    }

private:
    WorkspaceWindowState& window_;
};

}  // namespace

// The context must exist before the session view, which receives a reference to it; members are
// built in the order of their declaration, whatever the order here. The session view gets this
// object as its parent. sidebarOrder_ starts with the present order, so the first sidebar signal
// is compared with real data.
WorkspaceViewModel::WorkspaceViewModel(WorkspaceModel& model, WorkspaceWindowState& windowState, bool selectsAutomatically,
                                       QObject* parent)
    : QObject(parent),
      model_(model),
      selectsAutomatically_(selectsAutomatically),
      windowState_(windowState),
      sessionWindow_(std::make_unique<WindowSessionContext>(windowState)),
      sessionView_(new SessionWorkspaceViewModel(model, *sessionWindow_, this)),
      sidebarOrder_(orderOf(model.sidebarSessions())) {
    sessionView_->exporter()->setApplicationIdentity(PLOVENReleaseIdentity::productVersion(PLOVENBundleInfo::main()),
                                                     PLOVENReleaseIdentity::buildNumber(PLOVENBundleInfo::main()));
    // Takes over a selection that the window state already holds, for which no change signal would
    // arrive.
    followSelection();
    for (const auto signal : {&WorkspaceWindowState::isInspectorVisibleChanged, &WorkspaceWindowState::inspectorTurnIDsChanged}) {
        connect(&windowState_, signal, sessionView_, &SessionWorkspaceViewModel::windowStateDidChange);
    }
    connect(&windowState_, &WorkspaceWindowState::selectedSessionIDChanged, this, &WorkspaceViewModel::followSelection);
    // The title and the existence of the selected session come from the stored sessions, so a
    // rename or a deletion has to announce them again although the selected id is the same.
    connect(&model_, &WorkspaceModel::sessionsChanged, this, &WorkspaceViewModel::selectedSessionChanged);
    connect(&model_, &WorkspaceModel::errorMessageChanged, this, &WorkspaceViewModel::errorMessageChanged);
    connect(&model_, &WorkspaceModel::fallbackNoticeMessageChanged, this, &WorkspaceViewModel::fallbackNoticeMessageChanged);
    connect(&model_, &WorkspaceModel::configurationErrorChanged, this, &WorkspaceViewModel::configurationErrorChanged);
    connect(&model_, &WorkspaceModel::sidebarSessionsChanged, this, &WorkspaceViewModel::sidebarSessionsChanged);
    // This connection and the two below watch the three conditions that automatic selection waits
    // for. They may become true in any order, and the last one to do so lets the selection happen.
    connect(&model_, &WorkspaceModel::isSessionStoreLoadedChanged, this,
            &WorkspaceViewModel::reconcileAutomaticSessionSelection);
    connect(&model_, &WorkspaceModel::didLoadSessionStoreSuccessfullyChanged, this,
            &WorkspaceViewModel::reconcileAutomaticSessionSelection);
    connect(&windowState_, &WorkspaceWindowState::isStartupRestorationPendingChanged, this,
            &WorkspaceViewModel::reconcileAutomaticSessionSelection);
}

WorkspaceViewModel::~WorkspaceViewModel() = default;

QAbstractListModel* WorkspaceViewModel::turns() const { return sessionView_->turns(); }
int WorkspaceViewModel::userSpeaker() { return static_cast<int>(TurnListModel::Speaker::User); }

// Looks the session up instead of testing the id, so an id whose session was deleted counts as no
// selection.
bool WorkspaceViewModel::hasSelectedSession() const { return model_.session(windowState_.selectedSessionID()).has_value(); }

QString WorkspaceViewModel::selectedSessionTitle() const {
    const auto session = model_.session(windowState_.selectedSessionID());
    return session ? QString::fromStdString(session->title) : QString();
}

void WorkspaceViewModel::createSession() {
    // When no session is created, the present selection stays.
    if (const auto created = model_.createSession()) windowState_.setSelectedSessionID(created);
}

void WorkspaceViewModel::followSelection() {
    // The view gets the new session before the signal goes out, so listeners find its turns
    // already switched.
    sessionView_->setSessionID(windowState_.selectedSessionIDText());
    emit selectedSessionChanged();
}

void WorkspaceViewModel::setSidebarVisible(bool visible) {
    assignIfChanged(sidebarVisible_, visible, [this] { emit sidebarVisibleChanged(); });
}

QString WorkspaceViewModel::sidebarToggleText() const {
    return sidebarVisible_ ? QStringLiteral("Hide Sessions Sidebar") : QStringLiteral("Show Sessions Sidebar");
}

QString WorkspaceViewModel::errorTitle() const {
    const WorkspaceErrorKind kind = model_.errorKind();
    const bool refusedQuit =
        kind == WorkspaceErrorKind::quitRefusedForActiveWork || kind == WorkspaceErrorKind::quitRefusedForMaintenance;
    return refusedQuit ? QStringLiteral("PLOVEN Cannot Quit Yet") : QStringLiteral("PLOVEN Error");
}

// When quitting was refused because of active work, adds the title of a session that is still
// answering, so that the user knows where to choose Stop. Other errors are returned unchanged.
QString WorkspaceViewModel::errorMessage() const {
    const auto& message = model_.errorMessage();
    if (!message || model_.errorKind() != WorkspaceErrorKind::quitRefusedForActiveWork) return textOf(message);
    const auto& sessions = model_.sessions();
    // Takes the first active session in list order; with two replies running, one title is named.
    const auto answering = std::ranges::find_if(sessions, [this](const PLOVENSession& session) { return model_.isRequestActive(session.id); });
    // The reply may have ended since the refusal; the message then stands without the addition.
    if (answering == sessions.end()) return textOf(message);
    return QString::fromStdString(*message + " A reply is still being written in \u201c" + answering->title +
                                  "\u201d: choose Stop under its message box to end it.");
}
// Asks whether a message exists, not whether it has text, so an empty message would still be
// presented.
bool WorkspaceViewModel::isErrorPresented() const { return model_.errorMessage().has_value(); }
QString WorkspaceViewModel::fallbackNoticeMessage() const { return textOf(model_.fallbackNoticeMessage()); }
bool WorkspaceViewModel::isFallbackNoticePresented() const { return model_.fallbackNoticeMessage().has_value(); }
QString WorkspaceViewModel::configurationError() const { return textOf(model_.configurationError()); }
bool WorkspaceViewModel::isConfigurationErrorPresented() const { return model_.configurationError().has_value(); }
// The model owns the message, so dismissing it means clearing it there rather than hiding it in
// this window.
void WorkspaceViewModel::dismissError() { model_.setErrorMessage(std::nullopt); }
void WorkspaceViewModel::dismissFallbackNotice() { model_.setFallbackNoticeMessage(std::nullopt); }
void WorkspaceViewModel::dismissConfigurationError() { model_.setConfigurationError(std::nullopt); }

void WorkspaceViewModel::sidebarSessionsChanged() {
    // Edits of a title, a pin or a date keep the order and need no reconciliation.
    auto order = orderOf(model_.sidebarSessions());
    // The comparison covers membership too: deleting B turns A, B, C into A, C and goes on, while
    // renaming B leaves the ids equal and returns.
    if (order == sidebarOrder_) return;
    // Stored before reconciling, because a selection change runs other slots, and a sidebar signal
    // raised by them must be compared with the new order.
    sidebarOrder_ = std::move(order);
    reconcileAutomaticSessionSelection();
}

// Prefers the first session that is not archived, and turns to the archived ones when there is
// none. Empty when both lists are.
std::optional<UUID> WorkspaceViewModel::automaticSelectionCandidate() const {
    for (const bool archived : {false, true}) {
        const auto sessions = model_.filteredSessions(archived, "");
        if (!sessions.empty()) return sessions.front().id;
    }
    return std::nullopt;
}

// May be called at any time: it does nothing until its conditions hold, and it leaves a valid
// selection alone.
void WorkspaceViewModel::reconcileAutomaticSessionSelection() {
    if (!selectsAutomatically_) return;
    // Loading can end in failure, so both flags are needed. After a failed load the selected id is
    // kept, although its session cannot be found.
    const bool storeReady = model_.isSessionStoreLoaded() && model_.didLoadSessionStoreSuccessfully();
    const auto candidate = automaticSelectionCandidate();
    const bool selectionValid = model_.session(windowState_.selectedSessionID()).has_value();
    // While restoration is pending, the window may still get its earlier selection, which an
    // automatic choice would override.
    if (storeReady && !selectionValid && !windowState_.isStartupRestorationPending()) {
        // If the selected B was deleted and A leads the remaining sessions, A is selected. With no
        // sessions left the candidate is empty, and the outdated id is cleared.
        windowState_.setSelectedSessionID(candidate);
    }
}

}  // namespace ploven
