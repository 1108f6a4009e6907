#pragma once

// Item models whose rows follow a source by identity: a new version of a level's rows becomes the
// fewest removals, moves and insertions that turn the old rows into the new, and a row that kept its
// place but changed is announced as a dataChanged of the roles that differ. A view bound to such a
// model keeps its scroll position, selection and delegates across updates, and a change of one row (a
// streamed reply, a renamed session) touches that row only.

#include <QAbstractItemModel>
#include <QList>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ploven {

// `Model` is QAbstractListModel or QAbstractItemModel; the concrete model derives from this.
template <typename Model>
class RowReconciliation : public Model {
public:
    using Model::Model;

protected:
    // Brings `rows`, the children of `parent`, to `target`. `keyOf(row)` gives a row's identity
    // (hashable); `update(current, next)` brings a row that stays up to date and answers the roles
    // in which it changed (empty: unchanged). A target whose identities are not unique cannot be
    // followed row by row and resets the model, unless it only drops rows or only adds them.
    template <typename Row, typename KeyOf, typename Update>
    void reconcile(const QModelIndex& parent, std::vector<Row>& rows, std::vector<Row> target, KeyOf keyOf, Update update) {
        // A search that narrows or widens a long list: one walk, no hashing.
        if (target.size() <= rows.size() ? narrow(parent, rows, target, keyOf, update)
                                         : widen(parent, rows, target, keyOf, update)) {
            return;
        }
        using Key = std::decay_t<decltype(keyOf(target.front()))>;
        std::unordered_set<Key> targetKeys;
        targetKeys.reserve(target.size());
        for (const Row& row : target) {
            if (!targetKeys.insert(keyOf(row)).second) {
                this->beginResetModel();
                rows = std::move(target);
                this->endResetModel();
                return;
            }
        }

        removeRuns(parent, rows, [&](std::size_t index) { return targetKeys.contains(keyOf(rows[index])); });

        // Every row left is in the target: walk the target, moving rows up or inserting new ones.
        std::unordered_set<Key> currentKeys;
        currentKeys.reserve(rows.size());
        for (const Row& row : rows) currentKeys.insert(keyOf(row));
        for (std::size_t index = 0; index < target.size(); ++index) {
            const Key key = keyOf(target[index]);
            if (!currentKeys.contains(key)) {
                std::size_t end = index + 1;
                while (end < target.size() && !currentKeys.contains(keyOf(target[end]))) ++end;
                this->beginInsertRows(parent, static_cast<int>(index), static_cast<int>(end - 1));
                rows.insert(rows.begin() + offset(index), std::make_move_iterator(target.begin() + offset(index)),
                            std::make_move_iterator(target.begin() + offset(end)));
                this->endInsertRows();
                index = end - 1;
                continue;
            }
            if (!(keyOf(rows[index]) == key)) {
                std::size_t from = index + 1;
                while (!(keyOf(rows[from]) == key)) ++from;
                this->beginMoveRows(parent, static_cast<int>(from), static_cast<int>(from), parent, static_cast<int>(index));
                std::rotate(rows.begin() + offset(index), rows.begin() + offset(from), rows.begin() + offset(from + 1));
                this->endMoveRows();
            }
            const QList<int> roles = update(rows[index], std::move(target[index]));
            if (!roles.isEmpty()) {
                const QModelIndex changed = this->index(static_cast<int>(index), 0, parent);
                emit this->dataChanged(changed, changed, roles);
            }
        }
    }

    // An `update` for plain rows: the roles `changedRoles(current, next)` names, and the new row
    // when there are any.
    template <typename ChangedRoles>
    static auto replacingChanged(ChangedRoles changedRoles) {
        return [changedRoles](auto& current, auto&& next) {
            QList<int> roles = changedRoles(current, next);
            if (!roles.isEmpty()) current = std::move(next);
            return roles;
        };
    }

private:
    static std::ptrdiff_t offset(std::size_t index) { return static_cast<std::ptrdiff_t>(index); }

    // Removals, as contiguous runs from the end, of the rows that `kept(index)` refuses.
    template <typename Row, typename Kept>
    void removeRuns(const QModelIndex& parent, std::vector<Row>& rows, Kept kept) {
        for (std::size_t end = rows.size(); end > 0;) {
            if (kept(end - 1)) {
                --end;
                continue;
            }
            std::size_t first = end - 1;
            while (first > 0 && !kept(first - 1)) --first;
            this->beginRemoveRows(parent, static_cast<int>(first), static_cast<int>(end - 1));
            rows.erase(rows.begin() + offset(first), rows.begin() + offset(end));
            this->endRemoveRows();
            end = first;
        }
    }

    // Where `longer` holds the identities of `shorter` in their order, with others between: which of
    // its rows those are. Nothing otherwise.
    template <typename Row, typename KeyOf>
    static std::optional<std::vector<bool>> placesIn(const std::vector<Row>& longer, const std::vector<Row>& shorter,
                                                     KeyOf keyOf) {
        std::vector<bool> places(longer.size(), false);
        std::size_t at = 0;
        for (const Row& row : shorter) {
            const auto key = keyOf(row);
            while (at < longer.size() && !(keyOf(longer[at]) == key)) ++at;
            if (at == longer.size()) return std::nullopt;
            places[at++] = true;
        }
        return places;
    }

    // When the target keeps some of the rows in their order and drops the others: those go, and the
    // rest are updated. False, with nothing done, otherwise.
    template <typename Row, typename KeyOf, typename Update>
    bool narrow(const QModelIndex& parent, std::vector<Row>& rows, std::vector<Row>& target, KeyOf keyOf, Update& update) {
        const auto kept = placesIn(rows, target, keyOf);
        if (!kept) return false;
        removeRuns(parent, rows, [&](std::size_t index) { return (*kept)[index]; });
        updateInPlace(parent, rows, target, update);
        return true;
    }

    // The mirror of `narrow`: the target holds every row in its order with new ones between, which
    // come in as contiguous runs.
    template <typename Row, typename KeyOf, typename Update>
    bool widen(const QModelIndex& parent, std::vector<Row>& rows, std::vector<Row>& target, KeyOf keyOf, Update& update) {
        const auto existing = placesIn(target, rows, keyOf);
        if (!existing) return false;
        for (std::size_t index = 0; index < target.size(); ++index) {
            if ((*existing)[index]) continue;
            std::size_t end = index + 1;
            while (end < target.size() && !(*existing)[end]) ++end;
            this->beginInsertRows(parent, static_cast<int>(index), static_cast<int>(end - 1));
            rows.insert(rows.begin() + offset(index), std::make_move_iterator(target.begin() + offset(index)),
                        std::make_move_iterator(target.begin() + offset(end)));
            this->endInsertRows();
            index = end - 1;
        }
        // The inserted rows are the target's own; updating them again changes nothing.
        updateInPlace(parent, rows, target, update, &*existing);
        return true;
    }

    template <typename Row, typename Update>
    void updateInPlace(const QModelIndex& parent, std::vector<Row>& rows, std::vector<Row>& target, Update& update,
                       const std::vector<bool>* only = nullptr) {
        for (std::size_t index = 0; index < target.size(); ++index) {
            if (only != nullptr && !(*only)[index]) continue;
            const QList<int> roles = update(rows[index], std::move(target[index]));
            if (!roles.isEmpty()) {
                const QModelIndex changed = this->index(static_cast<int>(index), 0, parent);
                emit this->dataChanged(changed, changed, roles);
            }
        }
    }
};

}  // namespace ploven
