/*
 * Passes what the user does in the sidebar on to the workspace model and the window state, and
 * turns their change signals into the properties the view reads. Identifiers arrive from the view
 * as text and are parsed first; one that does not parse never reaches the model as an identifier.
 * The highlighted row is derived from the window's selected session, the search text, the open
 * sections and the place last clicked, and is worked out anew when one of these changes. Naming
 * and deleting take two steps: a request stores its target in `dialogs_`, and a later save or
 * confirm reads that target and calls the model.
 */
#include "PLOVENFaldimere/Sidebar/WorkspaceSidebarViewModel.hpp"

#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Sidebar/SessionListModel.hpp"
#include "PLOVENFaldimere/Sidebar/SidebarDragPayload.hpp"
#include "PLOVENFaldimere/Sidebar/WorkspaceSidebarBrandSizing.hpp"
#include "PLOVENFaldimere/Sidebar/WorkspaceSidebarRowModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace ploven {

namespace {

using Section = WorkspaceSidebarRowModel::Section;

// Empty text and malformed text both come out as no identifier. A caller that must tell them apart
// has to look at the text as well, as moveDraggedItems does.
std::optional<UUID> optionalID(const QString& text) { return text.isEmpty() ? std::nullopt : uuidFromQString(text); }

}  // namespace

// The row model is made as a child of this object, so Qt deletes it along with the view model and
// `rows_` needs no deletion here.
WorkspaceSidebarViewModel::WorkspaceSidebarViewModel(WorkspaceModel& model, WorkspaceWindowState& windowState, QObject* parent)
    : QObject(parent), model_(model), windowState_(windowState), rows_(new WorkspaceSidebarRowModel(model, this)) {
    rows_->setSearchText(windowState_.sessionSearchTextQt());
    // The search also decides the highlight: a selected session whose title no longer matches
    // loses it, and gets it back when the text matches again.
    connect(&windowState_, &WorkspaceWindowState::sessionSearchTextChanged, this, [this] {
        rows_->setSearchText(windowState_.sessionSearchTextQt());
        updateSelectedOccurrence();
        emit searchTextChanged();
    });
    // The companion plays the phase of the selected session's request, so choosing another session
    // can change the animation although no request changed.
    connect(&windowState_, &WorkspaceWindowState::selectedSessionIDChanged, this, [this] {
        updateSelectedOccurrence();
        emit companionAnimationChanged();
    });
    connect(&model_, &WorkspaceModel::sidebarSessionsChanged, this, &WorkspaceSidebarViewModel::updateSelectedOccurrence);
    connect(rows_, &WorkspaceSidebarRowModel::sectionExpansionChanged, this, &WorkspaceSidebarViewModel::updateSelectedOccurrence);
    connect(&model_, &WorkspaceModel::projectsChanged, this, &WorkspaceSidebarViewModel::notebooksChanged);
    // The loop needs the four signals to have one signature, so that the list has a single element
    // type. Each is forwarded to both notifications, because the brand header and the animation
    // read overlapping parts of the profile, feature and store state.
    for (const auto signal : {&WorkspaceModel::buildProfileChanged, &WorkspaceModel::featureCatalogueChanged,
                              &WorkspaceModel::isSessionStoreLoadedChanged,
                              &WorkspaceModel::didLoadSessionStoreSuccessfullyChanged}) {
        connect(&model_, signal, this, &WorkspaceSidebarViewModel::brandHeaderChanged);
        connect(&model_, signal, this, &WorkspaceSidebarViewModel::companionAnimationChanged);
    }
    // A request's progress bears on the animation alone; no getter of the brand header reads it.
    connect(&model_, &WorkspaceModel::requestStateChanged, this, &WorkspaceSidebarViewModel::companionAnimationChanged);
    // The connections report later changes only, so a session already selected when the sidebar is
    // made gets its highlight here.
    updateSelectedOccurrence();
}

WorkspaceSidebarViewModel::~WorkspaceSidebarViewModel() = default;

QString WorkspaceSidebarViewModel::searchText() const { return windowState_.sessionSearchTextQt(); }

// Nothing is stored or emitted here. The text lives in the window state, and searchTextChanged
// follows from that object's own signal through the connection made in the constructor.
void WorkspaceSidebarViewModel::setSearchText(const QString& text) { windowState_.setSessionSearchTextQt(text); }

// ---- Selection ----

