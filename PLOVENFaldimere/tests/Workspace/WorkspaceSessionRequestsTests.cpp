/*
 * Checks the bookkeeping of requests per session, without a model or an event loop. A session can
 * have a submission and at most one stage, and either may be there without the other. The stage
 * goes from waiting for a model through preparing, with or without a place in the queue, to
 * generating. Phase, activity and identifiers follow from these two, and the entry is gone once
 * both are. The calls queue, clearPreparation and generation act only when the request they name
 * owns the stage.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceSessionRequests.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ploven::workspaceSessionRequestsTests {
namespace {

using Phase = WorkspaceSessionRequestPhase;
using Request = WorkspaceSessionRequest;

// Has no failure message, so it counts as in flight until a test sets one.
PendingSessionSubmission submission(const UUID& requestID) {
    return {requestID, "Hello", Date::now(), "CM-A", std::nullopt};
}

// The record gets an identifier of its own. Queueing matches the request passed beside it, not
// this one, so a record with another identifier is accepted.
LocalRequestQueueRecord queueRecord(std::int64_t position) {
    LocalRequestQueueRecord record;
    record.requestID = UUID::random();
    record.position = position;
    return record;
}

}  // namespace

TEST(WorkspaceSessionRequests, EachStageIsOnePhaseAndMakesTheSessionActive) {
    const UUID session = UUID::random();
    const UUID request = UUID::random();
    // Differs from request, so that the expected companion identifier shows whether it came from
    // the submission or from the stage.
    const UUID accepted = UUID::random();
    const auto record = queueRecord(2);
    // Active needs a stage, whereas being in flight needs a stage or a submission that has not
    // failed. A submission alone is thus in flight but not active.
    struct Case {
        std::string name;
        std::function<void(WorkspaceSessionRequests&)> arrange;
        Phase phase;
        bool active;
        bool inFlight;
        std::optional<UUID> companionRequest;
    };
    const std::vector<Case> cases{
        {"nothing", [](auto&) {}, {Phase::Idle{}}, false, false, std::nullopt},
        // Between two stages: in flight, yet no request a companion could point at.
        {"a submission alone",
         [&](auto& r) { r.setSubmission(session, submission(accepted)); },
         {Phase::Idle{}},
         false,
         true,
         std::nullopt},
        {"a model wait",
         [&](auto& r) {
             // The wait carries no identifier of its own, so the companion gets that of the
             // submission.
             r.setSubmission(session, submission(accepted));
             r.enter(session, Request::WaitingForModel{});
         },
         {Phase::PreparingModel{}},
         true,
         true,
         accepted},
        {"a preparation",
         [&](auto& r) {
             // Both identifiers are present from here, and the one of the stage is used.
             r.setSubmission(session, submission(accepted));
             r.enter(session, Request::Preparing{request, {}});
         },
         {Phase::Preflighting{}},
         true,
         true,
         request},
        {"a queued preparation",
         [&](auto& r) {
             r.enter(session, Request::Preparing{request, {}});
             r.queue(session, request, record);
         },
         {Phase::Waiting{record}},
         true,
         true,
         request},
        {"a generation",
         [&](auto& r) {
             r.setSubmission(session, submission(accepted));
             r.enter(session, Request::Generating{request});
         },
         {Phase::Generating{}},
         true,
         true,
         request},
        {"another session's generation",
         [&](auto& r) { r.enter(UUID::random(), Request::Generating{request}); },
         {Phase::Idle{}},
         false,
         false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceSessionRequests requests;
        c.arrange(requests);
        EXPECT_EQ(requests.phase(session), c.phase);
        EXPECT_EQ(requests.isActive(session), c.active);
        EXPECT_EQ(requests.activeSessionIDs().contains(session), c.inFlight);
        EXPECT_EQ(requests.companionActiveRequestID(session), c.companionRequest);
    }
}

TEST(WorkspaceSessionRequests, AFailedSubmissionStaysVisibleButIsNoRequestInFlight) {
    WorkspaceSessionRequests requests;
    const UUID session = UUID::random();
    requests.setSubmission(session, submission(UUID::random()));
    // submission() gives access for changes, and the message alone takes the session out of
    // activeSessionIDs while pendingSubmission still returns it.
    requests.submission(session)->failureMessage = "The model could not be prepared.";
    EXPECT_TRUE(requests.activeSessionIDs().empty());
    ASSERT_TRUE(requests.pendingSubmission(session));
    EXPECT_EQ(requests.pendingSubmission(session)->failureMessage, "The model could not be prepared.");
    requests.eraseSubmission(session);
    EXPECT_FALSE(requests.find(session)) << "nothing of the request is left";
}

TEST(WorkspaceSessionRequests, EnteringAStageLeavesTheOneBefore) {
    WorkspaceSessionRequests requests;
    const UUID session = UUID::random();
    const UUID request = UUID::random();
    requests.setSubmission(session, submission(request));
    requests.enter(session, Request::WaitingForModel{});
    // No call to leaveStage comes between the stages: enter replaces the current one.
    requests.enter(session, Request::Preparing{request, {}});
    EXPECT_FALSE(requests.stage<Request::WaitingForModel>(session));
    requests.enter(session, Request::Generating{request});
    EXPECT_FALSE(requests.preparingRequestID(session));
    EXPECT_EQ(requests.generatingRequestID(session), request);
    requests.leaveStage(session);
    EXPECT_EQ(requests.phase(session), Phase{Phase::Idle{}});
    EXPECT_TRUE(requests.pendingSubmission(session)) << "the submission outlives the stage";
}

TEST(WorkspaceSessionRequests, OnlyThePreparationOfTheRequestTakesItsPlaceInTheQueue) {
    WorkspaceSessionRequests requests;
    const UUID session = UUID::random();
    const UUID request = UUID::random();
    EXPECT_FALSE(requests.queue(session, request, queueRecord(1))) << "a stopped preparation shows no place";
    // A refused place must not create an entry for the session either.
    EXPECT_FALSE(requests.find(session));
    requests.enter(session, Request::Preparing{request, {}});
    EXPECT_FALSE(requests.queue(session, UUID::random(), queueRecord(1)));
    EXPECT_EQ(requests.phase(session), Phase{Phase::Preflighting{}});
    const auto later = queueRecord(1);
    ASSERT_TRUE(requests.queue(session, request, queueRecord(2)));
    // A second record replaces the first, so the session moves from position 2 to position 1.
    ASSERT_TRUE(requests.queue(session, request, later));
    EXPECT_EQ(requests.phase(session), Phase{Phase::Waiting{later}});
    requests.leaveQueue(session, request);
    EXPECT_EQ(requests.phase(session), Phase{Phase::Preflighting{}}) << "admitted, still preparing";
}

TEST(WorkspaceSessionRequests, ClearingAPreparationSparesAnotherRequest) {
    WorkspaceSessionRequests requests;
    const UUID session = UUID::random();
    const UUID request = UUID::random();
    requests.enter(session, Request::Preparing{request, {}});
    requests.queue(session, request, queueRecord(1));
    // False means that the session prepares a different request, which is then left alone.
    EXPECT_FALSE(requests.clearPreparation(session, UUID::random()));
    EXPECT_EQ(requests.preparingRequestID(session), request);
    EXPECT_TRUE(requests.clearPreparation(session, request));
    EXPECT_FALSE(requests.find(session));
    // Without an identifier, whatever the session prepares; nothing to clear is no refusal.
    requests.enter(session, Request::Preparing{UUID::random(), {}});
    EXPECT_TRUE(requests.clearPreparation(session, std::nullopt));
    EXPECT_FALSE(requests.find(session));
    EXPECT_TRUE(requests.clearPreparation(session, request));
    // A generation is no preparation.
    requests.enter(session, Request::Generating{request});
    // True although nothing is removed, because the session prepares nothing; the generation goes
    // on.
    EXPECT_TRUE(requests.clearPreparation(session, std::nullopt));
    EXPECT_EQ(requests.generatingRequestID(session), request);
}

TEST(WorkspaceSessionRequests, StopAndHardStopBelongToTheGeneration) {
    WorkspaceSessionRequests requests;
    const UUID session = UUID::random();
    const UUID request = UUID::random();
    requests.enter(session, Request::Generating{request});
    EXPECT_FALSE(requests.isStopping(session));
    // A task made by default is enough: the session counts as stopping once a deadline is set,
    // whether or not anything runs in it.
    requests.generation(session, request)->cancellationDeadline = AsyncTask();
    requests.generation(session, request)->hardStopAvailable = true;
    EXPECT_TRUE(requests.isStopping(session));
    EXPECT_TRUE(requests.isHardStopAvailable(session));
    EXPECT_FALSE(requests.generation(session, UUID::random())) << "another request's generation";
    // Both marks belong to the generation, so they go with it and cannot reach the next request.
    requests.leaveStage(session);
    EXPECT_FALSE(requests.isStopping(session) || requests.isHardStopAvailable(session));
}

}  // namespace ploven::workspaceSessionRequestsTests
