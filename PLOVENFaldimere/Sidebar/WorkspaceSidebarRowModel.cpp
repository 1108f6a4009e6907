/*
 * Flattens the sidebar's four sections into one list of headers, notebooks, folders, sessions and
 * placeholders, each with a depth. A workspace signal, a new search text or an expansion change
 * leads to `refresh`, which builds the whole list anew from the section models and the expansion
 * state, then hands it to `reconcile` with `keyOf` and `changedRoles`. `data` answers from the
 * stored rows, apart from notebook names, which it looks up in the workspace. A closed section or
 * node contributes only its own row.
 */
#include "PLOVENFaldimere/Sidebar/WorkspaceSidebarRowModel.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Sidebar/SidebarDragPayload.hpp"
#include "PLOVENFaldimere/Sidebar/SidebarSessionLabel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

namespace ploven {

namespace {

using Section = WorkspaceSidebarRowModel::Section;
using Kind = WorkspaceSidebarRowModel::Kind;

const char* sectionTitle(Section section) {
    switch (section) {
    case Section::Pinned:
        return "Pinned";
    case Section::Notebooks:
        return "Notebooks";
    case Section::History:
        return "History";
    case Section::Archive:
        return "Archive";
    }
    return "";
}

QString iconName(std::string_view symbol) {
    // Bundled icon files are named after the symbols, with dashes for dots.
    return QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())).replace(QLatin1Char('.'), QLatin1Char('-'));
}

}  // namespace

WorkspaceSidebarRowModel::WorkspaceSidebarRowModel(WorkspaceModel& workspace, QObject* parent)
    : RowReconciliation(parent), workspace_(workspace), pinned_(workspace), notebooks_(workspace), history_(workspace),
      archive_(workspace) {
    // `history_` takes neither setting. Both come before the first `refresh()`, which reads the
    // models as they stand.
    pinned_.setPinnedOnly(true);
    archive_.setArchived(true);
    // Connected after the section models, which have refreshed by the time these run.
    connect(&workspace_, &WorkspaceModel::sidebarSessionsChanged, this, &WorkspaceSidebarRowModel::refresh);
    connect(&workspace_, &WorkspaceModel::notebookFoldersChanged, this, &WorkspaceSidebarRowModel::refresh);
    connect(&workspace_, &WorkspaceModel::projectsChanged, this, [this] {
        refresh();
        // Session rows name their notebook: a renamed notebook changes their labels, not the rows.
        if (!rows_.empty()) {
            emit dataChanged(index(0), index(rowCount() - 1), {ProjectSuffixRole, AccessibilityValueRole});
        }
    });
    // The signals cover later changes only; this fills the list for the first time.
    refresh();
}

WorkspaceSidebarRowModel::~WorkspaceSidebarRowModel() = default;

void WorkspaceSidebarRowModel::setSearchText(const QString& text) {
    // The four models take the text before the one rebuild, so the list does not mix old and new
    // results.
    for (SessionListModel* sessions : {&pinned_, &history_, &archive_}) sessions->setSearchText(text);
    notebooks_.setSearchText(text);
    refresh();
}

void WorkspaceSidebarRowModel::setSectionExpanded(Section section, bool expanded) {
    // The section's enum value is its index in `sectionExpanded_`.
    bool& current = sectionExpanded_[static_cast<std::size_t>(section)];
    if (current == expanded) return;
    current = expanded;
    refresh();
    // Sent after the rebuild, so a listener finds the rows already changed.
    emit sectionExpansionChanged();
}

void WorkspaceSidebarRowModel::setNodeExpanded(const UUID& notebookOrFolderID, bool expanded) {
    // `insert().second` and `erase() > 0` tell whether the set changed; a repeated state rebuilds
    // nothing. The identifier must not be read after `refresh()`: `toggleExpanded` passes a
    // reference into `rows_`, which the rebuild updates.
    const bool changed = expanded ? expandedNodes_.insert(notebookOrFolderID).second : expandedNodes_.erase(notebookOrFolderID) > 0;
    if (changed) refresh();
}

void WorkspaceSidebarRowModel::toggleExpanded(int row) {
    if (row < 0 || row >= rowCount()) return;
    const Row& target = rows_[static_cast<std::size_t>(row)];
    // Sessions and placeholders match neither branch and do nothing, though a placeholder may
    // carry its notebook's `itemID`.
    if (target.kind == Kind::SectionHeader) {
        setSectionExpanded(target.section, !target.isExpanded);
    } else if ((target.kind == Kind::Notebook || target.kind == Kind::Folder) && target.itemID) {
        setNodeExpanded(*target.itemID, !target.isExpanded);
    }
}

