#pragma once

// The companion's continuous voice call: whether a call may start and why not, ending it at the
// user's request, and why the last call failed to start or ended. One per companion desktop state.
// Main thread.

#include <QObject>

#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#endif

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

class CompanionDesktopState;
class ReaderService;
class WorkspaceModel;

class CompanionCallController final : public QObject {
    Q_OBJECT

public:
    explicit CompanionCallController(QObject* parent = nullptr);
    ~CompanionCallController() override;

    // Absent before any call, while a call runs normally and after the user ended one.
    const std::optional<std::string>& endReason() const { return endReason_; }
    void setEndReason(const std::optional<std::string>& reason);

    // The first reason why a call cannot start now, absent when it can. The reader is not consulted.
    std::optional<std::string> startIssue(WorkspaceModel& model, ReaderService* reader, const CompanionDesktopState& state) const;
    // Opens a call and starts its hands-free conversation on the call session, watched until it ends;
    // false, with the reason kept, when no call could be opened. Each spoken turn asks for
    // `maximumOutputTokens()` output tokens (0: automatic), the user's cap read at that turn as a
    // session's request reads it.
    bool start(WorkspaceModel& model, ReaderService& reader, CompanionDesktopState& state,
               std::function<std::int64_t()> maximumOutputTokens);
    // Ends the call at the user's request: the monitor stops and no reason is kept.
    void end(WorkspaceModel& model, CompanionDesktopState& state);

    static constexpr std::string_view couldNotStartMessage = "The call could not start. Check the selected model and Session storage.";

signals:
    void endReasonChanged();

private:
    std::optional<std::string> endReason_;
    // Watches the open call.
    AsyncTask monitor_;
};

}  // namespace ploven
