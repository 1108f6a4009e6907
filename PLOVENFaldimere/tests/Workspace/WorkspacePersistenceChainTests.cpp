/*
 * Checks a chain that runs requested links strictly one after another. A link has a test of
 * whether it is still wanted, a piece of work and a callback for the outcome, and a session save
 * is a link too. One counter rises as links are requested and another as they end, so the two are
 * equal when nothing waits. The tests hold or fail the saves of a scripted store to fix the moment
 * at which each link gets its turn.
 */
#include "PLOVENFaldimere/Workspace/WorkspacePersistenceChain.hpp"

#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven::workspacePersistenceChainTests {
namespace {

using eventLoopTesting::spinUntil;
using workspaceTesting::ScriptedSessionStore;

// A chain over a scripted store in a temporary data root.
class WorkspacePersistenceChainTest : public ::testing::Test {
protected:
    // Every session made here has the same ID, so a row of saves is a row of versions of one
    // session, told apart by title.
    PLOVENSession session(const std::string& title) {
        PLOVENSession result = ploven::testing::storeTestSession(title, 1000);
        result.id = sessionID_;
        return result;
    }
    void drain() { eventLoopTesting::runToCompletion([this] { return chain_->drain(); }); }

    // The order of these members matters: the fixture makes the store and the store goes into the
    // chain. Destruction runs the other way, so the chain goes first.
    workspaceTesting::WorkspaceFixture fixture_;
    std::shared_ptr<ScriptedSessionStore> store_ = fixture_.makeStore();
    std::unique_ptr<WorkspacePersistenceChain> chain_ =
        std::make_unique<WorkspacePersistenceChain>(store_, applicationLogger(runtimeLogCategory));
    UUID sessionID_ = UUID::random();
};

}  // namespace

