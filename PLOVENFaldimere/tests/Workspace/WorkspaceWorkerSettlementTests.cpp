/*
 * Checks which workers are released once a session's request has ended, and which sessions count
 * as idle holders of a model. The fixture marks models as loaded by hand, so no load runs;
 * settling then proceeds on the event loop, and the results are read from the scripted runtime's
 * terminations and the model's loaded marks. With caching on, the other idle holders go one at a
 * time; with it off, the settled session's own worker goes instead. Held requests and marks set
 * through workers() put a worker in the states that must spare it.
 */
#include "PLOVENFaldimere/tests/Workspace/WorkspaceStopTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ploven::workspaceWorkerSettlementTests {
namespace {

using namespace std::chrono_literals;
using namespace ploven::workspaceTesting;
using eventLoopTesting::spinFor;
using eventLoopTesting::spinUntil;

// Sessions A (whose request just ended), B and C, each with an idle worker holding "CM-A"; B and C
// in UUID text order.
class WorkspaceWorkerSettlement : public ::testing::Test {
protected:
    void SetUp() override {
        model_ = settledModel(fixture_, runtime_.dependencies());
        a_ = holding("CM-A");
        b_ = holding("CM-A");
        c_ = holding("CM-A");
        // New identifiers come in no fixed order. Swapping makes b_ sort before c_ by text, the
        // order in which workers are released, so a test can expect b_ and then c_.
        if (c_.uuidString() < b_.uuidString()) std::swap(b_, c_);
    }
    // Makes a session that has both a worker, through runtimeClient(), and the loaded mark:
    // without the worker there would be no process to terminate.
    UUID holding(const std::string& modelID) {
        const UUID sessionID = sessionUsing(*model_, WorkspaceRuntime::model(modelID));
        model_->runtimeClient(sessionID);
        model_->markModelLoaded(modelID, sessionID);
        return sessionID;
    }
    // Settles A and waits until nothing more is released.
    void settleA() {
        // Releases continue after this call returns, so the loop has to run. The fixed wait also
        // gives an unwanted release time to show where a test expects none.
        model_->residency().settleAfterRequest(a_);
        spinFor(30ms);
    }
    bool holds(const UUID& sessionID) const { return model_->isModelLoaded("CM-A", sessionID); }

    WorkspaceFixture fixture_;
    WorkspaceRuntime runtime_;
    std::unique_ptr<WorkspaceModel> model_;
    UUID a_, b_, c_;
};

}  // namespace

TEST_F(WorkspaceWorkerSettlement, WithCachingOnOnlyTheSessionThatUsedTheModelKeepsIt) {
    settleA();
    EXPECT_EQ(runtime_.terminations, (std::vector<UUID>{b_, c_})) << "one after another, in UUID text order";
    EXPECT_TRUE(holds(a_));
    EXPECT_FALSE(holds(b_));
    EXPECT_FALSE(holds(c_));
    EXPECT_FALSE(model_->sessionRuntimeClients().contains(b_));
    EXPECT_FALSE(model_->errorMessage());
}

TEST_F(WorkspaceWorkerSettlement, WithCachingOffTheSessionsOwnWorkerGoes) {
    // Turning caching off swaps the roles: A gives up its worker, while B and C keep theirs
    // although they are idle with the same model.
    runtime_.library->setAutomaticModelCaching(false);
    settleA();
    EXPECT_EQ(runtime_.terminations, std::vector<UUID>{a_});
    EXPECT_FALSE(holds(a_));
    EXPECT_TRUE(holds(b_));
    EXPECT_TRUE(holds(c_));
}

TEST_F(WorkspaceWorkerSettlement, BusyAndResettingWorkersAreLeftAlone) {
    // B has a request, C's worker is being restarted by a stop.
    HeldRequest busyB(*model_, runtime_.worker(b_), b_);
    // The mark is set by hand and no stop is running. It is erased after the first check, while B
    // stays busy until busyB leaves scope.
    model_->workers().resetting.insert(c_);
    settleA();
    EXPECT_TRUE(runtime_.terminations.empty());
    model_->workers().resetting.erase(c_);

    // A request of A's own began meanwhile: with caching off its worker stays.
    runtime_.library->setAutomaticModelCaching(false);
    HeldRequest busyA(*model_, runtime_.worker(a_), a_);
    model_->residency().settleAfterRequest(a_);
    // Released before the loop runs again, so A is idle by the time of the wait. Its worker stays
    // only if settling noticed the request during the call itself.
    busyA.release();
    spinFor(30ms);
    EXPECT_TRUE(runtime_.terminations.empty());
}

