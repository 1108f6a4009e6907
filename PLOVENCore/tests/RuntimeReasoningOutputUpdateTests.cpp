/*
 * Checks how an update of reasoning output changes a list of segments, and how updates are
 * encoded, decoded, compared and hashed. An update either extends the held segments or, with its
 * flag set, replaces them; in both cases neighbours of the same kind are joined and empty texts
 * dropped. Decoding is strict about both keys, and equality looks at the segments as stored,
 * without joining them first.
 */
#include "PLOVENCore/OutputFormats/RuntimeReasoningOutputUpdate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::runtimeReasoningOutputUpdateTests {

namespace {

using Kind = PLOVENReasoningSegmentKind;
using Segments = std::vector<PLOVENReasoningSegment>;

// `held` is the list before the update and `expected` the list after it. The boolean that opens
// each update is the replacesExisting flag.
struct ApplyCase {
    std::string name;
    Segments held;
    RuntimeReasoningOutputUpdate update;
    Segments expected;
};

}  // namespace

TEST(RuntimeReasoningOutputUpdateTests, ApplyingJoinsSameKindsAddsOthersAndReplacesWhenAsked) {
    // Joining looks only at the last held segment: with reasoning "a" and answer "b" held, a new
    // reasoning "c" becomes a third segment and "a" stays as it is. An empty segment does not
    // separate its neighbours: reasoning "a", then an empty answer, then reasoning "b" gives a
    // single "ab". A replacing update made only of empty texts leaves an empty list.
    const std::vector<ApplyCase> cases{
        {"first update on nothing", {}, {false, {{Kind::reasoning, "Let"}, {Kind::answer, "Hi"}}},
         {{Kind::reasoning, "Let"}, {Kind::answer, "Hi"}}},
        {"same kind lengthens the last segment", {{Kind::reasoning, "Let"}},
         {false, {{Kind::reasoning, " me"}, {Kind::answer, "Hi"}}}, {{Kind::reasoning, "Let me"}, {Kind::answer, "Hi"}}},
        {"only the last held segment grows", {{Kind::reasoning, "a"}, {Kind::answer, "b"}},
         {false, {{Kind::reasoning, "c"}}}, {{Kind::reasoning, "a"}, {Kind::answer, "b"}, {Kind::reasoning, "c"}}},
        {"empty segments are skipped", {{Kind::reasoning, "a"}},
         {false, {{Kind::answer, ""}, {Kind::reasoning, "b"}}}, {{Kind::reasoning, "ab"}}},
        {"segments of one update join each other", {},
         {false, {{Kind::answer, "x"}, {Kind::answer, "y"}}}, {{Kind::answer, "xy"}}},
        {"replacing starts again", {{Kind::reasoning, "a"}, {Kind::answer, "b"}},
         {true, {{Kind::unstructured, "a</think>b</think>"}}}, {{Kind::unstructured, "a</think>b</think>"}}},
        {"replacing with only empty texts empties", {{Kind::reasoning, "a"}},
         {true, {{Kind::reasoning, ""}, {Kind::answer, ""}}}, {}},
        {"extending with nothing keeps what is held", {{Kind::answer, "a"}}, {false, {}}, {{Kind::answer, "a"}}},
    };
    for (const auto& testCase : cases) {
        // apply() changes the list in place, so it works on a copy of the constant case.
        Segments held = testCase.held;
        testCase.update.apply(held);
        EXPECT_EQ(held, testCase.expected) << testCase.name;
    }
}

TEST(RuntimeReasoningOutputUpdateTests, EncodesBothKeysAndRoundTrips) {
    const RuntimeReasoningOutputUpdate update{true, {{Kind::reasoning, "r"}, {Kind::answer, "a"}}};
    EXPECT_EQ(plainText(update.toJSON()),
              R"({"replacesExisting":true,"segments":[{"kind":"reasoning","text":"r"},{"kind":"answer","text":"a"}]})");
    // Going through text and back shows that the printed form alone is enough to restore the
    // update.
    EXPECT_EQ(RuntimeReasoningOutputUpdate::fromJSON(parseJSON(plainText(update.toJSON()))), update);
    // Both keys are written even for a false flag and an empty list, which matters because
    // decoding requires both.
    EXPECT_EQ(plainText(RuntimeReasoningOutputUpdate{false, {}}.toJSON()), R"({"replacesExisting":false,"segments":[]})");
}

TEST(RuntimeReasoningOutputUpdateTests, DecodingFailsForMissingKeysAndBadSegments) {
    // Neither key has a default, null and an object are no substitute for the array, and an
    // unknown segment kind fails the whole update.
    for (const char* text : {R"({"segments":[]})", R"({"replacesExisting":false})",
                             R"({"replacesExisting":false,"segments":null})",
                             R"({"replacesExisting":false,"segments":{}})",
                             R"({"replacesExisting":false,"segments":[{"kind":"notes","text":"x"}]})"}) {
        EXPECT_THROW(RuntimeReasoningOutputUpdate::fromJSON(parseJSON(text)), JSONDecodingError) << text;
    }
}

TEST(RuntimeReasoningOutputUpdateTests, BothFieldsTakePartInEqualityAndHashing) {
    const RuntimeReasoningOutputUpdate base{false, {{Kind::answer, "a"}}};
    const RuntimeReasoningOutputUpdate replacing{true, {{Kind::answer, "a"}}};
    // apply() would join these two into one "aa", but as stored they are two segments, so this
    // differs from the base in the length of its list.
    const RuntimeReasoningOutputUpdate longer{false, {{Kind::answer, "a"}, {Kind::answer, "a"}}};
    const std::hash<RuntimeReasoningOutputUpdate> hash;
    EXPECT_NE(base, replacing);
    EXPECT_NE(base, longer);
    EXPECT_NE(hash(base), hash(replacing));
    EXPECT_NE(hash(base), hash(longer));
    EXPECT_EQ(hash(base), hash(RuntimeReasoningOutputUpdate{false, {{Kind::answer, "a"}}}));
}

}  // namespace ploven::runtimeReasoningOutputUpdateTests