void WorkspaceSidebarViewModel::updateSelectedOccurrence() {
    // Starts as none and stays so when no session is selected, when the model's list lacks the
    // selected one or when its title fails the search. The window's selection is left untouched in
    // all these cases.
    std::optional<SidebarOccurrenceID> shown;
    if (const auto& selectedID = windowState_.selectedSessionID()) {
        const auto& sessions = model_.sidebarSessions();
        const auto found = std::ranges::find(sessions, *selectedID, &SidebarSession::id);
        if (found != sessions.end() &&
            SessionListModel::titleMatches(toQString(found->title), windowState_.sessionSearchTextQt())) {
            // The preferred occurrence may name a different session than the one found: only
            // selectOccurrence sets it, while createSession and selection changes made elsewhere
            // leave it as it was.
            shown = SidebarOccurrenceID::selection(*found, preferredSessionOccurrence_, rows_->isSectionExpanded(Section::Pinned),
                                                   rows_->isSectionExpanded(Section::Notebooks),
                                                   rows_->isSectionExpanded(Section::History),
                                                   rows_->isSectionExpanded(Section::Archive));
        }
    }
    assignIfChanged(selectedOccurrence_, shown, [this] { emit selectedOccurrenceChanged(); });
}

QString WorkspaceSidebarViewModel::selectedOccurrenceText() const {
    return selectedOccurrence_ ? toQString(selectedOccurrence_->key()) : QString();
}

void WorkspaceSidebarViewModel::selectOccurrence(const std::optional<SidebarOccurrenceID>& occurrence) {
    // A list that clears its selection does not deselect the session.
    if (!occurrence) return;
    // Must come before the window's selection is set. That change signals back into
    // updateSelectedOccurrence, which reads the preference; in the other order the highlight would
    // first be worked out from the previous place.
    preferredSessionOccurrence_ = occurrence;
    windowState_.setSelectedSessionID(occurrence->sessionID);
    // The same session chosen in another place changes only the highlight.
    updateSelectedOccurrence();
}

void WorkspaceSidebarViewModel::selectOccurrence(const QString& locationKey, const QString& sessionID) {
    const auto location = SidebarOccurrenceID::Location::fromKey(locationKey.toStdString());
    const auto id = uuidFromQString(sessionID);
    // Both parts must parse; a valid session with an unreadable place changes neither the
    // preference nor the window's selection.
    if (!location || !id) return;
    selectOccurrence(SidebarOccurrenceID{*location, *id});
}

void WorkspaceSidebarViewModel::createSession() {
    if (const auto created = model_.createSession()) windowState_.setSelectedSessionID(created);
}

// ---- Session rows ----

void WorkspaceSidebarViewModel::togglePin(const QString& sessionID) {
    if (const auto id = uuidFromQString(sessionID)) model_.togglePin(*id);
}

void WorkspaceSidebarViewModel::archive(const QString& sessionID) {
    if (const auto id = uuidFromQString(sessionID)) model_.archive(*id);
}

void WorkspaceSidebarViewModel::unarchive(const QString& sessionID) {
    if (const auto id = uuidFromQString(sessionID)) model_.unarchive(*id);
}

void WorkspaceSidebarViewModel::assignToNotebook(const QString& sessionID, const QString& notebookID) {
    const auto id = uuidFromQString(sessionID);
    if (!id) return;
    model_.assignSession(*id, optionalID(notebookID), std::nullopt);
}

SidebarSessionMenu WorkspaceSidebarViewModel::sessionMenu(const QString& sessionID) const {
    // When no session is found the menu is still made, as for a session that is neither pinned nor
    // archived.
    const auto session = model_.session(uuidFromQString(sessionID));
    return SidebarSessionMenu::make(sessionID, session && session->isPinned, session && session->isArchived, hasNotebooks());
}

QVariantList WorkspaceSidebarViewModel::notebookChoices(const QString& sessionID) const {
    const auto session = model_.session(uuidFromQString(sessionID));
    QVariantList choices;
    for (const PLOVENProject& project : model_.projects()) {
        // Compares the notebook only, not the folder, so a session deep in a notebook's folders
        // marks that notebook too. Without a session the list is still complete, with nothing
        // marked.
        const bool containsSession = session && session->projectID == project.id;
        choices.append(QVariantMap{{QStringLiteral("id"), toQString(project.id)},
                                   {QStringLiteral("name"), toQString(project.name)},
                                   {QStringLiteral("containsSession"), containsSession},
                                   {QStringLiteral("iconName"), SidebarSessionMenu::notebookIconName(containsSession)}});
    }
    return choices;
}

void WorkspaceSidebarViewModel::copySessionID(const QString& sessionID) const {
    const auto id = uuidFromQString(sessionID);
    // The clipboard belongs to the GUI application. In a process that has only a core application,
    // or none, the copy does nothing.
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!id || !application) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Writes the parsed identifier back out as text, so the clipboard gets the program's own
    // spelling rather than the caller's.
    clipboard->setText(toQString(*id));
}

