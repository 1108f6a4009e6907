/*
 * Keeps three things in step: the text in the budget field, the number in the defaults, and the
 * budget the workspace works with. A valid draft is written to the defaults, and the observation
 * of that key then brings the new number back to the field, the rows and the workspace, so a
 * change made elsewhere takes the same path. The last number handled is remembered to tell a real
 * change from a repeated write. Separately, a cancellable task samples the machine and refreshes
 * the workspace's memory status while refreshing is on.
 */
#include "PLOVENFaldimere/Settings/SettingsMemoryModel.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaultsObservation.hpp"
#include "PLOVENFaldimere/Settings/SettingsMemoryPresentation.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace ploven {

QVariantList settingsRowList(const std::vector<SettingsMemoryRow>& rows) {
    QVariantList list;
    for (const auto& row : rows) list.append(QVariantMap{{"title", toQString(row.title)}, {"value", toQString(row.value)}});
    return list;
}

// The first sample is taken here, so the machine rows have values before any refresh. It calls the
// member, not the moved-from parameter, and relies on sample_ being declared before memory_.
SettingsMemoryModel::SettingsMemoryModel(WorkspaceModel& workspace, std::shared_ptr<UserDefaults> defaults,
                                         std::function<SystemMemorySnapshot()> sample, QObject* parent)
    : QObject(parent), workspace_(workspace), defaults_(std::move(defaults)), sample_(std::move(sample)), memory_(sample_()) {
    connect(&workspace_, &WorkspaceModel::localMemoryStatusChanged, this, &SettingsMemoryModel::rowsChanged);
    connect(&workspace_, &WorkspaceModel::runtimeStatusChanged, this, &SettingsMemoryModel::rowsChanged);
    // The worker rows are built with the library's catalogue, so a library change affects the rows
    // as well as the switch.
    connect(&workspace_.localModels(), &LocalModelLibrary::changed, this, [this] {
        emit rowsChanged();
        emit automaticModelCachingChanged();
    });
    // The budget may be stored elsewhere too (the setup assistant, a settings restore): the field follows.
    appliedBudget_ = storedBudgetGiB();
    UserDefaultsObservation::shared().observe(defaults_->file(), LocalMemoryBudget::defaultsKey, this, [this] {
        // Writes that leave the number as it was last applied are ignored here, which lets
        // appear() and storeBudget() decide for themselves when to apply it.
        if (storedBudgetGiB() != appliedBudget_) storedBudgetChanged();
    });
}

SettingsMemoryModel::~SettingsMemoryModel() { refresh_.cancel(); }

std::int64_t SettingsMemoryModel::maximumBudgetGiB() const { return LocalMemoryBudget::maximumGiB(workspace_.machineMemoryBytes()); }

std::int64_t SettingsMemoryModel::storedBudgetGiB() const {
    // A missing value reads as the minimum, so callers that must know whether anything is stored
    // have to ask the defaults directly.
    return defaults_->integer(LocalMemoryBudget::defaultsKey).value_or(LocalMemoryBudget::minimumGiB);
}

void SettingsMemoryModel::setDraft(const QString& draft) {
    if (draft_ == draft) return;
    draft_ = draft;
    emit draftChanged();
    submit();
}

QString SettingsMemoryModel::warning() const {
    return toQString(LocalMemoryBudget::validateDraft(draft_.toStdString(), maximumBudgetGiB()).warning.value_or(""));
}

QString SettingsMemoryModel::rangeText() const { return toQString(SettingsMemoryPresentation::budgetRangeText(maximumBudgetGiB())); }

QString SettingsMemoryModel::limitAlertMessage() const {
    return toQString(SettingsMemoryPresentation::limitAlertMessage(maximumBudgetGiB()));
}

bool SettingsMemoryModel::automaticModelCaching() const { return workspace_.localModels().automaticModelCaching(); }

void SettingsMemoryModel::setAutomaticModelCaching(bool enabled) {
    workspace_.setAutomaticModelCaching(enabled);
    // A refused change leaves the switch showing the library's value.
    emit automaticModelCachingChanged();
}

QVariantList SettingsMemoryModel::machineRows() const {
    return settingsRowList(SettingsMemoryPresentation::machineRows(memory_, workspace_.localMemoryStatus()));
}

QVariantList SettingsMemoryModel::policyRows() const {
    return settingsRowList(SettingsMemoryPresentation::policyRows(workspace_.localMemoryStatus(), storedBudgetGiB(), maximumBudgetGiB()));
}

QVariantList SettingsMemoryModel::footprintRows() const {
    return settingsRowList(SettingsMemoryPresentation::footprintRows(workspace_.localMemoryStatus()));
}

QVariantList SettingsMemoryModel::workerRows() const {
    const auto& status = workspace_.localMemoryStatus();
    // Without a status there are no rows, and workerNote() stays empty too, so an unknown state is
    // not shown as "no worker running".
    if (!status) return {};
    return settingsRowList(SettingsMemoryPresentation::workerRows(*status, workspace_.localModels().catalogue()));
}

QString SettingsMemoryModel::workerNote() const {
    const auto& status = workspace_.localMemoryStatus();
    return status && status->workers.empty() ? toQString(std::string(SettingsMemoryPresentation::noWorkerText)) : QString();
}

QString SettingsMemoryModel::runtimeStatusText() const {
    return toQString(SettingsMemoryPresentation::runtimeStatusLine(workspace_.runtimeStatus()).text);
}