void WorkspaceSidebarRowModel::refresh() {
    std::vector<Row> rows;
    rows.reserve(rows_.size() + 8);
    appendSection(rows, Section::Pinned, pinned_, "No pinned Sessions");
    appendNotebooks(rows);
    // Null text: an open, empty History shows its header alone.
    appendSection(rows, Section::History, history_, nullptr);
    appendSection(rows, Section::Archive, archive_, "No archived Sessions");
    // `keyOf` says which old row a new one continues, `changedRoles` what differs between the two.
    reconcile({}, rows_, std::move(rows), keyOf, replacingChanged(changedRoles));
}

void WorkspaceSidebarRowModel::appendSection(std::vector<Row>& rows, Section section, const SessionListModel& sessions,
                                             const char* emptyText) const {
    const bool open = isSectionExpanded(section);
    rows.push_back(Row{.kind = Kind::SectionHeader, .section = section, .title = sectionTitle(section), .isExpanded = open});
    if (!open) return;
    if (sessions.rows().empty() && emptyText != nullptr) {
        rows.push_back(Row{.kind = Kind::Placeholder, .section = section, .depth = 1, .title = emptyText});
        return;
    }
    // These places match those of `SidebarOccurrenceID::selection`, so its key can equal a row's
    // `OccurrenceRole` text. Notebooks does not come here; `refresh` passes the other three
    // sections.
    const SidebarOccurrenceID::Location location = section == Section::Pinned    ? SidebarOccurrenceID::Location::pinned()
                                                   : section == Section::Archive ? SidebarOccurrenceID::Location::archive()
                                                                                 : SidebarOccurrenceID::Location::history();
    for (const SidebarSession& session : sessions.rows()) {
        // A pinned session in History keeps `isPinned` true but shows the bubble icon, since only
        // the Pinned section sets `showsPinIcon`. `notebookID` stays none outside the tree;
        // `projectID` serves the label.
        rows.push_back(Row{.kind = Kind::Session, .section = section, .depth = 1, .title = session.title,
                           .itemID = session.id, .location = location, .projectID = session.projectID,
                           .isPinned = session.isPinned, .isArchived = session.isArchived,
                           .showsPinIcon = section == Section::Pinned});
    }
}

void WorkspaceSidebarRowModel::appendNotebooks(std::vector<Row>& rows) const {
    const bool open = isSectionExpanded(Section::Notebooks);
    rows.push_back(Row{.kind = Kind::SectionHeader, .section = Section::Notebooks, .title = sectionTitle(Section::Notebooks),
                       .isExpanded = open});
    if (!open) return;
    // The root gets no row of its own. Without notebooks the header stands alone, with no
    // placeholder.
    for (const auto& notebook : notebooks_.root().children) appendNode(rows, *notebook, notebook->id, 1);
}

// Adds a node and, if it is open, its descendants, parent first. `notebookID` is passed down
// unchanged while the depth grows: a notebook at 1, its folder at 2, a session in that folder at
// 3.
void WorkspaceSidebarRowModel::appendNode(std::vector<Row>& rows, const NotebookTreeModel::Node& node,
                                          const UUID& notebookID, int depth) const {
    using NodeKind = NotebookTreeModel::NodeKind;
    if (node.kind == NodeKind::Session) {
        // The folder comes before the notebook, as in `SidebarOccurrenceID::selection`; otherwise
        // a filed session's row could not match the selected occurrence.
        const auto location = node.folderID ? SidebarOccurrenceID::Location::folder(*node.folderID)
                                            : SidebarOccurrenceID::Location::notebook(notebookID);
        rows.push_back(Row{.kind = Kind::Session, .section = Section::Notebooks, .depth = depth, .title = node.name,
                           .itemID = node.id, .notebookID = notebookID, .location = location, .projectID = notebookID,
                           .isPinned = node.isPinned});
        return;
    }
    const bool isNotebook = node.kind == NodeKind::Notebook;
    const bool open = isNodeExpanded(node.id);
    rows.push_back(Row{.kind = isNotebook ? Kind::Notebook : Kind::Folder, .section = Section::Notebooks, .depth = depth,
                       .title = node.name, .itemID = node.id, .notebookID = notebookID, .isExpanded = open,
                       .count = node.sessionCount});
    if (!open) return;
    // Only a notebook gets the hint; an open, empty folder adds nothing below itself.
    if (isNotebook && node.children.empty()) {
        // Shares `itemID` and `notebookID` with its notebook's row; the kind keeps their keys
        // apart.
        rows.push_back(Row{.kind = Kind::Placeholder, .section = Section::Notebooks, .depth = depth + 1,
                           .title = "Drop Sessions here", .itemID = node.id, .notebookID = notebookID});
        return;
    }
    for (const auto& child : node.children) appendNode(rows, *child, notebookID, depth + 1);
}

WorkspaceSidebarRowModel::RowKey WorkspaceSidebarRowModel::keyOf(const Row& row) {
    RowKey key{row.kind, row.section, row.itemID.value_or(UUID()), row.notebookID.value_or(UUID())};
    // A tree session's row is its place: the same session in another folder is another row.
    if (row.kind == Kind::Session && row.location && row.location->id) key.second = *row.location->id;
    return key;
}

