// The application's end with blocking work in flight: as in the application's main, the pool is shut
// down once the event loop has ended, and the process exits only after the work has run to its end.
#include "PLOVENFaldimere/Foundation/BlockingWorkPool.hpp"
#include "PLOVENFaldimere/Runtime/BlockingWork.hpp"
#include "PLOVENFaldimere/tests/ChildProcessTestSupport.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace ploven::blockingWorkPoolTests {

namespace {

namespace fs = std::filesystem;

// Starts work that outlasts the event loop, then ends as the application's main does.
const childProcessTesting::RoutineRegistration endWithWorkInFlight(
    "end-with-blocking-work-in-flight", [](const QStringList& arguments) {
        const fs::path marker = arguments.value(0).toStdString();
        const BlockingWorkPoolShutdown blockingWork;
        for (int index = 0; index < 3; ++index) {
            startBlockingWork([marker, index] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                std::ofstream(marker.string() + "." + std::to_string(index)) << "written";
            });
        }
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        return QCoreApplication::exec();
    });

TEST(BlockingWorkPoolTests, TheApplicationEndsOnlyOnceItsBlockingWorkInFlightHasRun) {
    const fs::path marker = fs::path(::testing::TempDir()) / ("blocking-work-" + std::to_string(::getpid()));
    auto child = childProcessTesting::startRoutine("end-with-blocking-work-in-flight",
                                                   {QString::fromStdString(marker.string())});
    ASSERT_TRUE(child->waitForFinished(60000));
    EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child->exitCode(), 0) << "a sanitizer's report ends the process with another status";
    for (int index = 0; index < 3; ++index) {
        const fs::path written = marker.string() + "." + std::to_string(index);
        EXPECT_TRUE(fs::exists(written)) << "the process ended before its work " << index << " had run";
        fs::remove(written);
    }
}

TEST(BlockingWorkPoolTests, WorkStartedOnceThePoolIsShutDownIsRefused) {
    // In a process of its own: the pool is the process's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            blockingWorkPool().shutdown();
            try {
                startBlockingWork([] {});
            } catch (const BlockingWorkRefused&) {
                std::exit(0);
            }
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A warm pool thread may end quick work before its caller has suspended; the caller still resumes
// from the event loop, after the code that started its task has gone on.
TEST(BlockingWorkPoolTests, AwaitedWorkResumesItsCallerOnlyFromTheEventLoopHoweverSoonItEnds) {
    int resumedBeforeTheStarterWentOn = 0;
    eventLoopTesting::runToCompletion([&]() -> QCoro::Task<void> {
        for (int attempt = 0; attempt < 200; ++attempt) {
            bool starterWentOn = false;
            const auto awaitQuickWork = [&]() -> QCoro::Task<int> {
                const int answer = co_await awaitBlockingWork([] { return 1; });
                if (!starterWentOn) ++resumedBeforeTheStarterWentOn;
                co_return answer;
            };
            auto task = awaitQuickWork();
            starterWentOn = true;
            co_await std::move(task);
        }
    });
    EXPECT_EQ(resumedBeforeTheStarterWentOn, 0);
}

}  // namespace

}  // namespace ploven::blockingWorkPoolTests
