#pragma once

// A list model whose rows follow a source list by identity: a new version of the list becomes the
// fewest removals, moves and insertions that turn the old rows into the new, and a row that kept
// its place but changed is announced as a dataChanged of the roles that differ. A view bound to it
// keeps its scroll position, selection and delegates across updates, and a change of one row (a
// streamed reply, a renamed session) touches that row only.

#include <QAbstractListModel>
#include <QList>

#include <algorithm>
#include <cstddef>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ploven {

class ReconciledListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

protected:
    // Brings `rows` to `target`. `keyOf(row)` gives a row's identity (hashable); `changedRoles(old,
    // new)` the roles in which two versions of one row differ, empty when they are equal. A target
    // whose identities are not unique cannot be followed row by row and resets the model.
    template <typename Row, typename KeyOf, typename ChangedRoles>
    void reconcile(std::vector<Row>& rows, std::vector<Row> target, KeyOf keyOf, ChangedRoles changedRoles) {
        using Key = std::decay_t<decltype(keyOf(target.front()))>;
        std::unordered_set<Key> targetKeys;
        targetKeys.reserve(target.size());
        for (const Row& row : target) {
            if (!targetKeys.insert(keyOf(row)).second) {
                beginResetModel();
                rows = std::move(target);
                endResetModel();
                return;
            }
        }

        // Removals, as contiguous runs from the end.
        for (std::size_t end = rows.size(); end > 0;) {
            if (targetKeys.contains(keyOf(rows[end - 1]))) {
                --end;
                continue;
            }
            std::size_t first = end - 1;
            while (first > 0 && !targetKeys.contains(keyOf(rows[first - 1]))) --first;
            beginRemoveRows({}, static_cast<int>(first), static_cast<int>(end - 1));
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(first), rows.begin() + static_cast<std::ptrdiff_t>(end));
            endRemoveRows();
            end = first;
        }

        // Every row left is in the target: walk the target, moving rows up or inserting new ones.
        std::unordered_set<Key> currentKeys;
        currentKeys.reserve(rows.size());
        for (const Row& row : rows) currentKeys.insert(keyOf(row));
        for (std::size_t index = 0; index < target.size(); ++index) {
            const Key key = keyOf(target[index]);
            if (!currentKeys.contains(key)) {
                std::size_t end = index + 1;
                while (end < target.size() && !currentKeys.contains(keyOf(target[end]))) ++end;
                beginInsertRows({}, static_cast<int>(index), static_cast<int>(end - 1));
                rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(index),
                            target.begin() + static_cast<std::ptrdiff_t>(index),
                            target.begin() + static_cast<std::ptrdiff_t>(end));
                endInsertRows();
                index = end - 1;
                continue;
            }
            if (!(keyOf(rows[index]) == key)) {
                std::size_t from = index + 1;
                while (!(keyOf(rows[from]) == key)) ++from;
                beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, static_cast<int>(index));
                std::rotate(rows.begin() + static_cast<std::ptrdiff_t>(index), rows.begin() + static_cast<std::ptrdiff_t>(from),
                            rows.begin() + static_cast<std::ptrdiff_t>(from + 1));
                endMoveRows();
            }
            const QList<int> roles = changedRoles(rows[index], target[index]);
            if (!roles.isEmpty()) {
                rows[index] = std::move(target[index]);
                const QModelIndex changed = this->index(static_cast<int>(index));
                emit dataChanged(changed, changed, roles);
            }
        }
    }
};

}  // namespace ploven
