/*
 * Checks that starting the monitor with a backend source that yields null returns no monitor, yet
 * still reports the network as available, once and only when the event loop runs.
 */
#include "PLOVENFaldimere/Workspace/NetworkPathMonitor.hpp"

#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ploven::networkPathMonitorTests {

TEST(NetworkPathMonitorTests, WithoutABackendTheNetworkIsReportedAvailableOnce) {
    std::vector<bool> reports;
    const auto monitor = NetworkPathMonitor::start([&](bool available) { reports.push_back(available); },
                                                   []() -> QNetworkInformation* { return nullptr; });
    EXPECT_EQ(monitor, nullptr);
    EXPECT_TRUE(reports.empty()) << "reported on the main loop, after the caller has kept what start returned";
    // Spinning for a fixed time would also reveal a second report.
    eventLoopTesting::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(reports, std::vector<bool>{true});
}

}  // namespace ploven::networkPathMonitorTests
