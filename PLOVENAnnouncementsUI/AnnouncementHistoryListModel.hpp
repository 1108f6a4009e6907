#pragma once

// The history list's rows under the chosen filter, in the owner's order, with the filter and the
// selection the owner holds. Picking a segment or a row calls the owner back; the list shows what the
// owner then sets. A selection whose row the filter hides stays with the owner and marks no row.

#include "PLOVENAnnouncementsUI/AnnouncementHistoryRow.hpp"

#include <QAbstractListModel>
#include <QtQmlIntegration>

#include <functional>

namespace ploven {

class AnnouncementHistoryListModel final : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The announcements window makes the history list's model.")
    Q_PROPERTY(QString filter READ filterText NOTIFY filterChanged)
    Q_PROPERTY(QString selection READ selectionText NOTIFY selectionChanged)
    Q_PROPERTY(QStringList filters READ filters CONSTANT)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY rowsChanged)
    Q_PROPERTY(QString emptyDescription READ emptyDescription NOTIFY filterChanged)

public:
    enum Role {
        // The row's storage key.
        IdRole = Qt::UserRole + 1,
        TitleRole,
        DetailsRole,
        IsUnreadRole,
        IsHiddenRole,
        AccessibleNameRole,
        IsSelectedRole,
    };

    struct Callbacks {
        std::function<void(AnnouncementHistoryFilter)> chooseFilter;
        // None clears the selection.
        std::function<void(std::optional<std::string>)> chooseSelection;
    };

    explicit AnnouncementHistoryListModel(Callbacks callbacks, QObject* parent = nullptr);

    // Keeps the row order; rows are replaced as a whole, a changed filter or selection redraws.
    void show(std::vector<AnnouncementHistoryRow> rows, AnnouncementHistoryFilter filter, std::optional<std::string> selection);

    const std::vector<AnnouncementHistoryRow>& shownRows() const { return shown_; }
    AnnouncementHistoryFilter filter() const { return filter_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString filterText() const { return QString::fromUtf8(rawValue(filter_).data()); }
    QString selectionText() const { return QString::fromStdString(selection_.value_or("")); }
    QStringList filters() const;
    bool isEmpty() const { return shown_.empty(); }
    QString emptyDescription() const { return emptyHistoryDescription(filter_); }

    // The user picked a segment (its title) or a row (its key; empty clears).
    Q_INVOKABLE void chooseFilter(const QString& raw);
    Q_INVOKABLE void chooseSelection(const QString& id);

signals:
    void filterChanged();
    void selectionChanged();
    void rowsChanged();

private:
    Callbacks callbacks_;
    std::vector<AnnouncementHistoryRow> rows_;
    std::vector<AnnouncementHistoryRow> shown_;
    AnnouncementHistoryFilter filter_ = AnnouncementHistoryFilter::all;
    std::optional<std::string> selection_;
};

}  // namespace ploven
