/*
 * Holds the rows the table currently shows and answers role lookups on them, turning UTF-8 row
 * fields into Qt values only when a view asks. `setRows` replaces the whole list under a model
 * reset, `rowCount` and `data` read that same list, and `roleNames` gives QML the names under
 * which `data` answers.
 */
#include "PLOVENFaldimere/ModelCatalogue/ModelCatalogueListModel.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"

namespace ploven {

namespace {

// The separator goes in only once text exists, so one part stands alone and two give "Default ·
// Selected".
QString joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
    return toQString(text);
}

// One spoken sentence run for the whole row; it takes `contextDetail` rather than the compact
// `contextLabel`, so the full token count is read out.
QString accessibilityLabel(const ModelCatalogueRow& row) {
    return toQString(row.name + ", " + row.publisher + ". " + row.supportedInputLabel + ". Context " + row.contextDetail +
                     ". Storage " + row.storageLabel + ". Minimum Local budget " + row.localBudgetLabel + ". " +
                     row.statusAccessibilitySummary());
}

}  // namespace

int ModelCatalogueListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ModelCatalogueListModel::data(const QModelIndex& index, int role) const {
    // This also rejects rows past the end, which makes the unchecked subscript below valid.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const ModelCatalogueRow& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case IDRole: return toQString(row.id);
        case Qt::DisplayRole:
        case NameRole: return toQString(row.name);
        case PublisherRole: return toQString(row.publisher);
        case SupportedInputRole: return toQString(row.supportedInputLabel);
        case ContextLabelRole: return toQString(row.contextLabel);
        case ContextDetailRole: return toQString(row.contextDetail);
        case StorageLabelRole: return toQString(row.storageLabel);
        case LocalBudgetLabelRole: return toQString(row.localBudgetLabel);
        case StatusLabelRole: return toQString(row.statusLabel);
        case StatusDetailRole: return toQString(row.statusDetail);
        case StatusToneRole: return toQString(std::string(rawValue(row.statusTone)));
        // QML gets a plain number in either case; -1 lies outside the 0 to 1 range of real
        // progress.
        case ProgressRole: return row.progress.value_or(-1.0);
        case IndicatorsRole: return joined(row.indicators, " \u00B7 ");
        case AccessibilityLabelRole: return accessibilityLabel(row);
        default: return {};
    }
}

// QML delegates bind to these strings, so renaming one breaks its bindings. The base class names
// are not merged in, so `Qt::DisplayRole` is answered by `data` but has no name here.
QHash<int, QByteArray> ModelCatalogueListModel::roleNames() const {
    return {{IDRole, "modelID"},
            {NameRole, "name"},
            {PublisherRole, "publisher"},
            {SupportedInputRole, "supportedInput"},
            {ContextLabelRole, "contextLabel"},
            {ContextDetailRole, "contextDetail"},
            {StorageLabelRole, "storageLabel"},
            {LocalBudgetLabelRole, "localBudgetLabel"},
            {StatusLabelRole, "statusLabel"},
            {StatusDetailRole, "statusDetail"},
            {StatusToneRole, "statusTone"},
            {ProgressRole, "progress"},
            {IndicatorsRole, "indicators"},
            {AccessibilityLabelRole, "accessibilityLabel"}};
}

void ModelCatalogueListModel::setRows(std::vector<ModelCatalogueRow> rows) {
    // A reset makes attached views rebuild their delegates, so an unchanged rebuild must stop
    // here.
    if (rows == rows_) return;
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

}  // namespace ploven