TEST_F(WorkspacePersistenceChainTest, LinksReachTheStoreOneAtATimeInRequestOrder) {
    std::vector<std::string> settled;
    store_->holdSessionSaves();
    chain_->saveSession(session("first"), {});
    chain_->enqueue([] { return true; }, [&] { settled.push_back("work"); }, [&](bool succeeded) {
        EXPECT_TRUE(succeeded);
        settled.push_back("settled");
    });
    chain_->saveSession(session("second"), {});
    // The revision counts requests, so it is already 3 while no link has ended.
    EXPECT_EQ(chain_->revision(), 3u);
    // Gives a link that wrongly ran ahead the time to show itself before the checks.
    eventLoopTesting::spinFor(std::chrono::milliseconds(20));
    // The held first save holds every later link back, the one that does not touch the store too.
    EXPECT_EQ(chain_->completedRevision(), 0u);
    EXPECT_TRUE(settled.empty());

    store_->releaseSessionSaves();
    drain();
    EXPECT_EQ(store_->savedTitles(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(settled, (std::vector<std::string>{"work", "settled"}));
    EXPECT_EQ(chain_->completedRevision(), 3u);
    // Both saves carry one ID, so the store ends with the later title. Out of order it would end
    // with "first".
    EXPECT_EQ(store_->store().sessions().at(0).title, "second");
}

TEST_F(WorkspacePersistenceChainTest, ASessionsFailureLastsUntilItsNextSaveSucceeds) {
    int failedCalls = 0;
    int failureChanges = 0;
    QObject::connect(chain_.get(), &WorkspacePersistenceChain::failuresChanged, [&] { ++failureChanges; });
    store_->failSessionSaves = true;
    chain_->saveSession(session("lost"), [&] { ++failedCalls; });
    chain_->saveSession(session("lost again"), [&] { ++failedCalls; });
    drain();
    EXPECT_EQ(chain_->failures(), std::set<UUID>{sessionID_});
    EXPECT_EQ(failedCalls, 2);
    // Two saves fail but the set changes once: the second failure finds the ID already there. The
    // later success removes it, which makes the second change.
    EXPECT_EQ(failureChanges, 1);
    EXPECT_EQ(chain_->completedRevision(), chain_->revision()) << "a failed link ends as any other";

    store_->failSessionSaves = false;
    chain_->saveSession(session("kept"), [&] { ++failedCalls; });
    drain();
    EXPECT_TRUE(chain_->failures().empty());
    EXPECT_EQ(failedCalls, 2);
    EXPECT_EQ(failureChanges, 2);
}

TEST_F(WorkspacePersistenceChainTest, AStoreCallThatThrowsSettlesAsAFailure) {
    std::optional<bool> outcome;
    // The exception does not leave the chain; it reaches the callback as false, like a failure
    // that is reported.
    chain_->enqueue([] { return true; }, [] { throw std::runtime_error("refused"); },
                    [&](bool succeeded) { outcome = succeeded; });
    drain();
    EXPECT_EQ(outcome, false);
    EXPECT_TRUE(chain_->failures().empty()) << "only session saves record a failure";
}

TEST_F(WorkspacePersistenceChainTest, ALinkNotWantedWhenItsTurnComesNeitherRunsNorSettlesButEnds) {
    bool wanted = true;
    bool ran = false;
    bool settled = false;
    // The held save keeps the next link waiting, so its flag can change between request and turn.
    store_->holdSessionSaves();
    chain_->saveSession(session("first"), {});
    chain_->enqueue([&] { return wanted; }, [&] { ran = true; }, [&](bool) { settled = true; });
    // Decided when the turn comes, not when the link was requested.
    wanted = false;
    store_->releaseSessionSaves();
    drain();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(settled);
    // The skipped link counts as ended, which brings the count to 2 of 2.
    EXPECT_EQ(chain_->completedRevision(), 2u);
}

TEST_F(WorkspacePersistenceChainTest, ADeletedSessionIsNotSavedAgainUntilItsDeletionIsForgotten) {
    chain_->saveSession(session("stored"), {});
    drain();

    // A save that waits while the deletion lands is dropped when its turn comes.
    chain_->enqueue([] { return true; }, [] {}, [](bool) {});
    chain_->saveSession(session("queued before"), {});
    chain_->markDeleted(sessionID_);
    EXPECT_TRUE(chain_->isDeleted(sessionID_));
    // One requested after the deletion is not even a link.
    const std::uint64_t revision = chain_->revision();
    chain_->saveSession(session("after"), {});
    EXPECT_EQ(chain_->revision(), revision);
    drain();
    EXPECT_EQ(store_->savedTitles(), std::vector<std::string>{"stored"});
    // The save dropped at its turn still ended, and the one refused outright raised neither
    // counter, so they meet.
    EXPECT_EQ(chain_->completedRevision(), chain_->revision());

    // A restore brings it back.
    chain_->forgetDeletion(sessionID_);
    chain_->saveSession(session("restored"), {});
    drain();
    EXPECT_EQ(store_->savedTitles(), (std::vector<std::string>{"stored", "restored"}));
}

TEST_F(WorkspacePersistenceChainTest, DrainWaitsForLinksRequestedWhileItWaits) {
    store_->holdSessionSaves();
    chain_->saveSession(session("first"), {});
    bool drained = false;
    // The wait begins while one link is queued; the second is requested afterwards.
    const AsyncTask draining = AsyncTask::start([&]() -> QCoro::Task<void> {
        co_await chain_->drain();
        drained = true;
    });
    chain_->saveSession(session("late"), {});
    store_->releaseSessionSaves();
    ASSERT_TRUE(spinUntil([&] { return drained; }));
    // A drain that waited only for the links it found at the start could finish with 1 here.
    EXPECT_EQ(chain_->completedRevision(), 2u);
    EXPECT_EQ(store_->savedTitles(), (std::vector<std::string>{"first", "late"}));
}

TEST_F(WorkspacePersistenceChainTest, AChainDestroyedWithLinksWaitingRunsAndSettlesNoneOfThem) {
    // The first link blocks on this promise while the test goes on, so its work runs on another
    // thread. That is why the started flag is atomic.
    std::promise<void> release;
    std::atomic<bool> started = false;
    bool settled = false;
    bool ran = false;
    chain_->enqueue([] { return true; },
                    [&started, released = release.get_future().share()] {
                        started = true;
                        released.wait();
                    },
                    [&](bool) { settled = true; });
    chain_->enqueue([] { return true; }, [&] { ran = true; }, [&](bool) { settled = true; });
    ASSERT_TRUE(spinUntil([&] { return started.load(); }));
    // Destruction does not wait for the running work: the release comes only on the next line, so
    // waiting would never end.
    chain_.reset();
    release.set_value();
    eventLoopTesting::spinFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(ran);
    // The flag is shared by both links, so this covers the one whose work was running as well as
    // the one that never began.
    EXPECT_FALSE(settled);
}

}  // namespace ploven::workspacePersistenceChainTests
