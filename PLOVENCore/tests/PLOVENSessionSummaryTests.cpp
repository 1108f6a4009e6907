/*
 * Pins the JSON form of a session summary and of the context build policy: the text and key order
 * written, the keys that must be present, and the values decoding refuses. Both tests encode a
 * value, compare the text, and compare the decoded value with the original by equality, so a
 * renamed or reordered key fails here first.
 */
#include "PLOVENCore/ContextAssembly/PLOVENContextBuildPolicy.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENSessionSummary.hpp"

#include <gtest/gtest.h>

namespace ploven::plovenSessionSummaryTests {

namespace {

// Each call builds an equal value from fixed literals, which lets a test compare a decoded summary
// with a fresh one.
PLOVENSessionSummary summary() {
    return {*UUID::parse("A1A1A1A1-A1A1-4A1A-8A1A-A1A1A1A1A1A1"),
            "Earlier we compared two trains.",
            {*UUID::parse("B2B2B2B2-B2B2-4B2B-8B2B-B2B2B2B2B2B2")},
            Date::fromSecondsSinceReferenceDate(42.5),
            PLOVENSummaryProvenance::userAuthored};
}

}  // namespace

TEST(PLOVENSessionSummaryTests, SummaryRoundTripsAndRequiresEveryKey) {
    const Json json = summary().toJSON();
    EXPECT_EQ(plainText(json),
              R"({"id":"A1A1A1A1-A1A1-4A1A-8A1A-A1A1A1A1A1A1","text":"Earlier we compared two trains.",)"
              R"("sourceTurnIDs":["B2B2B2B2-B2B2-4B2B-8B2B-B2B2B2B2B2B2"],"createdAt":42.5,"provenance":"userAuthored"})");
    EXPECT_EQ(PLOVENSessionSummary::fromJSON(json), summary());
    for (const char* key : {"id", "text", "sourceTurnIDs", "createdAt", "provenance"}) {
        // Erasing from a copy means that one key at a time is absent, so the streamed key names
        // the one that was wrongly tolerated.
        Json missing = json;
        missing.erase(key);
        EXPECT_THROW(PLOVENSessionSummary::fromJSON(missing), JSONDecodingError) << key;
    }
    Json otherAuthor = json;
    otherAuthor["provenance"] = "modelGenerated";
    EXPECT_THROW(PLOVENSessionSummary::fromJSON(otherAuthor), JSONDecodingError);
    // Text of nothing but whitespace is neither refused nor trimmed.
    PLOVENSessionSummary blank = summary();
    blank.text = " \n ";
    EXPECT_EQ(PLOVENSessionSummary::fromJSON(blank.toJSON()), blank);
    EXPECT_NE(blank, summary());
}

TEST(PLOVENSessionSummaryTests, ProvisionalPolicyEqualsItsDecodedForm) {
    const auto decoded =
        PLOVENContextBuildPolicy::fromJSON(Json::parse(R"({"maximumTransmittedCharacters":12000,"recentTurnLimit":6})"));
    EXPECT_EQ(decoded, PLOVENContextBuildPolicy::provisionalV1);
    // Equal policies must hash equally, or a decoded policy would not be found in a hashed
    // container keyed by the built-in one.
    EXPECT_EQ(std::hash<PLOVENContextBuildPolicy>{}(decoded),
              std::hash<PLOVENContextBuildPolicy>{}(PLOVENContextBuildPolicy::provisionalV1));
    EXPECT_EQ(plainText(PLOVENContextBuildPolicy::provisionalV1.toJSON()),
              R"({"maximumTransmittedCharacters":12000,"recentTurnLimit":6})");
    // Any integers decode; the context builder refuses a policy below 1.
    const auto zero = PLOVENContextBuildPolicy::fromJSON(Json::parse(R"({"maximumTransmittedCharacters":1,"recentTurnLimit":0})"));
    EXPECT_EQ(zero.recentTurnLimit, 0);
    // A low value is accepted, but an absent key is not: there is no default for the turn limit.
    EXPECT_THROW(PLOVENContextBuildPolicy::fromJSON(Json::parse(R"({"maximumTransmittedCharacters":1})")),
                 JSONDecodingError);
}

}  // namespace ploven::plovenSessionSummaryTests
