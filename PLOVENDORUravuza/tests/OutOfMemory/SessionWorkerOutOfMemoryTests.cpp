/*
 * Makes allocations on the test's own thread fail while a session worker's dispatcher reads a line
 * or the service's executor takes a task, and checks that the work at hand is refused and the next
 * is served. Request lines go straight into the dispatcher, and its replies come back through a
 * pipe whose two ends the test holds. Each failure is armed in an inner scope, so replies are read
 * and checked with normal allocation restored.
 */
#include "PLOVENCore/RuntimeContract/SessionWorkerRequest.hpp"
#include "PLOVENDORUravuza/Service/ServiceTaskExecutor.hpp"
#include "PLOVENDORUravuza/Service/SessionWorkerCommandDispatcher.hpp"
#include "PLOVENDORUravuza/tests/OutOfMemory/FailedAllocation.hpp"
#include "PLOVENDORUravuza/tests/ServiceTestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <string>

namespace ploven::sessionWorkerOutOfMemoryTests {

namespace {

using namespace serviceTest;
using outOfMemoryTest::FailedAllocation;

// The read end of a worker's output, line by line.
class OutputPipe {
public:
    OutputPipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        read_ = ends[0];
        write_ = ends[1];
    }
    ~OutputPipe() {
        ::close(read_);
        ::close(write_);
    }
    int writeEnd() const { return write_; }
    SessionWorkerMessage next() {
        std::string line;
        // Read one byte at a time, so that nothing of the following line is taken from the pipe.
        // As this object keeps the write end open too, a line that never comes leaves the read
        // waiting.
        char c = 0;
        while (::read(read_, &c, 1) == 1 && c != '\n') line += c;
        return SessionWorkerMessage::fromJSON(parseJSON(line));
    }

private:
    int read_ = -1;
    int write_ = -1;
};

TEST(SessionWorkerOutOfMemoryTests, ALineTooLargeForTheMemoryLeftIsRejectedAndTheNextIsServed) {
    ServiceHarness harness;
    OutputPipe output;
    const UUID session = UUID::random();
    SessionWorkerCommandDispatcher dispatcher(harness.sharedService(), session, 42,
                                              std::make_shared<SessionWorkerOutput>(output.writeEnd()));
    const auto requestLine = [&](const UUID& requestID, const std::string& extra = {}) {
        RuntimeCommand negotiate = command(RuntimeCommandKind::negotiate);
        negotiate.sessionID = session;
        std::string text = plainText(SessionWorkerRequest{requestID, negotiate, false}.toJSON());
        // The text ends with the object's closing brace, so `extra` goes in just before it:
        // `{"a":1}` with `,"b":2` becomes `{"a":1,"b":2}`.
        return text.insert(text.size() - 1, extra) + "\n";
    };
    // A megabyte of zeros reads as half a million values of 16 bytes: its reading needs allocations
    // of several megabytes, holding the line itself needs none of them.
    std::string zeros = ",\"padding\":[0";
    for (int i = 0; i < 500000; ++i) zeros += ",0";
    zeros += "]";
    const std::string large = requestLine(UUID::random(), zeros);
    {
        // Fails one allocation of 4 MiB or more. The line of about 1 MB stays below that, while
        // 500,001 values of 16 bytes take about 8 MB.
        const FailedAllocation noMemory(4u << 20);
        dispatcher.ingest(large);
    }
    const SessionWorkerMessage rejected = output.next();
    EXPECT_EQ(rejected.kind, SessionWorkerMessageKind::failed);
    EXPECT_FALSE(rejected.requestID) << "the line was never read";
    EXPECT_EQ(rejected.message, std::string(SessionWorkerMessage::rejectedRequestMessage));

    const UUID next = UUID::random();
    dispatcher.ingest(requestLine(next));
    const SessionWorkerMessage answer = output.next();
    EXPECT_EQ(answer.kind, SessionWorkerMessageKind::event);
    EXPECT_EQ(answer.requestID, next);
    ASSERT_TRUE(answer.event);
    EXPECT_EQ(answer.event->kind, RuntimeEventKind::negotiated);
    EXPECT_EQ(output.next().kind, SessionWorkerMessageKind::finished);
}

TEST(SessionWorkerOutOfMemoryTests, WorkWithoutMemoryForItsThreadIsRefused) {
    ServiceTaskExecutor executor;
    std::promise<void> ran;
    // Both tasks are built before the failure is armed, so that the allocation that fails is one
    // made in `submit`.
    std::function<void()> first = [] {};
    std::function<void()> second = [&ran] { ran.set_value(); };
    bool accepted = true;
    {
        const FailedAllocation noMemory;
        accepted = executor.submit(std::move(first));
    }
    EXPECT_FALSE(accepted) << "no thread runs, so none would ever take it";
    ASSERT_TRUE(executor.submit(std::move(second)));
    ran.get_future().wait();
}

}  // namespace

}  // namespace ploven::sessionWorkerOutOfMemoryTests
