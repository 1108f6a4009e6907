// The runtime interface across a real socket: the application's connection and the service's
// listener, with a fake service behind the listener.

#include "PLOVENCore/RuntimeContract/RuntimeXPCConnection.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeXPCListener.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeXPCWire.hpp"
#include "Platform/IPC/IPCConnection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ploven::runtimeXPCConnectionTests {
namespace {

using platform::IPCError;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text(const Bytes& data) { return std::string(data.begin(), data.end()); }

// A value set once from another thread; a guard turns a reply that never comes into a failure.
template <typename T>
class Awaited {
public:
    // May be called once per object: a second value makes std::promise throw.
    void set(T value) { promise_->set_value(std::move(value)); }
    std::function<void(T)> setter() {
        // The callback shares ownership of the promise, so a reply that arrives after this object
        // is gone still has somewhere to write.
        return [promise = promise_](T value) { promise->set_value(std::move(value)); };
    }
    // Good for one call, because std::future::get() uses up the shared state. After a minute
    // without a reply the test is marked as failed and a default value returned, so T needs a
    // default constructor and the test runs on instead of hanging.
    T get() {
        if (future_.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
            ADD_FAILURE() << "no reply came";
            return T{};
        }
        return future_.get();
    }

private:
    std::shared_ptr<std::promise<T>> promise_ = std::make_shared<std::promise<T>>();
    // Must stay below promise_: members are initialised in order of declaration, and this one is
    // taken from the promise.
    std::future<T> future_ = promise_->get_future();
};

// Both fields can be empty at once, since a service may answer with neither an event nor an error.
struct SendAnswer {
    std::optional<Bytes> eventData;
    std::exception_ptr error;
};

// Sends one event and waits for the answer.
bool deliver(PLOVENRuntimeEventSink& sink, std::string_view event) {
    Awaited<bool> answer;
    // The calling thread is blocked until the sink answers, so events sent through this helper go
    // out one at a time.
    sink.receive(bytes(event), answer.setter());
    return answer.get();
}

// The service's side; each test sets what its methods do.
class FakeRuntimeService final : public PLOVENRuntimeXPCProtocol {
public:
    // A handler left unset throws std::bad_function_call when its method is called, so a test must
    // set the ones it triggers. The tests do so before startService(), before a call can arrive.
    std::function<void(Bytes, SendReply)> onSend;
    std::function<void(Bytes, std::shared_ptr<PLOVENRuntimeEventSink>, StreamReply)> onStream;
    std::function<void(UUID, CancelReply)> onCancel;

    void send(Bytes commandData, SendReply reply) override { onSend(std::move(commandData), std::move(reply)); }
    void stream(Bytes commandData, std::shared_ptr<PLOVENRuntimeEventSink> eventSink, StreamReply reply) override {
        onStream(std::move(commandData), std::move(eventSink), std::move(reply));
    }
    void cancel(UUID requestID, CancelReply reply) override { onCancel(requestID, std::move(reply)); }
};

// The application's side of a stream: keeps every event and answers with `verdict`.
class RecordingSink final : public PLOVENRuntimeEventSink {
public:
    // Read without the lock, so it has to be set before the stream starts. The default accepts
    // everything.
    std::function<bool(const std::string&)> verdict = [](const std::string&) { return true; };

