#pragma once

// The sessions of one sidebar section: the workspace's sidebar rows of one archive state (and, for
// the Pinned section, pinned only) whose title contains the window's search text. Rows follow the
// workspace's rows one by one: a rename is one changed row, a new user message one move.

#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/Foundation/RowReconciliation.hpp"
#include "PLOVENFaldimere/Workspace/SidebarSession.hpp"
#endif

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace ploven {

class WorkspaceModel;

class SessionListModel final : public RowReconciliation<QAbstractListModel> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application for each sidebar section.")
    // Archived sessions instead of the others.
    Q_PROPERTY(bool archived READ archived WRITE setArchived NOTIFY archivedChanged)
    // Only the pinned ones (of the unarchived sessions: archiving unpins).
    Q_PROPERTY(bool pinnedOnly READ pinnedOnly WRITE setPinnedOnly NOTIFY pinnedOnlyChanged)
    // The window's search text as typed; matched trimmed.
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        // Text: the session's identifier (upper-case canonical UUID text).
        SessionIDRole = Qt::UserRole + 1,
        // Text: the session's title; also Qt::DisplayRole.
        TitleRole,
        IsPinnedRole,
        IsArchivedRole,
        // Text: the notebook the session is filed in; empty when none.
        ProjectIDRole,
        // Text: the notebook folder the session is filed in; empty when none.
        FolderIDRole,
        // Date and time (UTC) of the last user message, the session's creation when none.
        UpdatedAtRole,
    };
    Q_ENUM(Role)

    explicit SessionListModel(WorkspaceModel& workspace, QObject* parent = nullptr);

    bool archived() const { return archived_; }
    void setArchived(bool archived);
    bool pinnedOnly() const { return pinnedOnly_; }
    void setPinnedOnly(bool pinnedOnly);
    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    int count() const { return static_cast<int>(rows_.size()); }
    // The listed sessions, in sidebar order.
    const std::vector<SidebarSession>& rows() const { return rows_; }

    // The row of the session, -1 when it is not listed.
    Q_INVOKABLE int indexOfSession(const QString& sessionID) const;
    // Whether the title passes the search: a substring test ignoring letter case only, of the
    // search text trimmed of white space; a blank search passes every title.
    static bool titleMatches(const QString& title, const QString& searchText);
    // The same in two steps, so that a scan over many titles prepares the search text once and reads
    // titles case-folded ahead: `searchKey` of the search text, then `containsKey` for each title.
    static QString searchKey(const QString& searchText);
    static bool containsKey(const QString& caseFoldedTitle, const QString& key);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void archivedChanged();
    void pinnedOnlyChanged();
    void searchTextChanged();
    void countChanged();

private:
    void refresh();

    WorkspaceModel& workspace_;
    bool archived_ = false;
    bool pinnedOnly_ = false;
    QString searchText_;
    std::vector<SidebarSession> rows_;
};

}  // namespace ploven
