/*
 * Checks the texts, archive names and progress figures of the maintenance page, which are computed
 * from plain values passed in, so no backup, clearing or reset runs here. Times are arguments too,
 * which keeps the results independent of the clock. Only the archive name test touches its
 * surroundings: it changes the process's time zone for a moment and writes files into a temporary
 * folder. The confirmation tests share one set of counts.
 */
#include "PLOVENFaldimere/Settings/MaintenancePagePresentation.hpp"

#include "PLOVENCore/tests/AttachmentFileTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace ploven::maintenancePagePresentationTests {
namespace {

using Presentation = MaintenancePagePresentation;
using Kind = MaintenanceConfirmationKind;

// Notebooks, History Sessions and Archived Sessions, in this order. The three numbers differ, so a
// mix-up would show in the texts.
const Presentation::ScopeCounts counts{2, 5, 1};

// A default selection covers all three kinds. Kinds that are not selected are left out of the
// summary, and the clearing confirmation places the same summary inside its sentence.
TEST(MaintenancePagePresentation, ScopeSummaryAndClearingConfirmationNameTheSelectedItems) {
    EXPECT_EQ(Presentation::clearDataScopeSummary({}, counts), "2 Notebooks \u00B7 5 History Sessions \u00B7 1 Archived Sessions");
    EXPECT_EQ(Presentation::clearDataScopeSummary({false, false, true}, counts), "1 Archived Sessions");
    EXPECT_EQ(Presentation::clearDataScopeSummary({false, false, false}, counts), "Nothing selected");
    EXPECT_EQ(Presentation::confirmationMessage(Kind::clearData, {.exportBeforeClear = true}, counts),
              "A verified ZIP must be created first. 2 Notebooks \u00B7 5 History Sessions \u00B7 1 Archived Sessions will be cleared.");
    EXPECT_EQ(Presentation::confirmationMessage(Kind::clearData, {.clearSelection = {true, false, false}, .exportBeforeClear = false}, counts),
              "No backup will be created. 2 Notebooks will be cleared.");
    // Without a pending confirmation the message is empty, so the function can be called at any
    // time.
    EXPECT_EQ(Presentation::confirmationMessage(std::nullopt, {}, counts), "");
    EXPECT_EQ(Presentation::confirmationTitle(Kind::clearData), "Clear the selected local data?");
    EXPECT_EQ(Presentation::confirmationButton(Kind::factoryReset), "Reset Settings and Managed Models");
}

TEST(MaintenancePagePresentation, FactoryResetConfirmationNamesTheBackupsFirst) {
    const std::string last =
        "PLOVEN will then reset preferences and remove managed model installations. Session data remains unchanged.";
    const struct {
        bool settings;
        bool models;
        std::string lead;
    } cases[] = {
        {true, true, "PLOVEN must first create a verified System Settings ZIP and a verified ZIP for every installed model. "},
        {false, true, "PLOVEN must first create a verified ZIP for every installed model. "},
        {true, false, "PLOVEN must first create a verified System Settings ZIP. "},
        {false, false, "No pre-reset backup will be created. "},
    };
    // Only the first sentence depends on the two backup choices; the closing one is the same in
    // all four combinations. The counts are passed along but do not appear in a reset message.
    for (const auto& testCase : cases) {
        EXPECT_EQ(Presentation::confirmationMessage(
                      Kind::factoryReset,
                      {.backUpSystemSettingsBeforeReset = testCase.settings, .backUpModelsBeforeReset = testCase.models}, counts),
                  testCase.lead + last);
    }
}

TEST(MaintenancePagePresentation, ArchiveNamesAreUTCTimeStampsCountedUpWhenTaken) {
    // 2026-03-04T05:06:07Z, whatever the local zone.
    ::setenv("TZ", "Pacific/Kiritimati", 1);
    ::tzset();
    const Date at = Date::fromUnixSeconds(1772600767.9);
    // In the zone set above, 14 hours ahead of UTC, a local stamp would read 20260304-190607. The
    // .9 of a second is dropped, not rounded up to 08.
    EXPECT_EQ(Presentation::backupTimestamp(at), "20260304-050607");
    ::unsetenv("TZ");
    ::tzset();
    const testing::TemporaryFolder folder("MaintenanceNames");
    const auto first = Presentation::dataBackupDestination(folder.path(), "PLOVEN-Data-Backup", at);
    EXPECT_EQ(first.filename(), "PLOVEN-Data-Backup-20260304-050607.zip");
    // The name counts up only when the file exists, so the test creates it. The stream is a
    // temporary and closes at the end of the statement, before the next name is asked for.
    std::ofstream(first) << "taken";
    const auto second = Presentation::dataBackupDestination(folder.path(), "PLOVEN-Data-Backup", at);
    EXPECT_EQ(second.filename(), "PLOVEN-Data-Backup-20260304-050607-2.zip");
    std::ofstream(second) << "taken";
    EXPECT_EQ(Presentation::dataBackupDestination(folder.path(), "PLOVEN-Data-Backup", at).filename(),
              "PLOVEN-Data-Backup-20260304-050607-3.zip");
}

TEST(MaintenancePagePresentation, ProgressLinesFollowTheCounts) {
    using Unit = PLOVENMaintenanceProgressUnit;
    // Fills in just the three values the count text and the fraction depend on; each of them may
    // be absent.
    const auto progress = [](std::optional<std::uint64_t> completed, std::optional<std::uint64_t> total, std::optional<Unit> unit) {
        return PLOVENMaintenanceProgress{.operation = PLOVENMaintenanceOperation::dataBackup, .phase = "p",
                                         .completed = completed, .total = total, .unit = unit};
    };
    // With 12 of 10 files done the text shows the numbers as they are, while the fraction is
    // capped at 1.0 and cannot overrun a progress bar.
    EXPECT_EQ(Presentation::progressCountText(progress(12, 10, Unit::files)), "12 of 10 files");
    EXPECT_EQ(Presentation::progressFraction(progress(12, 10, Unit::files)), 1.0);
    // Sizes are divided by 1024: 1536 bytes are 1.5 KB, and 1048576 bytes are 1 MB, written
    // without a decimal.
    EXPECT_EQ(Presentation::progressCountText(progress(1536, 1048576, Unit::bytes)), "1.5 KB of 1 MB");
    // Without a unit there is no count text, but the fraction needs only the two numbers: 3 / 4 =
    // 0.75.
    EXPECT_EQ(Presentation::progressCountText(progress(3, 4, std::nullopt)), "");
    EXPECT_EQ(Presentation::progressFraction(progress(3, 4, std::nullopt)), 0.75);
    // A total of zero gives no fraction instead of a division by zero, and so does an unknown
    // completed count.
    EXPECT_EQ(Presentation::progressFraction(progress(3, 0, Unit::items)), std::nullopt);
    EXPECT_EQ(Presentation::progressFraction(progress(std::nullopt, 4, Unit::items)), std::nullopt);

    const Date start = Date::fromUnixSeconds(1'700'000'000);
    // 3725.6 seconds are 1 hour, 2 minutes and 5.6 seconds, and the fraction is dropped. The last
    // argument is the current time and counts only while there is no end time. An end before the
    // start gives zero, not a negative time.
    EXPECT_EQ(Presentation::elapsedText(start, std::nullopt, start.addingSeconds(3725.6)), "1:02:05");
    EXPECT_EQ(Presentation::elapsedText(start, start.addingSeconds(-5), start), "0:00:00");
    EXPECT_EQ(Presentation::estimatedRemainingText(false, false, std::nullopt, start),
              "Estimated time remaining: complete");
    EXPECT_EQ(Presentation::estimatedRemainingText(false, true, start, start), "")
        << "a failed or cancelled one is not complete";
    // An estimate that has already passed is treated as not yet known, so no negative time is
    // shown.
    EXPECT_EQ(Presentation::estimatedRemainingText(true, false, start.addingSeconds(-1), start),
              "Estimated time remaining: calculating\u2026");
    // Remaining time is rounded up, unlike elapsed time: 89.2 seconds show as 90, which is
    // 0:01:30.
    EXPECT_EQ(Presentation::estimatedRemainingText(true, false, start.addingSeconds(89.2), start),
              "Estimated time remaining: approximately 0:01:30");
    EXPECT_EQ(Presentation::modelBackupsNotice(0, "/b"), "No installed models required backup.");
    EXPECT_EQ(Presentation::modelBackupsNotice(3, "/b"), "Created and verified 3 model backup ZIP(s) in /b");
    // Failure is read from the notice's text alone, so rewording such a notice can change how it
    // is classified.
    EXPECT_TRUE(Presentation::isFailureNotice("Failed: x"));
    EXPECT_FALSE(Presentation::isFailureNotice("Backup created"));
}

TEST(MaintenancePagePresentation, ASettingsRestoreNamesWhatItAdjustedInItsOrder) {
    EXPECT_EQ(Presentation::systemSettingsRestoreNotice({}, false), "System Settings backup validated and restored.");
    // Each adjustment adds a clause, joined by semicolons to one opening. With no adjustment, as
    // above, a different sentence is used. The last argument reports the missing Reader voice
    // separately from the other adjustments.
    EXPECT_EQ(Presentation::systemSettingsRestoreNotice({.defaultUnavailable = true, .memoryLimitMigrated = true}, false),
              "System Settings restored; the saved Default model is not installed at its exact catalogue revision, so no "
              "Session Default was selected; the legacy Local memory limit was raised to the current 4 GiB minimum.");
    // The reader voice comes first; the shortcut last.
    EXPECT_EQ(Presentation::systemSettingsRestoreNotice({.companionShortcutUnavailable = true}, true),
              "System Settings restored; the saved Reader voice is unavailable on this computer, so PLOVEN is using the "
              "current-host fallback voice; the saved PLOVEN shortcut could not be registered; review Settings \u2192 Companion.");
}

}  // namespace
}  // namespace ploven::maintenancePagePresentationTests
