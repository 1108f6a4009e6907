/*
 * Runs the service executable as a child process in session-worker mode and checks its line
 * protocol from outside, through its pipes and its exit. A test starts a worker, takes the `ready`
 * line off its output, then writes requests and reads the replies in the order they must come. An
 * answered request yields an event and then `finished`, while a refused line yields a single
 * `failed`. Since the reads are strictly sequential, a stray line is caught by the next check, and
 * many tests send a last negotiate as a marker for that. The final tests leave the output unread
 * or kill the worker's parent, to see which threads and processes survive.
 */
#include "PLOVENCore/RuntimeContract/SessionWorkerLineBuffer.hpp"
#include "PLOVENCore/RuntimeContract/SessionWorkerMessage.hpp"
#include "PLOVENCore/RuntimeContract/SessionWorkerRequest.hpp"
#include "PLOVENDORUravuza/Service/SessionWorkerMain.hpp"
#include "PLOVENDORUravuza/tests/ServiceProcess.hpp"
#include "PLOVENDORUravuza/tests/ServiceTestSupport.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace ploven::sessionWorkerProcessTests {

namespace {

using namespace serviceTest;
using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so the folder and the session are a test's own.
// Workers started within one test share both, which lets a line made by `line` suit whichever of
// them it is written to.
class SessionWorkerProcessTests : public ::testing::Test {
protected:
    void SetUp() override { writeBuildConfiguration(folder_.path() / "configuration"); }

