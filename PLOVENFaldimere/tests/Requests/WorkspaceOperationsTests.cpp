/*
 * Runs the workspace operations that finish after the call that starts them, namely quit
 * preparation, idle worker release, runtime restoration and the setup quick test, and checks that
 * each reports its outcome as a signal. The event loop is spun until a spy has heard the result,
 * then its arguments are read. The first test's steps build on each other: the reply must complete
 * before the release, and the release leaves the runtime to be restored before the second quit.
 */
#include "PLOVENFaldimere/Requests/WorkspaceOperations.hpp"

#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceStopTestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

namespace ploven::workspaceOperationsTests {
namespace {

using namespace ploven::workspaceTesting;
using eventLoopTesting::spinUntil;
using Phase = WorkspaceOperations::SetupQuickTestPhase;

}  // namespace

TEST(WorkspaceOperations, ReportTheQuitPreparationTheIdleReleaseAndTheRestorationAsSignals) {
    StoppingWorkspace w;
    WorkspaceOperations operations(*w.model);
    QSignalSpy termination(&operations, &WorkspaceOperations::terminationPrepared);
    QSignalSpy release(&operations, &WorkspaceOperations::idleReleaseFinished);
    QSignalSpy restoration(&operations, &WorkspaceOperations::runtimeRestorationFinished);
    QSignalSpy needsRestoration(&operations, &WorkspaceOperations::runtimeNeedsRestorationChanged);

    // A quit while a reply streams is refused.
    auto& feed = w.streamWith("Once");
    operations.prepareForOrderlyApplicationTermination();
    ASSERT_TRUE(spinUntil([&] { return termination.count() == 1; }));
    EXPECT_FALSE(termination[0][0].toBool());
    EXPECT_FALSE(operations.isPreparingTermination());
    w.model->cancelPersistenceShutdown();
    feed.yield(w.event(RuntimeEventKind::completed));
    ASSERT_TRUE(spinUntil([&] { return !w.isGenerating(); }));

    // Nothing active: the workers and the shared service go, and the runtime waits to be restored.
    // A second release asked while the worker's exit is awaited starts nothing.
    w.runtime.holdExits = true;
    operations.releaseIdleSessionWorkers();
    EXPECT_TRUE(operations.isReleasingIdleWorkers());
    operations.releaseIdleSessionWorkers();
    ASSERT_TRUE(spinUntil([&] { return w.runtime.heldExits.size() == 1; }));
    w.runtime.heldExits.front().resolve(true);
    // Accepting one or more signals lets the wait end even if a second release had run; the exact
    // count below would then expose it.
    ASSERT_TRUE(spinUntil([&] { return release.count() >= 1 && !operations.isReleasingIdleWorkers(); }));
    EXPECT_EQ(release.count(), 1);
    EXPECT_EQ(w.runtime.heldExits.size(), 1u);
    EXPECT_TRUE(release[0][0].toBool());
    EXPECT_TRUE(operations.runtimeNeedsRestoration());
    EXPECT_EQ(needsRestoration.count(), 1);

    operations.restoreRuntimeAfterWorkspaceReopen();
    ASSERT_TRUE(spinUntil([&] { return restoration.count() == 1; }));
    EXPECT_FALSE(operations.runtimeNeedsRestoration());
    // The spy counts from the start of the test: the release set the flag, the first change, and
    // the restoration cleared it, the second.
    EXPECT_EQ(needsRestoration.count(), 2);

    // Now the quit may go ahead.
    operations.prepareForOrderlyApplicationTermination();
    ASSERT_TRUE(spinUntil([&] { return termination.count() == 2; }));
    EXPECT_TRUE(termination[1][0].toBool());
}

TEST(WorkspaceOperations, ReportEachQuickTestPhaseAsItBeginsThenTheResult) {
    StoppingWorkspace w;
    // The preflight suspends for 20 ms and then throws, so the quick test fails after it has got
    // going, not inside the call that starts it.
    w.runtime.prepareWorker = [](const UUID&, runtimeTesting::FakeRuntimeServing& worker) {
        worker.onPreflight = [](const RuntimeGenerationArguments&) -> QCoro::Task<RuntimePreflightOutcome> {
            co_await sleepFor(std::chrono::milliseconds(20));
            throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
            co_return RuntimePreflightOutcome::waiting({});
        };
    };
    WorkspaceOperations operations(*w.model);
    QSignalSpy finished(&operations, &WorkspaceOperations::setupQuickTestFinished);
    std::vector<Phase> phases;
    QObject::connect(&operations, &WorkspaceOperations::setupQuickTestPhaseChanged, &operations,
                     [&](Phase phase) { phases.push_back(phase); });

    // An unknown model is refused through the return value and does not occupy the single quick
    // test slot, so the next call is accepted.
    EXPECT_FALSE(operations.runSetupModelQuickTest("CM-NOT-IN-THE-CATALOGUE"));
    ASSERT_TRUE(operations.runSetupModelQuickTest("CM-B"));
    EXPECT_FALSE(operations.runSetupModelQuickTest("CM-B")) << "one quick test at a time";
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(operations.isRunningSetupQuickTest());
    EXPECT_EQ(finished[0][0].toString(), "CM-B");
    // The thrown error arrives as an ordinary result: a false flag and a text that is not empty.
    EXPECT_FALSE(finished[0][1].toBool());
    EXPECT_FALSE(finished[0][3].toString().isEmpty());
    // Just the minimum count and both ends are fixed, so the phases in between may vary.
    // CleaningUp comes last even though the preflight threw.
    ASSERT_GE(phases.size(), 2u);
    EXPECT_EQ(phases.front(), Phase::Preparing);
    EXPECT_EQ(phases.back(), Phase::CleaningUp);
    EXPECT_EQ(WorkspaceOperations::setupQuickTestPhaseCaption(Phase::Loading), "Loading model");
}

}  // namespace ploven::workspaceOperationsTests