QString SettingsMemoryModel::runtimeStatusIcon() const {
    return toQString(SettingsMemoryPresentation::runtimeStatusLine(workspace_.runtimeStatus()).icon);
}

QString SettingsMemoryModel::runtimeStatusValue() const {
    return toQString(SettingsMemoryPresentation::runtimeStatusLine(workspace_.runtimeStatus()).accessibilityValue);
}

void SettingsMemoryModel::appear() {
    // The maximum is applied last, so it wins even if the machine's limit lies below the minimum.
    const std::int64_t budget = std::min(std::max(storedBudgetGiB(), LocalMemoryBudget::minimumGiB), maximumBudgetGiB());
    // Set before the write so that the observation sees no difference; the steps below then show
    // and apply the budget once.
    appliedBudget_ = budget;
    defaults_->setInteger(LocalMemoryBudget::defaultsKey, budget);
    // Assigned directly, because setDraft() would submit the text again.
    draft_ = QString::number(budget);
    emit draftChanged();
    emit rowsChanged();
    workspace_.configureMemoryBudget(budget);
}

void SettingsMemoryModel::storeBudget(std::int64_t gigabytes) {
    // The second test matters when nothing is stored: the minimum would then look already stored,
    // and choosing it would never be written.
    if (storedBudgetGiB() == gigabytes && defaults_->integer(LocalMemoryBudget::defaultsKey)) return;
    // Taken before the write, since the observation may update appliedBudget_ once the new number
    // is stored.
    const bool unchanged = appliedBudget_ == gigabytes;
    // A change reaches storedBudgetChanged through the observation; a write of the shown value does not.
    defaults_->setInteger(LocalMemoryBudget::defaultsKey, gigabytes);
    // For example, with nothing stored and the minimum applied, submitting the minimum writes a
    // value the observation sees as unchanged, so it is applied from here.
    if (unchanged) storedBudgetChanged();
}

void SettingsMemoryModel::storedBudgetChanged() {
    const std::int64_t budget = storedBudgetGiB();
    appliedBudget_ = budget;
    const QString text = QString::number(budget);
    // The field is touched only if its text differs from the stored number, and without
    // setDraft(), which would submit it again.
    if (draft_ != text) {
        draft_ = text;
        emit draftChanged();
    }
    emit rowsChanged();
    workspace_.configureMemoryBudget(budget);
}

void SettingsMemoryModel::submit() {
    const std::int64_t maximum = maximumBudgetGiB();
    if (const auto value = LocalMemoryBudget::validateDraft(draft_.toStdString(), maximum).value) {
        storeBudget(*value);
        return;
    }
    // While the alert is up, further invalid drafts do not raise it again.
    if (showsLimitAlert_) return;
    // Other invalid drafts, which are no request beyond the limit, leave just the warning beside
    // the field.
    if (!LocalMemoryBudget::limitRequest(draft_.toStdString(), maximum)) return;
    showsLimitAlert_ = true;
    emit showsLimitAlertChanged();
}

void SettingsMemoryModel::increment() {
    // Above the range the draft asks for more than the machine allows, which the alert answers.
    const std::int64_t stored = storedBudgetGiB();
    // Steps from the stored number, not from the draft: with 8 stored and "abc" typed, the field
    // becomes "9". The comparison keeps the addition from overflowing.
    setDraft(QString::number(stored < std::numeric_limits<std::int64_t>::max() ? stored + 1 : stored));
}

void SettingsMemoryModel::decrement() {
    setDraft(QString::number(std::max(storedBudgetGiB() - 1, LocalMemoryBudget::minimumGiB)));
}

// Putting the stored number back also lets the stepper ask again: if "9" stayed in the field with
// 8 stored, the next increment would find the draft unchanged and do nothing.
void SettingsMemoryModel::dismissLimitAlert() {
    const QString text = QString::number(storedBudgetGiB());
    if (draft_ != text) {
        draft_ = text;
        emit draftChanged();
    }
    if (!showsLimitAlert_) return;
    showsLimitAlert_ = false;
    emit showsLimitAlertChanged();
}

void SettingsMemoryModel::setRefreshing(bool refreshing) {
    if (refreshing_ == refreshing) return;
    refreshing_ = refreshing;
    emit isRefreshingChanged();
    // Cancelled on both switches, so turning refreshing on again cannot leave an earlier loop
    // running beside the new one.
    refresh_.cancel();
    if (!refreshing) return;
    // The task holds a guarded pointer because the model may be destroyed while the task is still
    // pending.
    QPointer<SettingsMemoryModel> self(this);
    refresh_ = AsyncTask::start([self]() -> QCoro::Task<void> {
        if (self) co_await self->refreshLoop();
    });
}

QCoro::Task<void> SettingsMemoryModel::refreshLoop() {
    QPointer<SettingsMemoryModel> self(this);
    QPointer<WorkspaceModel> workspace(&workspace_);
    // Both objects may disappear while the coroutine is suspended, so they are tested again before
    // each round touches a member.
    while (self && workspace && !isCurrentTaskCancelled()) {
        memory_ = sample_();
        emit rowsChanged();
        QCoro::Task<void> refreshing = workspace->refreshLocalMemoryStatus();
        // The pause starts after the refresh has finished, so refreshes from this loop never
        // overlap; one that takes half a second makes a round of about 2.5 seconds.
        co_await refreshing;
        throwIfCancelled();
        co_await sleepFor(refreshInterval);
    }
}

}  // namespace ploven