    void receive(Bytes eventData, std::function<void(bool)> reply) override {
        const std::string event = text(eventData);
        {
            const std::lock_guard lock(mutex_);
            // Recorded before the verdict is asked for, so a refused event appears in events()
            // too. The lock ends with this block, and neither the verdict nor the reply runs while
            // it is held.
            events_.push_back(event);
        }
        reply(verdict(event));
    }
    std::vector<std::string> events() const {
        // Returns a copy made under the lock, because events may still be arriving on another
        // thread.
        const std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// Gives nullopt both for no error and for an error of another type, so comparing the result with a
// code fails in either case.
std::optional<RuntimeContractError::Code> contractCode(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const RuntimeContractError& contractError) {
        return contractError.code();
    } catch (...) {
    }
    return std::nullopt;
}

// The counterpart for transport errors. A contract error gives nullopt here, which lets the tests
// tell which of the two types came out of the connection.
std::optional<IPCError> ipcError(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const IPCError& transportError) {
        return transportError;
    } catch (...) {
    }
    return std::nullopt;
}

class RuntimeXPCConnectionTests : public ::testing::Test {
protected:
    RuntimeXPCConnectionTests() {
        // mkdtemp() replaces the six X characters in the buffer it is given, so it needs a
        // writable string; afterwards `pattern` holds the name of the new folder.
        std::string pattern = (std::filesystem::temp_directory_path() / "xpc-tests-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
    }
    // Listener and connection go first, because the socket they use lies in the folder. The error
    // code overload keeps a failed removal from throwing out of the destructor.
    ~RuntimeXPCConnectionTests() override {
        listener_.reset();
        connection_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::filesystem::path socketPath() const { return folder_ / "service.sock"; }

    void startService() {
        // The new listener is built before the old one is released by the assignment. A test that
        // restarts the service therefore resets listener_ first, so that two listeners do not meet
        // on one socket path.
        listener_ = std::make_unique<RuntimeXPCListener>(socketPath(), service_);
        // An existing connection is kept, which lets the restart test check that the same object
        // can reconnect.
        if (!connection_) connection_ = std::make_unique<RuntimeXPCConnection>(socketPath());
    }

    SendAnswer send(std::string_view command) {
        Awaited<SendAnswer> answer;
        // Captures by reference because this function waits for the answer before it returns.
        connection_->send(bytes(command), [&answer](std::optional<Bytes> eventData, std::exception_ptr error) {
            answer.set({std::move(eventData), error});
        });
        return answer.get();
    }

    // A null result means that the stream ended without an error.
    std::exception_ptr stream(std::string_view command, std::shared_ptr<PLOVENRuntimeEventSink> sink) {
        Awaited<std::exception_ptr> answer;
        connection_->stream(bytes(command), std::move(sink), answer.setter());
        return answer.get();
    }

    bool cancel(UUID requestID) {
        Awaited<bool> answer;
        connection_->cancel(requestID, answer.setter());
        return answer.get();
    }

    std::filesystem::path folder_;
    std::shared_ptr<FakeRuntimeService> service_ = std::make_shared<FakeRuntimeService>();
    std::unique_ptr<RuntimeXPCListener> listener_;
    std::unique_ptr<RuntimeXPCConnection> connection_;
};

TEST_F(RuntimeXPCConnectionTests, SendCarriesTheCommandAndTheAnswerExactly) {
    // Filled by the service's handler and compared only after the three answers are back.
    std::vector<std::string> received;
    service_->onSend = [&](Bytes command, PLOVENRuntimeXPCProtocol::SendReply reply) {
        received.push_back(text(command));
        if (text(command) == "no event") {
            reply(std::nullopt, nullptr);
        } else if (text(command) == "empty event") {
            reply(Bytes{}, nullptr);
        } else {
            reply(bytes("event for " + text(command)), nullptr);
        }
    };
    startService();

    const std::string command = R"({"kind":"negotiate","protocolVersion":14})";
    const SendAnswer answered = send(command);
    // The quotes and braces of the command come back unchanged, so it is carried as plain bytes.
    EXPECT_EQ(answered.eventData, bytes("event for " + command));
    EXPECT_FALSE(answered.error);
    // An answer with neither event nor error arrives as such: what it means is the caller's rule.
    const SendAnswer neither = send("no event");
    EXPECT_FALSE(neither.eventData.has_value());
    EXPECT_FALSE(neither.error);
    // An empty event is still an event: it arrives as present with no bytes, unlike the missing
    // event above.
    EXPECT_EQ(send("empty event").eventData, Bytes{});
    EXPECT_EQ(received, (std::vector<std::string>{command, "no event", "empty event"}));
}

TEST_F(RuntimeXPCConnectionTests, ContractErrorsCrossWithTheirDomainAndCaseNumber) {
    // Errors travel as numbers, so this table pins the number of each listed case. Reordering the
    // enumeration would change what the other side understands, and this test would fail.
    const std::vector<std::pair<RuntimeContractError::Code, std::int64_t>> cases{
        {RuntimeContractError::Code::incompatibleProtocol, 0},
        {RuntimeContractError::Code::invalidCommand, 1},
        {RuntimeContractError::Code::missingTerminalState, 4},
        {RuntimeContractError::Code::invalidMediaReference, 7},
        {RuntimeContractError::Code::invalidRequestProgress, 9},
    };
    // Both handlers read this by reference, so the loop can choose the error without replacing the
    // handlers of a running service.
    RuntimeContractError::Code thrown{};
    service_->onSend = [&](Bytes, PLOVENRuntimeXPCProtocol::SendReply reply) {
        // The bytes given beside the error must not arrive: the application sees the error and no
        // event data.
        reply(bytes("ignored beside an error"), std::make_exception_ptr(RuntimeContractError(thrown)));
    };
    service_->onStream = [&](Bytes, std::shared_ptr<PLOVENRuntimeEventSink>,
                             PLOVENRuntimeXPCProtocol::StreamReply reply) {
        reply(std::make_exception_ptr(RuntimeContractError(thrown)));
    };
    startService();
    // A plain connection to the same socket shows the error as it travels, before
    // RuntimeXPCConnection turns it back into a contract error.
    const auto raw = platform::IPCConnection::connect(socketPath(), {});

    for (const auto& [code, number] : cases) {
        SCOPED_TRACE(number);
        thrown = code;
        // On the wire: the contract's domain, the case number, the generic description.
        Awaited<platform::IPCResult> wire;
        raw->call(RuntimeXPCWire::sendMethod, bytes("{}"), wire.setter());
        EXPECT_EQ(wire.get(), platform::IPCResult(IPCError(std::string(RuntimeContractError::domain), number,
                                                          RuntimeContractError(code).what())));
        // At the application: the same case again.
        const SendAnswer answer = send("{}");
        EXPECT_FALSE(answer.eventData.has_value());
        EXPECT_EQ(contractCode(answer.error), code);
        // The same code must come back from a stream's reply, not just from send().
        EXPECT_EQ(contractCode(stream("{}", std::make_shared<RecordingSink>())), code);
    }
}

TEST_F(RuntimeXPCConnectionTests, OtherErrorsArriveAsTransportErrors) {
    service_->onSend = [](Bytes command, PLOVENRuntimeXPCProtocol::SendReply reply) {
        // An exception that leaves the handler before it has replied becomes the answer, with the
        // service's error domain, the number 1 and the text of what().
        if (text(command) == "throw") throw std::runtime_error("The model folder is gone.");
        if (text(command) == "unknown contract case") {
            // The domain is the contract's, but the number 10 matches no case. The error then
            // stays a transport error with its domain, number and text, and is not forced into
            // some contract case.
            reply(std::nullopt, std::make_exception_ptr(IPCError(std::string(RuntimeContractError::domain), 10, "?")));
        } else if (text(command) == "foreign") {
            reply(std::nullopt, std::make_exception_ptr(IPCError("test.domain", -3, "Foreign.")));
        }
        // Otherwise the reply is dropped unanswered.
    };
    startService();

    EXPECT_EQ(ipcError(send("throw").error),
              IPCError(std::string(RuntimeXPCWire::serviceErrorDomain), 1, "The model folder is gone."));
    EXPECT_EQ(ipcError(send("unknown contract case").error),
              IPCError(std::string(RuntimeContractError::domain), 10, "?"));
    EXPECT_EQ(ipcError(send("foreign").error), IPCError("test.domain", -3, "Foreign."));
    // The handler returns without keeping the reply, so its last copy is destroyed unanswered. The
    // caller is told so with replyDropped and does not wait forever.
    const auto dropped = ipcError(send("drop").error);
    // Stops the test here if there is no transport error, because the next line dereferences it.
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(dropped->is(IPCError::ConnectionCode::replyDropped));
}

TEST_F(RuntimeXPCConnectionTests, AStreamDeliversEveryEventInOrderBeforeItsReply) {
    std::vector<bool> answers;
    service_->onStream = [&](Bytes command, std::shared_ptr<PLOVENRuntimeEventSink> sink,
                             PLOVENRuntimeXPCProtocol::StreamReply reply) {
        for (int sequence = 0; sequence < 20; ++sequence) {
            // Waits for the sink's answer before sending the next event, so this covers the paced
            // case; the unpaced one has a test of its own.
            answers.push_back(deliver(*sink, text(command) + ":" + std::to_string(sequence)));
        }
        reply(nullptr);
    };
    startService();
    auto sink = std::make_shared<RecordingSink>();
    std::size_t eventsAtReply = 0;
    Awaited<std::exception_ptr> replied;
    connection_->stream(bytes("generate"), sink, [&](std::exception_ptr error) {
        // Counted inside the reply callback, because a count taken later could not show whether
        // the last events came before the reply or after it. It is written before replied.set(),
        // so the test reads it only once it is complete.
        eventsAtReply = sink->events().size();
        replied.set(error);
    });
    EXPECT_FALSE(replied.get());

    std::vector<std::string> expected;
    for (int sequence = 0; sequence < 20; ++sequence) expected.push_back("generate:" + std::to_string(sequence));
    EXPECT_EQ(sink->events(), expected);
    EXPECT_EQ(eventsAtReply, 20u);
    // The application's approval has to come back to the service for each of the 20 events.
    EXPECT_EQ(answers, std::vector<bool>(20, true));
}

TEST_F(RuntimeXPCConnectionTests, TheSinksRefusalReachesTheServiceAndItsError) {
    std::vector<bool> answers;
    service_->onStream = [&](Bytes, std::shared_ptr<PLOVENRuntimeEventSink> sink,
                             PLOVENRuntimeXPCProtocol::StreamReply reply) {
        for (const char* event : {"good", "bad", "after"}) {
            // Events are "good", "bad", "after". The sink refuses the second, the loop breaks, and
            // "after" is never sent: the answers are true, false, and the sink holds two events.
            answers.push_back(deliver(*sink, event));
            if (!answers.back()) break;
        }
        // The transport does not end the stream because of a refusal. The service sees the false
        // answer and chooses the error, which then reaches the application as a contract error.
        reply(std::make_exception_ptr(RuntimeContractError(RuntimeContractError::Code::invalidEventSequence)));
    };
    startService();
    auto sink = std::make_shared<RecordingSink>();
    sink->verdict = [](const std::string& event) { return event != "bad"; };

    EXPECT_EQ(contractCode(stream("generate", sink)), RuntimeContractError::Code::invalidEventSequence);
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    EXPECT_EQ(sink->events(), (std::vector<std::string>{"good", "bad"}));
}

TEST_F(RuntimeXPCConnectionTests, EventsSentWithoutWaitingStillArriveInOrder) {
    constexpr int count = 200;
    service_->onStream = [&](Bytes, std::shared_ptr<PLOVENRuntimeEventSink> sink,
                             PLOVENRuntimeXPCProtocol::StreamReply reply) {
        // The handler returns before the answers are in, so the counter is shared with the
        // callbacks and does not live on the handler's stack.
        auto remaining = std::make_shared<std::atomic<int>>(count);
        for (int sequence = 0; sequence < count; ++sequence) {
            sink->receive(bytes(std::to_string(sequence)), [remaining, reply](bool) {
                // The atomic decrement returns the new value, so exactly one callback sees 0 and
                // the stream is answered once, after all 200 events have been.
                if (--*remaining == 0) reply(nullptr);
            });
        }
    };
    startService();
    auto sink = std::make_shared<RecordingSink>();
    EXPECT_FALSE(stream("generate", sink));
    std::vector<std::string> expected;
    for (int sequence = 0; sequence < count; ++sequence) expected.push_back(std::to_string(sequence));
    // With up to 200 events under way at once, the order must still be the order of sending.
    EXPECT_EQ(sink->events(), expected);
}

TEST_F(RuntimeXPCConnectionTests, ConcurrentStreamsEachKeepTheirOwnSink) {
    // Captures nothing, so handlers for several streams share no state of the test. Each sends its
    // own command text as the event, which makes an event at the wrong sink visible.
    service_->onStream = [](Bytes command, std::shared_ptr<PLOVENRuntimeEventSink> sink,
                            PLOVENRuntimeXPCProtocol::StreamReply reply) {
        for (int sequence = 0; sequence < 10; ++sequence) deliver(*sink, text(command));
        reply(nullptr);
    };
    startService();
    constexpr int streams = 6;
    std::vector<std::shared_ptr<RecordingSink>> sinks;
    // Sized up front, so each stream has its own promise before the first call is made.
    std::vector<Awaited<std::exception_ptr>> replies(streams);
    for (int i = 0; i < streams; ++i) {
        sinks.push_back(std::make_shared<RecordingSink>());
        connection_->stream(bytes("request " + std::to_string(i)), sinks.back(), replies[i].setter());
    }
    for (int i = 0; i < streams; ++i) {
        // Waiting for the reply first means that all ten events of this stream are in before they
        // are compared.
        EXPECT_FALSE(replies[i].get());
        EXPECT_EQ(sinks[i]->events(), std::vector<std::string>(10, "request " + std::to_string(i)));
    }
}

TEST_F(RuntimeXPCConnectionTests, ASinkIsLetGoOnceItsStreamIsAnswered) {
    std::shared_ptr<PLOVENRuntimeEventSink> kept;
    service_->onStream = [&](Bytes, std::shared_ptr<PLOVENRuntimeEventSink> sink,
                             PLOVENRuntimeXPCProtocol::StreamReply reply) {
        // The service keeps its own sink object, the one that stands for the application's across
        // the socket. Holding it must not keep the application's sink alive.
        kept = sink;
        reply(nullptr);
    };
    startService();
    auto sink = std::make_shared<RecordingSink>();
    const std::weak_ptr<RecordingSink> watched = sink;
    // Moving gives up the test's own reference, so if the weak pointer has not expired afterwards,
    // something in the connection still holds the sink.
    EXPECT_FALSE(stream("generate", std::move(sink)));
    EXPECT_TRUE(watched.expired());
    // A service that calls a sink after its reply is refused.
    EXPECT_FALSE(deliver(*kept, "late"));
}

TEST_F(RuntimeXPCConnectionTests, CancelCarriesTheIdentifierAndTheAnswer) {
    std::vector<UUID> asked;
    const UUID known = UUID::random();
    service_->onCancel = [&](UUID requestID, PLOVENRuntimeXPCProtocol::CancelReply reply) {
        asked.push_back(requestID);
        // Only one of the two identifiers is accepted, so a fixed answer could not pass both
        // expectations below.
        reply(requestID == known);
    };
    startService();
    const UUID unknown = UUID::random();
    EXPECT_TRUE(cancel(known));
    EXPECT_FALSE(cancel(unknown));
    // The service must see the same identifiers, in the order of the calls.
    EXPECT_EQ(asked, (std::vector<UUID>{known, unknown}));
}

TEST_F(RuntimeXPCConnectionTests, AServiceThatGoesAwayFailsOutstandingCallsAndTheNextCallReconnects) {
    // Hands the sink from the service's handler to the test, and by doing so also signals that the
    // stream has reached the service.
    std::promise<std::shared_ptr<PLOVENRuntimeEventSink>> streaming;
    // Kept outside the handler because a reply that is let go unanswered would end the call with
    // replyDropped, and the test needs the call to be still open when the service stops.
    PLOVENRuntimeXPCProtocol::StreamReply heldReply;
    service_->onStream = [&](Bytes, std::shared_ptr<PLOVENRuntimeEventSink> sink,
                             PLOVENRuntimeXPCProtocol::StreamReply reply) {
        heldReply = std::move(reply);  // never answered while the service runs
        streaming.set_value(std::move(sink));
    };
    service_->onSend = [](Bytes command, PLOVENRuntimeXPCProtocol::SendReply reply) { reply(command, nullptr); };
    startService();

    Awaited<std::exception_ptr> streamReply;
    connection_->stream(bytes("generate"), std::make_shared<RecordingSink>(), streamReply.setter());
    // Waits until the handler has run; stopping earlier might catch the call before it reached the
    // service. heldReply is set before the promise, so it can be used from here on.
    const auto serviceSink = streaming.get_future().get();
    listener_->stop();

    const auto interrupted = ipcError(streamReply.get());
    ASSERT_TRUE(interrupted);
    // A call that was under way reports interrupted, whereas a call that finds no service reports
    // invalid, as the next test shows.
    EXPECT_TRUE(interrupted->is(IPCError::ConnectionCode::interrupted));
    EXPECT_FALSE(deliver(*serviceSink, "after the end"));  // the service's sink answers false
    heldReply(nullptr);                                    // and a late reply goes nowhere

    // The old listener must be gone before a new one takes the same socket path. startService()
    // leaves connection_ alone, so the call below goes through the object whose service went away.
    listener_.reset();
    startService();
    EXPECT_EQ(send("again").eventData, bytes("again"));
}

TEST_F(RuntimeXPCConnectionTests, WithoutAServiceEveryCallFailsAndCancelAnswersFalse) {
    // No listener is started, so nothing answers at this path. Creating the connection still
    // succeeds, and the failure shows up in the calls.
    connection_ = std::make_unique<RuntimeXPCConnection>(socketPath());
    const auto sendError = ipcError(send("{}").error);
    ASSERT_TRUE(sendError);
    EXPECT_TRUE(sendError->is(IPCError::ConnectionCode::invalid));
    const auto streamError = ipcError(stream("{}", std::make_shared<RecordingSink>()));
    ASSERT_TRUE(streamError);
    EXPECT_TRUE(streamError->is(IPCError::ConnectionCode::invalid));
    // Cancel's reply is a plain boolean with no place for an error, so a missing service looks the
    // same as an unknown request.
    EXPECT_FALSE(cancel(UUID::random()));
}

TEST_F(RuntimeXPCConnectionTests, TheServiceListensInTheUsersPrivateRuntimeFolder) {
    // The override lasts only while the path is asked for and is cleared before the first
    // expectation, so a failure here does not leave it set for other tests.
    Locations::overrideRuntimeRoot(folder_);
    const std::filesystem::path path = PLOVENRuntimeXPCProtocol::serviceSocketPath();
    Locations::overrideRuntimeRoot(std::nullopt);
    // The folder name contains the user's numeric identifier, which gives each user a separate
    // socket.
    EXPECT_EQ(path, folder_ / ("PLOVEN-" + std::to_string(::getuid())) / "PLOVENDORUravuza.sock");

    service_->onCancel = [](UUID, PLOVENRuntimeXPCProtocol::CancelReply reply) { reply(true); };
    // Built by hand because startService() uses the test's own socket path. The test does not
    // create the per-user folder itself, so a working call also shows that the folder exists by
    // the time the listener needs it.
    listener_ = std::make_unique<RuntimeXPCListener>(path, service_);
    connection_ = std::make_unique<RuntimeXPCConnection>(path);
    EXPECT_TRUE(cancel(UUID::random()));
}

}  // namespace
}  // namespace ploven::runtimeXPCConnectionTests
