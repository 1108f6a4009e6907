/*
 * Gives LocalMemoryStatusModel a workspace whose shared runtime and one session worker report
 * scripted memory samples, then checks the rows and signals of two refreshes. The worker's
 * callback reads a local of the test by reference, so a new value there is what the next refresh
 * picks up. Refreshing is asynchronous, so the test spins the loop until isRefreshing is false
 * before it reads the rows.
 */
#include "PLOVENFaldimere/Inspector/LocalMemoryStatusModel.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/tests/ListModelTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace ploven::localMemoryStatusModelTests {
namespace {

using namespace ploven::workspaceTesting;
using eventLoopTesting::spinUntil;
using listModelTesting::ModelContractCheck;
using listModelTesting::ModelSignalLog;

constexpr std::uint64_t gib = runtimeTestGiB;

// Derives three figures from one footprint: 2 GiB gives 1, 2 and 2 GiB, so they move together when
// it changes. The date is fixed and adds no difference between refreshes.
RuntimeWorkerMemorySample sampleOf(std::int32_t processID, std::uint64_t footprint) {
    return RuntimeWorkerMemorySample{processID, footprint / 2, footprint, footprint, Date::fromSecondsSinceReferenceDate(100)};
}

}  // namespace

TEST(LocalMemoryStatusModel, ShowsOneRowPerProcessAndChangesOnlyTheFiguresThatMoved) {
    WorkspaceFixture fixture;
    WorkspaceRuntime runtime;
    WorkspaceModel::Dependencies dependencies = runtime.dependencies();
    // Replaces the real machine's memory, so the budget does not depend on where the test runs.
    dependencies.machineMemoryBytesOverride = 64 * gib;
    const auto model = settledModel(fixture, std::move(dependencies));
    const UUID session = UUID::random();
    model->runtimeClient(session);
    model->markModelLoaded("CM-A", session);
    std::uint64_t workerFootprint = 2 * gib;
    runtime.worker(session).onWorkerMemorySample = [&] { return sampleOf(300, workerFootprint); };
    // This one sample is already past the qint64 range, so it tests the limit both in its own row
    // and in the sum.
    runtime.shared->onWorkerMemorySample = [] { return sampleOf(200, std::numeric_limits<std::uint64_t>::max()); };

    LocalMemoryStatusModel memory(*model);
    const ModelContractCheck check(&memory);
    EXPECT_FALSE(memory.hasStatus());
    EXPECT_EQ(memory.rowCount(), 0);

    QSignalSpy refreshing(&memory, &LocalMemoryStatusModel::isRefreshingChanged);
    memory.refresh();
    ASSERT_TRUE(spinUntil([&] { return !memory.isRefreshing() && memory.rowCount() == 2; }));
    // One refresh signals twice: when it starts and when it ends.
    EXPECT_EQ(refreshing.count(), 2);
    EXPECT_TRUE(memory.hasStatus());
    EXPECT_EQ(memory.data(memory.index(0), LocalMemoryStatusModel::ProcessIDRole).toInt(), 200);
    EXPECT_TRUE(memory.data(memory.index(0), LocalMemoryStatusModel::IsSharedRuntimeRole).toBool());
    EXPECT_EQ(memory.data(memory.index(1), LocalMemoryStatusModel::SessionIDRole).toString(), toQString(session));
    EXPECT_EQ(memory.data(memory.index(1), LocalMemoryStatusModel::ModelIDsRole).toStringList(), QStringList{"CM-A"});
    // Sums past what a qint64 holds show its largest value rather than a negative number.
    EXPECT_EQ(memory.currentPhysicalFootprintBytes(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(memory.data(memory.index(0), LocalMemoryStatusModel::PhysicalFootprintBytesRole).toLongLong(),
              std::numeric_limits<qint64>::max());
    EXPECT_GT(memory.effectiveBudgetBytes(), 0);

    // Attached after the first refresh, so the log holds only what the second one announces.
    ModelSignalLog log(memory);
    workerFootprint = 3 * gib;
    memory.refresh();
    // With the rows already there, this wait relies on refresh() having raised isRefreshing before
    // it returns.
    ASSERT_TRUE(spinUntil([&] { return !memory.isRefreshing(); }));
    // Row 0 reported the same figures again and gives no signal; in row 1 the process and session
    // roles stay out of the change.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"change 1 [residentBytes,physicalFootprintBytes,lifetimeMaximumPhysicalFootprintBytes]"}));
}

}  // namespace ploven::localMemoryStatusModelTests
