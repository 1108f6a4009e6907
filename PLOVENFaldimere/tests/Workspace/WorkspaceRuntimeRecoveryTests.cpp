/*
 * Drives WorkspaceRuntimeRecovery over a fake host and checks how it brings a session's worker
 * back: the order of its steps, its three attempts, and when it must not act. The host keeps the
 * sessions, worker tables and scripted clients in memory, and its overrides either change that
 * state or append to `steps`. A test prepares the host, runs `recover`, then reads the tables, the
 * call counts and the error. The recovery works on `host_` itself, so a script set on a client or
 * a change to `tables` is seen by the attempts that follow.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceRuntimeRecovery.hpp"

#include "PLOVENCore/tests/CatalogueTestSupport.hpp"
#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/Runtime/FakeRuntimeServing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven::workspaceRuntimeRecoveryTests {
namespace {

using namespace std::chrono_literals;
using eventLoopTesting::spinFor;
using eventLoopTesting::spinUntil;
using runtimeTesting::FakeRuntimeServing;
using Status = WorkspaceRuntimeStatus;

// The workspace as the recovery sees it: sessions selecting "CM-A", a scripted worker per session, and
// a record of every step the recovery takes.
class FakeRecoveryHost final : public WorkspaceRuntimeRecovery::Host {
public:
    std::map<UUID, PLOVENSession> sessions;
    bool sessionWorkers = true;
    std::shared_ptr<SessionWorkerMemorySupervisor> supervisor;
    WorkspaceWorkerTables tables;
    // Filled on demand by `runtimeClient`, so a session without an entry is one for which no
    // worker was asked.
    std::map<UUID, std::shared_ptr<FakeRuntimeServing>> clients;
    // "admit", "load", "loaded" and "unloaded" with the model, "configure" with the budget in GiB.
    std::vector<std::string> steps;
    Status status = Status::available;
    int refreshes = 0;
    int stateSignals = 0;
    std::optional<std::string> error;

    UUID addSession(bool archived = false) {
        PLOVENSession session;
        session.id = UUID::random();
        session.isArchived = archived;
        sessions[session.id] = session;
        return session.id;
    }
    // Creates the worker when there is none, which lets a test script it before the recovery
    // starts. A test that claims no worker was made has to look in `clients` instead, since
    // calling this would make one.
    FakeRuntimeServing& client(const UUID& sessionID) {
        runtimeClient(sessionID);
        return *clients.at(sessionID);
    }

    // An empty ID and an unknown one both give nullopt. An archived session is still returned, so
    // telling it apart is left to the recovery.
    std::optional<PLOVENSession> session(const std::optional<UUID>& sessionID) const override {
        const auto found = sessionID ? sessions.find(*sessionID) : sessions.end();
        return found == sessions.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<CuratedModel> selectedInstalledModel(const std::optional<UUID>& sessionID) const override {
        if (!session(sessionID)) return std::nullopt;
        return catalogueTest::installableModel("CM-A");
    }
    bool usesSessionWorkers() const override { return sessionWorkers; }
    const std::shared_ptr<SessionWorkerMemorySupervisor>& sessionWorkerMemorySupervisor() const override {
        return supervisor;
    }
    WorkspaceWorkerTables& workers() override { return tables; }
    // Later calls get the same fake back, so its scripts stay in force and its counts add up over
    // the attempts of one recovery.
    std::shared_ptr<RuntimeServing> runtimeClient(const UUID& sessionID) override {
        auto& made = clients[sessionID];
        if (!made) made = std::make_shared<FakeRuntimeServing>();
        return made;
    }
    // Records the step and updates the table together, so a test can check the order in `steps`
    // and the final state in `loadedModelIDs`.
    void markModelLoaded(const std::string& modelID, const UUID& sessionID) override {
        steps.push_back("loaded " + modelID);
        tables.loadedModelIDs[sessionID].insert(modelID);
    }
    void markModelUnloaded(const std::string& modelID, const UUID& sessionID) override {
        steps.push_back("unloaded " + modelID);
        tables.loadedModelIDs[sessionID].erase(modelID);
    }
    // Admission succeeds at once here; the step only proves that it was asked for, and when.
    QCoro::Task<void> admitSessionModelLoad(CuratedModel model, UUID) override {
        steps.push_back("admit " + model.id);
        co_return;
    }
    // Model and client are taken by value, so the coroutine frame keeps them alive across the
    // co_await below.
    QCoro::Task<void> loadAdmittedSessionModel(CuratedModel model, UUID,
                                               std::shared_ptr<RuntimeServing> client) override {
        steps.push_back("load " + model.id);
        auto loading = client->load(model.id, model.revision.value_or(""));
        const RuntimeEvent answer = co_await loading;
        // A runtime reports a refused load as an ordinary answer, for example `failed`. Turning it
        // into an exception is what makes the attempt count as failed.
        if (answer.kind != RuntimeEventKind::ready) throw std::runtime_error("The model did not load.");
    }
    // Shows up in `steps` as "configure 8" when the recovery hands the stored budget on.
    std::int64_t persistedLocalMemoryBudgetGiB() const override { return 8; }
    QCoro::Task<void> applySessionWorkerMemoryConfiguration(std::int64_t gigabytes,
                                                            std::shared_ptr<RuntimeServing>) override {
        steps.push_back("configure " + std::to_string(gigabytes));
        co_return;
    }
    Status runtimeStatus() const override { return status; }
    void setRuntimeStatus(Status newStatus) override { status = newStatus; }
    void refreshRequestRuntimeStatus() override { ++refreshes; }
    void signalRequestStateChange() override { ++stateSignals; }
    void setErrorMessage(std::optional<std::string> message, WorkspaceErrorKind) override {
        error = std::move(message);
    }
};

class WorkspaceRuntimeRecoveryOverFakeHost : public ::testing::Test {
protected:
    // Runs one recovery to its end on the event loop. The idle check makes each test that uses
    // this also prove that no finished recovery stays registered.
    void recover(const UUID& sessionID) {
        eventLoopTesting::runToCompletion([&] { return recovery_->recover(sessionID); });
        EXPECT_TRUE(recovery_->isIdle());
    }
    // Without a co_await or co_return this is a plain function, so it throws from the call itself
    // before any task exists.
    static QCoro::Task<RuntimeEvent> failingReconnect() { throw std::runtime_error("The worker did not start."); }

    // Declared before `recovery_`, which is built over it, and therefore destroyed after it. Tests
    // that assign a new FakeRecoveryHost replace the contents in place, so the recovery keeps a
    // valid host.
    FakeRecoveryHost host_;
    std::unique_ptr<WorkspaceRuntimeRecovery> recovery_ =
        std::make_unique<WorkspaceRuntimeRecovery>(host_, 5ms, applicationLogger(runtimeLogCategory));
};

}  // namespace

TEST_F(WorkspaceRuntimeRecoveryOverFakeHost, AFreshWorkerGetsItsMemoryAndTheSessionsModelThroughTheAdmission) {
    const UUID sessionID = host_.addSession();
    // The old worker's model is still on record. The recovery has to drop that record, hence the
    // leading "unloaded CM-A" below, or the table would claim a model the fresh worker does not
    // hold.
    host_.tables.loadedModelIDs[sessionID] = {"CM-A"};
    recover(sessionID);
    EXPECT_EQ(host_.client(sessionID).count("reconnect"), 1u);
    // The order matters: the budget is configured before the model is admitted against it, and the
    // model is recorded as loaded only after its load has answered.
    EXPECT_EQ(host_.steps,
              (std::vector<std::string>{"unloaded CM-A", "configure 8", "admit CM-A", "load CM-A", "loaded CM-A"}));
    EXPECT_EQ(host_.tables.statuses.at(sessionID), Status::ready);
    EXPECT_FALSE(host_.tables.loading.contains(sessionID)) << "its load no longer holds the session";
    EXPECT_EQ(host_.status, Status::available) << "its own checking and loading do not outlive it";
    EXPECT_GE(host_.stateSignals, 1);
    EXPECT_FALSE(host_.error);
}

TEST_F(WorkspaceRuntimeRecoveryOverFakeHost, ThreeFailedAttemptsLeaveTheSessionUnavailableWithItsSentence) {
    for (const bool sessionWorkers : {true, false}) {
        SCOPED_TRACE(sessionWorkers ? "session workers" : "one shared runtime");
        host_ = FakeRecoveryHost();
        host_.sessionWorkers = sessionWorkers;
        const UUID sessionID = host_.addSession();
        // `client` makes the worker here, so the failing script is in place before the first
        // attempt.
        host_.client(sessionID).onReconnect = failingReconnect;
        recover(sessionID);
        EXPECT_EQ(host_.client(sessionID).count("reconnect"), 3u);
        EXPECT_EQ(host_.tables.statuses.at(sessionID), Status::unavailable);
        EXPECT_EQ(host_.error, "PLOVEN preserved the Session, but the Local runtime could not reconnect.");
        // Other sessions' workers are untouched: the shared status follows their requests.
        EXPECT_EQ(host_.status, sessionWorkers ? Status::available : Status::unavailable);
    }
}

TEST_F(WorkspaceRuntimeRecoveryOverFakeHost, ALoadThatFailsInAnAttemptLeavesNoModelRecorded) {
    const UUID sessionID = host_.addSession();
    // Reconnecting works and only the load answers `failed`, so each attempt gets as far as the
    // load. The three loads counted below show that a failure at this later step uses up attempts
    // just as a failed reconnect does.
    host_.client(sessionID).onLoad = FakeRuntimeServing::answering<const std::string&, const std::string&>(
        FakeRuntimeServing::answer(RuntimeEventKind::failed));
    recover(sessionID);
    EXPECT_EQ(host_.client(sessionID).count("load CM-A"), 3u);
    EXPECT_FALSE(host_.tables.loadedModelIDs[sessionID].contains("CM-A"));
    EXPECT_FALSE(host_.tables.loading.contains(sessionID));
    EXPECT_EQ(host_.tables.statuses.at(sessionID), Status::unavailable);
}

TEST_F(WorkspaceRuntimeRecoveryOverFakeHost, AnArchivedOrDeletedSessionIsNotStartedAgain) {
    for (const bool archived : {true, false}) {
        SCOPED_TRACE(archived ? "archived" : "deleted");
        host_ = FakeRecoveryHost();
        // The deleted case is an ID that was never added, so the host's `session` finds nothing
        // for it.
        const UUID sessionID = archived ? host_.addSession(true) : UUID::random();
        // A leftover status is planted so that the check below proves the recovery erases it
        // instead of leaving the session at `checking`.
        host_.tables.statuses[sessionID] = Status::checking;
        recover(sessionID);
        EXPECT_FALSE(host_.clients.contains(sessionID)) << "no worker is made";
        EXPECT_FALSE(host_.tables.statuses.contains(sessionID));
        EXPECT_EQ(host_.refreshes, 1);
        EXPECT_FALSE(host_.error);
    }
}

TEST_F(WorkspaceRuntimeRecoveryOverFakeHost, ARecoveryWaitsForTheWorkersReleaseAndLaterCallersJoinIt) {
    const UUID sessionID = host_.addSession();
    // Marks the old worker as still being released, which holds the recovery back until the entry
    // is erased below.
    host_.tables.resetting.insert(sessionID);
    int ended = 0;
    const auto caller = [&] {
        return AsyncTask::start([&]() -> QCoro::Task<void> {
            auto recovering = recovery_->recover(sessionID);
            co_await recovering;
            ++ended;
        });
    };
    caller();
    caller();
    // Four times the 5 ms given to the recovery, so a recovery that ignored the release would have
    // made a client by now.
    spinFor(20ms);
    EXPECT_TRUE(recovery_->isRecovering(sessionID));
    EXPECT_FALSE(host_.clients.contains(sessionID)) << "nothing before the release has landed";
    host_.tables.resetting.erase(sessionID);
    ASSERT_TRUE(spinUntil([&] { return ended == 2; }));
    // Both callers ended, yet the worker was reconnected once: the second call joined the recovery
    // already under way.
    EXPECT_EQ(host_.client(sessionID).count("reconnect"), 1u) << "one recovery for both callers";
    EXPECT_TRUE(recovery_->isIdle());
}

TEST_F(WorkspaceRuntimeRecoveryOverFakeHost, ARecoveryGoneMidwayTakesNoFurtherStep) {
    const UUID sessionID = host_.addSession();
    host_.client(sessionID).onReconnect = failingReconnect;
    const AsyncTask task = AsyncTask::start([&]() -> QCoro::Task<void> {
        auto recovering = recovery_->recover(sessionID);
        co_await recovering;
    });
    ASSERT_TRUE(spinUntil([&] { return host_.client(sessionID).count("reconnect") == 1; }));
    // Destroyed after the first failed reconnect, while two of the three attempts are still open.
    recovery_.reset();
    // The caller's await has to end even though the recovery it waits on is gone; otherwise its
    // task would hang.
    ASSERT_TRUE(spinUntil([&] { return task.isFinished(); }));
    // Leaves time for a stray second attempt, six times the 5 ms delay, before the count is
    // checked.
    spinFor(30ms);
    EXPECT_EQ(host_.client(sessionID).count("reconnect"), 1u);
    EXPECT_FALSE(host_.error);
}

}  // namespace ploven::workspaceRuntimeRecoveryTests
