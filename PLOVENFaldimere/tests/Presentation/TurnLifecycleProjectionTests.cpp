/*
 * Checks the list of milestones that TurnLifecycleProjection::events derives from a turn: which
 * events appear, in what order and with what wording. streamedReply builds a turn with every time
 * filled in, and the tests then move or clear single fields and look at how the list changes.
 * Events are sorted by time, and the number of the kind decides between equal times. That number
 * is also part of an event's identity, which the last test pins.
 */
#include "PLOVENFaldimere/Presentation/TurnLifecycleProjection.hpp"

#include "PLOVENFaldimere/tests/SessionView/SessionViewTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::turnLifecycleProjectionTests {
namespace {

using namespace sessionViewTesting;
using Kind = TurnLifecycleEvent::Kind;

// Reduces the events to their labels, so that one comparison covers content, order and count.
std::vector<std::string> labels(const std::vector<TurnLifecycleEvent>& events) {
    std::vector<std::string> result;
    for (const auto& event : events) result.push_back(event.label);
    return result;
}

// The times run from the capture at 99 over the start at 101 and the first chunk at 102 to the end
// at 105. The expected order needs the creation time that comes with reply() to lie between 99 and
// 101.
PLOVENTurn streamedReply(PLOVENTurnState state) {
    PLOVENTurn turn = reply(state, "answer");
    turn.requestSnapshot = snapshotFor(turn.requestID, "CM-A", "rev-a", at(99));
    PLOVENGenerationMetrics metrics;
    metrics.generationStartedAt = at(101);
    metrics.firstChunkAt = at(102);
    metrics.lastChunkAt = at(105);
    // The same instant as the last chunk, so the order of these two events rests on the rule for
    // equal times.
    metrics.terminalAt = at(105);
    metrics.streamedChunkCount = 1234;
    metrics.streamedUTF8Bytes = 56789;
    turn.generationMetrics = metrics;
    return turn;
}

}  // namespace

TEST(TurnLifecycleProjection, ListsEveryRecordedMilestoneInTimeOrder) {
    const PLOVENTurn turn = streamedReply(PLOVENTurnState::completed);
    const auto events = TurnLifecycleProjection::events(turn);
    EXPECT_EQ(labels(events), (std::vector<std::string>{"Request captured", "Assistant turn created", "Generation started",
                                                        "First chunk received", "Last chunk received", "Generation completed"}));
    EXPECT_EQ(events[0].detail, "Immutable request snapshot recorded");
    EXPECT_EQ(events[1].detail, "Durable response placeholder created");
    EXPECT_EQ(events[2].detail, "Local runtime acknowledged generation");
    EXPECT_EQ(events[3].detail, "First persisted stream observation");
    // Plain integers, no grouping; equal times keep kind order.
    EXPECT_EQ(events[4].detail, "1234 chunks \u00B7 56789 UTF-8 bytes observed");
    EXPECT_EQ(events[5].detail, "Terminal state completed");
    EXPECT_EQ(events[4].kind, Kind::lastChunk);
    EXPECT_EQ(events[5].kind, Kind::terminal);

    // Order follows time, not kind: a snapshot captured after the turn's creation comes second.
    PLOVENTurn late = turn;
    // 100.5 lies after the creation and before the start at 101, so the capture moves from index 0
    // to index 1.
    late.requestSnapshot->capturedAt = at(100.5);
    EXPECT_EQ(TurnLifecycleProjection::events(late)[1].kind, Kind::requestCaptured);
}

