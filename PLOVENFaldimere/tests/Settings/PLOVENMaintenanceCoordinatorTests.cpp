// The maintenance coordinator: one operation at a time, the smoothed estimate of the time left in a
// phase, and the final record that finish leaves.
#include "PLOVENFaldimere/Settings/PLOVENMaintenanceCoordinator.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ploven::maintenanceCoordinatorTests {

namespace {

using Operation = PLOVENMaintenanceOperation;
using Unit = PLOVENMaintenanceProgressUnit;

// Every time in these tests is an offset from this fixed date, so rates and estimates come from
// exact differences and not from how fast the test runs.
const Date start = Date::fromSecondsSinceReferenceDate(1000);

// Varies the count, the total and the phase of one backup record. The phase and the total together
// identify a phase for the estimate, so a test that changes either one through this helper
// restarts the estimate.
PLOVENMaintenanceProgress bytes(std::optional<std::uint64_t> completed, std::optional<std::uint64_t> total = 1000,
                                std::string phase = "Hashing files") {
    return {Operation::dataBackup, std::move(phase), "a.txt", completed, total, Unit::bytes};
}

}  // namespace

TEST(PLOVENMaintenanceCoordinator, RawValuesAreTheDisplayNames) {
    EXPECT_EQ(rawValue(Operation::settingsRestore), "System Settings restore");
    EXPECT_EQ(maintenanceOperation("Clear local data"), Operation::clearData);
    // The enumerator's own spelling is not accepted: text that is no display name gives nullopt
    // instead of a default operation.
    EXPECT_EQ(maintenanceOperation("clearData"), std::nullopt);
    EXPECT_EQ(maintenanceProgressUnit("models"), Unit::models);
    EXPECT_EQ(maintenanceProgressUnit("pages"), std::nullopt);
}

TEST(PLOVENMaintenanceCoordinator, BeginRunsOneOperationAtATime) {
    // The clock says 60 s while begin is given the start explicitly; startedAt below shows that
    // the argument wins over the clock.
    PLOVENMaintenanceCoordinator coordinator([] { return start.addingSeconds(60); });
    QSignalSpy running(&coordinator, &PLOVENMaintenanceCoordinator::isRunningChanged);
    ASSERT_TRUE(coordinator.begin(Operation::dataBackup, "Preparing backup", start));
    EXPECT_TRUE(coordinator.isRunning());
    EXPECT_EQ(coordinator.progress(), (PLOVENMaintenanceProgress{Operation::dataBackup, "Preparing backup", {}, {}, {}, {}}));
    // Set between the two begins so that a refused begin which cleared the notice would be
    // noticed.
    coordinator.setNotice("kept");
    EXPECT_FALSE(coordinator.begin(Operation::factoryReset, "Preparing factory reset", start.addingSeconds(5)));
    EXPECT_EQ(coordinator.notice(), "kept");
    EXPECT_EQ(coordinator.startedAt(), start);
    EXPECT_EQ(coordinator.progress()->operation, Operation::dataBackup);
    // The refused begin emits nothing: the one signal belongs to the first begin.
    EXPECT_EQ(running.count(), 1);
}

TEST(PLOVENMaintenanceCoordinator, TheEstimateSmoothsRatesSampledAtLeastAThirdOfASecondApart) {
    PLOVENMaintenanceCoordinator coordinator;
    coordinator.begin(Operation::dataBackup, "Preparing backup", start);
    coordinator.update(bytes(100), start);
    EXPECT_EQ(coordinator.estimatedRemainingSeconds(), std::nullopt) << "the first value of a phase has no rate";
    // The first rate is taken unsmoothed: 200 bytes in 1 s leaves 700 / 200 = 3.5 s. The
    // completion date adds that to the time of the sample, giving 1 + 3.5 = 4.5 s after the start.
    coordinator.update(bytes(300), start.addingSeconds(1));
    EXPECT_DOUBLE_EQ(*coordinator.estimatedRemainingSeconds(), 3.5);
    EXPECT_EQ(coordinator.estimatedCompletionAt(), start.addingSeconds(4.5));
    // A later rate counts for a quarter and the previous one for three quarters: 0.25 * 100 + 0.75
    // * 200 = 175 bytes per second, with 600 bytes left.
    coordinator.update(bytes(400), start.addingSeconds(2));
    EXPECT_NEAR(*coordinator.estimatedRemainingSeconds(), 600.0 / 175.0, 1e-9);
    // The progress is taken over at once even when the time since the last sample is too short for
    // a new rate. 0.34 s is skipped and 0.36 s below is used, so the cutoff lies between them.
    coordinator.update(bytes(450), start.addingSeconds(2.34));
    EXPECT_NEAR(*coordinator.estimatedRemainingSeconds(), 600.0 / 175.0, 1e-9) << "0.34 s is too close";
    EXPECT_EQ(coordinator.progress()->completed, 450u);
    // Measured from the last sample (2 s), not from the skipped update: 100 units in 0.36 s.
    coordinator.update(bytes(500), start.addingSeconds(2.36));
    // About 0.25 * 277.8 + 131.25 = 200.7 bytes per second, which leaves roughly 2.49 s for the
    // last 500 bytes.
    const double rate = 0.25 * (100 / 0.36) + 0.75 * 175;
    EXPECT_NEAR(*coordinator.estimatedRemainingSeconds(), 500 / rate, 1e-9);
    // No forward progress changes only the progress.
    const auto estimate = coordinator.estimatedRemainingSeconds();
    coordinator.update(bytes(500), start.addingSeconds(5));
    EXPECT_EQ(coordinator.estimatedRemainingSeconds(), estimate);
    // Reaching the total gives zero seconds left, and the completion date becomes the time of this
    // update.
    coordinator.update(bytes(1000), start.addingSeconds(6));
    EXPECT_EQ(coordinator.estimatedRemainingSeconds(), 0.0);
    EXPECT_EQ(coordinator.estimatedCompletionAt(), start.addingSeconds(6));
}

