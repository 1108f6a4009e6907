#pragma once

#include "PLOVENCore/Foundation/Date.hpp"

#include <optional>
#include <string>
#include <utility>

namespace ploven {

// The install state of one curated model. The fraction of the interrupted cases is the share of the
// model's declared bytes kept in staging; that of `downloading` the share done.
struct LocalModelState {
    enum class Kind { downloading, waitingForNetwork, retryScheduled, paused, failed, notInstalled, installed };

    Kind kind = Kind::notInstalled;
    double fraction = 0;
    std::optional<Date> retryAt;  // retryScheduled only
    // failed: the failure. waitingForNetwork and retryScheduled: why the transfer stopped, when known
    // ("Could not connect to the server."), so that a waiting download can say what it waits for.
    std::string message;

    static const LocalModelState installed;
    static const LocalModelState notInstalled;
    static LocalModelState downloading(double fraction) { return {Kind::downloading, fraction, {}, {}}; }
    static LocalModelState waitingForNetwork(double fraction, std::string reason = {}) {
        return {Kind::waitingForNetwork, fraction, {}, std::move(reason)};
    }
    static LocalModelState retryScheduled(double fraction, Date at, std::string reason = {}) {
        return {Kind::retryScheduled, fraction, at, std::move(reason)};
    }
    static LocalModelState paused(double fraction) { return {Kind::paused, fraction, {}, {}}; }
    static LocalModelState failed(std::string message) { return {Kind::failed, 0, {}, std::move(message)}; }

    // waitingForNetwork, retryScheduled, paused or failed: a download that stopped before its end.
    // waitingForNetwork or retryScheduled: the library resumes it by itself when it can.
    bool waitsForAutomaticResume() const { return kind == Kind::waitingForNetwork || kind == Kind::retryScheduled; }

    bool isInterrupted() const {
        return kind == Kind::waitingForNetwork || kind == Kind::retryScheduled || kind == Kind::paused ||
               kind == Kind::failed;
    }

    friend bool operator==(const LocalModelState&, const LocalModelState&) = default;
};

inline const LocalModelState LocalModelState::installed{Kind::installed, 0, {}, {}};
inline const LocalModelState LocalModelState::notInstalled{Kind::notInstalled, 0, {}, {}};

}  // namespace ploven