void WorkspaceSidebarViewModel::requestDeleteSession(const QString& sessionID) {
    const auto session = model_.session(uuidFromQString(sessionID));
    if (!session) return;
    // Only records the target and its title for the question; the session is deleted in
    // confirmSessionDelete.
    dialogs_.requestSessionDelete(session->id, session->title);
    emit dialogsChanged();
}

// ---- Notebook and folder labels ----

void WorkspaceSidebarViewModel::setProjectFilter(QString filter) {
    assignIfChanged(projectFilter_, std::move(filter), [this] { emit projectFilterChanged(); });
}

void WorkspaceSidebarViewModel::chooseNotebook(const QString& notebookID) {
    // The filter is built from the parsed identifier, not from the given text.
    // confirmNotebookDelete compares it with strings composed the same way, and a different
    // spelling of the same UUID would not match.
    if (const auto id = uuidFromQString(notebookID)) setProjectFilter(QStringLiteral("project:") + toQString(*id));
}

void WorkspaceSidebarViewModel::chooseFolder(const QString& folderID) {
    if (const auto id = uuidFromQString(folderID)) setProjectFilter(QStringLiteral("folder:") + toQString(*id));
}

void WorkspaceSidebarViewModel::openNewNotebook() {
    dialogs_.openNewNotebook();
    emit dialogsChanged();
}

void WorkspaceSidebarViewModel::openRenameNotebook(const QString& notebookID) {
    const auto id = uuidFromQString(notebookID);
    const auto& projects = model_.projects();
    // A malformed identifier is treated like an unknown one: both end at `projects.end()`, and no
    // dialog opens.
    const auto found = id ? std::ranges::find(projects, *id, &PLOVENProject::id) : projects.end();
    if (found == projects.end()) return;
    dialogs_.openRenameNotebook(found->id, found->name);
    emit dialogsChanged();
}

void WorkspaceSidebarViewModel::openNewSubfolder(const QString& notebookID, const QString& parentFolderID) {
    const auto notebook = uuidFromQString(notebookID);
    if (!notebook) return;
    dialogs_.openNewSubfolder(*notebook, optionalID(parentFolderID));
    emit dialogsChanged();
}

void WorkspaceSidebarViewModel::openRenameFolder(const QString& folderID) {
    const auto id = uuidFromQString(folderID);
    const auto& folders = model_.notebookFolders();
    const auto found = id ? std::ranges::find(folders, *id, &PLOVENNotebookFolder::id) : folders.end();
    if (found == folders.end()) return;
    dialogs_.openRenameFolder(found->id, found->name);
    emit dialogsChanged();
}

void WorkspaceSidebarViewModel::requestDeleteNotebook(const QString& notebookID) {
    const auto id = uuidFromQString(notebookID);
    const auto& projects = model_.projects();
    const auto found = id ? std::ranges::find(projects, *id, &PLOVENProject::id) : projects.end();
    if (found == projects.end()) return;
    dialogs_.requestNotebookDelete(found->id, found->name);
    emit dialogsChanged();
}

bool WorkspaceSidebarViewModel::moveDraggedItems(const QStringList& items, const QString& notebookID, const QString& folderID) {
    const std::optional<UUID> notebook = optionalID(notebookID);
    const std::optional<UUID> folder = optionalID(folderID);
    // A target that names something malformed takes nothing.
    if ((!notebookID.isEmpty() && !notebook) || (!folderID.isEmpty() && !folder)) return false;
    bool moved = false;
    for (const QString& item : items) {
        const auto payload = SidebarDragPayload::parse(item.toStdString());
        // Text that is no payload is passed over, and the items after it are still tried.
        if (!payload) continue;
        if (payload->kind == SidebarDragPayload::Kind::session) {
            // The model call stands left of `||` so that it runs for each session. With `moved`
            // first, three dropped sessions of which the first moved would leave the other two
            // where they were.
            moved = model_.assignSession(payload->id, notebook, folder) || moved;
        } else if (notebook) {
            // Folders stay in their notebook; the History header takes none.
            moved = model_.moveNotebookFolder(payload->id, *notebook, folder) || moved;
        }
    }
    return moved;
}

// ---- Dialogs ----

QString WorkspaceSidebarViewModel::nameSheetTitle() const {
    const std::string_view title = dialogs_.nameSheetTitle();
    // A string view need not end in a null character, so its length is passed along.
    return QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
}

QString WorkspaceSidebarViewModel::projectDraft() const { return toQString(dialogs_.projectDraft); }

