/*
 * Builds the strings, archive paths and bar fraction for the maintenance page from values its
 * callers pass in. The functions keep no state between calls and take the current time as a
 * parameter, so equal input gives equal text, apart from the archive path, which also depends on
 * which names are taken. The clear-data summary and the confirmation both go through scopeItems
 * and joined, so they word the same selection alike. Elapsed and remaining times share clockText
 * in the same way.
 */
#include "PLOVENFaldimere/Settings/MaintenancePagePresentation.hpp"

#include "PLOVENFaldimere/BackupService/PLOVENBackupService.hpp"
#include "PLOVENFaldimere/Presentation/InstalledModelDisclosure.hpp"

#include <array>
#include <cmath>
#include <ctime>

namespace ploven {

namespace {

// Indexed by the enum's numeric value, so the order here must match backup, restore, reset in
// MaintenanceTab. A new tab needs its name at the same position and a larger array size.
constexpr std::array<std::string_view, 3> tabNames{"backup", "restore", "reset"};

// The separator goes in only once text has content, so one item comes out bare and an empty list
// gives an empty string. For example "a" and "b" with " and " give "a and b".
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += separator;
        text += item;
    }
    return text;
}

// The selection alone decides what is listed, not the count: a selected scope with nothing in it
// still appears, as "0 Notebooks". The order is fixed as notebooks, history, archive.
std::vector<std::string> scopeItems(const PLOVENBackupSelection& selection, const MaintenancePagePresentation::ScopeCounts& counts) {
    std::vector<std::string> items;
    if (selection.notebooks) items.push_back(std::to_string(counts.notebooks) + " Notebooks");
    if (selection.history) items.push_back(std::to_string(counts.history) + " History Sessions");
    if (selection.archive) items.push_back(std::to_string(counts.archive) + " Archived Sessions");
    return items;
}

// Whole seconds, rounded down and held at zero, so a clock that moved backwards shows "0:00:00".
// 3725.9 becomes 3725, which splits into 3725 / 3600 = 1, 3725 / 60 % 60 = 2 and 3725 % 60 = 5,
// giving "1:02:05". Hours are not wrapped into days, so 90000 seconds read "25:00:00".
std::string clockText(double seconds) {
    const auto whole = static_cast<long long>(std::max(0.0, std::floor(seconds)));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

}  // namespace

std::string_view rawValue(MaintenanceTab tab) { return tabNames[static_cast<std::size_t>(tab)]; }

// The inverse of rawValue: the matching position is cast back to the enum. The comparison is exact
// and case-sensitive, so "Backup" or an unknown name gives nullopt and the caller chooses the
// default.
std::optional<MaintenanceTab> maintenanceTab(std::string_view raw) {
    for (std::size_t index = 0; index < tabNames.size(); ++index) {
        if (tabNames[index] == raw) return static_cast<MaintenanceTab>(index);
    }
    return std::nullopt;
}

std::string MaintenancePagePresentation::clearDataScopeSummary(const PLOVENBackupSelection& selection, const ScopeCounts& counts) {
    const auto items = scopeItems(selection, counts);
    return items.empty() ? "Nothing selected" : joined(items, " \u00B7 ");
}

std::string MaintenancePagePresentation::confirmationTitle(MaintenanceConfirmationKind kind) {
    return kind == MaintenanceConfirmationKind::factoryReset ? "Reset PLOVEN to factory settings?"
                                                             : "Clear the selected local data?";
}

std::string MaintenancePagePresentation::confirmationButton(MaintenanceConfirmationKind kind) {
    return kind == MaintenanceConfirmationKind::factoryReset ? "Reset Settings and Managed Models" : "Clear Selected Data";
}

std::string MaintenancePagePresentation::confirmationMessage(const std::optional<MaintenanceConfirmationKind>& kind,
                                                             const ConfirmationState& state, const ScopeCounts& counts) {
    // Without a kind there is no open dialog, and the dereferences below depend on this return.
    if (!kind) return {};
    // Clearing reads only exportBeforeClear, the selection and the counts; the two reset flags
    // matter only in the branch further down.
    if (*kind == MaintenanceConfirmationKind::clearData) {
        return std::string(state.exportBeforeClear ? "A verified ZIP must be created first. " : "No backup will be created. ") +
               joined(scopeItems(state.clearSelection, counts), " \u00B7 ") + " will be cleared.";
    }
    // Each flag adds one phrase, so the four combinations need no separate sentences. With both
    // set the lead reads "PLOVEN must first create a verified System Settings ZIP and a verified
    // ZIP for every installed model."
    std::vector<std::string> backups;
    if (state.backUpSystemSettingsBeforeReset) backups.emplace_back("a verified System Settings ZIP");
    if (state.backUpModelsBeforeReset) backups.emplace_back("a verified ZIP for every installed model");
    const std::string lead = backups.empty() ? "No pre-reset backup will be created. "
                                             : "PLOVEN must first create " + joined(backups, " and ") + ". ";
    return lead + "PLOVEN will then reset preferences and remove managed model installations. Session data remains unchanged.";
}

// Rounding down, not towards zero, keeps a moment before 1970 within its own second. gmtime_r
// fills the local struct rather than a buffer shared with other callers, and UTC keeps names
// independent of the computer's time zone. Unix time 0.9 gives "19700101-000000". With four-digit
// years, sorting these names also sorts them by time.
std::string MaintenancePagePresentation::backupTimestamp(const Date& now) {
    const auto seconds = static_cast<std::time_t>(std::floor(now.unixSeconds()));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
    return text;
}