TEST_F(WorkspaceWorkerSettlement, ACandidateThatStartsARequestDuringAnEarlierReleaseIsSkipped) {
    runtime_.holdExits = true;
    model_->residency().settleAfterRequest(a_);
    // One held exit means that B's termination has begun and the walk is waiting for it. C was
    // idle when the walk started, so only a new check at its turn can spare it once B's exit is
    // confirmed.
    ASSERT_TRUE(spinUntil([&] { return runtime_.heldExits.size() == 1; }));
    HeldRequest busyC(*model_, runtime_.worker(c_), c_);
    runtime_.heldExits.front().resolve(true);
    spinFor(30ms);
    EXPECT_EQ(runtime_.terminations, std::vector<UUID>{b_});
    EXPECT_TRUE(holds(c_));
}

TEST_F(WorkspaceWorkerSettlement, AnUnconfirmedExitStopsTheWalkButANemotronDeactivationIsNoFailure) {
    // B's worker is released for a Nemotron deactivation: refused here without being a failure.
    model_->workers().nemotronDeactivations.insert(b_);
    settleA();
    // B comes first in the order, so C's release shows that the walk passed over B and went on.
    EXPECT_EQ(runtime_.terminations, std::vector<UUID>{c_});
    EXPECT_TRUE(holds(b_));
    EXPECT_FALSE(model_->errorMessage());
    model_->workers().nemotronDeactivations.erase(b_);

    // B's exit cannot be confirmed: the sentence, and nothing after it.
    const UUID d = holding("CM-A");
    runtime_.worker(b_).onTerminateWorkerAndWait = []() -> QCoro::Task<bool> { co_return false; };
    runtime_.terminations.clear();
    settleA();
    EXPECT_EQ(model_->errorMessage(),
              "PLOVEN could not confirm that this Session's Local worker exited. The Session remains unavailable, and PLOVEN "
              "did not start a replacement worker.");
    EXPECT_TRUE(holds(b_));
    // D's identifier may also sort before B's. D is then released before the walk reaches the
    // failure, so its mark proves nothing and is checked only in the other order.
    if (b_.uuidString() < d.uuidString()) {
        EXPECT_TRUE(holds(d)) << "no release after the first unconfirmed one";
    }
}

TEST_F(WorkspaceWorkerSettlement, AModelLoadMeetingANemotronDeactivationSaysSoRatherThanAnUnconfirmedExit) {
    model_->workers().nemotronDeactivations.insert(b_);
    std::string failure;
    // The task catches the exception itself and keeps its text. It writes to a local of the test,
    // which therefore waits for it to finish before reading.
    const AsyncTask loading = AsyncTask::start([&]() -> QCoro::Task<void> {
        try {
            QCoro::Task<void> exclusive = model_->enforceExclusiveSessionWorker(a_, "CM-A");
            co_await exclusive;
        } catch (const std::exception& error) {
            failure = error.what();
        }
    });
    ASSERT_TRUE(spinUntil([&] { return loading.isFinished(); }));
    EXPECT_EQ(failure, "Wait for Nemotron's worker release to finish, then try again.");
    EXPECT_TRUE(holds(b_));
    model_->workers().nemotronDeactivations.erase(b_);
}

TEST_F(WorkspaceWorkerSettlement, IdleCachedWorkersAreListedLeastRecentlyUpdatedFirst) {
    const UUID loading = holding("CM-B");
    const UUID resetting = holding("CM-B");
    const UUID empty = sessionUsing(*model_, WorkspaceRuntime::model("CM-B"));
    // Loaded and then unloaded: having held a model once must not be enough to be listed.
    model_->markModelLoaded("CM-B", empty);
    model_->markModelUnloaded("CM-B", empty);
    const UUID missing = UUID::random();
    // This identifier has a loaded mark but no entry in the session list, so there is no update
    // time to sort it by.
    model_->markModelLoaded("CM-C", missing);
    model_->workers().resetting.insert(resetting);
    model_->workers().loading.insert(loading);
    // A, B and C share one update time; the session missing from the list counts as the oldest.
    auto sessions = model_->sessions();
    for (auto& session : sessions) session.updatedAt = Date::fromSecondsSinceReferenceDate(1000);
    model_->setSessions(std::move(sessions));

    std::vector<UUID> expected{b_, c_};
    std::ranges::sort(expected, {}, [](const UUID& id) { return id.uuidString(); });
    expected.insert(expected.begin(), missing);
    // A is passed in and left out of the result. The sessions marked as loading and resetting are
    // left out too, though they hold "CM-B". The rest hold "CM-C" and "CM-A", so the list is not
    // tied to one model.
    EXPECT_EQ(model_->idleCachedSessionIDs(a_), expected);
    model_->workers().resetting.erase(resetting);
    model_->workers().loading.erase(loading);
}

}  // namespace ploven::workspaceWorkerSettlementTests
