// The settings window's own state: the tabs and the category of an opening, the advanced output
// budget, the friendly name, and the close refusal that follows the maintenance coordinator.
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetPreferenceKeys.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Settings/SettingsViewModel.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENPersonalisationPreferences.hpp"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ploven::settingsViewModelTests {

// Every test gets a fresh temporary folder, and the settings object, the shared defaults and the
// personalisation preferences work on one defaults file in it. The member order matters: file()
// needs folder_, and settings_ is handed raw pointers to maintenance_ and personalisation_, so it
// is declared last and destroyed first.
class SettingsViewModelTests : public ::testing::Test {
protected:
    std::filesystem::path file() const { return std::filesystem::path(folder_.path().toStdString()) / "defaults.conf"; }

    QTemporaryDir folder_;
    std::shared_ptr<UserDefaults> defaults_ = std::make_shared<UserDefaults>(file());
    PLOVENMaintenanceCoordinator maintenance_;
    PLOVENPersonalisationPreferences personalisation_{UserDefaults(file())};
    SettingsViewModel settings_{"advanced", {.defaults = defaults_, .maintenance = &maintenance_, .personalisation = &personalisation_}};
};

TEST_F(SettingsViewModelTests, TheOutputBudgetIsAutomaticOrAManualMaximumWithinItsRange) {
    EXPECT_TRUE(settings_.automaticOutputBudgeting());
    settings_.setAutomaticOutputBudgeting(false);
    EXPECT_EQ(settings_.manualMaximumOutputTokens(), 4096);
    // The rows run in order on one object, so the result of a row is the starting value of the
    // next. Numbers are clamped to 1 through 262144, so 300000 stores 262144; " 2048 " is trimmed;
    // "many" and "12.5" are no whole numbers and leave the 2048 of the row before.
    const std::pair<const char*, std::int64_t> typed[] = {
        {"0", 1}, {"-7", 1}, {"300000", 262144}, {"262144", 262144}, {" 2048 ", 2048}, {"many", 2048}, {"12.5", 2048}};
    for (const auto& [text, stored] : typed) {
        settings_.setManualMaximumOutputTokensText(QString::fromLatin1(text));
        EXPECT_EQ(defaults_->integer(PLOVENOutputBudgetPreferenceKeys::manualMaximumTokens), stored) << text;
    }
    EXPECT_FALSE(settings_.automaticOutputBudgeting()) << "only the switch returns to automatic";
    settings_.setAutomaticOutputBudgeting(true);
    // Automatic is stored as 0, which typing cannot produce because typed values start at 1.
    EXPECT_EQ(defaults_->integer(PLOVENOutputBudgetPreferenceKeys::manualMaximumTokens), 0);
    settings_.setAutomaticOutputBudgeting(false);
    EXPECT_EQ(settings_.manualMaximumOutputTokens(), 4096) << "the manual value is not remembered";
}

TEST_F(SettingsViewModelTests, TabsTakeOnlyTheirOwnValuesAndStartAtTheirFirstTab) {
    EXPECT_EQ(settings_.selectedCategoryText(), "advanced");
    EXPECT_EQ(settings_.selectedModelsTab(), "memory");
    EXPECT_EQ(settings_.selectedInfoTab(), "overview");
    settings_.setSelectedModelsTab("catalogue");
    // "news" is a tab of the other page, so the call is ignored and "catalogue" stays.
    settings_.setSelectedModelsTab("news");
    EXPECT_EQ(settings_.selectedModelsTab(), "catalogue");
    settings_.setSelectedInfoTab("news");
    settings_.setSelectedInfoTab("memory");
    EXPECT_EQ(settings_.selectedInfoTab(), "news");
    // An opening category is matched by exact case: "backup" leads to maintenance, while "Backup"
    // is unknown and falls back to general.
    EXPECT_EQ(SettingsViewModel("backup", SettingsViewModel::Services{}).selectedCategoryText(), "maintenance");
    EXPECT_EQ(SettingsViewModel("Backup", SettingsViewModel::Services{}).selectedCategoryText(), "general");
}

TEST_F(SettingsViewModelTests, TheFriendlyNameIsStoredCleanedAndTheFieldIsToldWhenCleaningChangedNothing) {
    QSignalSpy changed(&settings_, &SettingsViewModel::friendlyNameChanged);
    settings_.setFriendlyName(QStringLiteral("Ada\nLovelace"));
    EXPECT_EQ(settings_.friendlyName(), "Ada Lovelace");
    EXPECT_EQ(UserDefaults(file()).string(PLOVENPersonalisationPreferences::userFriendlyNameKey), "Ada Lovelace");
    const int before = changed.count();
    // The zero-width space is stripped, which leaves the stored name as it was. The signal must
    // still fire, or the text field would keep showing the raw input.
    settings_.setFriendlyName(QStringLiteral("Ada Lovelace\u200B"));
    EXPECT_EQ(settings_.friendlyName(), "Ada Lovelace");
    EXPECT_GT(changed.count(), before) << "the field drops what was typed";
}

TEST_F(SettingsViewModelTests, ClosingIsRefusedExactlyWhileMaintenanceRuns) {
    QSignalSpy running(&settings_, &SettingsViewModel::maintenanceRunningChanged);
    EXPECT_FALSE(settings_.maintenanceRunning());
    maintenance_.begin(PLOVENMaintenanceOperation::clearData, "Preparing clear operation", Date::now());
    EXPECT_TRUE(settings_.maintenanceRunning());
    maintenance_.finish(true);
    EXPECT_FALSE(settings_.maintenanceRunning());
    // One signal for begin and one for finish.
    EXPECT_EQ(running.count(), 2);
}

}  // namespace ploven::settingsViewModelTests
