// The appearance coordinator over real user defaults: start-up migration and repair, persistence and
// notification of changes, and the theme environment that follows it.
#include "PLOVENFaldimere/Theme/PLOVENThemeEnvironment.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace ploven::plovenAppearanceCoordinatorTests {

// One temporary folder and one store serve a whole test. Several coordinators built on that store
// in turn play successive starts of the application.
class PLOVENAppearanceCoordinatorTests : public ::testing::Test {
protected:
    std::shared_ptr<UserDefaults> defaults() {
        if (!defaults_) {
            // Created at the first call and shared from then on, so the coordinators and the
            // checks work on the same object.
            defaults_ = std::make_shared<UserDefaults>(std::filesystem::path(folder_.path().toStdString()) / "defaults.conf");
        }
        return defaults_;
    }
    std::optional<std::string> stored(std::string_view key) { return defaults()->string(key); }

    // Declared before the store, the folder is destroyed after it, so the file's directory still
    // exists while the store is released.
    QTemporaryDir folder_;
    std::shared_ptr<UserDefaults> defaults_;
};

TEST_F(PLOVENAppearanceCoordinatorTests, StoredSkinsAreMigratedOrRepairedOnceAtStart) {
    struct Case {
        std::optional<std::string> stored;
        PLOVENInterfaceSkin skin;
        // No value means that the key must still be absent after the start, which differs from a
        // stored standard.
        std::optional<std::string> afterStart;
    };
    // The old name hi-tech-space is translated to tech-dark. Tech-Dark differs from a valid value
    // only in its capitals, but values are compared exactly, so it falls back to standard and is
    // overwritten.
    const Case cases[] = {
        {std::nullopt, PLOVENInterfaceSkin::standard, std::nullopt},  // nothing written at start
        {"hi-tech-space", PLOVENInterfaceSkin::techDark, "tech-dark"},
        {"business-office", PLOVENInterfaceSkin::standard, "standard"},
        {"Tech-Dark", PLOVENInterfaceSkin::standard, "standard"},  // a display name is no raw value
        {"tech-light", PLOVENInterfaceSkin::techLight, "tech-light"},
    };
    for (const Case& c : cases) {
        // The rows share one store, so the result of the row before has to be removed; the row
        // without a stored skin depends on it.
        defaults()->remove(PLOVENAppearanceCoordinator::skinKey);
        if (c.stored) defaults()->setString(PLOVENAppearanceCoordinator::skinKey, *c.stored);
        const PLOVENAppearanceCoordinator coordinator(defaults());
        EXPECT_EQ(coordinator.interfaceSkin(), c.skin) << c.stored.value_or("none");
        EXPECT_EQ(stored(PLOVENAppearanceCoordinator::skinKey), c.afterStart) << c.stored.value_or("none");
    }
}

TEST_F(PLOVENAppearanceCoordinatorTests, AnUnknownFontSizeCountsAsStandardAndIsLeftAsStored) {
    defaults()->setString(PLOVENAppearanceCoordinator::fontSizeKey, "huge");
    const PLOVENAppearanceCoordinator unknown(defaults());
    EXPECT_EQ(unknown.fontSize(), PLOVENFontSize::standard);
    // Unlike an unknown skin, an unknown size is not repaired: only the value in memory falls
    // back.
    EXPECT_EQ(stored(PLOVENAppearanceCoordinator::fontSizeKey), "huge");

    defaults()->setString(PLOVENAppearanceCoordinator::fontSizeKey, "extra-large");
    EXPECT_EQ(PLOVENAppearanceCoordinator(defaults()).fontSize(), PLOVENFontSize::extraLarge);
}

