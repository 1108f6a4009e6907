/*
 * Mirrors the workspace's memory status as list rows and summary figures. The workspace's change
 * signal leads to `followStatus`, which reconciles the stored rows and then announces the summary
 * properties. The summary getters read the workspace's status at the moment of the call, so the
 * rows are the only part of it copied here. `refresh` starts a sampling task that itself touches
 * nothing but the refreshing flag; new rows come in by way of the signal.
 */
#include "PLOVENFaldimere/Inspector/LocalMemoryStatusModel.hpp"

#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QPointer>
#include <QStringList>

#include <limits>

namespace ploven {

namespace {

using Observation = PLOVENLocalWorkerMemoryObservation;

// Byte counts beyond what a qint64 holds are shown as its largest value.
qint64 bytes(std::uint64_t value) {
    // A plain cast would turn 2^63 into a negative number; here it becomes 2^63 - 1.
    return static_cast<qint64>(std::min<std::uint64_t>(value, std::numeric_limits<qint64>::max()));
}

// Names the roles a view must read again for a row that stays. The process id is left out, being
// the row's identity and so equal in both versions. A figure added to `data` needs its comparison
// here as well, or views keep showing the old value.
QList<int> changedObservationRoles(const Observation& before, const Observation& after) {
    QList<int> roles;
    // Both roles are derived from this one variant, so a change in it announces both.
    if (before.role != after.role) roles << LocalMemoryStatusModel::IsSharedRuntimeRole << LocalMemoryStatusModel::SessionIDRole;
    if (before.modelIDs != after.modelIDs) roles << LocalMemoryStatusModel::ModelIDsRole;
    if (before.residentBytes != after.residentBytes) roles << LocalMemoryStatusModel::ResidentBytesRole;
    if (before.physicalFootprintBytes != after.physicalFootprintBytes) {
        roles << LocalMemoryStatusModel::PhysicalFootprintBytesRole;
    }
    if (before.lifetimeMaximumPhysicalFootprintBytes != after.lifetimeMaximumPhysicalFootprintBytes) {
        roles << LocalMemoryStatusModel::LifetimeMaximumPhysicalFootprintBytesRole;
    }
    if (before.sampledAt != after.sampledAt) roles << LocalMemoryStatusModel::SampledAtRole;
    return roles;
}

}  // namespace

// The direct call picks up a status that was there before the connection was made and for which no
// signal would come.
LocalMemoryStatusModel::LocalMemoryStatusModel(WorkspaceModel& workspace, QObject* parent)
    : RowReconciliation(parent), workspace_(workspace) {
    connect(&workspace_, &WorkspaceModel::localMemoryStatusChanged, this, &LocalMemoryStatusModel::followStatus);
    followStatus();
}

bool LocalMemoryStatusModel::hasStatus() const { return workspace_.localMemoryStatus().has_value(); }

// Zero can mean no sample or a figure of zero; `hasStatus` tells the two apart.
qint64 LocalMemoryStatusModel::currentPhysicalFootprintBytes() const {
    const auto& status = workspace_.localMemoryStatus();
    return status ? bytes(status->currentPhysicalFootprintBytes) : 0;
}

qint64 LocalMemoryStatusModel::lifetimeMaximumPhysicalFootprintBytes() const {
    const auto& status = workspace_.localMemoryStatus();
    return status ? bytes(status->lifetimeMaximumPhysicalFootprintBytes) : 0;
}

// A status may come without a policy, so 0 is possible here even while `hasStatus` is true.
qint64 LocalMemoryStatusModel::effectiveBudgetBytes() const {
    const auto& status = workspace_.localMemoryStatus();
    return status && status->policy ? bytes(status->policy->effectiveBudgetBytes) : 0;
}

qint64 LocalMemoryStatusModel::unreservedBytes() const {
    const auto& status = workspace_.localMemoryStatus();
    return status && status->policy ? bytes(status->policy->unreservedBytes) : 0;
}

void LocalMemoryStatusModel::followStatus() {
    const auto& status = workspace_.localMemoryStatus();
    // The workers are copied because the target is moved into the reconciliation while the
    // workspace keeps its status. Without a status the target is empty and the rows go.
    std::vector<Observation> target = status ? status->workers : std::vector<Observation>{};
    reconcile({}, rows_, std::move(target), [](const Observation& row) { return row.processID; },
              replacingChanged(changedObservationRoles));
    // Sent after the rows are in place, so a handler that reads rows and sums finds them in step.
    emit statusChanged();
}

void LocalMemoryStatusModel::refresh() {
    // A request during a running sample is dropped, not queued.
    if (isRefreshing_) return;
    setRefreshing(true);
    // The coroutine may resume after the model or the workspace is gone, so it holds guarded
    // pointers to both instead of `this`.
    QPointer<LocalMemoryStatusModel> self(this);
    AsyncTask::start([self, workspace = QPointer<WorkspaceModel>(&workspace_)]() -> QCoro::Task<void> {
        if (workspace) {
            QCoro::Task<void> sampling = workspace->refreshLocalMemoryStatus();
            co_await sampling;
        }
        // Reached also when the workspace has gone, since a flag left set would block later
        // requests.
        if (self) self->setRefreshing(false);
    });
}

void LocalMemoryStatusModel::setRefreshing(bool refreshing) {
    if (isRefreshing_ == refreshing) return;
    isRefreshing_ = refreshing;
    emit isRefreshingChanged();
}

int LocalMemoryStatusModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant LocalMemoryStatusModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Observation& row = rows_[static_cast<std::size_t>(index.row())];
    // Null for a role other than a session's worker, which `data` reports as the shared runtime
    // with an empty session text.
    const auto* session = std::get_if<Observation::SessionRole>(&row.role);
    switch (role) {
    case ProcessIDRole:
        return row.processID;
    case IsSharedRuntimeRole:
        return session == nullptr;
    case SessionIDRole:
        return session ? toQString(session->sessionID) : QString();
    case ModelIDsRole: {
        QStringList ids;
        for (const std::string& id : row.modelIDs) ids << toQString(id);
        return ids;
    }
    case ResidentBytesRole:
        return bytes(row.residentBytes);
    case PhysicalFootprintBytesRole:
        return bytes(row.physicalFootprintBytes);
    case LifetimeMaximumPhysicalFootprintBytesRole:
        return bytes(row.lifetimeMaximumPhysicalFootprintBytes);
    case SampledAtRole:
        return toQDateTime(row.sampledAt);
    default:
        return {};
    }
}

// QML delegates reach the roles by these names, so a new role needs an entry here besides its case
// in `data`.
QHash<int, QByteArray> LocalMemoryStatusModel::roleNames() const {
    return {{ProcessIDRole, "processID"},
            {IsSharedRuntimeRole, "isSharedRuntime"},
            {SessionIDRole, "sessionID"},
            {ModelIDsRole, "modelIDs"},
            {ResidentBytesRole, "residentBytes"},
            {PhysicalFootprintBytesRole, "physicalFootprintBytes"},
            {LifetimeMaximumPhysicalFootprintBytesRole, "lifetimeMaximumPhysicalFootprintBytes"},
            {SampledAtRole, "sampledAt"}};
}

}  // namespace ploven