void WorkspaceSidebarViewModel::setProjectDraft(const QString& draft) {
    std::string text = draft.toStdString();
    // Stops the echo of a text field bound both ways: dialogsChanged makes the field read the
    // draft again, and writing that same text back ends here without another signal.
    if (text == dialogs_.projectDraft) return;
    dialogs_.projectDraft = std::move(text);
    emit dialogsChanged();
}

bool WorkspaceSidebarViewModel::canSaveName() const { return WorkspaceSidebarDialogs::canSaveName(dialogs_.projectDraft); }

void WorkspaceSidebarViewModel::saveNameSheet() {
    // Checked here as well as in the view, since QML can call this whatever state the sheet's
    // button is in.
    if (!isNameSheetPresented() || !canSaveName()) return;
    const std::string& name = dialogs_.projectDraft;
    // The mode decides which target is dereferenced, so each case relies on its mode being
    // reported only while that target is set.
    switch (dialogs_.nameSheetMode()) {
    case WorkspaceSidebarDialogs::NameSheetMode::renameFolder:
        model_.renameNotebookFolder(*dialogs_.editingFolderID, name);
        break;
    case WorkspaceSidebarDialogs::NameSheetMode::newFolder:
        model_.createNotebookFolder(*dialogs_.newFolderNotebookID, dialogs_.newFolderParentID, name);
        break;
    case WorkspaceSidebarDialogs::NameSheetMode::renameNotebook:
        model_.renameProject(*dialogs_.editingProjectID, name);
        break;
    case WorkspaceSidebarDialogs::NameSheetMode::newNotebook:
        model_.createProject(name);
        break;
    }
    // Comes last because `name` refers into `dialogs_` and the targets are read from there too;
    // closing the sheet earlier could change them before the model has used them.
    closeNameSheet();
}

void WorkspaceSidebarViewModel::closeNameSheet() {
    dialogs_.closeNameSheet();
    emit dialogsChanged();
}

QString WorkspaceSidebarViewModel::sessionDeleteMessage() const { return toQString(dialogs_.sessionDeleteMessage()); }

void WorkspaceSidebarViewModel::confirmSessionDelete() {
    // Copied before the reset, which empties it. The dialog is dismissed before the model deletes,
    // so whatever reacts to the deletion finds no question pending. With nothing pending, no
    // session is deleted.
    const auto id = dialogs_.pendingDeleteID;
    dialogs_.pendingDeleteID.reset();
    emit dialogsChanged();
    if (id) model_.deleteSession(*id);
}

void WorkspaceSidebarViewModel::cancelSessionDelete() {
    dialogs_.pendingDeleteID.reset();
    emit dialogsChanged();
}

QString WorkspaceSidebarViewModel::notebookDeleteMessage() const { return toQString(dialogs_.notebookDeleteMessage()); }

void WorkspaceSidebarViewModel::confirmNotebookDelete() {
    const auto id = dialogs_.pendingDeleteProjectID;
    dialogs_.pendingDeleteProjectID.reset();
    if (id) {
        // The filter must not name a notebook that is gone, nor one of its folders.
        const QString notebookFilter = QStringLiteral("project:") + toQString(*id);
        // Has to run before deleteProject, while the model still lists the notebook's folders. For
        // example, with the filter at "folder:F" and F lying in the notebook being deleted, the
        // match is found here and the filter returns to "all".
        const bool namesFolderOfNotebook = std::ranges::any_of(model_.notebookFolders(), [&](const PLOVENNotebookFolder& f) {
            return f.notebookID == *id && projectFilter_ == QStringLiteral("folder:") + toQString(f.id);
        });
        if (projectFilter_ == notebookFilter || namesFolderOfNotebook) setProjectFilter(QStringLiteral("all"));
    }
    emit dialogsChanged();
    if (id) model_.deleteProject(*id);
}

void WorkspaceSidebarViewModel::cancelNotebookDelete() {
    dialogs_.pendingDeleteProjectID.reset();
    emit dialogsChanged();
}

bool WorkspaceSidebarViewModel::hasNotebooks() const { return !model_.projects().empty(); }

// ---- Brand header ----

bool WorkspaceSidebarViewModel::showsBrandHeader() const { return model_.buildProfile().has_value(); }

bool WorkspaceSidebarViewModel::isCompanionAvailable() const {
    return model_.featureEnabled(FeatureID::sessionCompanion, {}) && model_.isSessionStoreLoaded() &&
           model_.didLoadSessionStoreSuccessfully();
}

