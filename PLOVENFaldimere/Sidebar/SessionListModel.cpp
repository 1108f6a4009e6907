/*
 * Filters the workspace's sidebar sessions by archive state, pin and search text into a flat Qt
 * list model. A workspace change or a new filter value runs the same refresh, which collects the
 * matching sessions in order and merges them into the current rows by identifier. The search
 * helpers are static, so that other models can apply the same title test.
 */
#include "PLOVENFaldimere/Sidebar/SessionListModel.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <algorithm>

namespace ploven {

namespace {

// The identifier is not compared because it is what pairs the two rows. A field newly shown by
// data() needs a line here, or views would keep its old value.
QList<int> changedSessionRoles(const SidebarSession& before, const SidebarSession& after) {
    QList<int> roles;
    if (before.title != after.title) roles << SessionListModel::TitleRole << Qt::DisplayRole;
    if (before.isPinned != after.isPinned) roles << SessionListModel::IsPinnedRole;
    if (before.isArchived != after.isArchived) roles << SessionListModel::IsArchivedRole;
    if (before.projectID != after.projectID) roles << SessionListModel::ProjectIDRole;
    if (before.folderID != after.folderID) roles << SessionListModel::FolderIDRole;
    if (before.updatedAt != after.updatedAt) roles << SessionListModel::UpdatedAtRole;
    return roles;
}

}  // namespace

SessionListModel::SessionListModel(WorkspaceModel& workspace, QObject* parent)
    : RowReconciliation(parent), workspace_(workspace) {
    connect(&workspace_, &WorkspaceModel::sidebarSessionsChanged, this, &SessionListModel::refresh);
    // The first fill happens here, so the rows are present before any workspace signal arrives.
    refresh();
}

void SessionListModel::setArchived(bool archived) {
    if (archived_ == archived) return;
    archived_ = archived;
    // The signal goes out before the refresh, so a directly connected slot sees the new filter
    // with the old rows.
    emit archivedChanged();
    refresh();
}

void SessionListModel::setPinnedOnly(bool pinnedOnly) {
    if (pinnedOnly_ == pinnedOnly) return;
    pinnedOnly_ = pinnedOnly;
    emit pinnedOnlyChanged();
    refresh();
}

void SessionListModel::setSearchText(const QString& text) {
    if (searchText_ == text) return;
    searchText_ = text;
    emit searchTextChanged();
    refresh();
}

bool SessionListModel::titleMatches(const QString& title, const QString& searchText) {
    // The title is folded here because containsKey() folds nothing itself; refresh() passes titles
    // prepared by the workspace instead.
    return containsKey(title.toCaseFolded(), searchKey(searchText));
}

// " Plan " becomes "plan", and text of white space alone becomes the empty key, which passes every
// title.
QString SessionListModel::searchKey(const QString& searchText) { return searchText.trimmed().toCaseFolded(); }

bool SessionListModel::containsKey(const QString& caseFoldedTitle, const QString& key) {
    // Both sides folded: a plain substring test is the case-insensitive one.
    return key.isEmpty() || caseFoldedTitle.contains(key);
}

void SessionListModel::refresh() {
    const QString key = searchKey(searchText_);
    const std::vector<SidebarSession>& sessions = workspace_.sidebarSessions();
    const std::vector<QString>& titles = workspace_.sidebarSessionSearchTitles();
    std::vector<SidebarSession> matching;
    matching.reserve(sessions.size());
    // Titles pair with sessions by position, so both lists must have the same order and length.
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const SidebarSession& session = sessions[i];
        // The archive state must match and, with the pin filter on, the session must be pinned as
        // well. These flag tests come before the costlier substring search.
        if (session.isArchived != archived_ || (pinnedOnly_ && !session.isPinned)) continue;
        if (!containsKey(titles[i], key)) continue;
        matching.push_back(session);
    }
    // The count has to be taken before the merge, which changes the rows in place.
    const int before = count();
    // Matching by identifier lets a retitled session keep its row and report just the roles that
    // differ.
    reconcile({}, rows_, std::move(matching), [](const SidebarSession& session) { return session.id; },
              replacingChanged(changedSessionRoles));
    // If one session leaves and another enters, the count is the same and no count signal is sent,
    // though the rows changed.
    if (count() != before) emit countChanged();
}

int SessionListModel::indexOfSession(const QString& sessionID) const {
    const auto id = uuidFromQString(sessionID);
    // Text that is no UUID gives the same -1 as a session that is not listed.
    if (!id) return -1;
    const auto found = std::ranges::find(rows_, *id, &SidebarSession::id);
    return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

// List items have no children, so a valid parent has no rows.
int SessionListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant SessionListModel::data(const QModelIndex& index, int role) const {
    // Refusing invalid, out-of-range and nested indexes here is what lets the row be used below
    // without a further check.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const SidebarSession& session = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case SessionIDRole:
        return toQString(session.id);
    case Qt::DisplayRole:
    case TitleRole:
        return toQString(session.title);
    case IsPinnedRole:
        return session.isPinned;
    case IsArchivedRole:
        return session.isArchived;
    case ProjectIDRole:
        return toQString(session.projectID);
    case FolderIDRole:
        return toQString(session.folderID);
    case UpdatedAtRole:
        return toQDateTime(session.updatedAt);
    default:
        return {};
    }
}

QHash<int, QByteArray> SessionListModel::roleNames() const {
    // QML delegates bind to these names, so they must stay in step with the views.
    return {{SessionIDRole, "sessionID"},     {TitleRole, "title"},       {IsPinnedRole, "isPinned"},
            {IsArchivedRole, "isArchived"},   {ProjectIDRole, "projectID"}, {FolderIDRole, "folderID"},
            {UpdatedAtRole, "updatedAt"},     {Qt::DisplayRole, "display"}};
}

}  // namespace ploven
