#pragma once

// The catalogue table's visible rows for QML, one ModelCatalogueRow per row.

#include "PLOVENFaldimere/Presentation/ModelCatalogueRow.hpp"

#include <QAbstractListModel>
#include <QtQmlIntegration>

#include <vector>

namespace ploven {

class ModelCatalogueListModel final : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The Local Models view model owns the catalogue rows.")

public:
    enum Role {
        IDRole = Qt::UserRole + 1,
        NameRole,
        PublisherRole,
        SupportedInputRole,
        ContextLabelRole,
        ContextDetailRole,
        StorageLabelRole,
        LocalBudgetLabelRole,
        StatusLabelRole,
        StatusDetailRole,
        // "neutral", "success", "warning", "error" or "activity".
        StatusToneRole,
        // The transfer fraction, -1 without one.
        ProgressRole,
        // The indicators joined with " · ", empty without any.
        IndicatorsRole,
        AccessibilityLabelRole,
    };

    explicit ModelCatalogueListModel(QObject* parent) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<ModelCatalogueRow>& rows() const { return rows_; }
    // Resets the model only when the rows differ.
    void setRows(std::vector<ModelCatalogueRow> rows);

private:
    std::vector<ModelCatalogueRow> rows_;
};

}  // namespace ploven