// Compares fields that may differ between two rows with the same key, and names the roles that
// `data` derives from each. A new field of that sort needs its line here.
QList<int> WorkspaceSidebarRowModel::changedRoles(const Row& before, const Row& after) {
    QList<int> roles;
    if (before.title != after.title) roles << TitleRole << Qt::DisplayRole;
    if (before.depth != after.depth) roles << DepthRole;
    if (before.isExpanded != after.isExpanded) roles << IsExpandedRole;
    if (before.count != after.count) roles << CountRole;
    // `symbolFor` reads both flags, so either one can change the icon.
    if (before.isPinned != after.isPinned || before.isArchived != after.isArchived) {
        roles << IsPinnedRole << IsArchivedRole << SymbolRole;
    }
    if (before.projectID != after.projectID) roles << ProjectSuffixRole << AccessibilityValueRole;
    return roles;
}

int WorkspaceSidebarRowModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, as Qt expects of a list model.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant WorkspaceSidebarRowModel::data(const QModelIndex& index, int role) const {
    // Guards the access to `rows_` below; an out-of-range or foreign index yields an empty
    // variant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    // The notebook's name is looked up at read time, not stored in the row, so a rename shows in
    // no row comparison and the `projectsChanged` handler must announce the two label roles
    // itself. The symbol is left empty, as `SymbolRole` calls `symbolFor` directly.
    const auto label = [&] {
        return SidebarSessionLabel{row.title, {}, SidebarSessionLabel::projectNameFor(row.projectID, workspace_.projects())};
    };
    switch (role) {
    case KindRole:
        return QVariant::fromValue(row.kind);
    case SectionRole:
        return QVariant::fromValue(row.section);
    case DepthRole:
        return row.depth;
    case ItemIDRole:
        // The hint row hides the identifier it carries; `NotebookIDRole` still gives the notebook.
        return row.kind == Kind::Placeholder ? QString() : toQString(row.itemID);
    case Qt::DisplayRole:
    case TitleRole:
        return toQString(row.title);
    case NotebookIDRole:
        return toQString(row.notebookID);
    case LocationRole:
        return row.location ? toQString(row.location->key()) : QString();
    case OccurrenceRole:
        return row.location && row.itemID ? toQString(SidebarOccurrenceID{*row.location, *row.itemID}.key()) : QString();
    case IsExpandedRole:
        return row.isExpanded;
    case CountRole:
        return row.count;
    case IsPinnedRole:
        return row.isPinned;
    case IsArchivedRole:
        return row.isArchived;
    case SymbolRole:
        // A symbol such as "pin.fill" leaves here as "pin-fill".
        return row.kind == Kind::Session
                   ? iconName(SidebarSessionLabel::symbolFor(row.isArchived, row.isPinned, row.showsPinIcon))
                   : QString();
    case ProjectSuffixRole:
        return row.kind == Kind::Session ? toQString(label().projectSuffix()) : QString();
    case AccessibilityValueRole:
        return row.kind == Kind::Session ? toQString(label().accessibilityValue()) : QString();
    case DragPayloadRole:
        // Text in the form that `SidebarDragPayload::parse` reads. Headers, notebooks and
        // placeholders give an empty text: they have no payload.
        if (row.kind == Kind::Session && row.itemID) return toQString(SidebarDragPayload::sessionText(*row.itemID));
        if (row.kind == Kind::Folder && row.itemID) return toQString(SidebarDragPayload::folderText(*row.itemID));
        return QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> WorkspaceSidebarRowModel::roleNames() const {
    return {{KindRole, "kind"},
            {SectionRole, "section"},
            {DepthRole, "depth"},
            {ItemIDRole, "itemID"},
            {TitleRole, "title"},
            {Qt::DisplayRole, "display"},
            {NotebookIDRole, "notebookID"},
            {LocationRole, "location"},
            {OccurrenceRole, "occurrence"},
            {IsExpandedRole, "isExpanded"},
            {CountRole, "count"},
            {IsPinnedRole, "isPinned"},
            {IsArchivedRole, "isArchived"},
            {SymbolRole, "symbol"},
            {ProjectSuffixRole, "projectSuffix"},
            {AccessibilityValueRole, "accessibilityValue"},
            {DragPayloadRole, "dragPayload"}};
}

}  // namespace ploven

std::size_t std::hash<ploven::WorkspaceSidebarRowModel::RowKey>::operator()(
    const ploven::WorkspaceSidebarRowModel::RowKey& key) const noexcept {
    const std::hash<ploven::UUID> hash;
    // A notebook's row has the same UUID twice, so a plain XOR would cancel the two and give
    // notebooks one common hash; the factor 31 prevents that. The shift keeps kind clear of
    // section as long as section values stay below 16. A field used here must be one that key
    // equality compares, or equal keys could hash apart.
    return hash(key.first) ^ (hash(key.second) * 31) ^ (static_cast<std::size_t>(key.kind) << 4) ^
           static_cast<std::size_t>(key.section);
}
