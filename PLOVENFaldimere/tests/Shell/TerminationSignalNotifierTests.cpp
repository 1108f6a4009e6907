/*
 * Checks that termination signals are turned into a Qt signal on the event loop, and that the
 * notifier gives back the handler it replaced. The tests raise real signals in their own process,
 * so each sets a known disposition first and restores the earlier one at the end.
 */
#include "PLOVENFaldimere/Shell/TerminationSignalNotifier.hpp"

#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <signal.h>

namespace ploven::terminationSignalNotifierTests {
namespace {

// The type a signal handler may write to; volatile makes the test read the value afresh after a
// raise.
volatile sig_atomic_t earlierHandlerCalls = 0;
void countEarlierHandlerCall(int) { earlierHandlerCalls = earlierHandlerCalls + 1; }

// Sets the signal's disposition for the test and puts the one before it back at the end.
class ScopedDisposition {
public:
    ScopedDisposition(int signalNumber, void (*handler)(int)) : signal_(signalNumber) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal_, &action, &previous_);
    }
    // Runs when a failed ASSERT returns early too, so no changed disposition leaks into later
    // tests.
    ~ScopedDisposition() { ::sigaction(signal_, &previous_, nullptr); }
    ScopedDisposition(const ScopedDisposition&) = delete;
    ScopedDisposition& operator=(const ScopedDisposition&) = delete;

private:
    int signal_;
    struct sigaction previous_ {};
};

// With no new action given, sigaction only reports the current one.
void (*currentHandler(int signalNumber))(int) {
    struct sigaction action {};
    ::sigaction(signalNumber, nullptr, &action);
    return action.sa_handler;
}

}  // namespace

TEST(TerminationSignalNotifierTests, EachSignalArrivesOnTheLoopAndTheEarlierHandlerComesBackAfterwards) {
    for (const int signalNumber : TerminationSignalNotifier::handledSignals) {
        SCOPED_TRACE(strsignal(signalNumber));
        // Declared outside the notifier's block, so the notifier restores this counting handler
        // first and the disposition from before the test comes back after it.
        ScopedDisposition earlier(signalNumber, countEarlierHandlerCall);
        earlierHandlerCalls = 0;
        {
            TerminationSignalNotifier notifier;
            QSignalSpy requests(&notifier, &TerminationSignalNotifier::terminationRequested);
            ASSERT_EQ(::raise(signalNumber), 0);
            ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return requests.count() > 0; }));
            EXPECT_EQ(requests.count(), 1);
            EXPECT_EQ(requests.at(0).at(0).toInt(), signalNumber);
            EXPECT_EQ(earlierHandlerCalls, 0);
        }
        EXPECT_EQ(currentHandler(signalNumber), &countEarlierHandlerCall);
        // Handler calls went from 0 to 1 only now, so the signal reaches the restored handler.
        ASSERT_EQ(::raise(signalNumber), 0);
        EXPECT_EQ(earlierHandlerCalls, 1);
    }
}

TEST(TerminationSignalNotifierTests, SignalsRaisedTogetherAskOnceAndAnInheritedIgnoreStays) {
    // nohup leaves SIGHUP ignored: closing the terminal must not end the application then.
    ScopedDisposition ignoredHangUp(SIGHUP, SIG_IGN);
    // Must be created after SIGHUP is ignored, since it has to find that disposition in place.
    TerminationSignalNotifier notifier;
    QSignalSpy requests(&notifier, &TerminationSignalNotifier::terminationRequested);
    ASSERT_EQ(::raise(SIGHUP), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return requests.count() > 0; }));
    // The condition is never true, so this runs the loop for the full 50 ms and gives a second
    // request time to appear.
    eventLoopTesting::spinUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(requests.count(), 1);
    EXPECT_EQ(requests.at(0).at(0).toInt(), SIGTERM);
    EXPECT_EQ(currentHandler(SIGHUP), SIG_IGN);
}

}  // namespace ploven::terminationSignalNotifierTests
