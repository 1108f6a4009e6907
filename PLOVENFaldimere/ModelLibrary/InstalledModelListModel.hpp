#pragma once

// The installed curated models, in catalogue order, with what the model library and the runtimes
// say of each: enabled or not, the role that protects it (the default for new sessions, the
// fallback), whether a runtime holds it loaded. Rows follow the library by model identifier.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENFaldimere/Foundation/RowReconciliation.hpp"
#endif

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace ploven {

class WorkspaceModel;

class InstalledModelListModel final : public RowReconciliation<QAbstractListModel> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application over its model library.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum class Protection { None, SessionDefault, Fallback };
    Q_ENUM(Protection)

    enum Role {
        // Text: the curated model identifier.
        ModelIDRole = Qt::UserRole + 1,
        // Text; also Qt::DisplayRole.
        DisplayNameRole,
        PublisherRole,
        // Text: the pinned revision; empty when the record has none.
        RevisionRole,
        // Not disabled by the user.
        IsEnabledRole,
        // Protection: why the model may not be disabled or removed.
        ProtectionRole,
        // A runtime (the shared one or a session's worker) holds it loaded.
        IsLoadedRole,
        // Bytes its installation declares (the sum of its files' sizes).
        DeclaredBytesRole,
    };
    Q_ENUM(Role)

    explicit InstalledModelListModel(WorkspaceModel& workspace, QObject* parent = nullptr);

    int count() const { return static_cast<int>(rows_.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    struct Row {
        CuratedModel model;
        bool isEnabled = true;
        Protection protection = Protection::None;
        bool isLoaded = false;
        qint64 declaredBytes = 0;
    };

signals:
    void countChanged();

private:
    void refresh();

    WorkspaceModel& workspace_;
    std::vector<Row> rows_;
};

}  // namespace ploven
