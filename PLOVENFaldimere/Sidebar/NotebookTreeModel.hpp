#pragma once

// The Notebooks section of the sidebar as one tree: each notebook, in the workspace's order, holds
// its valid folders (each again holding subfolders) followed by its sessions in no folder; sessions
// are the unarchived ones whose title passes the window's search, placed as the notebook tree
// projection places them. Every level follows the workspace by identity, so a rename, a move into a
// folder or a new session changes only the rows concerned.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Foundation/RowReconciliation.hpp"
#endif

#include <QAbstractItemModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

class WorkspaceModel;

class NotebookTreeModel final : public RowReconciliation<QAbstractItemModel> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application for each sidebar.")
    // The window's search text as typed; matched trimmed against session titles only.
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)

public:
    enum class NodeKind { Notebook, Folder, Session };
    Q_ENUM(NodeKind)

    enum Role {
        // NodeKind.
        KindRole = Qt::UserRole + 1,
        // Text: the notebook's, folder's or session's identifier (upper-case UUID text).
        ItemIDRole,
        // Text: the notebook's or folder's name, the session's title; also Qt::DisplayRole.
        NameRole,
        // Text: the notebook the row belongs to (a notebook's own identifier for a notebook).
        NotebookIDRole,
        // Text: the folder a session or subfolder lies in; empty directly in the notebook.
        FolderIDRole,
        // A notebook: every session its tree shows; a folder: the sessions directly in it; 0 for a session.
        SessionCountRole,
        // A session that is pinned.
        IsPinnedRole,
    };
    Q_ENUM(Role)

    explicit NotebookTreeModel(WorkspaceModel& workspace, QObject* parent = nullptr);
    ~NotebookTreeModel() override;

    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    struct Node {
        NodeKind kind = NodeKind::Notebook;
        UUID id;
        std::string name;
        UUID notebookID;
        std::optional<UUID> folderID;
        int sessionCount = 0;
        bool isPinned = false;
        Node* parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
    };

    // The tree as the rows show it: the root's children are the notebooks.
    const Node& root() const { return root_; }

signals:
    void searchTextChanged();

private:
    void refresh();
    // Brings `node`'s children (at `index`, invalid for the root) to `target`'s, level by level.
    void reconcileChildren(Node& node, const QModelIndex& index, Node&& target);
    Node* nodeAt(const QModelIndex& index) const;
    QModelIndex indexOf(const Node& node) const;

    WorkspaceModel& workspace_;
    QString searchText_;
    // Its children are the notebooks.
    Node root_;
};

}  // namespace ploven