void WorkspaceSidebarViewModel::setShowsSidebarCompanion(bool shows) {
    if (shows == showsSidebarCompanion_) return;
    showsSidebarCompanion_ = shows;
    // While the companion is hidden pointerMoved returns at once, so the last sector would
    // otherwise stay in place and be shown when the companion comes back.
    if (!shows) setCursorDirection(std::nullopt);
    emit brandHeaderChanged();
    emit companionAnimationChanged();
}

void WorkspaceSidebarViewModel::setTannenbaumOutfit(bool tannenbaum) {
    if (tannenbaum == tannenbaumOutfit_) return;
    tannenbaumOutfit_ = tannenbaum;
    // The tracker has to know the outfit as well. The direction it reported for the previous one
    // is dropped, and the companion looks straight ahead until the next report.
    cursorTracker_.setTannenbaumOutfit(tannenbaum);
    setCursorDirection(std::nullopt);
    emit brandHeaderChanged();
}

void WorkspaceSidebarViewModel::setCompanionOutfit(const QString& outfit) {
    // Runs before the comparison below, so the flag follows the outfit even when the name is
    // unchanged. If setTannenbaumOutfit(true) was called while the outfit is "giftWrap", setting
    // "giftWrap" again turns the flag off and then returns.
    setTannenbaumOutfit(outfit == QStringLiteral("tannenbaum"));
    if (outfit == companionOutfit_) return;
    companionOutfit_ = outfit;
    setCursorDirection(std::nullopt);
    emit brandHeaderChanged();
}

std::string_view WorkspaceSidebarViewModel::companionAnimation(bool companionApplies, const WorkspaceSessionRequestPhase& phase) {
    if (!companionApplies) return "idle";
    using P = WorkspaceSessionRequestPhase;
    // Waiting and ReleasingModel play "waiting" and Idle plays "idle"; every other phase falls
    // through to "working", including one added to the variant later. The returned views point at
    // string literals and so stay valid.
    return std::visit(
        [](const auto& value) -> std::string_view {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, P::Waiting> || std::is_same_v<T, P::ReleasingModel>) return "waiting";
            if constexpr (std::is_same_v<T, P::Idle>) return "idle";
            return "working";
        },
        phase.value);
}

QString WorkspaceSidebarViewModel::companionAnimation() const {
    const auto& selected = windowState_.selectedSessionID();
    const bool applies = showsSidebarCompanion_ && model_.featureEnabled(FeatureID::sessionCompanion, {}) &&
                         model_.didLoadSessionStoreSuccessfully() && selected.has_value();
    // `applies` includes that a session is selected, which is what allows `*selected` to be read.
    // Otherwise a default phase fills the argument, and the static overload ignores it and answers
    // "idle".
    const std::string_view animation =
        companionAnimation(applies, applies ? model_.requestPhase(*selected) : WorkspaceSessionRequestPhase{});
    return QString::fromUtf8(animation.data(), static_cast<qsizetype>(animation.size()));
}

double WorkspaceSidebarViewModel::brandScale(double availableWidth, double wordmarkWidth) const {
    return WorkspaceSidebarBrandSizing(availableWidth, wordmarkWidth).scale;
}

double WorkspaceSidebarViewModel::wordmarkWidth(const QFont& font) const {
    // With an advance of 61.2 and a spacing of 1.5 the sum is 62.7, rounded up to 63. The font's
    // spacing has to be absolute: for percentage spacing Qt returns the percentage here, not a
    // width.
    return std::ceil(QFontMetricsF(font).horizontalAdvance(QStringLiteral("PLOVEN")) + font.letterSpacing());
}

void WorkspaceSidebarViewModel::setCursorDirection(std::optional<int> direction) {
    assignIfChanged(cursorDirection_, direction, [this] { emit cursorDirectionChanged(); });
}

void WorkspaceSidebarViewModel::pointerMoved(qreal x, qreal y, qreal centerX, qreal centerY, bool isShown) {
    if (!showsSidebarCompanion_) return;
    // An empty report leaves the last direction standing, whereas pointerExited hands on whatever
    // the tracker returns.
    if (const auto reported = cursorTracker_.pointerMoved({x, y}, {centerX, centerY}, isShown)) setCursorDirection(*reported);
}

void WorkspaceSidebarViewModel::pointerExited() { setCursorDirection(cursorTracker_.pointerExited()); }

void WorkspaceSidebarViewModel::openDefaultCompanion() {
    // Only asks for the companion through a signal, and only while the feature is on and the store
    // has loaded successfully; the request for the info settings has no such condition.
    if (isCompanionAvailable()) emit openDefaultCompanionRequested();
}

void WorkspaceSidebarViewModel::openInfoSettings() { emit openInfoSettingsRequested(); }

}  // namespace ploven
