// The application's tests run on a QCoreApplication: coroutines, timers and queued calls need its loop,
// and the tests' main thread is the application's main thread.
#include "PLOVENFaldimere/tests/ChildProcessTestSupport.hpp"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <thread>

namespace {

// Work a test left in flight (a store write on a thread of its own, say) posts its answer to the loop:
// those answers are let in until the loop has been idle a while, so that every task ends before the
// process does instead of being reported as leaked.
void letWorkInFlightEnd() {
    using Clock = std::chrono::steady_clock;
    constexpr auto idleWindow = std::chrono::milliseconds(200);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    QEventLoop loop;
    auto lastEvent = Clock::now();
    while (Clock::now() < deadline && Clock::now() - lastEvent < idleWindow) {
        if (loop.processEvents(QEventLoop::AllEvents)) {
            lastEvent = Clock::now();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    using namespace ploven::childProcessTesting;
    if (const char* routine = std::getenv(routineVariable)) {
        const auto found = routines().find(routine);
        if (found == routines().end()) {
            std::fprintf(stderr, "No child routine named %s.\n", routine);
            return 2;
        }
        return found->second(QCoreApplication::arguments().mid(1));
    }
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    letWorkInFlightEnd();
    return result;
}
