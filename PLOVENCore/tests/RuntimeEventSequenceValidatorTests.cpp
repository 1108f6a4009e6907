/*
 * Builds runs of events by hand and feeds them to a validator bound to one request, then checks
 * which error code, if any, comes back. The table test gives each run a fresh validator and judges
 * the last event, while the two later tests keep one validator through several calls to see what
 * it remembers. Helper functions make a plain event and add one payload to it, so that a row
 * differs from an accepted event in little more than the point it tests. Order matters throughout,
 * since the validator compares every event with the ones it accepted before.
 */
#include "PLOVENCore/RuntimeContract/RuntimeEventSequenceValidator.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ploven::runtimeEventSequenceValidatorTests {

namespace {

using ContractCode = RuntimeContractError::Code;
using Kind = RuntimeEventKind;
using Stage = RuntimeRequestProgressStage;
using Stop = RuntimeGenerationStopReason;

// Shared by the event helpers and the validators, so events match their validator unless a test
// replaces the ID on purpose.
const UUID requestID = *UUID::parse("0F8E3A52-6B1C-4E7D-9D2A-3C4B5A697881");

// Sets only the four identifying fields. Payloads stay unset, which is what the "without" and
// "bare" rows rely on.
RuntimeEvent event(std::int64_t sequence, Kind kind) {
    return RuntimeEvent{.protocolVersion = RuntimeContract::protocolVersion, .requestID = requestID, .sequence = sequence, .kind = kind};
}

// Nothing is checked while building, so impossible figures such as 11 of 10 units reach the
// validator unchanged.
RuntimeEvent progress(std::int64_t sequence, Stage stage, std::int64_t done, std::int64_t total, double seconds) {
    RuntimeEvent value = event(sequence, Kind::requestProgress);
    value.requestProgress = RuntimeRequestProgress{stage, done, total, seconds};
    return value;
}

// Takes the event by value, so the caller gets a changed copy. The figures are fixed and
// acceptable, which leaves the event kind and the stop reason to decide the outcome.
RuntimeEvent withMetrics(RuntimeEvent value, Stop stop) {
    value.generationMetrics = RuntimeGenerationMetrics{10, 5, 0.1, 0.5, stop};
    return value;
}

// The event itself carries the shared requestID, while recordRequest goes into the record alone.
// Passing a different ID therefore produces a record that disagrees with its own event.
RuntimeEvent queued(std::int64_t sequence, UUID recordRequest, std::int64_t position) {
    RuntimeEvent value = event(sequence, Kind::queued);
    value.queueRecord = LocalRequestQueueRecord{recordRequest, UUID::random(), "CM-L32-3B-4B", std::string(40, 'a'),
                                                position, LocalRequestQueueReason::waitingForMemory, Date::now()};
    return value;
}

RuntimeEvent token(std::int64_t sequence, std::vector<PLOVENReasoningSegment> segments) {
    RuntimeEvent value = event(sequence, Kind::token);
    value.text = "x";
    value.reasoningUpdate = RuntimeReasoningOutputUpdate{false, std::move(segments)};
    return value;
}

// Feeds the run to a fresh validator; returns the error of the last event, or none.
std::optional<ContractCode> lastOutcome(const std::vector<RuntimeEvent>& run) {
    // A new validator for each run keeps the sequence number, progress and terminal state of one
    // row out of the next.
    RuntimeEventSequenceValidator validator(requestID);
    // Stops one short of the end. Writing the bound as i + 1 avoids the unsigned wrap of size() -
    // 1, but back() below still needs a run with at least one event.
    for (std::size_t i = 0; i + 1 < run.size(); ++i) {
        // Deliberately outside the try: if an earlier event is refused, the exception leaves this
        // function and fails the test, so a row can't pass on an error from the wrong event.
        validator.accept(run[i]);
    }
    try {
        validator.accept(run.back());
        return std::nullopt;
    } catch (const RuntimeContractError& error) {
        return error.code();
    }
}

}  // namespace

