// Reading a command's answering event: the preflight outcome and the invalidated count, with the
// checks both clients apply.

#include "PLOVENFaldimere/Runtime/RuntimeAnswerReading.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ploven::runtimeAnswerReadingTests {

namespace {

// Everything not set here keeps its default, so a test adds just the fields its answer is meant to
// carry.
RuntimeEvent event(RuntimeEventKind kind, const UUID& requestID = UUID::random()) {
    RuntimeEvent value;
    value.protocolVersion = 14;
    value.requestID = requestID;
    value.kind = kind;
    return value;
}

LocalRequestQueueRecord record(const UUID& requestID, std::int64_t position) {
    LocalRequestQueueRecord value;
    value.requestID = requestID;
    value.sessionID = UUID::random();
    value.modelID = "model";
    value.revision = "revision";
    value.position = position;
    return value;
}

// Only a RuntimeClientError is caught. An exception of another type leaves this helper and fails
// the calling test, and the label tells which input was being read.
void expectInvalidEvent(const std::function<void()>& read, const std::string& label) {
    try {
        read();
        ADD_FAILURE() << label << ": no error";
    } catch (const RuntimeClientError& error) {
        EXPECT_EQ(error.code(), RuntimeClientError::Code::invalidEvent) << label;
    }
}

TEST(RuntimeAnswerReadingTests, PreflightAnswersBecomeAnAdmissionOrAQueueEntry) {
    RuntimeEvent preflighted = event(RuntimeEventKind::preflighted);
    preflighted.outputBudget = PLOVENOutputBudgetResolution{};
    preflighted.outputBudget->runtimeOutputCapTokens = 512;
    const RuntimePreflightOutcome admitted = readPreflightOutcome(preflighted);
    // An assertion that ends the test, because the next line dereferences the budget.
    ASSERT_TRUE(admitted.admittedBudget());
    EXPECT_EQ(admitted.admittedBudget()->runtimeOutputCapTokens, 512);

    RuntimeEvent queued = event(RuntimeEventKind::queued);
    // The record has to carry the event's own request ID; a differing one makes the answer
    // invalid, as the next test shows.
    queued.queueRecord = record(queued.requestID, 2);
    const RuntimePreflightOutcome waiting = readPreflightOutcome(queued);
    ASSERT_TRUE(waiting.queueRecord());
    EXPECT_EQ(*waiting.queueRecord(), *queued.queueRecord);
}

TEST(RuntimeAnswerReadingTests, PreflightAnswersWithoutWhatTheyNeedAreInvalid) {
    const UUID requestID = UUID::random();
    struct Case {
        std::string label;
        RuntimeEvent answer;
    };
    // Each answer has one defect and is otherwise filled in as far as that defect needs, so a
    // check that gets lost shows up under its own label.
    std::vector<Case> cases;
    cases.push_back({"preflighted without a budget", event(RuntimeEventKind::preflighted)});
    cases.push_back({"queued without a record", event(RuntimeEventKind::queued)});
    RuntimeEvent otherRequest = event(RuntimeEventKind::queued, requestID);
    // Position 1 is acceptable, which leaves the foreign request ID as the reason for the refusal.
    otherRequest.queueRecord = record(UUID::random(), 1);
    cases.push_back({"queued for another request", otherRequest});
    RuntimeEvent noPosition = event(RuntimeEventKind::queued, requestID);
    // The request IDs agree here, so the position alone is at fault: places in the queue count
    // from 1.
    noPosition.queueRecord = record(requestID, 0);
    cases.push_back({"queued at position 0", noPosition});
    RuntimeEvent silentRefusal = event(RuntimeEventKind::failed, requestID);
    // An empty message is treated like an absent one, since a refusal is passed on as the sentence
    // it carries.
    silentRefusal.message = "";
    cases.push_back({"failed without a message", silentRefusal});
    RuntimeEvent wrongKind = event(RuntimeEventKind::ready, requestID);
    // The budget does not make up for the kind: a ready event is no answer to a preflight.
    wrongKind.outputBudget = PLOVENOutputBudgetResolution{};
    cases.push_back({"another kind with a budget", wrongKind});
    for (const Case& testCase : cases) {
        expectInvalidEvent([&] { readPreflightOutcome(testCase.answer); }, testCase.label);
    }
}

TEST(RuntimeAnswerReadingTests, ARefusedPreflightThrowsTheRuntimesSentence) {
    RuntimeEvent refused = event(RuntimeEventKind::failed);
    refused.errorCode = RuntimeErrorCode::outputBudgetFailed;
    refused.message = "The transmitted context leaves no room for output.";
    try {
        readPreflightOutcome(refused);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeClientError&) {
        // This handler stands before the one for std::runtime_error because handlers are tried in
        // order, and a more general one placed first could hide the wrong type.
        ADD_FAILURE() << "the sentence was replaced by the invalid-answer error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The transmitted context leaves no room for output.");
    }
}

TEST(RuntimeAnswerReadingTests, InvalidatedCountsAreDecimalAndNotNegative) {
    // One leading sign is allowed, and \"-0\" passes because its value is 0. The last entry is the
    // largest value the 64-bit result can hold.
    for (const auto& [text, expected] : std::vector<std::pair<std::string, std::int64_t>>{
             {"3", 3}, {"+3", 3}, {"0", 0}, {"-0", 0}, {"9223372036854775807", INT64_MAX}}) {
        RuntimeEvent answer = event(RuntimeEventKind::queueInvalidated);
        answer.text = text;
        EXPECT_EQ(readInvalidatedQueueCount(answer), expected) << text;
    }
    // \"-3\" is a number but negative. The last entry is one above INT64_MAX and has to be refused
    // rather than wrapped or clamped. The others are not a decimal number from first to last
    // character, spaces included.
    for (const std::string text : {"-3", "", "+", "++3", "+-3", " 3", "3 ", "3a", "0x3", "3.0", "9223372036854775808"}) {
        RuntimeEvent answer = event(RuntimeEventKind::queueInvalidated);
        answer.text = text;
        expectInvalidEvent([&] { readInvalidatedQueueCount(answer); }, "\"" + text + "\"");
    }
    // Here the text is absent altogether, a different state from the empty string in the list
    // above.
    expectInvalidEvent([&] { readInvalidatedQueueCount(event(RuntimeEventKind::queueInvalidated)); }, "no text");
    RuntimeEvent wrongKind = event(RuntimeEventKind::cancelled);
    // The text is a valid count, so only the kind can cause the refusal.
    wrongKind.text = "3";
    expectInvalidEvent([&] { readInvalidatedQueueCount(wrongKind); }, "another kind");
}

TEST(RuntimeAnswerReadingTests, ClientErrorsCompareByCaseAndDescribeThemselvesGenerically) {
    const RuntimeClientError unavailable(RuntimeClientError::Code::serviceUnavailable);
    // Two separately built errors are equal when their codes are; identity plays no part.
    EXPECT_EQ(unavailable, RuntimeClientError(RuntimeClientError::Code::serviceUnavailable));
    EXPECT_FALSE(unavailable == RuntimeClientError(RuntimeClientError::Code::invalidEvent));
    EXPECT_STREQ(RuntimeClientError(RuntimeClientError::Code::negotiationTimedOut).what(),
                 "The operation couldn't be completed. (PLOVENFaldimere.RuntimeClientError error 1.)");
}

}  // namespace

}  // namespace ploven::runtimeAnswerReadingTests
