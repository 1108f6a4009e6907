#pragma once

// One progress report of a maintenance operation (backup, restore, clearing, reset), and the
// operations and units it names.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

enum class PLOVENMaintenanceOperation {
    dataBackup,
    dataRestore,
    settingsBackup,
    settingsRestore,
    modelBackup,
    modelRestore,
    clearData,
    factoryReset
};
// Also the operation's display name ("Data backup").
std::string_view rawValue(PLOVENMaintenanceOperation operation);
std::optional<PLOVENMaintenanceOperation> maintenanceOperation(std::string_view raw);

enum class PLOVENMaintenanceProgressUnit { bytes, files, records, models, items };
std::string_view rawValue(PLOVENMaintenanceProgressUnit unit);
std::optional<PLOVENMaintenanceProgressUnit> maintenanceProgressUnit(std::string_view raw);

struct PLOVENMaintenanceProgress {
    PLOVENMaintenanceOperation operation = PLOVENMaintenanceOperation::dataBackup;
    std::string phase;
    std::optional<std::string> detail;
    // Without counts the step is indeterminate.
    std::optional<std::uint64_t> completed;
    std::optional<std::uint64_t> total;
    std::optional<PLOVENMaintenanceProgressUnit> unit;

    friend bool operator==(const PLOVENMaintenanceProgress&, const PLOVENMaintenanceProgress&) = default;
};

// Called synchronously on the thread doing the work.
using PLOVENMaintenanceProgressSink = std::function<void(const PLOVENMaintenanceProgress&)>;

}  // namespace ploven
