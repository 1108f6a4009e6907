// The session worker client against a scripted worker: launch and identity handshake, framing of its
// output, routing of its lines and the failure of a connection.

#include "PLOVENFaldimere/tests/Runtime/SessionWorkerTestSupport.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace ploven::sessionWorkerConnectionTests {

namespace {

using namespace sessionWorkerTesting;
using namespace eventLoopTesting;
using Code = SessionWorkerError::Code;

// Long enough for the relaunch after a silent start to come up in time on a loaded machine with the
// sanitizers, since the relaunch keeps the client's time-out.
constexpr std::chrono::milliseconds silentStartup{2000};

// Each test drives one client at a time through `client_`. The worker's behaviour is chosen by an
// environment variable for its start and by the model name for its answers.
class SessionWorkerConnectionTests : public ::testing::Test {
protected:
    // The client goes first, since dropping it has to end its worker. The child may take a moment
    // to disappear, hence the wait of up to two seconds instead of a single look.
    void TearDown() override {
        client_.reset();
        EXPECT_TRUE(spinUntil([] { return childrenOfThisProcess().empty(); }, std::chrono::seconds(2)))
            << "a worker was left behind";
    }

    // Only a worker that never speaks waits for the start-up time-out: the others keep the real one,
    // which a worker built with the sanitizers needs on a busy machine.
    SessionWorkerRuntimeClient& client(
        std::filesystem::path executable = platform::test::buildTreePath(PLOVEN_FAKE_SESSION_WORKER_PATH),
        std::chrono::milliseconds startupTimeout = std::chrono::seconds(10)) {
        SessionWorkerRuntimeClient::Timing timing;
        timing.startupTimeout = startupTimeout;
        timing.commandTimeout = std::chrono::seconds(20);
        // A limit of 65,536 bytes for one line, which the `oversized` answer is meant to exceed.
        timing.maximumLineBytes = 64 * 1024;
        // Assigning the new client destroys the previous one, so a loop that calls this again
        // starts each round without the earlier worker. Creating a client launches nothing by
        // itself.
        client_ = std::make_unique<SessionWorkerRuntimeClient>(session_, executable, timing);
        return *client_;
    }
    // Gives 0 when there is no worker, a number that no child process has.
    std::int32_t workerProcessID() const {
        const std::optional<RuntimeWorkerMemorySample> sample = client_->workerMemorySample();
        return sample ? sample->processID : 0;
    }
    RuntimeEvent load(const std::string& model) {
        return runToCompletion([&] { return client_->load(model, testRevision); });
    }

