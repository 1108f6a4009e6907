#pragma once

// The runner through which the maintenance drivers call the backup service: the blocking operation
// runs on the blocking-work pool and reports through a sink that may be called from that thread; the
// main-thread task hands every report, in order and none dropped, to the caller's handler, then
// returns the operation's result or throws its error unchanged.

#include "PLOVENFaldimere/BackupService/PLOVENMaintenanceProgress.hpp"
#include "PLOVENFaldimere/Foundation/BlockingWorkPool.hpp"
#include "PLOVENFaldimere/Foundation/EventStream.hpp"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace ploven {

using MaintenanceProgressHandler = std::function<void(const PLOVENMaintenanceProgress&)>;

template <typename T>
QCoro::Task<T> runMaintenanceTask(MaintenanceProgressHandler progress,
                                  std::function<T(const PLOVENMaintenanceProgressSink&)> operation) {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    auto made = EventStream<PLOVENMaintenanceProgress>::make();
    EventStream<PLOVENMaintenanceProgress> stream = std::move(made.first);
    const auto continuation = made.second;
    // Written before the stream ends, read after it has: the stream's lock orders the two.
    const auto result = std::make_shared<std::optional<Value>>();
    startBlockingWork([continuation, operation = std::move(operation), result] {
        const PLOVENMaintenanceProgressSink sink = [&continuation](const PLOVENMaintenanceProgress& value) {
            continuation.yield(value);
        };
        try {
            if constexpr (std::is_void_v<T>) {
                operation(sink);
                result->emplace();
            } else {
                result->emplace(operation(sink));
            }
            continuation.finish();
        } catch (...) {
            continuation.finish(std::current_exception());
        }
    });
    while (auto value = co_await stream.next()) progress(*value);
    if constexpr (!std::is_void_v<T>) co_return std::move(**result);
}

// The reports of an operation run inside another one (a backup before clearing or before a reset):
// the outer operation, and the nested phase after `label` and " — ".
inline MaintenanceProgressHandler relabelledProgress(MaintenanceProgressHandler progress, PLOVENMaintenanceOperation operation,
                                                     std::string label) {
    return [progress = std::move(progress), operation, label = std::move(label)](const PLOVENMaintenanceProgress& nested) {
        PLOVENMaintenanceProgress value = nested;
        value.operation = operation;
        value.phase = label + " \u2014 " + nested.phase;
        progress(value);
    };
}

}  // namespace ploven