TEST(PLOVENMaintenanceCoordinator, ANewTotalOrAPhaseWithoutCountsStartsWithoutAnEstimate) {
    PLOVENMaintenanceCoordinator coordinator;
    coordinator.begin(Operation::dataBackup, "Preparing backup", start);
    coordinator.update(bytes(100), start);
    coordinator.update(bytes(300), start.addingSeconds(1));
    ASSERT_TRUE(coordinator.estimatedRemainingSeconds());
    // The phase name is unchanged, yet the 200 bytes per second measured under the old total are
    // dropped and 300 becomes the new first value.
    coordinator.update(bytes(300, 2000), start.addingSeconds(2));
    EXPECT_EQ(coordinator.estimatedRemainingSeconds(), std::nullopt) << "another total is another phase";
    // The first value complete already: still no estimate.
    coordinator.update(bytes(10, 10, "Verifying"), start.addingSeconds(3));
    EXPECT_EQ(coordinator.estimatedRemainingSeconds(), std::nullopt);
    // A phase whose first value has no count never gets a rate.
    coordinator.update(bytes(std::nullopt, 100, "Writing"), start.addingSeconds(4));
    // Two usable counts one second apart would normally give a rate, but the phase and total are
    // those of the update without a count, so no baseline was set.
    coordinator.update(bytes(50, 100, "Writing"), start.addingSeconds(5));
    coordinator.update(bytes(60, 100, "Writing"), start.addingSeconds(6));
    EXPECT_EQ(coordinator.estimatedRemainingSeconds(), std::nullopt);
}

TEST(PLOVENMaintenanceCoordinator, FinishLeavesTheFinalRecordUntilTheNextBegin) {
    const Date end = start.addingSeconds(30);
    // finish takes no date, so its end time comes from this clock. The lambda holds a reference to
    // end, which is declared first and so outlives the coordinator.
    PLOVENMaintenanceCoordinator coordinator([&] { return end; });
    // Finishing without a begin still records the end time and zero seconds left, but invents no
    // progress record.
    coordinator.finish(false);
    EXPECT_EQ(coordinator.progress(), std::nullopt) << "nothing put in place of no progress";
    EXPECT_EQ(coordinator.finishedAt(), end);
    EXPECT_EQ(coordinator.estimatedRemainingSeconds(), 0.0);

    coordinator.begin(Operation::modelBackup, "Preparing model backups", start);
    // The argument says whether the operation failed. Failure is recorded as 0 of 1 items, success
    // further down as 1 of 1, whatever unit the phase was counted in.
    coordinator.finish(true);
    EXPECT_EQ(coordinator.progress(), (PLOVENMaintenanceProgress{Operation::modelBackup, "Operation failed", {}, 0, 1, Unit::items}));
    EXPECT_FALSE(coordinator.isRunning());

    coordinator.begin(Operation::dataBackup, "Preparing backup", start);
    coordinator.update(bytes(400), start);
    coordinator.setNotice("Backup created and verified: /tmp/x.zip");
    // The 400 of 1000 bytes give way to the final count, while the last detail, a.txt, and the
    // notice set just before are kept. The estimated completion becomes the actual end.
    coordinator.finish(false);
    EXPECT_EQ(coordinator.progress(), (PLOVENMaintenanceProgress{Operation::dataBackup, "Operation completed", "a.txt", 1, 1, Unit::items}));
    EXPECT_EQ(coordinator.notice(), "Backup created and verified: /tmp/x.zip");
    EXPECT_EQ(coordinator.startedAt(), start);
    EXPECT_EQ(coordinator.estimatedCompletionAt(), end);
}

}  // namespace ploven::maintenanceCoordinatorTests
