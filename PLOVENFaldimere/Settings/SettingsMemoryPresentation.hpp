#pragma once

// The texts of the models page's Memory tab: the budget's range line and limit alert, the rows of the
// memory card (the machine, the memory policy, the workers' footprints), the worker rows and the
// runtime status line. Without a published memory status the policy rows fall back to the stored
// budget and zeros, and the pressure and footprint rows say the runtime is awaited. Pure.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"
#include "PLOVENFaldimere/Workspace/SystemMemorySnapshot.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModelTypes.hpp"
#endif

#include <cstdint>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

struct SettingsMemoryRow {
    std::string title;
    std::string value;
    friend bool operator==(const SettingsMemoryRow&, const SettingsMemoryRow&) = default;
    friend std::ostream& operator<<(std::ostream& out, const SettingsMemoryRow& row) {
        return out << row.title << ": " << row.value;
    }
};

struct SettingsRuntimeStatusLine {
    std::string text;
    // An icon of the shell's set.
    std::string icon;
    std::string accessibilityValue;
    friend bool operator==(const SettingsRuntimeStatusLine&, const SettingsRuntimeStatusLine&) = default;
};

struct SettingsMemoryPresentation {
    SettingsMemoryPresentation() = delete;

    // "Allowed range: 4–12 GiB. ..."
    static std::string budgetRangeText(std::int64_t maximumGiB);
    static std::string limitAlertMessage(std::int64_t maximumGiB);

    // "Machine RAM", "System reclaimable estimate", "Protected system reserve".
    static std::vector<SettingsMemoryRow> machineRows(const SystemMemorySnapshot& machine,
                                                      const std::optional<PLOVENLocalMemoryStatusSnapshot>& status);
    // From "Configured Local limit" to "Memory pressure"; `storedBudgetGiB` is the defaults' value.
    static std::vector<SettingsMemoryRow> policyRows(const std::optional<PLOVENLocalMemoryStatusSnapshot>& status,
                                                     std::int64_t storedBudgetGiB, std::int64_t maximumGiB);
    // "Live runtime physical footprint" and "Peak since worker launch".
    static std::vector<SettingsMemoryRow> footprintRows(const std::optional<PLOVENLocalMemoryStatusSnapshot>& status);
    // One row per worker, in the status's order.
    static std::vector<SettingsMemoryRow> workerRows(const PLOVENLocalMemoryStatusSnapshot& status,
                                                     const std::optional<CuratedModelCatalogue>& catalogue);
    // "Session worker · Gemma 4 12B · PID 4242".
    static std::string workerLabel(const PLOVENLocalWorkerMemoryObservation& worker,
                                   const std::optional<CuratedModelCatalogue>& catalogue);
    static constexpr std::string_view noWorkerText = "No Local worker process is currently running.";
    static SettingsRuntimeStatusLine runtimeStatusLine(WorkspaceRuntimeStatus status);
};

}  // namespace ploven