TEST_F(PLOVENAppearanceCoordinatorTests, SettingPersistsAlwaysAndNotifiesOnlyOnChange) {
    PLOVENAppearanceCoordinator coordinator(defaults());
    int skinChanges = 0;
    int sizeChanges = 0;
    QObject::connect(&coordinator, &PLOVENAppearanceCoordinator::interfaceSkinChanged, [&] { ++skinChanges; });
    QObject::connect(&coordinator, &PLOVENAppearanceCoordinator::fontSizeChanged, [&] { ++sizeChanges; });

    // The current value is written again without a notification.
    coordinator.setInterfaceSkin(PLOVENInterfaceSkin::standard);
    EXPECT_EQ(skinChanges, 0);
    // The key was absent until now, since a start without a stored skin writes nothing. The value
    // can only come from the setter, although it changed nothing.
    EXPECT_EQ(stored(PLOVENAppearanceCoordinator::skinKey), "standard");

    coordinator.setInterfaceSkin(PLOVENInterfaceSkin::techDark);
    coordinator.setFontSize(PLOVENFontSize::large);
    coordinator.setFontSize(PLOVENFontSize::large);
    // One real change each: the skin went from standard to tech-dark, and the second call with the
    // large size found it already set.
    EXPECT_EQ(skinChanges, 1);
    EXPECT_EQ(sizeChanges, 1);
    EXPECT_EQ(stored(PLOVENAppearanceCoordinator::skinKey), "tech-dark");
    EXPECT_EQ(stored(PLOVENAppearanceCoordinator::fontSizeKey), "large");

    // Views write raw values; one that is no value changes nothing.
    coordinator.setInterfaceSkinRawValue(QStringLiteral("Tech-Light"));
    EXPECT_EQ(coordinator.interfaceSkin(), PLOVENInterfaceSkin::techDark);
    coordinator.setInterfaceSkinRawValue(QStringLiteral("tech-light"));
    EXPECT_EQ(coordinator.interfaceSkin(), PLOVENInterfaceSkin::techLight);
    // Standard to tech-dark and tech-dark to tech-light make two; the refused value in between
    // added none.
    EXPECT_EQ(skinChanges, 2);

    // A new coordinator on the same defaults starts where this one left off.
    const PLOVENAppearanceCoordinator next(defaults());
    EXPECT_EQ(next.interfaceSkin(), PLOVENInterfaceSkin::techLight);
    EXPECT_EQ(next.fontSize(), PLOVENFontSize::large);
}

TEST_F(PLOVENAppearanceCoordinatorTests, TheEnvironmentFollowsTheCoordinatorAndStandsAloneWithoutOne) {
    PLOVENThemeEnvironment environment;
    // Without a coordinator the environment has a theme of its own and reports the system's colour
    // mode; attaching one replaces both with what the skin asks for.
    EXPECT_EQ(environment.theme(), PLOVENTheme::fallback());
    EXPECT_FALSE(environment.typography().usesSpaceEraProportionalTypography);
    EXPECT_EQ(environment.colorMode(), "System");

    PLOVENAppearanceCoordinator coordinator(defaults());
    environment.setCoordinator(&coordinator);
    EXPECT_EQ(environment.colorMode(), "Light");
    EXPECT_EQ(environment.accessibilityValue(), "Standard skin, Standard font size");
    int themeChanges = 0;
    int typographyChanges = 0;
    // The counters are connected after the coordinator was attached, so changes caused by
    // attaching are not counted.
    QObject::connect(&environment, &PLOVENThemeEnvironment::themeChanged, [&] { ++themeChanges; });
    QObject::connect(&environment, &PLOVENThemeEnvironment::typographyChanged, [&] { ++typographyChanges; });

    coordinator.setInterfaceSkin(PLOVENInterfaceSkin::techDark);
    EXPECT_EQ(themeChanges, 1);
    EXPECT_EQ(environment.theme(), PLOVENTheme::resolve(PLOVENInterfaceSkin::techDark, PLOVENColorScheme::dark));
    EXPECT_EQ(environment.colorMode(), "Dark");
    EXPECT_EQ(environment.accessibilityValue(), "Tech-Dark skin, Standard font size");

    // A font size changes the typography, not the theme.
    coordinator.setFontSize(PLOVENFontSize::small);
    EXPECT_EQ(themeChanges, 1);
    EXPECT_EQ(environment.typography().size, PLOVENFontSize::small);
    EXPECT_EQ(environment.accessibilityValue(), "Tech-Dark skin, Small font size");
    // The two changes are the skin's and the font size's: the typography depends on both, the
    // theme on the skin alone.
    EXPECT_EQ(typographyChanges, 2);

    // Previews use the skin's own scheme, whatever the window's skin.
    EXPECT_EQ(environment.previewTheme(QStringLiteral("tech-dark")),
              PLOVENTheme::resolve(PLOVENInterfaceSkin::techDark, PLOVENColorScheme::dark));
    // The order is part of the expectation, not just the set of values.
    EXPECT_EQ(environment.skinRawValues(), (QStringList{"standard", "tech-dark", "tech-light"}));
}

}  // namespace ploven::plovenAppearanceCoordinatorTests
