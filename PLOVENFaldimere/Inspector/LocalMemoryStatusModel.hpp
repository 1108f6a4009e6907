#pragma once

// The memory of the runtime processes as the workspace last sampled it: one row per process (the
// shared runtime or a session's worker, identified by its process id) with its models and
// footprints, and the sums and the memory policy as properties. A new sample changes the rows whose
// figures moved; `refresh` asks for one.

#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/Foundation/RowReconciliation.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModelTypes.hpp"
#endif

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace ploven {

class WorkspaceModel;

class LocalMemoryStatusModel final : public RowReconciliation<QAbstractListModel> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application over its workspace.")
    // A sample has been taken.
    Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY statusChanged)
    // Sums over the rows, saturating.
    Q_PROPERTY(qint64 currentPhysicalFootprintBytes READ currentPhysicalFootprintBytes NOTIFY statusChanged)
    Q_PROPERTY(qint64 lifetimeMaximumPhysicalFootprintBytes READ lifetimeMaximumPhysicalFootprintBytes NOTIFY statusChanged)
    // The memory policy's figures; 0 without a policy.
    Q_PROPERTY(qint64 effectiveBudgetBytes READ effectiveBudgetBytes NOTIFY statusChanged)
    Q_PROPERTY(qint64 unreservedBytes READ unreservedBytes NOTIFY statusChanged)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)

public:
    enum Role {
        // The process id; also the row's identity.
        ProcessIDRole = Qt::UserRole + 1,
        // The shared runtime rather than a session's worker.
        IsSharedRuntimeRole,
        // Text: the session of a worker; empty for the shared runtime.
        SessionIDRole,
        // List of texts: the curated models the process holds.
        ModelIDsRole,
        ResidentBytesRole,
        PhysicalFootprintBytesRole,
        LifetimeMaximumPhysicalFootprintBytesRole,
        // Date and time (UTC) of the sample.
        SampledAtRole,
    };
    Q_ENUM(Role)

    explicit LocalMemoryStatusModel(WorkspaceModel& workspace, QObject* parent = nullptr);

    bool hasStatus() const;
    qint64 currentPhysicalFootprintBytes() const;
    qint64 lifetimeMaximumPhysicalFootprintBytes() const;
    qint64 effectiveBudgetBytes() const;
    qint64 unreservedBytes() const;
    bool isRefreshing() const { return isRefreshing_; }

    // Samples every runtime process again; the rows follow when the sample lands.
    Q_INVOKABLE void refresh();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void statusChanged();
    void isRefreshingChanged();

private:
    void followStatus();
    void setRefreshing(bool refreshing);

    WorkspaceModel& workspace_;
    std::vector<PLOVENLocalWorkerMemoryObservation> rows_;
    bool isRefreshing_ = false;
};

}  // namespace ploven
