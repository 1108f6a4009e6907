#pragma once

// The one maintenance operation that may run at a time in the application: whether it runs, its
// latest progress, when it started and finished, its result notice and the file it produced, and an
// estimate of the time left in the current phase from a smoothed rate of progress. Setters notify
// only on a real change. Main thread.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENMaintenanceProgress.hpp"
#endif

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

class PLOVENMaintenanceCoordinator final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)

public:
    // Rate samples closer together than this are not measured.
    static constexpr double minimumSampleSeconds = 0.35;
    static constexpr double smoothing = 0.25;

    // `now` reads the clock for `finish`; tests give their own.
    explicit PLOVENMaintenanceCoordinator(QObject* parent = nullptr);
    PLOVENMaintenanceCoordinator(std::function<Date()> now, QObject* parent = nullptr);

    bool isRunning() const { return isRunning_; }
    const std::optional<std::string>& notice() const { return notice_; }
    void setNotice(std::optional<std::string> notice);
    const std::optional<PLOVENMaintenanceProgress>& progress() const { return progress_; }
    const std::optional<Date>& startedAt() const { return startedAt_; }
    const std::optional<Date>& finishedAt() const { return finishedAt_; }
    const std::optional<std::filesystem::path>& revealURL() const { return revealURL_; }
    void setRevealURL(std::optional<std::filesystem::path> url);
    const std::optional<double>& estimatedRemainingSeconds() const { return estimatedRemainingSeconds_; }
    const std::optional<Date>& estimatedCompletionAt() const { return estimatedCompletionAt_; }

    // False, changing nothing, while an operation runs.
    bool begin(PLOVENMaintenanceOperation operation, std::string phase, Date at);
    void update(const PLOVENMaintenanceProgress& progress, Date at);
    void finish(bool failed);

signals:
    void isRunningChanged();
    void noticeChanged();
    void progressChanged();
    void timesChanged();
    void revealURLChanged();
    void estimateChanged();

private:
    void resetEstimator();
    void setRunning(bool running);
    void setProgress(std::optional<PLOVENMaintenanceProgress> progress);
    void setTimes(std::optional<Date> startedAt, std::optional<Date> finishedAt);
    void setEstimate(std::optional<double> seconds, std::optional<Date> completionAt);

    std::function<Date()> now_;
    bool isRunning_ = false;
    std::optional<std::string> notice_;
    std::optional<PLOVENMaintenanceProgress> progress_;
    std::optional<Date> startedAt_;
    std::optional<Date> finishedAt_;
    std::optional<std::filesystem::path> revealURL_;
    std::optional<double> estimatedRemainingSeconds_;
    std::optional<Date> estimatedCompletionAt_;
    std::optional<Date> lastProgressDate_;
    std::optional<std::uint64_t> lastCompleted_;
    std::optional<double> smoothedUnitsPerSecond_;
    std::optional<std::string> phaseIdentity_;
};

}  // namespace ploven
