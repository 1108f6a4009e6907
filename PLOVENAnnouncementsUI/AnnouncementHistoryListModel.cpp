/*
 * Keeps the full row list beside the filtered one and serves the filtered one to the view. show()
 * is the one writer of rows, filter and selection: it compares new with old, stores, then
 * announces only what differs. The choose methods change nothing here; they pass the user's pick
 * to the owner's callbacks, and the view moves when the owner calls show() again.
 */
#include "PLOVENAnnouncementsUI/AnnouncementHistoryListModel.hpp"

namespace ploven {

AnnouncementHistoryListModel::AnnouncementHistoryListModel(Callbacks callbacks, QObject* parent)
    : QAbstractListModel(parent), callbacks_(std::move(callbacks)) {}

void AnnouncementHistoryListModel::show(std::vector<AnnouncementHistoryRow> rows, AnnouncementHistoryFilter filter,
                                        std::optional<std::string> selection) {
    // The filtering and both comparisons come before the moves below, which empty the arguments
    // and overwrite the old values.
    std::vector<AnnouncementHistoryRow> shown = filteredRows(rows, filter);
    const bool filterChanged = filter != filter_;
    const bool selectionChanged = selection != selection_;
    rows_ = std::move(rows);
    filter_ = filter;
    selection_ = std::move(selection);
    // A reset makes the view drop its delegates, so equal rows skip it. When it does happen,
    // selection_ is already new, and the rebuilt rows read the right IsSelectedRole without a
    // dataChanged.
    if (shown != shown_) {
        beginResetModel();
        shown_ = std::move(shown);
        endResetModel();
        emit rowsChanged();
    } else if (selectionChanged && !shown_.empty()) {
        // Covers the whole range because both the row losing the mark and the one gaining it must
        // be redrawn; the empty check keeps the last index from becoming -1.
        emit dataChanged(index(0), index(static_cast<int>(shown_.size()) - 1), {IsSelectedRole});
    }
    // The local flags hide the signals of the same name, hence this->.
    if (filterChanged) emit this->filterChanged();
    if (selectionChanged) emit this->selectionChanged();
}

int AnnouncementHistoryListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant AnnouncementHistoryListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const AnnouncementHistoryRow& row = shown_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case IdRole: return QString::fromStdString(row.id());
    case Qt::DisplayRole:
    case TitleRole: return row.titleText();
    case DetailsRole: return row.detailsText();
    case IsUnreadRole: return !row.isRead();
    case IsHiddenRole: return row.isHidden();
    case AccessibleNameRole: return row.accessibilityLabel();
    // Compares an optional with a key, so with no selection this is false for every row.
    case IsSelectedRole: return selection_ == row.id();
    default: return {};
    }
}

QHash<int, QByteArray> AnnouncementHistoryListModel::roleNames() const {
    return {{IdRole, "id"},         {TitleRole, "title"},       {DetailsRole, "details"},          {IsUnreadRole, "isUnread"},
            {IsHiddenRole, "isHidden"}, {AccessibleNameRole, "accessibleName"}, {IsSelectedRole, "isSelected"}};
}

QStringList AnnouncementHistoryListModel::filters() const {
    QStringList titles;
    for (const auto filter : allAnnouncementHistoryFilters) titles << QString::fromUtf8(rawValue(filter).data());
    return titles;
}

void AnnouncementHistoryListModel::chooseFilter(const QString& raw) {
    const auto filter = announcementHistoryFilter(raw.toStdString());
    if (filter && callbacks_.chooseFilter) callbacks_.chooseFilter(*filter);
}

void AnnouncementHistoryListModel::chooseSelection(const QString& id) {
    if (!callbacks_.chooseSelection) return;
    // An empty string stands for no selection, the same mapping selectionText() uses in the other
    // direction.
    callbacks_.chooseSelection(id.isEmpty() ? std::nullopt : std::optional(id.toStdString()));
}

}  // namespace ploven
