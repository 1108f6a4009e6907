#pragma once

// A list model over a vector of plain value rows that follow their source by identity (see
// RowReconciliation), with the number of rows as the `count` property for the views that show or
// hide themselves by it. The concrete model `Derived` gives a row's identity (`static keyOf(row)`), the
// roles in which two versions of a row differ (`static changedRoles(before, after)`) and a role's
// value (`value(row, role)`).

#include "PLOVENFaldimere/Foundation/RowReconciliation.hpp"

#include <QAbstractListModel>

#include <cstddef>
#include <utility>
#include <vector>

namespace ploven {

class ValueListModelBase : public RowReconciliation<QAbstractListModel> {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using RowReconciliation::RowReconciliation;

    int count() const;

signals:
    // Emitted when the number of rows changed.
    void countChanged();
};

template <typename Derived, typename Row>
class ValueListModel : public ValueListModelBase {
public:
    using ValueListModelBase::ValueListModelBase;

    const std::vector<Row>& rows() const { return rows_; }
    // Brings the rows to `rows`: the fewest removals, moves and insertions, and a dataChanged of the
    // roles that differ for a row that stays.
    void setRows(std::vector<Row> rows) {
        const std::size_t before = rows_.size();
        reconcile({}, rows_, std::move(rows), &Derived::keyOf, replacingChanged(&Derived::changedRoles));
        if (rows_.size() != before) emit countChanged();
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
        return static_cast<const Derived&>(*this).value(rows_[static_cast<std::size_t>(index.row())], role);
    }

private:
    std::vector<Row> rows_;
};

}  // namespace ploven
