/*
 * Keeps a flat Qt list of installed models in step with the model library and the workspace's
 * loaded models. Either source's change signal runs refresh, which rebuilds the whole target list
 * and lets the inherited reconcile bring rows_ to it, matching rows by model identifier. Views
 * then read rows_ through data, under the names given by roleNames.
 */
#include "PLOVENFaldimere/ModelLibrary/InstalledModelListModel.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

namespace ploven {

namespace {

// Lists the roles whose values differ between two rows of the same model; the identifier is the
// matching key, so it is not compared. A role added to data needs its comparison here too, or its
// change goes unreported.
QList<int> changedModelRoles(const InstalledModelListModel::Row& before, const InstalledModelListModel::Row& after) {
    QList<int> roles;
    if (before.model.displayName != after.model.displayName) roles << InstalledModelListModel::DisplayNameRole << Qt::DisplayRole;
    if (before.model.publisher != after.model.publisher) roles << InstalledModelListModel::PublisherRole;
    if (before.model.revision != after.model.revision) roles << InstalledModelListModel::RevisionRole;
    if (before.isEnabled != after.isEnabled) roles << InstalledModelListModel::IsEnabledRole;
    if (before.protection != after.protection) roles << InstalledModelListModel::ProtectionRole;
    if (before.isLoaded != after.isLoaded) roles << InstalledModelListModel::IsLoadedRole;
    if (before.declaredBytes != after.declaredBytes) roles << InstalledModelListModel::DeclaredBytesRole;
    return roles;
}

// Every protection other than sessionDefault becomes Fallback, so a further library value would
// also show as Fallback until it gets its own case.
InstalledModelListModel::Protection protectionOf(const std::optional<LocalModelLibrary::ModelManagementProtection>& protection) {
    if (!protection) return InstalledModelListModel::Protection::None;
    return *protection == LocalModelLibrary::ModelManagementProtection::sessionDefault
               ? InstalledModelListModel::Protection::SessionDefault
               : InstalledModelListModel::Protection::Fallback;
}

}  // namespace

InstalledModelListModel::InstalledModelListModel(WorkspaceModel& workspace, QObject* parent)
    : RowReconciliation(parent), workspace_(workspace) {
    connect(&workspace_.localModels(), &LocalModelLibrary::changed, this, &InstalledModelListModel::refresh);
    connect(&workspace_, &WorkspaceModel::loadedModelIDsChanged, this, &InstalledModelListModel::refresh);
    // Fills the rows at construction, as the signals connected above only report later changes.
    refresh();
}

void InstalledModelListModel::refresh() {
    const LocalModelLibrary& library = workspace_.localModels();
    std::vector<Row> target;
    for (CuratedModel& model : library.installedModels()) {
        Row row;
        row.isEnabled = !library.disabledModelIDs().contains(model.id);
        row.protection = protectionOf(library.managementProtection(model));
        row.isLoaded = workspace_.loadedModelIDs().contains(model.id);
        row.declaredBytes = LocalModelLibrary::declaredInstalledBytes(model);
        // The move comes last because the lines above still read the model and its id.
        row.model = std::move(model);
        target.push_back(std::move(row));
    }
    // The count is taken before reconcile changes rows_. Replacing one model by another leaves it
    // equal, so countChanged stays silent although the rows differ.
    const int before = count();
    reconcile({}, rows_, std::move(target), [](const Row& row) { return row.model.id; }, replacingChanged(changedModelRoles));
    if (count() != before) emit countChanged();
}

// A valid parent is a row, and rows of a flat list have no children.
int InstalledModelListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant InstalledModelListModel::data(const QModelIndex& index, int role) const {
    // Refuses invalid, foreign, out-of-range and nested indexes, so the cast below gets a row
    // number that lies within rows_.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case ModelIDRole:
        return toQString(row.model.id);
    case Qt::DisplayRole:
    case DisplayNameRole:
        return toQString(row.model.displayName);
    case PublisherRole:
        return toQString(row.model.publisher);
    case RevisionRole:
        return toQString(row.model.revision);
    case IsEnabledRole:
        return row.isEnabled;
    case ProtectionRole:
        return QVariant::fromValue(row.protection);
    case IsLoadedRole:
        return row.isLoaded;
    case DeclaredBytesRole:
        return row.declaredBytes;
    default:
        return {};
    }
}

// This override replaces Qt's default names, so "display" has to be listed again for QML to reach
// Qt::DisplayRole.
QHash<int, QByteArray> InstalledModelListModel::roleNames() const {
    return {{ModelIDRole, "modelID"},       {DisplayNameRole, "displayName"}, {Qt::DisplayRole, "display"},
            {PublisherRole, "publisher"},   {RevisionRole, "revision"},       {IsEnabledRole, "isEnabled"},
            {ProtectionRole, "protection"}, {IsLoadedRole, "isLoaded"},       {DeclaredBytesRole, "declaredBytes"}};
}

}  // namespace ploven
