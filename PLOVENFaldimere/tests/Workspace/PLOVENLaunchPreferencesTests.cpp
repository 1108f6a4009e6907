/*
 * Checks that the launch preference turns its stored text into a destination and back, and that
 * release details read from bundle information are text or the word Unavailable. The preference
 * cases run against a UserDefaults file in a temporary folder, and look both at the preference
 * object and at the raw stored string, so a wrong value in either place shows. The identity test
 * needs no such file.
 */
#include "PLOVENFaldimere/Foundation/PLOVENReleaseIdentity.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENLaunchPreferences.hpp"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ploven::launchPreferencesTests {
namespace {

struct DefaultsFixture {
    QTemporaryDir folder;
    // Built from folder, so folder must stay declared above it; on destruction the defaults go
    // first and the directory is removed after them.
    UserDefaults defaults{std::filesystem::path(folder.path().toStdString()) / "defaults.conf"};
};

}  // namespace

TEST(PLOVENLaunchPreferences, ReadsTheStoredChoiceAndRepairsAnUnknownOne) {
    struct Case {
        std::optional<std::string> stored;
        PLOVENLaunchDestination expected;
        std::optional<std::string> storedAfter;
    };
    // Absent text reads as sessionWindow and stays absent, while unknown text is overwritten:
    // "Companion" differs from "companion" by one capital, so it reads as sessionWindow and the
    // store then holds "sessionWindow".
    const std::vector<Case> cases = {
        {std::nullopt, PLOVENLaunchDestination::sessionWindow, std::nullopt},
        {"companion", PLOVENLaunchDestination::companion, "companion"},
        {"sessionWindow", PLOVENLaunchDestination::sessionWindow, "sessionWindow"},
        {"Companion", PLOVENLaunchDestination::sessionWindow, "sessionWindow"},
        {"", PLOVENLaunchDestination::sessionWindow, "sessionWindow"},
    };
    for (const auto& c : cases) {
        DefaultsFixture fixture;
        if (c.stored) fixture.defaults.setString(PLOVENLaunchPreferences::key, *c.stored);
        const PLOVENLaunchPreferences preferences(fixture.defaults);
        EXPECT_EQ(preferences.destination(), c.expected) << c.stored.value_or("(none)");
        EXPECT_EQ(fixture.defaults.string(PLOVENLaunchPreferences::key), c.storedAfter) << c.stored.value_or("(none)");
    }
}

TEST(PLOVENLaunchPreferences, EveryWriteIsStoredButOnlyChangesNotify) {
    DefaultsFixture fixture;
    PLOVENLaunchPreferences preferences(fixture.defaults);
    QSignalSpy changed(&preferences, &PLOVENLaunchPreferences::destinationChanged);

    preferences.setDestination(PLOVENLaunchDestination::sessionWindow);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(fixture.defaults.string(PLOVENLaunchPreferences::key), "sessionWindow");
    preferences.setDestination(PLOVENLaunchDestination::companion);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(PLOVENLaunchPreferences(fixture.defaults).destination(), PLOVENLaunchDestination::companion);
}

TEST(PLOVENReleaseIdentity, VersionAndBuildAreTextOrUnavailable) {
    // 42 is an integer here, not text, so buildNumber reports Unavailable although the key is
    // present.
    const PLOVENBundleInfo numeric{{{"CFBundleShortVersionString", std::string("2.5")}, {"CFBundleVersion", 42LL}}};
    EXPECT_EQ(PLOVENReleaseIdentity::productVersion(numeric), "2.5");
    EXPECT_EQ(PLOVENReleaseIdentity::buildNumber(numeric), "Unavailable");
    EXPECT_EQ(PLOVENReleaseIdentity::productVersion(PLOVENBundleInfo{}), "Unavailable");
    EXPECT_NE(PLOVENReleaseIdentity::productVersion(PLOVENBundleInfo::main()), "Unavailable");
    EXPECT_FALSE(PLOVENReleaseIdentity::websiteURL().isRelative());
    EXPECT_FALSE(PLOVENReleaseIdentity::websiteURL().host().isEmpty());
}

}  // namespace ploven::launchPreferencesTests
