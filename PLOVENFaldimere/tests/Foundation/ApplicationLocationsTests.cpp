/*
 * Checks that the service executable is expected in the running program's own folder, and that an
 * override replaces that path until it is taken back.
 */
#include "PLOVENFaldimere/Foundation/ApplicationLocations.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace ploven::applicationLocationsTests {

TEST(ApplicationLocationsTests, TheServiceExecutableIsBesideTheApplicationsUnlessOverridden) {
    const auto executableFolder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    EXPECT_EQ(ApplicationLocations::serviceExecutable(), executableFolder / "PLOVENDORUravuza");
    ApplicationLocations::overrideServiceExecutable(std::filesystem::path("/opt/test/PLOVENDORUravuza"));
    EXPECT_EQ(ApplicationLocations::serviceExecutable(), std::filesystem::path("/opt/test/PLOVENDORUravuza"));
    // The override belongs to the class, so clearing it also keeps it from later tests in this
    // process.
    ApplicationLocations::overrideServiceExecutable(std::nullopt);
    EXPECT_EQ(ApplicationLocations::serviceExecutable(), executableFolder / "PLOVENDORUravuza");
}

}  // namespace ploven::applicationLocationsTests
