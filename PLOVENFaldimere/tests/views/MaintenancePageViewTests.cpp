// The maintenance page over the real application object, offscreen: its tabs and scope boxes, the
// warning and disabling while a Local response runs, the notice line, the confirmations, the
// progress panel under every page, and a data backup, its restore and a clearing run from the page.
#include "PLOVENFaldimere/Settings/MaintenancePageModel.hpp"
#include "PLOVENFaldimere/Settings/PLOVENMaintenanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"
#include "PLOVENFaldimere/tests/WorkspaceLifecycleTesting.hpp"
#include "PLOVENFaldimere/tests/views/SettingsWindowTesting.hpp"

#include <gtest/gtest.h>

namespace ploven::maintenancePageViewTests {

using namespace ploven::workspaceTesting;
using viewtest::clickInWindow;

class MaintenancePageViewTests : public settingsWindowTesting::SettingsWindowTest {
protected:
    MaintenancePageModel& page() const { return *settings().maintenancePage(); }
    bool shown(const char* name) const {
        QQuickItem* found = item(name);
        return found && found->isVisible();
    }
    void click(const char* name) {
        ASSERT_TRUE(clickInWindow(delegate_->settingsWindow(), QString::fromLatin1(name))) << name;
        settle();
    }
    // A control that may appear a moment later (the confirmation's, as its dialog opens).
    QQuickItem* shownItem(const char* name) {
        eventLoopTesting::spinUntil([&] { return shown(name); });
        return item(name);
    }
    // Waits for the running operation and returns its notice.
    std::string finished() {
        EXPECT_TRUE(eventLoopTesting::spinUntil([&] { return !delegate_->maintenance().isRunning(); }, std::chrono::seconds(60)));
        settle();
        return delegate_->maintenance().notice().value_or("");
    }
    QUrl backups() const {
        const auto folder = Locations::dataRoot().parent_path() / "Backups";
        std::filesystem::create_directories(folder);
        return QUrl::fromLocalFile(QString::fromStdString(folder.string()));
    }
};

TEST_F(MaintenancePageViewTests, OpensOnBackupAndEachScopeDisablesOnlyItsOwnButton) {
    open("backup");
    EXPECT_EQ(page().selectedTab(), "backup");
    EXPECT_TRUE(shown("back-up-local-data"));
    EXPECT_TRUE(item("back-up-local-data")->isEnabled());
    for (const char* scope : {"maintenance-backup-scope-notebooks", "maintenance-backup-scope-history", "maintenance-backup-scope-archive"}) {
        click(scope);
    }
    EXPECT_FALSE(item("back-up-local-data")->isEnabled());
    click("maintenance-settings-tabs-reset");
    EXPECT_TRUE(item("clear-selected-local-data")->isEnabled()) << "the clearing keeps its own scope";
    for (const char* scope : {"maintenance-clear-scope-notebooks", "maintenance-clear-scope-history", "maintenance-clear-scope-archive"}) {
        click(scope);
    }
    EXPECT_FALSE(item("clear-selected-local-data")->isEnabled());
    EXPECT_EQ(item("clear-data-scope-summary")->property("text").toString(), "Selected scope: Nothing selected");
}

TEST_F(MaintenancePageViewTests, AnActiveResponseDisablesThePageWithAWarning) {
    open("maintenance");
    EXPECT_FALSE(shown("maintenance-active-request-warning"));
    WorkspaceLifecycleTesting state{delegate_->model()};
    state.isUpdatingFallbackSelection() = true;
    emit delegate_->model().requestStateChanged();
    settle();
    EXPECT_TRUE(shown("maintenance-active-request-warning"));
    EXPECT_FALSE(item("maintenance-settings-tabs")->isEnabled());
    EXPECT_FALSE(item("back-up-local-data")->isEnabled());
    state.isUpdatingFallbackSelection() = false;
    emit delegate_->model().requestStateChanged();
    settle();
    EXPECT_TRUE(item("back-up-local-data")->isEnabled());
}

TEST_F(MaintenancePageViewTests, ANoticeWithoutProgressIsShownOnThePageAndOtherwiseInThePanel) {
    open("maintenance");
    PLOVENMaintenanceCoordinator& maintenance = delegate_->maintenance();
    maintenance.setNotice("Failed: earlier");
    settle();
    EXPECT_TRUE(shown("maintenance-operation-notice"));
    EXPECT_FALSE(shown("maintenance-monitor"));
    ASSERT_TRUE(maintenance.begin(PLOVENMaintenanceOperation::dataBackup, "Preparing backup", Date::now()));
    settle();
    EXPECT_FALSE(shown("maintenance-operation-notice"));
    EXPECT_FALSE(item("maintenance-settings-tabs")->isEnabled());
    // The monitor stays under every page.
    click("settings-category-general");
    EXPECT_TRUE(shown("maintenance-operation-progress"));
    EXPECT_EQ(item("maintenance-progress-count")->property("text").toString(),
              "Working \u2014 this phase does not expose a trustworthy percentage.");
    // Quitting is refused while it runs, with the reason on screen.
    EXPECT_EQ(delegate_->applicationShouldTerminate(), PLOVENApplicationDelegate::TerminateReply::cancel);
    EXPECT_EQ(delegate_->model().errorMessage(), std::optional<std::string>(PLOVENApplicationDelegate::maintenanceQuitRefusedMessage));
    maintenance.setNotice("Backup created and verified: /x.zip");
    maintenance.setRevealURL(std::filesystem::path("/x.zip"));
    maintenance.finish(false);
    settle();
    EXPECT_EQ(item("maintenance-progress-phase")->property("text").toString(), "Operation completed");
    EXPECT_EQ(item("maintenance-progress-count")->property("text").toString(), "1 of 1 items");
    EXPECT_TRUE(shown("show-maintenance-result-in-finder"));
}

TEST_F(MaintenancePageViewTests, ConfirmationsAreRaisedCancelledAndNeverLeftPending) {
    open("maintenance");
    page().setSelectedTab("reset");
    page().setExportBeforeClear(false);
    settle();
    click("clear-selected-local-data");
    ASSERT_NE(shownItem("maintenance-confirmation-title"), nullptr);
    EXPECT_EQ(item("maintenance-confirmation-title")->property("text").toString(), "Clear the selected local data?");
    click("maintenance-confirmation-cancel");
    EXPECT_EQ(page().confirmationKind(), "");
    EXPECT_FALSE(delegate_->maintenance().isRunning());
    // With the export on, the folder is asked for first; no folder, no confirmation.
    page().setExportBeforeClear(true);
    page().prepareClearLocalData();
    EXPECT_EQ(page().confirmationKind(), "");
}

TEST_F(MaintenancePageViewTests, BacksUpRestoresAndClearsFromThePage) {
    WorkspaceModel& model = delegate_->model();
    const auto first = model.createSession();
    const auto second = model.createSession();
    ASSERT_TRUE(first && second);
    model.renameSession(*first, "Kept in the backup");
    model.archive(*second);
    model.createProject("Notebook");
    drain(model);
    open("maintenance");

    page().createDataBackup(backups());
    const std::string backupNotice = finished();
    ASSERT_TRUE(backupNotice.starts_with("Backup created and verified: ")) << backupNotice;
    const auto archive = delegate_->maintenance().revealURL();
    ASSERT_TRUE(archive && std::filesystem::is_regular_file(*archive));

    // The finished backup's panel now stands under the page, so the card may lie below the fold.
    page().setSelectedTab("reset");
    page().setExportBeforeClear(false);
    page().prepareClearLocalData();
    ASSERT_NE(shownItem("maintenance-confirmation-message"), nullptr);
    EXPECT_EQ(item("maintenance-confirmation-message")->property("text").toString(),
              "No backup will be created. 1 Notebooks \u00B7 1 History Sessions \u00B7 1 Archived Sessions will be cleared.");
    click("maintenance-confirmation-confirm");
    EXPECT_EQ(finished(), "Selected local data was cleared.");
    EXPECT_TRUE(model.sessions().empty());
    EXPECT_TRUE(model.projects().empty());

    page().restoreDataBackup(QUrl::fromLocalFile(QString::fromStdString(archive->string())));
    EXPECT_EQ(finished(), "Data backup validated and restored.");
    ASSERT_EQ(model.sessions().size(), 2u);
    EXPECT_EQ(model.projects().size(), 1u);
    EXPECT_EQ(model.session(first)->title, "Kept in the backup");

    // A second clearing with the export first leaves a verified archive to show.
    page().setExportBeforeClear(true);
    page().prepareClearLocalData(backups());
    ASSERT_EQ(page().confirmationKind(), "clearData");
    page().executeClearLocalData();
    EXPECT_EQ(finished(), "Backup was verified and selected local data was cleared.");
    ASSERT_TRUE(delegate_->maintenance().revealURL());
    EXPECT_TRUE(delegate_->maintenance().revealURL()->filename().string().starts_with("PLOVEN-Pre-Clear-Backup-"));
    EXPECT_TRUE(model.sessions().empty());
}

TEST_F(MaintenancePageViewTests, AFactoryResetKeepsSessionsAndSaysWhatItCouldNotDelete) {
    WorkspaceModel& model = delegate_->model();
    ASSERT_TRUE(model.createSession());
    drain(model);
    defaults_->setInteger(LocalMemoryBudget::defaultsKey, 9);
    open("maintenance");
    page().setSelectedTab("reset");
    page().setBackUpModelsBeforeReset(false);
    settle();
    // Without a pre-reset backup no folder is asked for.
    click("reset-to-factory-settings");
    ASSERT_NE(shownItem("maintenance-confirmation-title"), nullptr);
    EXPECT_EQ(item("maintenance-confirmation-title")->property("text").toString(), "Reset PLOVEN to factory settings?");
    EXPECT_EQ(item("maintenance-confirmation-message")->property("text").toString(),
              "No pre-reset backup will be created. PLOVEN will then reset preferences and remove managed model "
              "installations. Session data remains unchanged.");
    click("maintenance-confirmation-confirm");
    EXPECT_EQ(finished(), "Factory settings restored. Session data was preserved.");
    EXPECT_EQ(model.sessions().size(), 1u);
    EXPECT_EQ(defaults_->integer(LocalMemoryBudget::defaultsKey), 4);
    EXPECT_FALSE(delegate_->firstRunConsentCoordinator().record());

    // A consent record that cannot be deleted is reported, not passed over.
    const auto record = delegate_->firstRunConsentCoordinator().recordFile();
    std::filesystem::create_directories(record / "held");
    page().prepareFactoryReset();
    page().executeFactoryReset();
    EXPECT_EQ(finished(), "Failed: Factory settings were reset, but PLOVEN could not delete the stored first-run consent. "
                          "Session data was preserved.");
    std::filesystem::remove_all(record);
}

}  // namespace ploven::maintenancePageViewTests