std::filesystem::path MaintenancePagePresentation::dataBackupDestination(const std::filesystem::path& folder,
                                                                        std::string_view prefix, const Date& now) {
    // The stamp has a resolution of one second, so two backups with the same prefix in that second
    // ask for the same name. unusedArchivePath settles such a clash.
    return PLOVENBackupService::unusedArchivePath(folder, std::string(prefix) + "-" + backupTimestamp(now));
}

std::string MaintenancePagePresentation::progressCountText(const PLOVENMaintenanceProgress& progress) {
    // All three values are needed for either form, even though the byte form does not print the
    // unit's name.
    if (!progress.completed || !progress.total || !progress.unit) return {};
    // Formatted sizes carry their own unit, so nothing is appended here as it is for the other
    // units.
    if (*progress.unit == PLOVENMaintenanceProgressUnit::bytes) {
        return formattedByteCount(*progress.completed) + " of " + formattedByteCount(*progress.total);
    }
    return std::to_string(*progress.completed) + " of " + std::to_string(*progress.total) + " " +
           std::string(rawValue(*progress.unit));
}

std::optional<double> MaintenancePagePresentation::progressFraction(const PLOVENMaintenanceProgress& progress) {
    // The zero check prevents a division by zero. nullopt means that no fraction is known, which
    // differs from 0.0, a known total with nothing done.
    if (!progress.completed || !progress.total || *progress.total == 0) return std::nullopt;
    // Both counts become double first, because integer division would give 0 until the end. 3 of
    // 10 gives 0.3, and 12 of 10 is held at 1.0.
    return std::min(static_cast<double>(*progress.completed) / static_cast<double>(*progress.total), 1.0);
}

std::string MaintenancePagePresentation::elapsedText(const Date& startedAt, const std::optional<Date>& finishedAt, const Date& now) {
    // Once a finish time is set, now no longer matters and the displayed time stands still.
    const Date end = finishedAt.value_or(now);
    return clockText(end.secondsSinceReferenceDate() - startedAt.secondsSinceReferenceDate());
}

std::string MaintenancePagePresentation::estimatedRemainingText(bool isRunning, bool failed,
                                                                const std::optional<Date>& estimatedCompletionAt,
                                                                const Date& now) {
    // An operation that failed or was cancelled did not complete: it has no time left to tell.
    if (!isRunning) return failed ? std::string() : "Estimated time remaining: complete";
    // Only a completion time strictly ahead of now is shown. An estimate that has run out while
    // work goes on falls through to "calculating" instead of displaying zero.
    if (estimatedCompletionAt && *estimatedCompletionAt > now) {
        // Rounded up before clockText rounds down, so 0.2 seconds left shows "0:00:01" and not
        // "0:00:00".
        return "Estimated time remaining: approximately " +
               clockText(std::ceil(estimatedCompletionAt->secondsSinceReferenceDate() - now.secondsSinceReferenceDate()));
    }
    return "Estimated time remaining: calculating\u2026";
}

std::string MaintenancePagePresentation::modelBackupsNotice(std::size_t archiveCount, const std::filesystem::path& folder) {
    if (archiveCount == 0) return "No installed models required backup.";
    return "Created and verified " + std::to_string(archiveCount) + " model backup ZIP(s) in " + folder.string();
}

std::string MaintenancePagePresentation::systemSettingsRestoreNotice(const PLOVENSystemSettingsRestoration& restoration,
                                                                     bool readerVoiceUnavailable) {
    // Collects one fragment per adjustment. An empty list at the end means that everything was
    // restored as saved, which selects the plain success sentence.
    std::vector<std::string> fragments;
    if (readerVoiceUnavailable) {
        fragments.emplace_back(
            "the saved Reader voice is unavailable on this computer, so PLOVEN is using the current-host fallback voice");
    }
    // The order of this table is the order in the notice. Fragments start in lower case and have
    // no final stop, because they are joined with "; " after "System Settings restored; " and the
    // stop is added once at the end.
    const std::array<std::pair<bool, std::string_view>, 6> adjustments{{
        {restoration.defaultUnavailable,
         "the saved Default model is not installed at its exact catalogue revision, so no Session Default was selected"},
        {restoration.fallbackUnavailable,
         "the saved Fallback model is not installed at its exact catalogue revision, so Automatic fallback was selected"},
        {restoration.memoryLimitMigrated, "the legacy Local memory limit was raised to the current 4 GiB minimum"},
        {restoration.disabledModelsUnavailable,
         "one or more saved disabled models are not installed on this computer and were ignored"},
        {restoration.runtimeUpdateIncomplete,
         "model choices were saved, but Local runtime configuration needs a retry or app restart before sending another request"},
        {restoration.companionShortcutUnavailable,
         "the saved PLOVEN shortcut could not be registered; review Settings \u2192 Companion"},
    }};
    for (const auto& [applies, fragment] : adjustments) {
        if (applies) fragments.emplace_back(fragment);
    }
    if (fragments.empty()) return "System Settings backup validated and restored.";
    return "System Settings restored; " + joined(fragments, "; ") + ".";
}

std::string MaintenancePagePresentation::factoryResetIncompleteMessage(const std::vector<std::string>& failedDeletions) {
    // Expects at least one name, since the sentence says what is left. Two names are joined as "a
    // and b".
    return "Factory settings were reset, but PLOVEN could not delete " + joined(failedDeletions, " and ") +
           ". Session data was preserved.";
}

}  // namespace ploven