TEST(TurnLifecycleProjection, RowsExistOnlyForWhatWasRecorded) {
    PLOVENTurn prompt = userTurn("q");
    prompt.requestSnapshot = snapshotFor(prompt.requestID, "CM-A", "rev-a");
    // A user's prompt has no lifecycle, even when it carries a request snapshot.
    EXPECT_TRUE(TurnLifecycleProjection::events(prompt).empty());

    EXPECT_EQ(labels(TurnLifecycleProjection::events(reply(PLOVENTurnState::streaming, ""))),
              (std::vector<std::string>{"Assistant turn created"}));

    PLOVENTurn oneChunk = streamedReply(PLOVENTurnState::completed);
    // Both chunk times are now 102. A row for the last chunk would repeat the first one, so it is
    // left out and six events become five.
    oneChunk.generationMetrics->lastChunkAt = oneChunk.generationMetrics->firstChunkAt;
    EXPECT_EQ(labels(TurnLifecycleProjection::events(oneChunk)).size(), 5u);
    for (const auto& event : TurnLifecycleProjection::events(oneChunk)) EXPECT_NE(event.kind, Kind::lastChunk);

    // A last chunk without a first one still counts as a different time.
    PLOVENTurn noFirst = streamedReply(PLOVENTurnState::completed);
    // Here the row of the first chunk goes and the last one stays, which again makes five; four
    // would mean that both were dropped.
    noFirst.generationMetrics->firstChunkAt.reset();
    EXPECT_EQ(labels(TurnLifecycleProjection::events(noFirst)).size(), 5u);
}

TEST(TurnLifecycleProjection, TerminalLabelAndDetailFollowStateErrorAndStopReason) {
    struct Case {
        PLOVENTurnState state;
        std::optional<RuntimeErrorCode> error;
        std::optional<RuntimeGenerationStopReason> stop;
        const char* label;
        const char* detail;
    };
    // An error takes precedence over the stop reason: the first case has both and shows the error
    // alone. Without an error the stop reason is added, and without either the state stands by
    // itself. The last case has an end time while its state is still streaming, and gets a neutral
    // label.
    const std::vector<Case> cases{
        {PLOVENTurnState::failed, RuntimeErrorCode::hardStopped, RuntimeGenerationStopReason::stop, "Generation failed",
         "Terminal state failed \u00B7 error hardStopped"},
        {PLOVENTurnState::completed, std::nullopt, RuntimeGenerationStopReason::length, "Generation completed",
         "Terminal state completed \u00B7 runtime stop length"},
        {PLOVENTurnState::cancelled, std::nullopt, std::nullopt, "Generation stopped", "Terminal state cancelled"},
        {PLOVENTurnState::streaming, std::nullopt, std::nullopt, "Terminal event recorded", "Terminal state streaming"},
    };
    for (const Case& c : cases) {
        PLOVENTurn turn = streamedReply(c.state);
        turn.errorCode = c.error;
        turn.generationMetrics->runtimeStopReason = c.stop;
        const auto events = TurnLifecycleProjection::events(turn);
        // The terminal event is at the back because its time is the latest and its kind sorts
        // after the last chunk's.
        EXPECT_EQ(events.back().label, c.label);
        EXPECT_EQ(events.back().detail, c.detail);
    }
}

TEST(TurnLifecycleProjection, IdentityIsKindAndShortestTimeAndKindsRoundTrip) {
    // The identity is the kind's number, a hyphen and the time in its shortest form, so 0.1 stays
    // 0.1 and does not become a long decimal fraction.
    EXPECT_EQ((TurnLifecycleEvent{Kind::firstChunk, at(100.5), "", ""}.id()), "3-100.5");
    EXPECT_EQ((TurnLifecycleEvent{Kind::terminal, at(0.1), "", ""}.id()), "5-0.1");
    // The numbers 0 to 5 have no gaps. Renumbering a kind would change the identity of its events.
    for (int raw = 0; raw <= 5; ++raw) EXPECT_EQ(static_cast<int>(*TurnLifecycleEvent::kindFromRawValue(raw)), raw);
    // A number outside the range gives no value instead of a kind that does not exist.
    EXPECT_FALSE(TurnLifecycleEvent::kindFromRawValue(6));
    EXPECT_FALSE(TurnLifecycleEvent::kindFromRawValue(-1));
}

}  // namespace ploven::turnLifecycleProjectionTests
