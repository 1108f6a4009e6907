#pragma once

// The models page's Memory tab: the Local memory budget, typed as a draft that is applied when it is
// valid, with its stepper and the limit alert; the Automatic Model Caching switch; the memory rows of
// the machine, the policy and the worker processes; and the runtime status line. While the tab is on
// screen it samples the machine and refreshes the workspace's memory status every 2 seconds, one
// refresh at a time. A budget stored elsewhere shows at once. Main thread.

#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Workspace/SystemMemorySnapshot.hpp"
#endif

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQmlIntegration>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ploven {

class UserDefaults;
class WorkspaceModel;
struct SettingsMemoryRow;

// Rows as the views take them: a list of {title, value}.
QVariantList settingsRowList(const std::vector<SettingsMemoryRow>& rows);

class SettingsMemoryModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings window.")
    // The budget field's text; every change is submitted.
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    // Empty while the draft is valid.
    Q_PROPERTY(QString warning READ warning NOTIFY draftChanged)
    Q_PROPERTY(QString rangeText READ rangeText NOTIFY rowsChanged)
    Q_PROPERTY(bool showsLimitAlert READ showsLimitAlert NOTIFY showsLimitAlertChanged)
    Q_PROPERTY(QString limitAlertMessage READ limitAlertMessage NOTIFY rowsChanged)
    Q_PROPERTY(bool automaticModelCaching READ automaticModelCaching WRITE setAutomaticModelCaching NOTIFY automaticModelCachingChanged)
    // Each a list of {title, value}.
    Q_PROPERTY(QVariantList machineRows READ machineRows NOTIFY rowsChanged)
    Q_PROPERTY(QVariantList policyRows READ policyRows NOTIFY rowsChanged)
    Q_PROPERTY(QVariantList footprintRows READ footprintRows NOTIFY rowsChanged)
    Q_PROPERTY(QVariantList workerRows READ workerRows NOTIFY rowsChanged)
    // "No Local worker process is currently running." for a status without workers; else empty.
    Q_PROPERTY(QString workerNote READ workerNote NOTIFY rowsChanged)
    Q_PROPERTY(QString runtimeStatusText READ runtimeStatusText NOTIFY rowsChanged)
    Q_PROPERTY(QString runtimeStatusIcon READ runtimeStatusIcon NOTIFY rowsChanged)
    Q_PROPERTY(QString runtimeStatusValue READ runtimeStatusValue NOTIFY rowsChanged)
    Q_PROPERTY(bool isRefreshing READ isRefreshing WRITE setRefreshing NOTIFY isRefreshingChanged)

public:
    static constexpr std::chrono::milliseconds refreshInterval{2000};

    // `sample` reads the machine's memory; the defaults hold the stored budget.
    SettingsMemoryModel(WorkspaceModel& workspace, std::shared_ptr<UserDefaults> defaults,
                        std::function<SystemMemorySnapshot()> sample = [] { return SystemMemorySnapshot::current(); },
                        QObject* parent = nullptr);
    ~SettingsMemoryModel() override;

    QString draft() const { return draft_; }
    void setDraft(const QString& draft);
    QString warning() const;
    QString rangeText() const;
    bool showsLimitAlert() const { return showsLimitAlert_; }
    QString limitAlertMessage() const;
    bool automaticModelCaching() const;
    void setAutomaticModelCaching(bool enabled);
    QVariantList machineRows() const;
    QVariantList policyRows() const;
    QVariantList footprintRows() const;
    QVariantList workerRows() const;
    QString workerNote() const;
    QString runtimeStatusText() const;
    QString runtimeStatusIcon() const;
    QString runtimeStatusValue() const;
    bool isRefreshing() const { return refreshing_; }
    // On: samples at once, then every 2 seconds; off: stops after the refresh in flight.
    void setRefreshing(bool refreshing);

    std::int64_t maximumBudgetGiB() const;
    std::int64_t storedBudgetGiB() const;
    const SystemMemorySnapshot& systemMemory() const { return memory_; }

    // The tab is shown: the stored budget is brought into range, written, shown and applied.
    Q_INVOKABLE void appear();
    // Applies a valid draft; raises the limit alert for a number above the maximum.
    Q_INVOKABLE void submit();
    Q_INVOKABLE void increment();
    Q_INVOKABLE void decrement();
    // "OK": the stored budget back in the field.
    Q_INVOKABLE void dismissLimitAlert();

signals:
    void draftChanged();
    void showsLimitAlertChanged();
    void automaticModelCachingChanged();
    void rowsChanged();
    void isRefreshingChanged();

private:
    void storeBudget(std::int64_t gigabytes);
    void storedBudgetChanged();
    QCoro::Task<void> refreshLoop();

    WorkspaceModel& workspace_;
    std::shared_ptr<UserDefaults> defaults_;
    std::function<SystemMemorySnapshot()> sample_;
    SystemMemorySnapshot memory_;
    QString draft_;
    bool showsLimitAlert_ = false;
    bool refreshing_ = false;
    // The budget last shown and handed to the workspace.
    std::int64_t appliedBudget_ = 0;
    AsyncTask refresh_;
};

}  // namespace ploven