TEST(RuntimeEventSequenceValidatorTests, RunsTable) {
    const PLOVENReasoningSegment answer{PLOVENReasoningSegmentKind::answer, "ok"};
    // The named events below are variations that the helpers can't express in one call, mostly a
    // valid event with a single field changed or added.
    RuntimeEvent foreign = event(0, Kind::negotiated);
    foreign.requestID = UUID::random();
    RuntimeEvent oldVersion = event(0, Kind::negotiated);
    oldVersion.protocolVersion = 13;
    RuntimeEvent progressWithText = progress(0, Stage::generating, 0, 1, 0);
    progressWithText.text = "t";
    RuntimeEvent progressWithMetrics = withMetrics(progress(0, Stage::generating, 0, 1, 0), Stop::stop);
    RuntimeEvent tokenWithProgress = event(0, Kind::token);
    tokenWithProgress.requestProgress = RuntimeRequestProgress{Stage::generating, 0, 1, 0};
    // Starts from an acceptable queued event and changes only the kind, so the refusal comes from
    // where the record sits and not from its contents.
    RuntimeEvent tokenWithQueueRecord = queued(0, requestID, 1);
    tokenWithQueueRecord.kind = Kind::token;
    RuntimeEvent completedWithUpdate = withMetrics(event(0, Kind::completed), Stop::stop);
    completedWithUpdate.reasoningUpdate = RuntimeReasoningOutputUpdate{true, {answer}};
    RuntimeEvent invalidMetrics = event(0, Kind::completed);
    invalidMetrics.generationMetrics = RuntimeGenerationMetrics{-1, 0, 0, 0, Stop::stop};

    // An empty expected value means that the last event must be accepted.
    struct Case {
        const char* name;
        std::vector<RuntimeEvent> run;
        std::optional<ContractCode> expected;
    };
    // Some rows fix which check wins when two could apply. After a completed event 0, token 1
    // reports eventAfterTerminalState, but token 2 reports invalidEventSequence, so numbering is
    // checked first. Metrics on a progress event count as invalidRequestProgress, though on a
    // token they are invalidGenerationMetrics. Within a stage the total must stay the same and
    // units and time may not fall: 3.0 then 3.0 seconds passes, 3.0 then 2.5 doesn't. Moving to a
    // later stage lifts those limits, so 5 of 5 may be followed by 0 of 100.
    const Case cases[] = {
        {"first event", {event(0, Kind::negotiated)}, std::nullopt},
        {"first event numbered 1", {event(1, Kind::negotiated)}, ContractCode::invalidEventSequence},
        {"old protocol version", {oldVersion}, ContractCode::invalidEventSequence},
        {"another request", {foreign}, ContractCode::invalidEventSequence},
        {"gap", {event(0, Kind::loading), event(2, Kind::ready)}, ContractCode::invalidEventSequence},
        {"after completed", {withMetrics(event(0, Kind::completed), Stop::stop), event(1, Kind::token)}, ContractCode::eventAfterTerminalState},
        {"after completed, wrong number", {withMetrics(event(0, Kind::completed), Stop::stop), event(2, Kind::token)}, ContractCode::invalidEventSequence},
        {"completed without metrics", {event(0, Kind::completed)}, ContractCode::invalidGenerationMetrics},
        {"completed by length", {withMetrics(event(0, Kind::completed), Stop::length)}, std::nullopt},
        {"completed by cancellation", {withMetrics(event(0, Kind::completed), Stop::cancelled)}, ContractCode::invalidGenerationMetrics},
        {"completed with invalid metrics", {invalidMetrics}, ContractCode::invalidGenerationMetrics},
        {"cancelled bare", {event(0, Kind::cancelled)}, std::nullopt},
        {"cancelled with stop metrics", {withMetrics(event(0, Kind::cancelled), Stop::stop)}, ContractCode::invalidGenerationMetrics},
        {"cancelled with cancelled metrics", {withMetrics(event(0, Kind::cancelled), Stop::cancelled)}, std::nullopt},
        {"token with metrics", {withMetrics(event(0, Kind::token), Stop::stop)}, ContractCode::invalidGenerationMetrics},
        {"failed bare", {event(0, Kind::failed)}, std::nullopt},
        {"stage going back", {progress(0, Stage::readingInput, 0, 1, 0), progress(1, Stage::analyzingImages, 0, 1, 0)}, ContractCode::invalidRequestProgress},
        {"later stage resets units", {progress(0, Stage::analyzingImages, 5, 5, 10), progress(1, Stage::readingInput, 0, 100, 0)}, std::nullopt},
        {"total changes", {progress(0, Stage::generating, 1, 10, 0), progress(1, Stage::generating, 1, 11, 0)}, ContractCode::invalidRequestProgress},
        {"units go back", {progress(0, Stage::generating, 4, 10, 0), progress(1, Stage::generating, 3, 10, 1)}, ContractCode::invalidRequestProgress},
        {"same time", {progress(0, Stage::generating, 1, 10, 3.0), progress(1, Stage::generating, 1, 10, 3.0)}, std::nullopt},
        {"time goes back", {progress(0, Stage::generating, 1, 10, 3.0), progress(1, Stage::generating, 1, 10, 2.5)}, ContractCode::invalidRequestProgress},
        {"invalid units", {progress(0, Stage::generating, 11, 10, 0)}, ContractCode::invalidRequestProgress},
        {"progress after cancelling", {event(0, Kind::cancelling), progress(1, Stage::generating, 0, 1, 0)}, ContractCode::invalidRequestProgress},
        {"token after cancelling", {event(0, Kind::cancelling), event(1, Kind::token)}, std::nullopt},
        {"progress without progress", {event(0, Kind::requestProgress)}, ContractCode::invalidRequestProgress},
        {"progress with text", {progressWithText}, ContractCode::invalidRequestProgress},
        {"progress with metrics", {progressWithMetrics}, ContractCode::invalidRequestProgress},
        {"progress on a token", {tokenWithProgress}, ContractCode::invalidRequestProgress},
        {"queued", {queued(0, requestID, 1)}, std::nullopt},
        {"queued at position 0", {queued(0, requestID, 0)}, ContractCode::invalidQueueRecord},
        {"queued for another request", {queued(0, UUID::random(), 1)}, ContractCode::invalidQueueRecord},
        {"queued without record", {event(0, Kind::queued)}, ContractCode::invalidQueueRecord},
        {"queue record on a token", {tokenWithQueueRecord}, ContractCode::invalidQueueRecord},
        {"token with update", {token(0, {answer})}, std::nullopt},
        {"update without segments", {token(0, {})}, ContractCode::invalidReasoningUpdate},
        {"update with empty text", {token(0, {answer, {PLOVENReasoningSegmentKind::reasoning, ""}})}, ContractCode::invalidReasoningUpdate},
        {"update on completed", {completedWithUpdate}, ContractCode::invalidReasoningUpdate},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ doesn't stop the loop, so one wrong row doesn't hide the others, and the name
        // tells which row it was.
        EXPECT_EQ(lastOutcome(c.run), c.expected) << c.name;
    }
}

