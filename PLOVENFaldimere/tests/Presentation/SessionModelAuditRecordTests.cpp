/*
 * Checks how a session's turns are gathered into one record per model and revision, with a count
 * of distinct requests and, where the catalogue pins that very revision, its metadata. The request
 * helper builds a prompt and reply that share one request id and snapshot; sessionOf joins such
 * pairs into a session. Their order there decides the order of the expected records.
 */
#include "PLOVENFaldimere/Presentation/SessionModelAuditRecord.hpp"

#include "PLOVENFaldimere/tests/SessionView/SessionViewTestSupport.hpp"

#include <gtest/gtest.h>

#include <set>

namespace ploven::sessionModelAuditRecordTests {
namespace {

using namespace sessionViewTesting;

// The prompt and the reply of one request, both carrying its snapshot.
std::vector<PLOVENTurn> request(const std::string& modelID, const std::string& revision) {
    // Both turns and the snapshot take this id. It is what lets the pair count as one request.
    const UUID requestID = UUID::random();
    PLOVENTurn prompt = userTurn("q", requestID);
    PLOVENTurn answer = reply(PLOVENTurnState::completed, "a", requestID);
    prompt.requestSnapshot = answer.requestSnapshot = snapshotFor(requestID, modelID, revision);
    return {prompt, answer};
}

// Keeps the order of the groups and of the turns in them, which the order of first appearance
// depends on.
PLOVENSession sessionOf(const std::vector<std::vector<PLOVENTurn>>& requests) {
    std::vector<PLOVENTurn> turns;
    for (const auto& r : requests) turns.insert(turns.end(), r.begin(), r.end());
    return sessionWith(std::move(turns));
}

}  // namespace

TEST(SessionModelAuditRecord, CountsDistinctRequestsPerRevisionInOrderOfFirstAppearance) {
    // The first and fourth requests share model and revision and merge into one record with a
    // count of 2, at the place of the first. The last turn has no snapshot and adds no record,
    // which leaves three.
    const PLOVENSession session = sessionOf({request("CM-A", "rev-2"), request("CM-B", "rev-1"), request("CM-A", "rev-1"),
                                             request("CM-A", "rev-2"), {userTurn("no snapshot")}});
    const auto records = SessionModelAuditRecord::records(session, std::nullopt);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].id(), "CM-A@rev-2");
    EXPECT_EQ(records[0].requestCount, 2) << "a request stored on its prompt and its reply counts once";
    EXPECT_EQ(records[1].id(), "CM-B@rev-1");
    EXPECT_EQ(records[1].requestCount, 1);
    EXPECT_EQ(records[2].id(), "CM-A@rev-1");
    // Ids must be unique among the records: a repeated one would make the set smaller than the
    // list.
    std::set<std::string> ids;
    for (const auto& record : records) ids.insert(record.id());
    EXPECT_EQ(ids.size(), records.size());

    EXPECT_TRUE(SessionModelAuditRecord::records(sessionWith({userTurn("x"), reply(PLOVENTurnState::completed, "y")}),
                                                 std::nullopt)
                    .empty());
}

TEST(SessionModelAuditRecord, MetadataComesOnlyFromTheExactPinnedRevision) {
    CuratedModel pinned = curatedModel("CM-A", "rev-1", "Model A");
    pinned.termsLinks = std::vector<CuratedModelTermsLink>{{"Licence", "https://example.org/licence"}};
    // The older CM-A entry stands before the pinned one, so a lookup by model id alone would
    // return "Old A" and fail.
    const auto catalogue = catalogueOf({curatedModel("CM-A", "rev-0", "Old A"), pinned, curatedModel("CM-B", std::nullopt, "B"),
                                        curatedModel("CM-C", "rev-1", "Model C")});
    const PLOVENSession session =
        sessionOf({request("CM-A", "rev-1"), request("CM-A", "rev-9"), request("CM-B", "rev-1"), request("CM-C", "rev-1")});
    const auto records = SessionModelAuditRecord::records(session, catalogue);
    ASSERT_EQ(records.size(), 4u);
    ASSERT_TRUE(records[0].metadata);
    EXPECT_EQ(*records[0].metadata, (LocalModelAuditMetadata{"CM-A", "Model A", "Publisher", "publisher/Model A", "rev-1",
                                                             "Apache-2.0", "Commercial use allowed", *pinned.termsLinks}));
    EXPECT_FALSE(records[1].metadata) << "a revision the catalogue no longer pins";
    EXPECT_FALSE(records[2].metadata) << "a curated model without a pinned revision";
    ASSERT_TRUE(records[3].metadata);
    // Missing terms links give an empty list; they do not cost the record its metadata.
    EXPECT_TRUE(records[3].metadata->termsLinks.empty());

    // Without a catalogue the records carry no metadata.
    for (const auto& record : SessionModelAuditRecord::records(session, std::nullopt)) EXPECT_FALSE(record.metadata);
}

}  // namespace ploven::sessionModelAuditRecordTests
