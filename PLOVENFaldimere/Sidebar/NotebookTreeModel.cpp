/*
 * Serves the workspace's notebooks, folders and sessions as a tree of heap nodes behind a Qt item
 * model. Each workspace signal or search change builds a complete target tree, which is then
 * merged level by level into the lasting one, so that nodes matched by key keep their addresses.
 * Those addresses matter because a model index carries a pointer to the parent node, and the row
 * picks the child from it. Lookups in both directions rest on that convention and on correct
 * parent pointers.
 */
#include "PLOVENFaldimere/Sidebar/NotebookTreeModel.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Sidebar/SessionListModel.hpp"
#include "PLOVENFaldimere/Workspace/NotebookTreeProjection.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <algorithm>
#include <unordered_map>

namespace ploven {

namespace {

using Node = NotebookTreeModel::Node;

// A row's identity among its siblings: the same identifier may name a folder and a session.
std::string nodeKey(const std::unique_ptr<Node>& node) {
    // The kind's number leads the key: one UUID gives "1…" as a folder and "2…" as a session, so
    // the two are not merged into one row.
    return std::to_string(static_cast<int>(node->kind)) + node->id.uuidString();
}

// Kind and identifier are not compared, since nodes are matched by them. A further displayed field
// needs a line here and one in the update step of reconcileChildren(), or its changes would not
// reach the views.
QList<int> changedNodeRoles(const Node& before, const Node& after) {
    QList<int> roles;
    if (before.name != after.name) roles << NotebookTreeModel::NameRole << Qt::DisplayRole;
    if (before.notebookID != after.notebookID) roles << NotebookTreeModel::NotebookIDRole;
    if (before.folderID != after.folderID) roles << NotebookTreeModel::FolderIDRole;
    if (before.sessionCount != after.sessionCount) roles << NotebookTreeModel::SessionCountRole;
    if (before.isPinned != after.isPinned) roles << NotebookTreeModel::IsPinnedRole;
    return roles;
}

// The session count stays 0, and the caller sets the parent when it files the node.
std::unique_ptr<Node> sessionNode(const SidebarSession& session, const UUID& notebookID) {
    auto node = std::make_unique<Node>();
    node->kind = NotebookTreeModel::NodeKind::Session;
    node->id = session.id;
    node->name = session.title;
    node->notebookID = notebookID;
    node->folderID = session.folderID;
    node->isPinned = session.isPinned;
    return node;
}

// The folder's subfolders, then its sessions, as the projection orders them.
void fillFolder(Node& node, const NotebookTreeProjection<SidebarSession>& projection, const std::optional<UUID>& folderID) {
    for (const PLOVENNotebookFolder& folder : projection.folders(folderID)) {
        auto child = std::make_unique<Node>();
        child->kind = NotebookTreeModel::NodeKind::Folder;
        child->id = folder.id;
        child->name = folder.name;
        child->notebookID = projection.notebookID;
        child->folderID = folder.parentFolderID;
        // The subtree must be filled before the count below reads it.
        fillFolder(*child, projection, folder.id);
        // Only direct sessions count: a folder with two sessions and a subfolder holding three
        // shows 2.
        child->sessionCount = static_cast<int>(std::ranges::count_if(
            child->children, [](const auto& grandchild) { return grandchild->kind == NotebookTreeModel::NodeKind::Session; }));
        // Moving the owning pointer into the list does not move the node itself, so the parent
        // pointers already set in its subtree stay valid.
        child->parent = &node;
        node.children.push_back(std::move(child));
    }
    for (const SidebarSession& session : projection.sessions(folderID)) {
        auto child = sessionNode(session, projection.notebookID);
        child->parent = &node;
        node.children.push_back(std::move(child));
    }
}

}  // namespace

NotebookTreeModel::NotebookTreeModel(WorkspaceModel& workspace, QObject* parent)
    : RowReconciliation(parent), workspace_(workspace) {
    // All three signals lead to the same full rebuild, because sessions, notebooks and folders
    // each shape the tree.
    for (const auto signal : {&WorkspaceModel::sidebarSessionsChanged, &WorkspaceModel::projectsChanged,
                              &WorkspaceModel::notebookFoldersChanged}) {
        connect(&workspace_, signal, this, &NotebookTreeModel::refresh);
    }
    refresh();
}

NotebookTreeModel::~NotebookTreeModel() = default;

void NotebookTreeModel::setSearchText(const QString& text) {
    // Setting the same text again neither signals nor rebuilds the tree.
    if (searchText_ == text) return;
    searchText_ = text;
    emit searchTextChanged();
    refresh();
}

void NotebookTreeModel::refresh() {
    const QString key = SessionListModel::searchKey(searchText_);
    const std::vector<SidebarSession>& sessions = workspace_.sidebarSessions();
    const std::vector<QString>& titles = workspace_.sidebarSessionSearchTitles();
    // By notebook, so that each notebook's tree reads its own sessions only.
    std::unordered_map<UUID, std::vector<SidebarSession>> active;
    // The two lists are read in step: the title at position i must be the search title of the
    // session at position i.
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const SidebarSession& session = sessions[i];
        // A session without a project has no notebook to stand under, so it is left out of this
        // tree.
        if (session.isArchived || !session.projectID || !SessionListModel::containsKey(titles[i], key)) continue;
        // Appending keeps the workspace's order within each notebook. Sessions whose project is
        // not among the workspace's projects are grouped too but reach no row.
        active[*session.projectID].push_back(session);
    }
    // A named empty list lets the choice below yield a reference in both cases, without a
    // temporary copy.
    const std::vector<SidebarSession> none;
    Node target;
    // Every project gets a row, even when the search leaves it no session; its count is then 0.
    for (const PLOVENProject& project : workspace_.projects()) {
        const auto filed = active.find(project.id);
        const NotebookTreeProjection<SidebarSession> projection(project.id, workspace_.notebookFolders(),
                                                                filed == active.end() ? none : filed->second);
        auto notebook = std::make_unique<Node>();
        notebook->id = project.id;
        notebook->name = project.name;
        notebook->notebookID = project.id;
        notebook->sessionCount = static_cast<int>(projection.visibleSessions.size());
        // No folder identifier stands for the notebook's top level; the recursion descends from
        // there.
        fillFolder(*notebook, projection, std::nullopt);
        target.children.push_back(std::move(notebook));
    }
    // The target's notebooks have no parent yet; the merge sets it to the lasting root.
    reconcileChildren(root_, {}, std::move(target));
}

