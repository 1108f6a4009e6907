/*
 * Holds the state of one maintenance run and works out how long its current phase still needs. A
 * run goes through begin, any number of update calls and then finish; begin refuses to start while
 * another is active. Each update compares its phase with the last one: a new phase restarts the
 * measurement, while the same phase adds a rate sample to a smoothed average. The setters emit the
 * signals, so observers can follow the run step by step.
 */
#include "PLOVENFaldimere/Settings/PLOVENMaintenanceCoordinator.hpp"

#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"

#include <cmath>
#include <utility>

namespace ploven {

namespace {

// The operation, phase, unit and total: a new detail or count stays in the phase, a new total does not.
std::string phaseIdentity(const PLOVENMaintenanceProgress& progress) {
    // A missing total counts as 0 and a missing unit as "none", so reports without counts still
    // compare equal within one phase.
    return std::string(rawValue(progress.operation)) + "|" + progress.phase + "|" +
           std::string(progress.unit ? rawValue(*progress.unit) : "none") + "|" + std::to_string(progress.total.value_or(0));
}

}  // namespace

PLOVENMaintenanceCoordinator::PLOVENMaintenanceCoordinator(QObject* parent)
    : PLOVENMaintenanceCoordinator([] { return Date::now(); }, parent) {}

// The clock is called only in finish. begin and update receive their moment from the caller, which
// should use the same clock, or the elapsed time and the estimate will not fit together.
PLOVENMaintenanceCoordinator::PLOVENMaintenanceCoordinator(std::function<Date()> now, QObject* parent)
    : QObject(parent), now_(std::move(now)) {}

void PLOVENMaintenanceCoordinator::setNotice(std::optional<std::string> notice) {
    assignIfChanged(notice_, std::move(notice), [this] { emit noticeChanged(); });
}

void PLOVENMaintenanceCoordinator::setRevealURL(std::optional<std::filesystem::path> url) {
    assignIfChanged(revealURL_, std::move(url), [this] { emit revealURLChanged(); });
}

void PLOVENMaintenanceCoordinator::setRunning(bool running) {
    assignIfChanged(isRunning_, running, [this] { emit isRunningChanged(); });
}

void PLOVENMaintenanceCoordinator::setProgress(std::optional<PLOVENMaintenanceProgress> progress) {
    assignIfChanged(progress_, std::move(progress), [this] { emit progressChanged(); });
}

// Both times are stored before the one signal goes out, so a listener never sees a new start
// beside an old finish.
void PLOVENMaintenanceCoordinator::setTimes(std::optional<Date> startedAt, std::optional<Date> finishedAt) {
    if (startedAt_ == startedAt && finishedAt_ == finishedAt) return;
    startedAt_ = startedAt;
    finishedAt_ = finishedAt;
    emit timesChanged();
}

// Seconds and completion time describe the same estimate and change together under one signal; two
// nullopt values mean no estimate.
void PLOVENMaintenanceCoordinator::setEstimate(std::optional<double> seconds, std::optional<Date> completionAt) {
    if (estimatedRemainingSeconds_ == seconds && estimatedCompletionAt_ == completionAt) return;
    estimatedRemainingSeconds_ = seconds;
    estimatedCompletionAt_ = completionAt;
    emit estimateChanged();
}

// An empty phaseIdentity_ differs from every string, so the next update is treated as the start of
// a phase.
void PLOVENMaintenanceCoordinator::resetEstimator() {
    lastProgressDate_.reset();
    lastCompleted_.reset();
    smoothedUnitsPerSecond_.reset();
    phaseIdentity_.reset();
}

bool PLOVENMaintenanceCoordinator::begin(PLOVENMaintenanceOperation operation, std::string phase, Date at) {
    if (isRunning_) return false;
    setNotice(std::nullopt);
    setTimes(at, std::nullopt);
    setProgress(PLOVENMaintenanceProgress{operation, std::move(phase), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    setRevealURL(std::nullopt);
    setEstimate(std::nullopt, std::nullopt);
    resetEstimator();
    // Comes last, so that a listener to isRunningChanged finds the new progress and times, with
    // the previous run's notice, file and estimate already gone.
    setRunning(true);
    return true;
}

void PLOVENMaintenanceCoordinator::update(const PLOVENMaintenanceProgress& progress, Date at) {
    const std::string identity = phaseIdentity(progress);
    // The first report of a phase only sets the baseline. Its count may include work done earlier,
    // and a rate from another phase or unit would not apply.
    if (identity != phaseIdentity_) {
        phaseIdentity_ = identity;
        lastProgressDate_ = at;
        lastCompleted_ = progress.completed;
        smoothedUnitsPerSecond_.reset();
        setEstimate(std::nullopt, std::nullopt);
    } else if (progress.completed && progress.total) {
        const std::uint64_t completed = *progress.completed;
        const std::uint64_t total = *progress.total;
        if (completed < total) {
            if (lastProgressDate_ && lastCompleted_ && completed > *lastCompleted_) {
                const double elapsed = at.secondsSinceReferenceDate() - lastProgressDate_->secondsSinceReferenceDate();
                // Reports that come too soon leave the baseline alone, so their work is not lost
                // but counted in the next sample that is long enough.
                if (elapsed >= minimumSampleSeconds) {
                    const double rate = static_cast<double>(completed - *lastCompleted_) / elapsed;
                    if (rate > 0 && std::isfinite(rate)) {
                        // The first sample is taken as it is; later ones move the average by a
                        // quarter. After 10 units per second, a sample of 20 gives 0.25 * 20 +
                        // 0.75 * 10 = 12.5, and 50 units left then take 4 seconds. The average
                        // mixes only positive rates, so the division below never meets zero.
                        smoothedUnitsPerSecond_ =
                            smoothedUnitsPerSecond_ ? smoothing * rate + (1 - smoothing) * *smoothedUnitsPerSecond_ : rate;
                        const double remaining = static_cast<double>(total - completed) / *smoothedUnitsPerSecond_;
                        setEstimate(remaining, at.addingSeconds(remaining));
                    }
                    lastProgressDate_ = at;
                    lastCompleted_ = completed;
                }
            }
        } else if (total > 0) {
            // All units are done, though finish has not been called yet, so the phase has no time
            // left. A total of 0 says nothing about progress and leaves the estimate as it is.
            setEstimate(0.0, at);
        }
    }
    setProgress(progress);
}

void PLOVENMaintenanceCoordinator::finish(bool failed) {
    // Read once, so the finish time and the completion time are the same moment.
    const Date finished = now_();
    setTimes(startedAt_, finished);
    setRunning(false);
    setEstimate(0.0, finished);
    if (!progress_) return;
    PLOVENMaintenanceProgress last = *progress_;
    // A failed run keeps the counts it reached, for example 3 of 10, so the bar stays where the
    // work stopped. Missing values become 0 of 1, which gives a fraction of 0 instead of none.
    if (failed) {
        last.phase = "Operation failed";
        last.completed = last.completed.value_or(0);
        last.total = last.total.value_or(1);
        last.unit = last.unit.value_or(PLOVENMaintenanceProgressUnit::items);
    } else {
        // Success replaces the last phase's counts with 1 of 1, so the bar is full even if the
        // final report was short of its total or had no counts.
        last.phase = "Operation completed";
        last.completed = 1;
        last.total = 1;
        last.unit = PLOVENMaintenanceProgressUnit::items;
    }
    setProgress(std::move(last));
}

}  // namespace ploven
