#pragma once

// The sidebar's one list: the four collapsible sections Pinned, Notebooks, History and Archive, each a
// header followed, while it is open, by its rows. Pinned, History and Archive are the session lists of
// their section; Notebooks is the notebook tree, flattened, with each notebook and folder open or
// closed on its own (closed at first) and its depth given for indentation. A session stands in every
// place it belongs to, each its own row. Rows follow the sources by identity, so a view keeps its
// scroll position and delegates across a search, a pin or a move.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Foundation/RowReconciliation.hpp"
#include "PLOVENFaldimere/Sidebar/NotebookTreeModel.hpp"
#include "PLOVENFaldimere/Sidebar/SessionListModel.hpp"
#include "PLOVENFaldimere/Sidebar/SidebarOccurrenceID.hpp"
#endif

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace ploven {

class WorkspaceModel;

class WorkspaceSidebarRowModel final : public RowReconciliation<QAbstractListModel> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the sidebar's view model.")

public:
    enum class Section { Pinned, Notebooks, History, Archive };
    Q_ENUM(Section)
    enum class Kind { SectionHeader, Placeholder, Notebook, Folder, Session };
    Q_ENUM(Kind)

    enum Role {
        // Kind.
        KindRole = Qt::UserRole + 1,
        // Section.
        SectionRole,
        // Indentation level: 0 for headers, 1 for a section's rows and notebooks, one more per folder.
        DepthRole,
        // Text: the session's, notebook's or folder's identifier; empty for headers and placeholders.
        ItemIDRole,
        // Text: a header's title, a placeholder's text, a notebook's or folder's name, a session's
        // title; also Qt::DisplayRole.
        TitleRole,
        // Text: the notebook a folder or tree session belongs to.
        NotebookIDRole,
        // Text: a session row's place (SidebarOccurrenceID::Location::key).
        LocationRole,
        // Text: a session row's occurrence (SidebarOccurrenceID::key), compared with the selection.
        OccurrenceRole,
        // A header, notebook or folder that is open.
        IsExpandedRole,
        // A notebook: every session its tree shows; a folder: the sessions directly in it.
        CountRole,
        IsPinnedRole,
        IsArchivedRole,
        // Text: a session row's bundled icon name.
        SymbolRole,
        // Text: "  ·  " and the session's notebook name, or empty.
        ProjectSuffixRole,
        // Text: "Notebook " and the name, or empty.
        AccessibilityValueRole,
        // Text: what dragging the row carries ("session:…", "folder:…"); empty when it cannot be dragged.
        DragPayloadRole,
    };
    Q_ENUM(Role)

    explicit WorkspaceSidebarRowModel(WorkspaceModel& workspace, QObject* parent = nullptr);
    ~WorkspaceSidebarRowModel() override;

    // The window's search text as typed; every section matches it trimmed against titles.
    void setSearchText(const QString& text);
    bool isSectionExpanded(Section section) const { return sectionExpanded_[static_cast<std::size_t>(section)]; }
    void setSectionExpanded(Section section, bool expanded);
    bool isNodeExpanded(const UUID& notebookOrFolderID) const { return expandedNodes_.contains(notebookOrFolderID); }
    void setNodeExpanded(const UUID& notebookOrFolderID, bool expanded);
    // Opens or closes the header, notebook or folder in `row`; other rows are left alone.
    Q_INVOKABLE void toggleExpanded(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    struct RowKey {
        Kind kind = Kind::SectionHeader;
        Section section = Section::Pinned;
        UUID first;
        UUID second;
        friend bool operator==(const RowKey&, const RowKey&) = default;
    };
    struct RowKeyHash {
        std::size_t operator()(const RowKey& key) const noexcept;
    };

signals:
    void sectionExpansionChanged();

private:
    struct Row {
        Kind kind = Kind::SectionHeader;
        Section section = Section::Pinned;
        int depth = 0;
        std::string title;
        std::optional<UUID> itemID;
        std::optional<UUID> notebookID;
        // Session rows: where they stand, and what their label reads.
        std::optional<SidebarOccurrenceID::Location> location;
        std::optional<UUID> projectID;
        bool isPinned = false;
        bool isArchived = false;
        bool showsPinIcon = false;
        bool isExpanded = false;
        int count = 0;
        friend bool operator==(const Row&, const Row&) = default;
    };

    void refresh();
    void appendSection(std::vector<Row>& rows, Section section, const SessionListModel& sessions, const char* emptyText) const;
    void appendNotebooks(std::vector<Row>& rows) const;
    void appendNode(std::vector<Row>& rows, const NotebookTreeModel::Node& node, const UUID& notebookID, int depth) const;
    static RowKey keyOf(const Row& row);
    static QList<int> changedRoles(const Row& before, const Row& after);

    WorkspaceModel& workspace_;
    SessionListModel pinned_;
    NotebookTreeModel notebooks_;
    SessionListModel history_;
    SessionListModel archive_;
    // Pinned, Notebooks and History start open, Archive closed.
    std::array<bool, 4> sectionExpanded_{true, true, true, false};
    std::unordered_set<UUID> expandedNodes_;
    std::vector<Row> rows_;
};

}  // namespace ploven

template <>
struct std::hash<ploven::WorkspaceSidebarRowModel::RowKey> {
    std::size_t operator()(const ploven::WorkspaceSidebarRowModel::RowKey& key) const noexcept;
};