    // Each call starts another worker. `extra` goes behind the session argument, and the two
    // folder variables are added behind the caller's `environment`. The configuration folder named
    // here is the one `SetUp` has written.
    std::unique_ptr<ServiceProcess> start(std::vector<std::string> extra = {}, std::vector<std::string> environment = {}) {
        std::vector<std::string> arguments{platform::test::buildTreePath(PLOVEN_FAKE_ENGINE_SERVICE_PATH).string(),
                                           "--ploven-session-worker", session_.uuidString()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        environment.push_back("PLOVEN_TEST_CONFIGURATION_FOLDER=" + (folder_.path() / "configuration").string());
        environment.push_back("XDG_RUNTIME_DIR=" + folder_.path().string());
        return std::make_unique<ServiceProcess>(std::move(arguments), environment);
    }
    // A missing line becomes an exception, since GoogleTest's ASSERT macros cannot be used in a
    // function that returns a value. The exception ends the test as a failure instead of letting
    // it go on without a message.
    static SessionWorkerMessage read(ServiceProcess& process) {
        const std::optional<std::string> line = process.readLine();
        if (!line) throw std::runtime_error("no line from the worker");
        return SessionWorkerMessage::fromJSON(parseJSON(*line));
    }
    // The session is filled in only where the command has none, so a test can send a line that
    // belongs to another session. `requestID` identifies the line and is separate from the request
    // ID inside the command.
    std::string line(const UUID& requestID, RuntimeCommand value, bool streamsEvents = false) const {
        if (!value.sessionID) value.sessionID = session_;
        return plainText(SessionWorkerRequest{requestID, value, streamsEvents}.toJSON()) + "\n";
    }
    // The answer of a non-streamed request: its event, then `finished`.
    RuntimeEvent answer(ServiceProcess& process, const UUID& requestID) const {
        // Takes exactly two lines off the output and expects both to carry `requestID`. It
        // therefore fits only when no other reply is due first; a leftover line would be taken for
        // the event.
        const SessionWorkerMessage first = read(process);
        EXPECT_EQ(first.kind, SessionWorkerMessageKind::event);
        EXPECT_EQ(first.requestID, requestID);
        const SessionWorkerMessage second = read(process);
        EXPECT_EQ(second.kind, SessionWorkerMessageKind::finished);
        EXPECT_EQ(second.requestID, requestID);
        if (!first.event) throw std::runtime_error("no event");
        return *first.event;
    }
    // Has to run before the first `answer`, which would otherwise read the `ready` line as its
    // event. `ready` carries no request ID because it answers no request.
    void expectReady(ServiceProcess& process) const {
        const SessionWorkerMessage ready = read(process);
        EXPECT_EQ(ready.kind, SessionWorkerMessageKind::ready);
        EXPECT_TRUE(ready.belongsTo(session_, process.pid()));
        EXPECT_FALSE(ready.requestID);
    }

    TemporaryFolder folder_;
    UUID session_ = UUID::random();
};

TEST_F(SessionWorkerProcessTests, RefusedLaunchesExitWithTheirTextAndWriteNothing) {
    struct Case {
        std::vector<std::string> arguments;
        std::string_view message;
    };
    const std::string session = UUID::random().uuidString();
    // The third value has the 32 hexadecimal digits of a UUID but no hyphens, and is refused like
    // plain text. The fourth case has a valid session and a well-formed parent number one above
    // this process's own, so only the mismatch is left to refuse it.
    const Case cases[] = {
        {{"--ploven-session-worker"}, SessionWorkerMain::sessionRequiredMessage},
        {{"--ploven-session-worker", "not-a-session"}, SessionWorkerMain::sessionRequiredMessage},
        {{"--ploven-session-worker", "0123456789abcdef0123456789abcdef"}, SessionWorkerMain::sessionRequiredMessage},
        {{"--ploven-session-worker", session, "--ploven-session-worker-parent-pid", std::to_string(::getpid() + 1)},
         SessionWorkerMain::parentMismatchMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        std::vector<std::string> arguments{platform::test::buildTreePath(PLOVEN_FAKE_ENGINE_SERVICE_PATH).string()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ServiceProcess process(arguments);
        // The whole error text is compared, so one extra line of output there would fail the case.
        // Standard output must stay empty too: not even `ready` may be written before a refusal.
        EXPECT_EQ(process.readAllErrors(), std::string(c.message) + "\n");
        EXPECT_FALSE(process.readLine());
        EXPECT_EQ(process.waitForExit(20s), 1);
    }
}

TEST_F(SessionWorkerProcessTests, UnusableParentValuesStartTheWorkerWithoutACheck) {
    // Unlike a usable number that names the wrong process, these values do not stop the launch.
    // "1" is a valid number yet belongs here, and "99999999999" is beyond a 32-bit integer, whose
    // largest value is 2147483647.
    for (const std::string value : {"1", "-7", "abc", "", "99999999999"}) {
        SCOPED_TRACE(value);
        auto process = start({"--ploven-session-worker-parent-pid", value});
        expectReady(*process);
    }
}

TEST_F(SessionWorkerProcessTests, ReadyComesFirstAndRequestsAreAnsweredWithTheirLines) {
    // The accepted counterpart of the mismatch case: the number given is this process's own.
    auto process = start({"--ploven-session-worker-parent-pid", std::to_string(::getpid())});
    expectReady(*process);
    const UUID negotiate = UUID::random();
    process->write(line(negotiate, command(RuntimeCommandKind::negotiate)));
    EXPECT_EQ(answer(*process, negotiate).kind, RuntimeEventKind::negotiated);

    // A generate without the streamed path is answered by the service, not refused by the worker.
    const UUID unstreamed = UUID::random();
    process->write(line(unstreamed, generateCommand(UUID::random(), session_)));
    // `answer` insists on an event followed by `finished`, so a `failed` line from the worker
    // would not pass here. The error has to arrive inside the event.
    EXPECT_EQ(answer(*process, unstreamed).errorCode, RuntimeErrorCode::invalidCommand);

    // Another kind on the streamed path: one failed line, no finished.
    const UUID misrouted = UUID::random();
    process->write(line(misrouted, command(RuntimeCommandKind::negotiate), true));
    const SessionWorkerMessage refused = read(*process);
    EXPECT_EQ(refused.kind, SessionWorkerMessageKind::failed);
    EXPECT_EQ(refused.requestID, misrouted);
    EXPECT_TRUE(refused.message);
    // Had a `finished` followed the refusal, `answer` would read it as its first line, and the
    // checks of kind and request ID would both fail.
    const UUID marker = UUID::random();
    process->write(line(marker, command(RuntimeCommandKind::negotiate)));
    EXPECT_EQ(answer(*process, marker).kind, RuntimeEventKind::negotiated);
}

TEST_F(SessionWorkerProcessTests, LinesAreFramedByTheirLineFeedAlone) {
    auto process = start();
    expectReady(*process);
    const UUID first = UUID::random();
    const UUID second = UUID::random();
    // Two lines in one write, an empty line, then one line in two writes.
    process->write(line(first, command(RuntimeCommandKind::negotiate)) + "\n" +
                   line(second, command(RuntimeCommandKind::negotiate)));
    // The empty line between the two requests must draw no reply, or it would be read in place of
    // the second answer.
    EXPECT_EQ(answer(*process, first).kind, RuntimeEventKind::negotiated);
    EXPECT_EQ(answer(*process, second).kind, RuntimeEventKind::negotiated);
    const UUID split = UUID::random();
    const std::string text = line(split, command(RuntimeCommandKind::negotiate));
    // A line holds at least one UUID of 36 characters, so 25 bytes always end inside it. Treated
    // as a line of its own, this piece would be unreadable JSON and draw a reply within the wait
    // below.
    process->write(text.substr(0, 25));
    EXPECT_FALSE(process->readLine(100ms)) << "half a line is not handled";
    process->write(text.substr(25));
    EXPECT_EQ(answer(*process, split).kind, RuntimeEventKind::negotiated);
}

TEST_F(SessionWorkerProcessTests, RejectedLinesAreAnsweredAndTheWorkerServesOn) {
    auto process = start();
    expectReady(*process);
    RuntimeCommand otherSession = command(RuntimeCommandKind::negotiate);
    otherSession.sessionID = UUID::random();
    RuntimeCommand oldProtocol = command(RuntimeCommandKind::negotiate);
    oldProtocol.protocolVersion = 13;
    const UUID crossID = UUID::random();
    const UUID oldID = UUID::random();
    std::string crowded = line(UUID::random(), command(RuntimeCommandKind::negotiate));
    // Takes off the line feed so that the closing brace is the last character, which is the one
    // `withExtraKeys` removes. The line feed goes back on after the keys, "x0" to "x79999".
    crowded.pop_back();
    crowded = withExtraKeys(crowded, 80000) + "\n";
    struct Case {
        const char* name;
        std::string line;
        // The request ID the `failed` line must carry. It is empty for the cases whose line yields
        // none, while the lines for another session and for protocol 13 are answered under their
        // own.
        std::optional<UUID> requestID;
        // Whether the reply must have the fixed rejection text. For protocol 13 only the kind and
        // the request ID are checked, and its message is left open.
        bool rejected;
    };
    // The line over the cap is one byte too long without counting its line feed. All cases go to
    // the same worker, so each also shows that it survived those before it.
    const Case cases[] = {
        {"not JSON", "{nope\n", std::nullopt, true},
        {"another session", line(crossID, otherSession), crossID, true},
        {"line over the cap", std::string(SessionWorkerLineBuffer::maximumLineBytes + 1, 'x') + "\n", std::nullopt, true},
        {"more keys than a command carries", crowded, std::nullopt, true},
        {"protocol 13", line(oldID, oldProtocol), oldID, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        process->write(c.line);
        const SessionWorkerMessage failed = read(*process);
        EXPECT_EQ(failed.kind, SessionWorkerMessageKind::failed);
        EXPECT_EQ(failed.requestID, c.requestID);
        if (c.rejected) {
            EXPECT_EQ(failed.message, std::string(SessionWorkerMessage::rejectedRequestMessage));
        }
        // No finished follows: the next line is the answer of the next request.
        const UUID marker = UUID::random();
        process->write(line(marker, command(RuntimeCommandKind::negotiate)));
        EXPECT_EQ(answer(*process, marker).kind, RuntimeEventKind::negotiated);
    }
}

TEST_F(SessionWorkerProcessTests, ALineWhoseValuesOutgrowTheMemoryLeftIsRejectedAndTheWorkerServesOn) {
    if (!addressSpaceCanBeLimited) GTEST_SKIP() << "the sanitizers reserve the address space";
    std::string request = line(UUID::random(), command(RuntimeCommandKind::negotiate));
    request.pop_back();  // its 0x0A
    std::vector<CrowdedCommand> cases = crowdedCommands(request);
    // One digit and a comma for each number make this about 60 million bytes of text.
    cases.push_back({"30 million numbers", withLargeArray(request, 30'000'000), {1536}});
    for (const CrowdedCommand& c : cases) {
        for (const std::uint64_t megabytes : c.megabytesLeft) {
            SCOPED_TRACE(c.trace(megabytes));
            // A new worker for each amount, because the limit set below stays with the process and
            // would carry over into the next round.
            auto process = start();
            expectReady(*process);
            // Once a line is answered the worker has started what it runs on.
            const UUID first = UUID::random();
            process->write(line(first, command(RuntimeCommandKind::negotiate)));
            ASSERT_EQ(answer(*process, first).kind, RuntimeEventKind::negotiated);
            // The shift turns megabytes into bytes: 40 << 20 is 41,943,040.
            process->limitAddressSpace(megabytes << 20);
            process->write(c.text + "\n");
            // Read when the memory left holds it, else rejected like an unreadable line.
            const SessionWorkerMessage reply = read(*process);
            // Both outcomes pass, since which one comes depends on the memory left. What is fixed
            // is that the line gets one complete reply, either an event with its `finished` or a
            // lone `failed`.
            if (reply.kind == SessionWorkerMessageKind::event) {
                EXPECT_EQ(read(*process).kind, SessionWorkerMessageKind::finished);
            } else {
                EXPECT_EQ(reply.kind, SessionWorkerMessageKind::failed);
                EXPECT_EQ(reply.message, std::string(SessionWorkerMessage::rejectedRequestMessage));
            }
            // The limit is still in force here, so the worker must be able to answer within what
            // the crowded line has left it.
            const UUID marker = UUID::random();
            process->write(line(marker, command(RuntimeCommandKind::negotiate)));
            EXPECT_EQ(answer(*process, marker).kind, RuntimeEventKind::negotiated);
        }
    }
}

TEST_F(SessionWorkerProcessTests, NegotiateIsAnsweredDuringALoadAndEndOfInputLeavesWorkRunning) {
    auto process = start({}, {"PLOVEN_FAKE_ENGINE_LOAD_MS=800"});
    expectReady(*process);
    const UUID load = UUID::random();
    const UUID negotiate = UUID::random();
    process->write(line(load, loadCommand()));
    process->write(line(negotiate, command(RuntimeCommandKind::negotiate)));
    // Closed before any reply is read, so both answers also have to outlive the end of input.
    process->closeInput();
    // The order of these two reads is the check: the load was written first, yet the negotiate's
    // two lines must come before the load's.
    EXPECT_EQ(answer(*process, negotiate).kind, RuntimeEventKind::negotiated);
    EXPECT_EQ(answer(*process, load).kind, RuntimeEventKind::ready);
    EXPECT_FALSE(process->waitForExit(200ms)) << "end of input does not end the worker";
}

TEST_F(SessionWorkerProcessTests, AStreamedGenerationWritesEveryEventThenFinishedAndCancelStopsIt) {
    auto process = start({}, {"PLOVEN_FAKE_ENGINE_TOKENS=4"});
    expectReady(*process);
    const UUID requestID = UUID::random();
    process->write(line(UUID::random(), loadCommand()));
    EXPECT_EQ(read(*process).event->kind, RuntimeEventKind::ready);
    // Takes the load's `finished` off the output; otherwise it would be read as the first line of
    // the preflight's answer.
    read(*process);
    const UUID preflightLine = UUID::random();
    process->write(line(preflightLine, preflightCommand(requestID, session_)));
    EXPECT_EQ(answer(*process, preflightLine).kind, RuntimeEventKind::preflighted);

    // Preflight and generate share `requestID`, which ties the generation to its preparation, but
    // each line has its own ID. The messages are matched by the line's ID, and the run inside the
    // events is validated by `requestID`.
    const UUID streamLine = UUID::random();
    process->write(line(streamLine, generateCommand(requestID, session_), true));
    std::vector<RuntimeEvent> events;
    while (true) {
        const SessionWorkerMessage message = read(*process);
        ASSERT_EQ(message.requestID, streamLine);
        if (message.kind != SessionWorkerMessageKind::event) {
            EXPECT_EQ(message.kind, SessionWorkerMessageKind::finished);
            break;
        }
        events.push_back(*message.event);
    }
    // Two more than the 4 set in the environment above.
    EXPECT_EQ(events.size(), 6u);
    EXPECT_NO_THROW(expectValidRun(requestID, events));

    // A cancel line for a request nothing knows: the service remembers it and answers cancelled.
    const UUID cancelLine = UUID::random();
    process->write(line(cancelLine, command(RuntimeCommandKind::cancel)));
    EXPECT_EQ(answer(*process, cancelLine).kind, RuntimeEventKind::cancelled);
}

TEST_F(SessionWorkerProcessTests, AnApplicationThatStopsReadingNeitherEndsTheWorkerNorMultipliesItsThreads) {
    auto process = start();
    expectReady(*process);
    // The answers are written from the service's threads and, once the service refuses work, from
    // the reading thread; none may bring the worker down once nobody reads.
    std::string lines;
    for (int i = 0; i < 3000; ++i) lines += line(UUID::random(), command(RuntimeCommandKind::modelLoadStatus));
    // Writing into a worker that has stopped reading blocks; the kill below ends it with EPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // Writes from a thread of its own because the write can block while the threads are counted.
    // The checks that follow are EXPECTs, which let the test go on to the join: destroying a
    // thread that is still joinable ends the whole program.
    std::thread writer([&] {
        try {
            // The write is expected to fail once the worker is killed. An exception that left the
            // thread's function would terminate the test program.
            process->write(lines);
        } catch (const std::runtime_error&) {
        }
    });
    // Linux lists each thread of a process as one entry in its `task` folder.
    const auto threadCount = [&] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator("/proc/" + std::to_string(process->pid()) + "/task")) {
            ++count;
        }
        return count;
    };
    // The count settles once the output pipe is full and every thread waits on it.
    std::size_t settled = threadCount();
    // Ends after ten equal readings in a row, about one second without change, or after 200
    // rounds, about 20 seconds. A differing reading sets the run back to zero.
    for (int unchanged = 0, round = 0; unchanged < 10 && round < 200; ++round) {
        std::this_thread::sleep_for(100ms);
        const std::size_t now = threadCount();
        unchanged = now == settled ? unchanged + 1 : 0;
        settled = now;
    }
    EXPECT_LT(settled, 200u) << "one thread per unread command";

    // Every blocked write now fails with EPIPE.
    process->closeOutput();
    EXPECT_FALSE(process->waitForExit(500ms)) << "a write to a closed pipe fails; it does not end the worker";
    ::kill(process->pid(), SIGKILL);
    // Must follow the kill: while the worker lives and leaves its input unread, the write may
    // never return.
    writer.join();
}

TEST_F(SessionWorkerProcessTests, TheWorkerEndsSoonAfterItsParentEvenWithItsOutputFull) {
    // Orphans are handed to this process, so the worker can be reaped here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ::signal(SIGPIPE, SIG_IGN);
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "the parent named" : "no parent named");
        // `pipeline` brings the worker's process ID from the forked parent to this process.
        // `input` and `output` become the worker's standard input and output.
        int pipeline[2];
        int input[2];
        int output[2];
        ASSERT_EQ(::pipe(pipeline), 0);
        ASSERT_EQ(::pipe(input), 0);
        ASSERT_EQ(::pipe(output), 0);
        std::vector<std::string> arguments{platform::test::buildTreePath(PLOVEN_FAKE_ENGINE_SERVICE_PATH).string(),
                                           "--ploven-session-worker", session_.uuidString()};
        // The empty string is a slot for the parent's process ID, which exists only after the
        // fork; the child overwrites it there.
        if (named) arguments.insert(arguments.end(), {"--ploven-session-worker-parent-pid", ""});
        const pid_t parent = ::fork();
        ASSERT_GE(parent, 0);
        if (parent == 0) {
            // The worker's parent: starts it, tells its identifier and waits to be killed.
            if (named) arguments.back() = std::to_string(::getpid());
            // Built only after the slot is filled, since assigning to a string can move its
            // characters and leave an earlier pointer dangling.
            std::vector<char*> argv;
            for (std::string& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, input[0], 0);
            posix_spawn_file_actions_adddup2(&actions, output[1], 1);
            pid_t worker = 0;
            // `_exit` leaves without running the exit handlers and stream flushes copied from the
            // test program.
            if (::posix_spawn(&worker, argv[0], &actions, nullptr, argv.data(), environ) != 0) ::_exit(2);
            (void)!::write(pipeline[1], &worker, sizeof worker);
            while (true) ::pause();
        }
        ::close(pipeline[1]);
        ::close(input[0]);
        ::close(output[1]);
        pid_t worker = 0;
        // With this process's write end closed above, a parent that failed to start the worker
        // makes this read return 0, so the test fails here instead of waiting forever.
        ASSERT_EQ(::read(pipeline[0], &worker, sizeof worker), static_cast<ssize_t>(sizeof worker));
        ::close(pipeline[0]);
        // Once the worker is ready it has taken its parent and is serving.
        char byte = 0;
        // Reading byte by byte takes the first line and nothing behind it. Nothing is read from
        // this pipe afterwards, so the answers pile up in it.
        while (::read(output[0], &byte, 1) == 1 && byte != '\n') {
        }
        // Answers nobody reads fill its output; its input stays open here.
        std::string lines;
        for (int i = 0; i < 3000; ++i) lines += line(UUID::random(), command(RuntimeCommandKind::modelLoadStatus));
        std::thread writer([&] {
            for (std::size_t written = 0; written < lines.size();) {
                // A pipe may accept only part of the text, so the loop continues from what was
                // taken. Once the worker is gone the write returns -1, as SIGPIPE is ignored and
                // this process has closed its own copy of the read end.
                const ssize_t count = ::write(input[1], lines.data() + written, lines.size() - written);
                if (count <= 0) break;
                written += static_cast<std::size_t>(count);
            }
        });
        ::kill(parent, SIGKILL);
        ::waitpid(parent, nullptr, 0);
        const auto killed = std::chrono::steady_clock::now();
        int status = 0;
        // `waitpid` gives 0 while the worker runs. It would give -1 for a process that is not a
        // child of this one, and the loop would stop at once; the worker has become one because
        // its parent has already ended and orphans come here.
        while (::waitpid(worker, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() - killed < 10s) {
            std::this_thread::sleep_for(10ms);
        }
        const auto elapsed = std::chrono::steady_clock::now() - killed;
        // Killing a worker that overstays also releases the writer, which may be blocked on its
        // input. `status` is still 0 in that case, so it is the time check below that reports the
        // failure.
        if (elapsed >= 10s) {
            ::kill(worker, SIGKILL);
            ::waitpid(worker, nullptr, 0);
        }
        ::close(output[0]);
        // Joined before `input[1]` is closed, because the thread still writes to that descriptor.
        writer.join();
        ::close(input[1]);
        // The worker must have exited by itself with code 0; an end by a signal does not count.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The watchdog looks once a second; a wide margin keeps slow machines quiet.
        EXPECT_LT(elapsed, 5s);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace

}  // namespace ploven::sessionWorkerProcessTests