// A refused event must leave both the expected number and the remembered progress as they were, so
// that a caller can go on with a correct event under the same number.
TEST(RuntimeEventSequenceValidatorTests, RefusedEventsChangeNothing) {
    RuntimeEventSequenceValidator validator(requestID);
    validator.accept(progress(0, Stage::generating, 5, 10, 1));
    // The number is right here and only the units fall, from 5 to 4.
    EXPECT_THROW(validator.accept(progress(1, Stage::generating, 4, 10, 2)), RuntimeContractError);
    EXPECT_THROW(validator.accept(withMetrics(event(1, Kind::token), Stop::stop)), RuntimeContractError);
    // Still expects sequence 1, and still remembers the accepted progress.
    EXPECT_THROW(validator.accept(progress(2, Stage::generating, 6, 10, 2)), RuntimeContractError);
    // Number 1 was refused twice and is still free. Going from 5 to 6 units is judged against the
    // accepted event 0.
    EXPECT_NO_THROW(validator.accept(progress(1, Stage::generating, 6, 10, 2)));
    // Refused for lack of metrics, so it doesn't end the run either, and the terminal check that
    // follows still throws.
    EXPECT_THROW(validator.accept(event(2, Kind::completed)), RuntimeContractError);
    EXPECT_THROW(validator.requireTerminalState(), RuntimeContractError);
}

TEST(RuntimeEventSequenceValidatorTests, TerminalStateIsRequiredUntilTheRunEnds) {
    RuntimeEventSequenceValidator validator(requestID);
    // True only for the missingTerminalState code. No exception, or another code, gives false, so
    // the expectations below can't pass for an unrelated reason.
    const auto missing = [&] {
        try {
            validator.requireTerminalState();
            return false;
        } catch (const RuntimeContractError& error) {
            return error.code() == ContractCode::missingTerminalState;
        }
    };
    EXPECT_TRUE(missing());
    // Uses numbers 0 to 4, which makes 5 the next one expected. However many tokens are accepted,
    // the run stays open.
    for (std::int64_t i = 0; i < 5; ++i) validator.accept(event(i, Kind::token));
    EXPECT_TRUE(missing());
    // An unloaded event ends the run just as completed does, but needs no metrics.
    validator.accept(event(5, Kind::unloaded));
    EXPECT_NO_THROW(validator.requireTerminalState());
}

}  // namespace ploven::runtimeEventSequenceValidatorTests