    // Declared before `client_` and therefore destroyed after it.
    ScopedEnvironment environment_;
    UUID session_ = UUID::random();
    std::unique_ptr<SessionWorkerRuntimeClient> client_;
};

TEST_F(SessionWorkerConnectionTests, AWorkerStartsWithTheFirstCommandAndAnswersIt) {
    client();
    EXPECT_TRUE(childrenOfThisProcess().empty());
    // Asking for a sample must not launch a worker; only a command does.
    EXPECT_FALSE(client_->workerMemorySample());
    const RuntimeEvent negotiated = runToCompletion([&] { return client_->negotiate(); });
    EXPECT_EQ(negotiated.kind, RuntimeEventKind::negotiated);
    const std::optional<RuntimeWorkerMemorySample> sample = client_->workerMemorySample();
    ASSERT_TRUE(sample);
    // The sampled process is the only child, so the sample belongs to the worker itself and no
    // helper process stays beside it.
    EXPECT_EQ(childrenOfThisProcess(), std::vector<pid_t>{sample->processID});
    EXPECT_GT(sample->residentBytes, 0u);
    // The same worker serves the next command.
    EXPECT_EQ(load("model").kind, RuntimeEventKind::ready);
    EXPECT_EQ(workerProcessID(), sample->processID);
}

TEST_F(SessionWorkerConnectionTests, WithoutAnExecutableFileNothingStarts) {
    ScopedEnvironment unused;
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const std::filesystem::path plainFile = folder / ("not-executable-" + UUID::random().uuidString());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its mode is changed.
    std::ofstream(plainFile) << "#!/bin/sh\n";
    ::chmod(plainFile.c_str(), 0644);
    // A path that does not exist, a folder, and a regular file without execute permission. Folders
    // usually carry execute bits, so a permission check alone would let the second one through.
    for (const std::filesystem::path& executable : {folder / "no-such-worker", folder, plainFile}) {
        client(executable);
        EXPECT_EQ(workerErrorOf([&] { return client_->negotiate(); }), Code::missingEmbeddedExecutable) << executable;
        EXPECT_STREQ(SessionWorkerError(Code::missingEmbeddedExecutable).what(),
                     "PLOVEN could not locate the embedded Session worker executable.");
        EXPECT_TRUE(childrenOfThisProcess().empty());
    }
    std::filesystem::remove(plainFile);
}

// Only silence counts as a time-out. Whatever a worker says wrongly, and an exit before it has
// said anything valid, is a broken handshake. After each failure neither a sample nor a child
// process may remain.
TEST_F(SessionWorkerConnectionTests, AWorkerThatBreaksTheHandshakeIsKilled) {
    for (const auto& [start, expected] : std::vector<std::pair<std::string, Code>>{
             {"silent", Code::startupTimedOut},
             {"version13", Code::invalidHandshake},
             {"otherSession", Code::invalidHandshake},
             {"otherProcess", Code::invalidHandshake},
             {"garbage", Code::invalidHandshake},
             {"exit", Code::invalidHandshake}}) {
        ScopedEnvironment script;
        // Has to be set before `negotiate`, because that command is what launches the worker.
        script.set("PLOVEN_FAKE_WORKER_START", start);
        client(platform::test::buildTreePath(PLOVEN_FAKE_SESSION_WORKER_PATH),
               expected == Code::startupTimedOut ? silentStartup : std::chrono::seconds(10));
        EXPECT_EQ(workerErrorOf([&] { return client_->negotiate(); }, std::chrono::seconds(15)), expected) << start;
        EXPECT_FALSE(client_->workerMemorySample()) << start;
        EXPECT_TRUE(childrenOfThisProcess().empty()) << start;
    }
    // The text depends on the code alone: it names 10 seconds although the silent case above waits
    // for `silentStartup`.
    EXPECT_STREQ(SessionWorkerError(Code::startupTimedOut).what(),
                 "The isolated Local worker did not become ready within 10 seconds.");
    EXPECT_STREQ(SessionWorkerError(Code::invalidHandshake).what(),
                 "PLOVEN could not establish the Session worker identity handshake.");
}

TEST_F(SessionWorkerConnectionTests, AfterAFailedStartTheNextCommandLaunchesAgain) {
    {
        // The script lasts for this block only, so the command after it launches a worker that
        // starts normally. The client is the same one, which shows that a failed start does not
        // leave it unusable.
        ScopedEnvironment script;
        script.set("PLOVEN_FAKE_WORKER_START", "silent");
        client(platform::test::buildTreePath(PLOVEN_FAKE_SESSION_WORKER_PATH), silentStartup);
        EXPECT_EQ(workerErrorOf([&] { return client_->negotiate(); }), Code::startupTimedOut);
    }
    EXPECT_EQ(runToCompletion([&] { return client_->negotiate(); }).kind, RuntimeEventKind::negotiated);
}

TEST_F(SessionWorkerConnectionTests, AReadyLineIsReadToItsNewlineWhateverTheReadsAre) {
    // Slow within the time-out, in three writes, or with a further line in the same write: the
    // handshake takes the first line and the framing keeps the rest.
    for (const std::string start : {"slow:150", "split", "readyAndMore"}) {
        ScopedEnvironment script;
        script.set("PLOVEN_FAKE_WORKER_START", start);
        client();
        EXPECT_EQ(runToCompletion([&] { return client_->negotiate(); }).kind, RuntimeEventKind::negotiated) << start;
    }
}

// The second load would show a leftover fragment or an answer handled twice, since the same
// connection has to serve it.
TEST_F(SessionWorkerConnectionTests, LinesSplitOverReadsOrSharingOneAreEachHandledOnce) {
    client();
    EXPECT_EQ(load("split").kind, RuntimeEventKind::ready);
    // The `finished` that shared a read with the end of the answer changed nothing.
    EXPECT_EQ(load("model").kind, RuntimeEventKind::ready);
}

// Three ways to break a connection: a line that cannot be read, one above the length limit, and
// one that names another session. The worker cannot be relied on after any of them, so callers
// whose own commands were fine fail too.
TEST_F(SessionWorkerConnectionTests, ABadLineFailsEveryWaitingCallerAndTheWorkerIsReplaced) {
    for (const std::string bad : {"garbage", "oversized", "otherSession"}) {
        ScopedEnvironment script;
        const WorkerLog log(script);
        client();
        // Launches the worker before anything else, so that `first` is its number and not 0.
        runToCompletion([&] { return client_->negotiate(); });
        const std::int32_t first = workerProcessID();
        const WaitingCaller waiting([&] { return client_->load("hang", testRevision); });
        // Waits until the worker has logged the hanging load. Without this the bad answer could
        // end the connection before the other caller was waiting on it.
        ASSERT_TRUE(spinUntil([&] { return log.count("load") == 1; }));
        EXPECT_EQ(workerErrorOf([&] { return client_->load(bad, testRevision); }), Code::invalidMessage) << bad;
        EXPECT_TRUE(spinUntil([&] { return waiting.ended; })) << bad;
        EXPECT_EQ(waiting.error, Code::invalidMessage) << bad;
        // The sample is gone as soon as the failure is reported, before another command asks for a
        // new worker.
        EXPECT_FALSE(client_->workerMemorySample()) << bad;
        // The dropped worker is gone, and the next command has a new one.
        EXPECT_EQ(runToCompletion([&] { return client_->negotiate(); }).kind, RuntimeEventKind::negotiated);
        EXPECT_NE(workerProcessID(), first) << bad;
        // One child and no more: the old worker has been removed and not just left beside its
        // replacement.
        EXPECT_EQ(childrenOfThisProcess().size(), 1u) << bad;
    }
    EXPECT_STREQ(SessionWorkerError(Code::invalidMessage).what(),
                 "The Session-owned Local runtime returned an invalid message.");
}

// Lines are handled in order. The valid answer before the empty line still reaches its caller, and
// only then does the empty line fail the load that was left hanging.
TEST_F(SessionWorkerConnectionTests, AnEmptyLineFailsTheConnectionAfterTheLineBeforeIt) {
    const WorkerLog log(environment_);
    client();
    const WaitingCaller waiting([&] { return client_->load("hang", testRevision); });
    ASSERT_TRUE(spinUntil([&] { return log.count("load") == 1; }));
    EXPECT_EQ(load("emptyLine").kind, RuntimeEventKind::ready);
    EXPECT_TRUE(spinUntil([&] { return waiting.ended; }));
    EXPECT_EQ(waiting.error, Code::invalidMessage);
}

TEST_F(SessionWorkerConnectionTests, FailedLinesFailTheirCallerWithTheWorkersTextOrTheUnavailableOne) {
    client();
    for (const auto& [model, text] : std::vector<std::pair<std::string, std::string>>{
             {"failedWithText", "The model broke."},
             {"failedWithoutText", "The Session-owned Local runtime is unavailable."}}) {
        // Only a `SessionWorkerFailure` is caught, so an error of another type leaves the test
        // body and fails the test.
        try {
            load(model);
            ADD_FAILURE() << model << ": no error";
        } catch (const SessionWorkerFailure& failure) {
            EXPECT_EQ(std::string(failure.what()), text) << model;
            EXPECT_EQ(SessionWorkerFailure::domain, "app.ploven.faldimere.session-worker");
        }
    }
    // A failed line without an identifier answers nobody; the answer after it does.
    EXPECT_EQ(load("failedWithoutID").kind, RuntimeEventKind::ready);
    // An event line without its event fails its caller, and the connection stays.
    const std::int32_t worker = workerProcessID();
    // The caller gets the same code as for an unreadable line, but here the fault stays with one
    // command: the worker number compared below is unchanged.
    EXPECT_EQ(workerErrorOf([&] { return client_->load("noEvent", testRevision); }), Code::invalidMessage);
    EXPECT_EQ(runToCompletion([&] { return client_->negotiate(); }).kind, RuntimeEventKind::negotiated);
    EXPECT_EQ(workerProcessID(), worker);
}

TEST_F(SessionWorkerConnectionTests, AWorkerThatDiesFailsItsCallersAndTheNextCommandStartsAnother) {
    client();
    runToCompletion([&] { return client_->negotiate(); });
    const std::int32_t first = workerProcessID();
    // A worker that dies after its handshake gives `unavailable`, unlike one that exits during
    // start-up, which gives `invalidHandshake`.
    EXPECT_EQ(workerErrorOf([&] { return client_->load("die", testRevision); }), Code::unavailable);
    EXPECT_STREQ(SessionWorkerError(Code::unavailable).what(), "The Session-owned Local runtime is unavailable.");
    EXPECT_EQ(runToCompletion([&] { return client_->negotiate(); }).kind, RuntimeEventKind::negotiated);
    EXPECT_NE(workerProcessID(), first);
}

}  // namespace

}  // namespace ploven::sessionWorkerConnectionTests
