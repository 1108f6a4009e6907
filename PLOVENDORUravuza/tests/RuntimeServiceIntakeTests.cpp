/*
 * Covers how the service takes commands in: what it answers at once, what it refuses to decode,
 * and how a cancel acts on requests it does or does not know. Refusals come in two forms that
 * callers must keep apart: bytes that make no valid command get an error and no event, while a
 * valid command that cannot run gets a failed event. The tests with timing start a slow load on
 * another thread and wait until the engine has recorded it before they send the next command.
 */
#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"
#include "PLOVENDORUravuza/tests/ServiceTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace ploven::runtimeServiceIntakeTests {

namespace {

using namespace serviceTest;
using namespace std::chrono_literals;

TEST(RuntimeServiceIntakeTests, NegotiateIsAnsweredInPlaceWithNothingButItsIdentity) {
    ServiceHarness harness;
    const RuntimeCommand negotiate = command(RuntimeCommandKind::negotiate);
    bool answered = false;
    Json answer;
    // Calls the service directly so the flag shows whether the callback ran inside send. The
    // callback captures locals by reference, which holds only because it is finished before they
    // go away.
    harness.service().send(encoded(negotiate), [&](std::optional<Bytes> data, std::exception_ptr error) {
        answered = true;
        EXPECT_FALSE(error);
        answer = parseJSON(textFromBytes(*data));
    });
    // Answered before send returned.
    ASSERT_TRUE(answered);
    // The whole object is compared, so any additional key in the answer fails the test, not just a
    // wrong value.
    const Json expected = {{"protocolVersion", 14},
                           {"requestID", negotiate.requestID.uuidString()},
                           {"sequence", 0},
                           {"kind", "negotiated"}};
    EXPECT_EQ(answer, expected);
}

TEST(RuntimeServiceIntakeTests, NegotiateIsAnsweredWhileALoadRuns) {
    ServiceHarness harness;
    harness.engine().setScript({.loadDuration = 400ms});
    auto load = std::async(std::launch::async, [&] { return harness.send(loadCommand()); });
    while (harness.engine().record().loads == 0) std::this_thread::sleep_for(1ms);
    // If negotiation waited behind the load, this send would return only after about 400 ms and
    // the check below would find the load finished.
    EXPECT_EQ(harness.send(command(RuntimeCommandKind::negotiate)).kind, RuntimeEventKind::negotiated);
    // Waiting for zero seconds only polls: timeout means the load has not ended yet.
    EXPECT_EQ(load.wait_for(0s), std::future_status::timeout) << "the load was meant to be still running";
    EXPECT_EQ(load.get().kind, RuntimeEventKind::ready);
}

TEST(RuntimeServiceIntakeTests, UndecodableOrBrokenCommandsAreAnsweredWithAnErrorOnly) {
    ServiceHarness harness;
    RuntimeCommand oldProtocol = command(RuntimeCommandKind::negotiate);
    oldProtocol.protocolVersion = 13;
    const std::string notJSON = "The JSON value at the top level could not be read: the text is not valid JSON.";
    struct Case {
        const char* name;
        Bytes data;
        std::optional<RuntimeContractError::Code> contractCode;
        std::optional<std::string> message;
    };
    // Fields left out of a row stay empty, and the loop then checks only that an error came back
    // without an event.
    const Case cases[] = {
        {"empty", {}, std::nullopt, notJSON},
        {"array", bytesFromText("[]"), std::nullopt},
        {"no kind", bytesFromText(R"({"protocolVersion":14,"requestID":"8F4E1C52-7A0B-4E8D-9C1A-2B3C4D5E6F70"})"),
         std::nullopt},
        {"protocol 13", encoded(oldProtocol), RuntimeContractError::Code::incompatibleProtocol},
        // Unknown keys are ignored, but this many would hold the caller's thread for seconds.
        {"more keys than a command carries",
         bytesFromText(withExtraKeys(plainText(command(RuntimeCommandKind::negotiate).toJSON()), 80000)),
         std::nullopt},
        // The answer is text even when the command was not: it never quotes the bytes.
        {"bytes that are not UTF-8", bytesFromText("{\"kind\":\"\xff\xfe\xc3\"}"), std::nullopt, notJSON},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SendAnswer answer = harness.sendBytes(c.data);
        EXPECT_FALSE(answer.event);
        ASSERT_TRUE(answer.error);
        if (c.message) {
            try {
                // An exception_ptr can be inspected only by rethrowing it, so each of the two
                // checks does so on its own.
                std::rethrow_exception(answer.error);
            } catch (const std::exception& error) {
                // c.message is a std::string, so this compares the characters and not the
                // pointers.
                EXPECT_EQ(error.what(), *c.message);
            }
        }
        if (c.contractCode) {
            try {
                std::rethrow_exception(answer.error);
            } catch (const RuntimeContractError& error) {
                EXPECT_EQ(error.code(), *c.contractCode);
            } catch (...) {
                // An error of another type would otherwise leave the test as an uncaught
                // exception; here it is reported under the case's name.
                ADD_FAILURE() << "not a contract error";
            }
        }
    }
}

TEST(RuntimeServiceIntakeTests, GenerateThroughSendIsAnsweredWithTheStreamingRefusal) {
    ServiceHarness harness;
    // Nothing was prepared for this request, yet the answer names the missing event sink: the way
    // the command arrived is checked before its reservation.
    const RuntimeEvent event = harness.send(generateCommand(UUID::random(), UUID::random()));
    EXPECT_EQ(event.kind, RuntimeEventKind::failed);
    EXPECT_EQ(event.errorCode, RuntimeErrorCode::invalidCommand);
    EXPECT_EQ(event.message, "Generation requires the protocol-v14 streaming event sink.");
}

TEST(RuntimeServiceIntakeTests, CancelOfAnUnknownRequestIsRememberedAndRefusesItsLaterPreflight) {
    ServiceHarness harness;
    const UUID requestID = UUID::random();
    // The service has never seen this identity, but it accepts the cancel, so a cancel that
    // overtakes its preflight still counts.
    EXPECT_TRUE(harness.cancel(requestID));
    EXPECT_TRUE(harness.cancel(requestID)) << "a second cancel is harmless";
    // Loading the model first removes the other reason for refusal, which leaves the remembered
    // cancel.
    ASSERT_EQ(harness.send(loadCommand()).kind, RuntimeEventKind::ready);
    const RuntimeEvent preflight = harness.send(preflightCommand(requestID, UUID::random()));
    EXPECT_EQ(preflight.kind, RuntimeEventKind::failed);
    EXPECT_EQ(preflight.errorCode, RuntimeErrorCode::outputBudgetFailed);
}

TEST(RuntimeServiceIntakeTests, CancelOfAQueuedRequestWithdrawsItAndItsReasoningEntry) {
    ServiceHarness harness;
    const UUID sessionID = UUID::random();
    const UUID first = UUID::random();
    const UUID second = UUID::random();
    // The first request holds the session's turn, so the second has to queue. Both have a
    // reasoning entry by then.
    harness.prepare(first, sessionID);
    ASSERT_EQ(harness.send(preflightCommand(second, sessionID)).kind, RuntimeEventKind::queued);
    EXPECT_EQ(harness.service().reasoningRequestRegistry().count(), 2u);
    EXPECT_TRUE(harness.cancel(second));
    // Down from 2 to 1: the queued request loses its entry and the admitted one keeps its own.
    EXPECT_EQ(harness.service().reasoningRequestRegistry().count(), 1u);
    const RuntimeEvent status = harness.send(command(RuntimeCommandKind::queueStatus, second));
    EXPECT_EQ(status.message, "No queued or prepared request exists for this request identity.");
}

}  // namespace

}  // namespace ploven::runtimeServiceIntakeTests
