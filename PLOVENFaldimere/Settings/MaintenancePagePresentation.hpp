#pragma once

// The maintenance page's rules and texts, without a window: the scope summary, the confirmations,
// the names of new archives, and the lines of the progress panel.

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENDataBackupManifest.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENMaintenanceProgress.hpp"
#include "PLOVENFaldimere/Settings/SystemSettingsTransfer.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceMaintenance.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

enum class MaintenanceTab { backup, restore, reset };
std::string_view rawValue(MaintenanceTab tab);
std::optional<MaintenanceTab> maintenanceTab(std::string_view raw);

enum class MaintenanceConfirmationKind { clearData, factoryReset };

struct MaintenancePagePresentation {
    using ScopeCounts = WorkspaceMaintenance::BackupScopeCounts;

    static constexpr std::string_view dataBackupPrefix = "PLOVEN-Data-Backup";
    static constexpr std::string_view systemSettingsBackupPrefix = "PLOVEN-System-Settings-Backup";
    static constexpr std::string_view preClearBackupPrefix = "PLOVEN-Pre-Clear-Backup";

    // "2 Notebooks · 5 History Sessions · 1 Archived Sessions", or "Nothing selected".
    static std::string clearDataScopeSummary(const PLOVENBackupSelection& selection, const ScopeCounts& counts);
    struct ConfirmationState {
        PLOVENBackupSelection clearSelection;
        bool exportBeforeClear = true;
        bool backUpSystemSettingsBeforeReset = true;
        bool backUpModelsBeforeReset = true;
    };
    static std::string confirmationTitle(MaintenanceConfirmationKind kind);
    static std::string confirmationButton(MaintenanceConfirmationKind kind);
    // Empty without an open confirmation.
    static std::string confirmationMessage(const std::optional<MaintenanceConfirmationKind>& kind,
                                           const ConfirmationState& state, const ScopeCounts& counts);

    // "yyyyMMdd-HHmmss" in UTC.
    static std::string backupTimestamp(const Date& now);
    // The prefix, "-", the time stamp and ".zip" in the folder; "-2", "-3" … before ".zip" while taken.
    static std::filesystem::path dataBackupDestination(const std::filesystem::path& folder, std::string_view prefix,
                                                       const Date& now);

    // "3 of 10 files"; byte counts as the desktop writes sizes; empty without counts and unit.
    static std::string progressCountText(const PLOVENMaintenanceProgress& progress);
    // The bar's fraction when both counts are set and the total is not 0.
    static std::optional<double> progressFraction(const PLOVENMaintenanceProgress& progress);
    // "H:MM:SS" from the start to the finish, or to now while running; never negative.
    static std::string elapsedText(const Date& startedAt, const std::optional<Date>& finishedAt, const Date& now);
    // Empty once an operation has failed (cancelled included): the row is then not shown.
    static std::string estimatedRemainingText(bool isRunning, bool failed,
                                              const std::optional<Date>& estimatedCompletionAt, const Date& now);
    static bool isFailureNotice(std::string_view notice) { return notice.starts_with("Failed"); }
    static std::string failureNotice(std::string_view description) { return "Failed: " + std::string(description); }
    static std::string modelBackupsNotice(std::size_t archiveCount, const std::filesystem::path& folder);
    // "System Settings backup validated and restored.", or "System Settings restored; " and what was
    // adjusted (the reader voice first, then each flag in its order).
    static std::string systemSettingsRestoreNotice(const PLOVENSystemSettingsRestoration& restoration,
                                                   bool readerVoiceUnavailable);
    // A reset that could not delete everything it had to ("the stored first-run consent", …).
    static std::string factoryResetIncompleteMessage(const std::vector<std::string>& failedDeletions);
};

}  // namespace ploven