void NotebookTreeModel::reconcileChildren(Node& node, const QModelIndex& index, Node&& target) {
    // Keys are compared among siblings only. A session moved from folder A to folder B therefore
    // leaves A's rows and enters B's as a new node.
    reconcile(index, node.children, std::move(target.children), nodeKey,
              [this](std::unique_ptr<Node>& current, std::unique_ptr<Node>&& next) {
                  // The roles must be worked out before the fields are overwritten, or both sides
                  // would compare equal.
                  QList<int> roles = changedNodeRoles(*current, *next);
                  current->name = std::move(next->name);
                  current->notebookID = next->notebookID;
                  current->folderID = next->folderID;
                  current->sessionCount = next->sessionCount;
                  current->isPinned = next->isPinned;
                  // The node stays (views hold indexes into it); its children follow in turn.
                  reconcileChildren(*current, indexOf(*current), std::move(*next));
                  return roles;
              });
    // Nodes taken over from the target still name the target's node as parent, or none for a
    // notebook. That node does not outlive the refresh, so the pointers are set to the lasting
    // one.
    for (auto& child : node.children) child->parent = &node;
}

NotebookTreeModel::Node* NotebookTreeModel::nodeAt(const QModelIndex& index) const {
    // The index must be valid and from this model: its pointer is the parent of the wanted node,
    // not the node itself, and the row is not checked here.
    auto* parent = static_cast<Node*>(index.internalPointer());
    return parent->children[static_cast<std::size_t>(index.row())].get();
}

QModelIndex NotebookTreeModel::indexOf(const Node& node) const {
    // Only a node without a parent, such as the root, maps to the invalid index.
    if (node.parent == nullptr) return {};
    const auto& siblings = node.parent->children;
    // Nodes do not store their row, which shifts as siblings come and go, so it is searched for.
    // The node must be in its parent's list.
    const auto found = std::ranges::find_if(siblings, [&](const auto& sibling) { return sibling.get() == &node; });
    return createIndex(static_cast<int>(found - siblings.begin()), 0, node.parent);
}

QModelIndex NotebookTreeModel::index(int row, int column, const QModelIndex& parent) const {
    // Negative rows are turned away before the cast to an unsigned type below.
    if (column != 0 || row < 0) return {};
    // An index carries the node whose child it is.
    Node* parentNode = parent.isValid() ? nodeAt(parent) : const_cast<Node*>(&root_);
    if (static_cast<std::size_t>(row) >= parentNode->children.size()) return {};
    return createIndex(row, column, parentNode);
}

QModelIndex NotebookTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const auto* parentNode = static_cast<const Node*>(child.internalPointer());
    // For a session in folder F, the pointer is F, and the answer is F's own row with F's parent
    // as pointer. A notebook's pointer is the root, which has no index.
    return parentNode == &root_ ? QModelIndex() : indexOf(*parentNode);
}

int NotebookTreeModel::rowCount(const QModelIndex& parent) const {
    // By Qt's convention for tree models only column 0 has children.
    if (parent.column() > 0) return 0;
    const Node* node = parent.isValid() ? nodeAt(parent) : &root_;
    return static_cast<int>(node->children.size());
}

int NotebookTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant NotebookTreeModel::data(const QModelIndex& index, int role) const {
    // The check covers range and owning model, which nodeAt() relies on when it follows the
    // pointer.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const Node& node = *nodeAt(index);
    switch (role) {
    case KindRole:
        return QVariant::fromValue(node.kind);
    case ItemIDRole:
        return toQString(node.id);
    case Qt::DisplayRole:
    case NameRole:
        return toQString(node.name);
    case NotebookIDRole:
        return toQString(node.notebookID);
    case FolderIDRole:
        return toQString(node.folderID);
    case SessionCountRole:
        return node.sessionCount;
    case IsPinnedRole:
        return node.isPinned;
    default:
        return {};
    }
}

QHash<int, QByteArray> NotebookTreeModel::roleNames() const {
    // Views in QML read the roles by these names, so renaming one breaks the delegates that use
    // it.
    return {{KindRole, "kind"},           {ItemIDRole, "itemID"},         {NameRole, "name"},
            {Qt::DisplayRole, "display"}, {NotebookIDRole, "notebookID"}, {FolderIDRole, "folderID"},
            {SessionCountRole, "sessionCount"}, {IsPinnedRole, "isPinned"}};
}

}  // namespace ploven
