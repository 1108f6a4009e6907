/*
 * Checks the request tables by themselves, without a workspace model: which phase they report for
 * a session that several stages hold at once, and what clearing a preparation removes or refuses.
 * Both tests fill the public maps directly, with default-constructed tasks, because the presence
 * of a session's key is what decides.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceRequestTables.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ploven::workspaceRequestTablesTests {
namespace {

using Phase = WorkspaceSessionRequestPhase;

PendingSessionSubmission submission(const UUID& requestID) {
    return {requestID, "Hello", Date::now(), "CM-A", std::nullopt};
}

LocalRequestQueueRecord queueRecord(std::int64_t position) {
    LocalRequestQueueRecord record;
    record.requestID = UUID::random();
    record.position = position;
    return record;
}

}  // namespace

TEST(WorkspaceRequestTables, ThePhaseIsTheLatestStageThatHoldsTheSession) {
    const UUID session = UUID::random();
    // Shared by the arranged tables and the expected phases; a second record would carry another
    // requestID and not compare equal.
    const auto record = queueRecord(2);
    struct Case {
        std::string name;
        std::function<void(WorkspaceRequestTables&)> arrange;
        Phase expected;
    };
    // The rank rises from readiness task to preparation, queue record and generation. Each stacked
    // case leaves the lower entry in place, so the answer comes from the rank and not from a
    // missing entry. A submission has no phase of its own.
    const std::vector<Case> cases{
        {"nothing", [](auto&) {}, {Phase::Idle{}}},
        {"a submission alone",
         [&](auto& t) { t.pendingSubmissions[session] = submission(UUID::random()); },
         {Phase::Idle{}}},
        {"a model wait", [&](auto& t) { t.readinessTasks[session] = AsyncTask(); }, {Phase::PreparingModel{}}},
        {"a preparation over a model wait",
         [&](auto& t) {
             t.readinessTasks[session] = AsyncTask();
             t.preparationIDs[session] = UUID::random();
         },
         {Phase::Preflighting{}}},
        {"a queue record over a preparation",
         [&](auto& t) {
             t.preparationIDs[session] = UUID::random();
             t.queueRecords[session] = record;
         },
         {Phase::Waiting{record}}},
        {"a generation over a queue record",
         [&](auto& t) {
             t.queueRecords[session] = record;
             t.generationIDs[session] = UUID::random();
         },
         {Phase::Generating{}}},
        {"another session's generation",
         [&](auto& t) { t.generationIDs[UUID::random()] = UUID::random(); },
         {Phase::Idle{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New tables for each case, so no entry of an earlier case can outrank the one under test.
        WorkspaceRequestTables tables;
        c.arrange(tables);
        EXPECT_EQ(tables.phase(session), c.expected);
    }
}

TEST(WorkspaceRequestTables, ClearingAPreparationSparesAnotherRequest) {
    WorkspaceRequestTables tables;
    const UUID session = UUID::random();
    const UUID request = UUID::random();
    tables.preparationIDs[session] = request;
    tables.preparationTasks[session] = AsyncTask();
    tables.queueRecords[session] = queueRecord(1);
    // The result tells a refusal from a clearing: false means that another request holds the
    // preparation and nothing was touched.
    EXPECT_FALSE(tables.clearPreparation(session, UUID::random()));
    EXPECT_TRUE(tables.preparationIDs.contains(session));
    EXPECT_TRUE(tables.clearPreparation(session, request));
    EXPECT_FALSE(tables.preparationIDs.contains(session) || tables.preparationTasks.contains(session) ||
                 tables.queueRecords.contains(session));
    // Without an identifier, whatever the session prepares; nothing to clear is no refusal.
    tables.preparationIDs[session] = UUID::random();
    EXPECT_TRUE(tables.clearPreparation(session, std::nullopt));
    EXPECT_TRUE(tables.preparationIDs.empty());
}

}  // namespace ploven::workspaceRequestTablesTests
