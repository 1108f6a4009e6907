// The settings window over the real application object, offscreen: every category opens its page,
// a value changed on a page is stored by its owner and shown again when the window is reopened, and
// Ctrl+W and Esc close the window except while a maintenance operation runs.
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetPreferenceKeys.hpp"
#include "PLOVENFaldimere/Settings/PLOVENMaintenanceCoordinator.hpp"
#include "PLOVENFaldimere/Settings/SettingsViewModel.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENPersonalisationPreferences.hpp"
#include "PLOVENFaldimere/tests/FakeHotKeyRegistrar.hpp"
#include "PLOVENFaldimere/tests/WorkspaceTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/SettingsWindowTesting.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace ploven::settingsWindowViewTests {

using namespace ploven::workspaceTesting;
using viewtest::clickInWindow;
using viewtest::findInWindow;
using viewtest::typeInWindow;

class SettingsWindowViewTests : public settingsWindowTesting::SettingsWindowTest {
protected:
    // Replaces the named field's text, one key at a time as a user types.
    void retype(const char* name, const QString& text) {
        QQuickItem* field = item(name);
        ASSERT_NE(field, nullptr) << name;
        QMetaObject::invokeMethod(field, "selectAll");
        ASSERT_TRUE(typeInWindow(delegate_->settingsWindow(), QString::fromLatin1(name), text));
        settle();
    }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(delegate_->settingsWindow(), static_cast<Qt::Key>(key), modifiers);
        settle();
    }
};

TEST_F(SettingsWindowViewTests, EveryCategoryOpensItsPageWithItsHeading) {
    const std::pair<const char*, const char*> pages[] = {
        {"general", "general-settings"},     {"personalisation", "personalisation-settings"},
        {"models", "models-settings"},       {"maintenance", "maintenance-settings"},
        {"reader", "reader-settings"},       {"companion", "companion-settings"},
        {"advanced", "advanced-user-options-settings"}, {"info", "info-settings"}};
    for (const auto& [category, page] : pages) {
        ASSERT_NE(open(category), nullptr);
        EXPECT_NE(item(page), nullptr) << category;
        EXPECT_EQ(settings().selectedCategoryText().toStdString(), category);
    }
    // The sidebar switches pages too; the About page has no subtitle line.
    ASSERT_TRUE(clickInWindow(delegate_->settingsWindow(), QStringLiteral("settings-category-info")));
    settle();
    EXPECT_NE(item("info-settings"), nullptr);
    EXPECT_FALSE(item("settings-page-subtitle")->isVisible());
    EXPECT_EQ(item("settings-info-value-codename")->property("text").toString(), "Faldimere");
}

TEST_F(SettingsWindowViewTests, ValuesChangedOnEachPageAreStoredAndShownAgainAfterReopening) {
    open("general");
    ASSERT_NE(item("skin-option-tech-dark"), nullptr);
    // The card may lie below the window's fold; its click is what the user's would be.
    QMetaObject::invokeMethod(item("skin-option-tech-dark"), "clicked");
    settle();
    EXPECT_EQ(defaults_->string("PLOVENSelectedSkinID"), "tech-dark");

    open("personalisation");
    retype("personalisation-user-friendly-name", QStringLiteral("Ada \u200BL"));
    EXPECT_EQ(delegate_->personalisation().friendlyName(), "Ada L") << "a format character is dropped";
    EXPECT_EQ(item("personalisation-user-friendly-name")->property("text").toString(), "Ada L");

    open("models");
    retype("local-memory-budget-field", QStringLiteral("9"));
    EXPECT_EQ(defaults_->integer(LocalMemoryBudget::defaultsKey), 9);
    retype("local-memory-budget-field", QStringLiteral("40"));
    EXPECT_EQ(defaults_->integer(LocalMemoryBudget::defaultsKey), 4) << "4 was applied on the way to 40";
    ASSERT_TRUE(clickInWindow(delegate_->settingsWindow(), QStringLiteral("local-memory-limit-ok")));
    settle();
    EXPECT_EQ(item("local-memory-budget-field")->property("text").toString(), "4");

    open("advanced");
    EXPECT_FALSE(item("manual-maximum-output-tokens")->isVisible()) << "automatic at first";
    ASSERT_TRUE(clickInWindow(delegate_->settingsWindow(), QStringLiteral("automatic-output-budgeting")));
    settle();
    EXPECT_EQ(defaults_->integer(PLOVENOutputBudgetPreferenceKeys::manualMaximumTokens), 4096);

    delegate_->settingsWindow()->close();
    settle();
    open("general");
    EXPECT_EQ(item("active-interface-skin")->property("text").toString(), "Active skin: Tech-Dark");
    open("personalisation");
    EXPECT_EQ(item("personalisation-user-friendly-name")->property("text").toString(), "Ada L");
    open("models");
    EXPECT_EQ(item("local-memory-budget-field")->property("text").toString(), "4");
    open("advanced");
    EXPECT_TRUE(item("manual-maximum-output-tokens")->isVisible());
    retype("manual-maximum-output-tokens", QStringLiteral("300000"));
    QMetaObject::invokeMethod(item("manual-maximum-output-tokens"), "editingFinished");
    settle();
    EXPECT_EQ(defaults_->integer(PLOVENOutputBudgetPreferenceKeys::manualMaximumTokens), 262144);
}

TEST_F(SettingsWindowViewTests, CtrlWAndEscCloseTheWindowUnlessMaintenanceRuns) {
    QQuickWindow* window = open("general");
    ASSERT_NE(window, nullptr);
    press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
    open("info");
    press(Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());

    open("general");
    PLOVENMaintenanceCoordinator& maintenance = delegate_->maintenance();
    ASSERT_TRUE(maintenance.begin(PLOVENMaintenanceOperation::dataBackup, "Preparing backup", Date::now()));
    press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(window->isVisible());
    window->close();
    settle();
    EXPECT_TRUE(window->isVisible()) << "every way of closing is refused";
    maintenance.finish(false);
    press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(SettingsWindowViewTests, TheModelsPageSwitchesTabsAndOffersTheCatalogueWithoutInstalledModels) {
    open("models");
    EXPECT_TRUE(item("local-memory-budget-range")->isVisible());
    EXPECT_EQ(item("local-memory-budget-range")->property("text").toString().toStdString(),
              "Allowed range: 4\u201312 GiB. The protected 4 GiB system reserve is never included.");
    ASSERT_TRUE(clickInWindow(delegate_->settingsWindow(), QStringLiteral("models-settings-tabs-models")));
    settle();
    ASSERT_NE(item("installed-models-empty"), nullptr);
    EXPECT_TRUE(item("installed-models-empty")->isVisible());
    ASSERT_TRUE(clickInWindow(delegate_->settingsWindow(), QStringLiteral("open-model-catalogue-from-models")));
    settle();
    EXPECT_EQ(settings().selectedModelsTab(), "catalogue");
    EXPECT_TRUE(item("model-catalogue-card")->isVisible());
    // A new opening starts on the Memory tab again.
    open("models");
    EXPECT_EQ(settings().selectedModelsTab(), "memory");
}

}  // namespace ploven::settingsWindowViewTests
