#pragma once

// The models page's Models tab over the model library and the workspace model: one row per installed
// model (its card as the presentation gives it), the Session Default and Fallback pickers, the
// "Model selection" message and the removal confirmation's pending model. Every choice goes to the
// library or the workspace model, which refuse what may not be done; the rows follow them. Main
// thread.

#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/Foundation/RowReconciliation.hpp"
#include "PLOVENFaldimere/Settings/InstalledModelsSettingsPresentation.hpp"
#endif

#include <QAbstractListModel>
#include <QVariantList>
#include <QtQmlIntegration>

#include <optional>
#include <vector>

namespace ploven {

class WorkspaceModel;

class InstalledModelsSettingsModel final : public RowReconciliation<QAbstractListModel> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings window.")
    Q_PROPERTY(int count READ count NOTIFY changed)
    // Each a list of {id, title}.
    Q_PROPERTY(QVariantList defaultOptions READ defaultOptions NOTIFY changed)
    // -1 when the stored Default is no option (the picker shows its placeholder).
    Q_PROPERTY(int defaultIndex READ defaultIndex NOTIFY changed)
    Q_PROPERTY(QVariantList fallbackOptions READ fallbackOptions NOTIFY changed)
    Q_PROPERTY(int fallbackIndex READ fallbackIndex NOTIFY changed)
    Q_PROPERTY(bool fallbackPickerEnabled READ fallbackPickerEnabled NOTIFY changed)
    Q_PROPERTY(QString fallbackStatus READ fallbackStatus NOTIFY changed)
    Q_PROPERTY(bool isApplyingFallback READ isApplyingFallback NOTIFY changed)
    Q_PROPERTY(QString selectionMessage READ selectionMessage NOTIFY changed)
    // "retry", "dismiss" or "".
    Q_PROPERTY(QString selectionAction READ selectionAction NOTIFY changed)
    Q_PROPERTY(bool retryEnabled READ retryEnabled NOTIFY changed)
    // The model whose removal waits for confirmation; empty for none.
    Q_PROPERTY(QString pendingRemovalTitle READ pendingRemovalTitle NOTIFY pendingRemovalChanged)
    Q_PROPERTY(QString pendingRemovalMessage READ pendingRemovalMessage NOTIFY pendingRemovalChanged)
    Q_PROPERTY(bool hasPendingRemoval READ hasPendingRemoval NOTIFY pendingRemovalChanged)

public:
    enum Role {
        // Text: the curated model identifier.
        ModelIDRole = Qt::UserRole + 1,
        // The card as a map: displayName, isDisabled, isDefault, setAsDefaultHelp, fallbackBadge,
        // facts ({title, value} list), enables, enableTitle, enableHelp, enableAllowed, removeHelp,
        // removeAllowed, protectionText.
        CardRole,
    };
    Q_ENUM(Role)

    explicit InstalledModelsSettingsModel(WorkspaceModel& workspace, QObject* parent = nullptr);

    int count() const { return static_cast<int>(rows_.size()); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const InstalledModelsSettings& settings() const { return settings_; }
    QVariantList defaultOptions() const;
    int defaultIndex() const;
    QVariantList fallbackOptions() const;
    int fallbackIndex() const;
    bool fallbackPickerEnabled() const { return settings_.fallbackPickerEnabled; }
    QString fallbackStatus() const;
    bool isApplyingFallback() const { return settings_.isApplyingFallback; }
    QString selectionMessage() const;
    QString selectionAction() const;
    bool retryEnabled() const { return settings_.retryEnabled; }
    QString pendingRemovalTitle() const;
    QString pendingRemovalMessage() const;
    bool hasPendingRemoval() const { return pendingRemoval_.has_value(); }

    // Answer whether the choice was accepted; a refused one leaves the picker on the stored choice.
    Q_INVOKABLE bool chooseDefault(const QString& id);
    Q_INVOKABLE bool chooseFallback(const QString& id);
    Q_INVOKABLE void retryFallback();
    Q_INVOKABLE void dismissMessage();
    Q_INVOKABLE void setAsDefault(const QString& id);
    // Enables a disabled model, disables an enabled one.
    Q_INVOKABLE void toggleEnabled(const QString& id);
    Q_INVOKABLE void requestRemoval(const QString& id);
    Q_INVOKABLE void confirmRemoval();
    Q_INVOKABLE void cancelRemoval();

    static InstalledModelsSettingsState stateOf(const WorkspaceModel& workspace);

signals:
    void changed();
    void pendingRemovalChanged();

private:
    struct Row {
        InstalledModelCard card;
    };
    void refresh();
    std::optional<CuratedModel> installedModel(const QString& id) const;
    std::optional<CuratedModel> enabledModel(const QString& id) const;

    WorkspaceModel& workspace_;
    InstalledModelsSettings settings_;
    std::vector<Row> rows_;
    std::optional<CuratedModel> pendingRemoval_;
};

}  // namespace ploven
