// The maintenance page over the real application object, offscreen: its tabs and scope boxes, the
// warning and disabling while a Local response runs, the notice line, the confirmations, the
// progress panel under every page, a data backup, its restore and a clearing run from the page, and
// the System Settings transfer's refusals and order over the application's stores.
#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupService.hpp"
#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Companion/CompanionPreferences.hpp"
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutManager.hpp"
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutStore.hpp"
#include "PLOVENFaldimere/Reader/ReaderService.hpp"
#include "PLOVENFaldimere/Settings/MaintenancePageModel.hpp"
#include "PLOVENFaldimere/Settings/PLOVENMaintenanceCoordinator.hpp"
#include "PLOVENFaldimere/Settings/SystemSettingsTransfer.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENLaunchPreferences.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENPersonalisationPreferences.hpp"
#include "PLOVENFaldimere/tests/views/SettingsWindowTesting.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ploven::maintenancePageViewTests {

using namespace ploven::workspaceTesting;
using catalogueTest::featureRecord;
using viewtest::clickInWindow;

// Tests reach the maintenance code in two ways: by clicking items by name in the offscreen window,
// and by calling the page model or the coordinator directly. The direct calls pass a folder or an
// archive as an argument, where a user would choose one.
class MaintenancePageViewTests : public settingsWindowTesting::SettingsWindowTest {
protected:
    // Dereferences the settings' page without a check. The tests that use it call open() first,
    // and new ones should keep that order.
    MaintenancePageModel& page() const { return *settings().maintenancePage(); }
    // An item that does not exist and one that exists but is invisible both give false. A negative
    // check therefore does not prove that the name is still in use.
    bool shown(const char* name) const {
        QQuickItem* found = item(name);
        return found && found->isVisible();
    }
    // The assertion returns from this helper only, so a failed click is reported by name and the
    // test carries on. Settling afterwards lets the page react before the next check.
    void click(const char* name) {
        ASSERT_TRUE(clickInWindow(delegate_->settingsWindow(), QString::fromLatin1(name))) << name;
        settle();
    }
    // A control that may appear a moment later (the confirmation's, as its dialog opens).
    QQuickItem* shownItem(const char* name) {
        // The result of the wait is dropped, so on a timeout the returned item may be null or
        // still hidden. Callers assert on the pointer before they read its properties.
        eventLoopTesting::spinUntil([&] { return shown(name); });
        return item(name);
    }
    // Waits for the running operation and returns its notice.
    std::string finished() {
        // EXPECT is used because ASSERT cannot return from a function with a result. If no
        // operation is running the wait ends at once, and the notice returned is whatever was last
        // set, so call this only after starting something.
        EXPECT_TRUE(eventLoopTesting::spinUntil([&] { return !delegate_->maintenance().isRunning(); }, std::chrono::seconds(60)));
        settle();
        return delegate_->maintenance().notice().value_or("");
    }
    static QUrl urlOf(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }
    QUrl backups() const {
        // The folder is a sibling of the data root, not a child of it, so archives do not lie in
        // the directory tree they were made from. Creating it again is harmless, so the helper can
        // be called repeatedly within a test.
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
    // The scopes start out selected, so one click on each clears them. With nothing left to back
    // up, the button must turn itself off.
    for (const char* scope : {"maintenance-backup-scope-notebooks", "maintenance-backup-scope-history", "maintenance-backup-scope-archive"}) {
        click(scope);
    }
    EXPECT_FALSE(item("back-up-local-data")->isEnabled());
    click("maintenance-settings-tabs-reset");
    // Checked before any clearing scope is touched: emptying the backup's selection on the other
    // tab must not have emptied this one.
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
    WorkspaceFallback& fallback = delegate_->model().fallback();
    // The flag is set directly on the fallback and no response is run. The test then emits the
    // model's requestStateChanged itself and settles, so that the page can follow the change; the
    // same pair of steps undoes it below.
    fallback.setIsUpdatingSelection(true);
    emit delegate_->model().requestStateChanged();
    settle();
    EXPECT_TRUE(shown("maintenance-active-request-warning"));
    EXPECT_FALSE(item("maintenance-settings-tabs")->isEnabled());
    // QQuickItem::isEnabled gives the effective state, so a disabled ancestor is enough to make
    // this false, even where the button's own condition holds.
    EXPECT_FALSE(item("back-up-local-data")->isEnabled());
    fallback.setIsUpdatingSelection(false);
    emit delegate_->model().requestStateChanged();
    settle();
    EXPECT_TRUE(item("back-up-local-data")->isEnabled());
}

TEST_F(MaintenancePageViewTests, ANoticeWithoutProgressIsShownOnThePageAndOtherwiseInThePanel) {
    open("maintenance");
    PLOVENMaintenanceCoordinator& maintenance = delegate_->maintenance();
    // Set with no operation begun, so there is no progress to show and the notice has to stand on
    // the page itself. Once begin() has run below, the panel takes over and this line goes away.
    maintenance.setNotice("Failed: earlier");
    settle();
    EXPECT_TRUE(shown("maintenance-operation-notice"));
    EXPECT_FALSE(shown("maintenance-monitor"));
    ASSERT_TRUE(maintenance.begin(PLOVENMaintenanceOperation::dataBackup, "Preparing backup", Date::now()));
    settle();
    EXPECT_FALSE(shown("maintenance-operation-notice"));
    EXPECT_FALSE(item("maintenance-settings-tabs")->isEnabled());
    // The monitor is the Maintenance page's: other pages keep their whole height.
    EXPECT_TRUE(shown("maintenance-operation-progress"));
    EXPECT_FALSE(shown("dismiss-maintenance-progress")) << "a running operation stays in view";
    click("settings-category-general");
    EXPECT_FALSE(shown("maintenance-monitor"));
    click("settings-category-maintenance");
    EXPECT_TRUE(shown("maintenance-operation-progress"));
    // begin() gives a phase but no counts, and no update follows, so the panel must say that it
    // has no percentage instead of showing a made-up one.
    EXPECT_EQ(item("maintenance-progress-count")->property("text").toString(),
              "Working \u2014 this phase does not expose a trustworthy percentage.");
    // Quitting is refused while it runs, with the reason on screen.
    EXPECT_EQ(delegate_->applicationShouldTerminate(), PLOVENApplicationDelegate::TerminateReply::cancel);
    // The cancel reply alone would leave the user guessing, so the refusal must also reach the
    // model's error message.
    EXPECT_EQ(delegate_->model().errorMessage(), std::optional<std::string>(PLOVENApplicationDelegate::maintenanceQuitRefusedMessage));
    // Notice and reveal path are set before finish(), so the panel already has its outcome and its
    // link when the run ends. The path is only displayed here; no such file is created.
    maintenance.setNotice("Backup created and verified: /x.zip");
    maintenance.setRevealURL(std::filesystem::path("/x.zip"));
    // The argument says whether the operation failed, so false means success.
    maintenance.finish(false);
    settle();
    EXPECT_EQ(item("maintenance-progress-phase")->property("text").toString(), "Operation completed");
    // No update ever gave a count in this run, yet a successful finish fills in a complete one: 1
    // of 1.
    EXPECT_EQ(item("maintenance-progress-count")->property("text").toString(), "1 of 1 items");
    EXPECT_TRUE(shown("show-maintenance-result-in-finder"));
    // Finished, it can be put away, and the next operation shows its own again.
    click("dismiss-maintenance-progress");
    EXPECT_FALSE(shown("maintenance-monitor"));
    // Dismissing hides the panel for the finished run only. A new begin() must bring it back, or a
    // running operation would go unseen.
    ASSERT_TRUE(maintenance.begin(PLOVENMaintenanceOperation::modelBackup, "Preparing model backups", Date::now()));
    settle();
    EXPECT_TRUE(shown("maintenance-operation-progress"));
    maintenance.finish(true);
}

// At the largest size in the smallest window, the page stays where the user scrolled it while an
// operation runs and ends, so that the next click lands on the button it aims at; the monitor below it
// never covers it, and the destructive confirmation is not drawn as the default action.
TEST_F(MaintenancePageViewTests, ThePageKeepsItsScrollWhileAnOperationRunsAndEnds) {
    // The largest type in a small window makes the page taller than its view. Without that there
    // would be nothing to scroll, and the checks below would prove nothing.
    delegate_->appearanceCoordinator().setFontSizeRawValue(QStringLiteral("extra-large"));
    QQuickWindow* window = open("maintenance");
    window->resize(900, 600);
    page().setSelectedTab("reset");
    settle();
    // The scroll position belongs to the scroll view's inner content item, not to the named view
    // itself, so the test reads and writes contentY there.
    QQuickItem* scroll = item("maintenance-settings-scroll")->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(scroll, nullptr);
    PLOVENMaintenanceCoordinator& maintenance = delegate_->maintenance();
    ASSERT_TRUE(maintenance.begin(PLOVENMaintenanceOperation::dataBackup, "Preparing backup", Date::now()));
    settle();
    const auto toEnd = [&] {
        // The end is the content height less the visible height, held at zero for content that
        // fits. For example, 1500 of content in a view of 400 scrolls to 1100, while 300 in the
        // same view stays at 0.
        scroll->setProperty("contentY", std::max(0.0, scroll->property("contentHeight").toReal() - scroll->height()));
        settle();
    };
    // Scrolled only after the operation has begun, because the monitor takes its place then and
    // the end of the page has to be measured with it present.
    toEnd();
    const double scrolled = scroll->property("contentY").toReal();
    EXPECT_GT(scrolled, 0) << "the page is taller than its window";
    // Scene coordinates take in both the scroll offset and any shift in layout, so a button that
    // moves for either reason is caught. The rectangle is taken while the operation is running and
    // compared after it has ended.
    const QRectF button = item("clear-selected-local-data")->mapRectToScene(item("clear-selected-local-data")->boundingRect());
    // The update adds a detail and a count, and the notice after it is long. These are the changes
    // most likely to alter the panel's height and so push the page about.
    maintenance.update({PLOVENMaintenanceOperation::dataBackup, "Writing archive", "notes.md", 3, 10, PLOVENMaintenanceProgressUnit::files},
                       Date::now());
    settle();
    maintenance.setNotice("Backup created and verified: /a/rather/long/path/to/the/archive/PLOVEN-Data-Backup.zip");
    maintenance.finish(false);
    settle();
    // Compared exactly, with no tolerance: the position must be left alone, not recalculated to
    // something close.
    EXPECT_EQ(scroll->property("contentY").toReal(), scrolled);
    EXPECT_EQ(item("clear-selected-local-data")->mapRectToScene(item("clear-selected-local-data")->boundingRect()), button);
    const QQuickItem* monitor = item("maintenance-monitor");
    // Half a pixel is allowed for rounding where the button's lower edge meets the monitor's upper
    // one.
    EXPECT_LE(button.bottom(), monitor->mapRectToScene(monitor->boundingRect()).top() + 0.5) << "the monitor covers the button";

    // With the export off, preparing the clearing raises the confirmation straight away, with no
    // folder needed.
    page().setExportBeforeClear(false);
    page().prepareClearLocalData();
    ASSERT_NE(shownItem("maintenance-confirmation-confirm"), nullptr);
    // In Qt Quick Controls, highlighted marks the button that is visually emphasised, which a
    // destructive answer must not be.
    EXPECT_FALSE(item("maintenance-confirmation-confirm")->property("highlighted").toBool());
    click("maintenance-confirmation-cancel");
}

// The outcome of a finished operation is in the monitor's view, in a large window whole with the rest of
// the panel and in the smallest at the largest size scrolled to; a failure or a cancellation does not
// say it completed.
TEST_F(MaintenancePageViewTests, TheOutcomeOfAnOperationIsInViewAndAFailureIsNotComplete) {
    // One row of the table below. wholePanel is true where the window is large enough for the
    // panel to fit uncut; in the other rows only the notice has to be in view.
    struct Case {
        const char* fontSize;
        int width, height;
        bool failed;
        bool wholePanel;
    };
    // Both window sizes are run with a failure and with a success. The rows share one application,
    // so each pass ends by dismissing its panel before the next begins.
    for (const Case& test : {Case{"standard", 1280, 960, true, true}, Case{"standard", 1280, 960, false, true},
                             Case{"extra-large", 900, 600, true, false}, Case{"extra-large", 900, 600, false, false}}) {
        SCOPED_TRACE(std::string(test.fontSize) + (test.failed ? " failed" : " succeeded"));
        delegate_->appearanceCoordinator().setFontSizeRawValue(QString::fromLatin1(test.fontSize));
        QQuickWindow* window = open("maintenance");
        window->resize(test.width, test.height);
        PLOVENMaintenanceCoordinator& maintenance = delegate_->maintenance();
        ASSERT_TRUE(
            maintenance.begin(PLOVENMaintenanceOperation::modelRestore, "Preparing model restore", Date::now()));
        maintenance.update({PLOVENMaintenanceOperation::modelRestore, "Validating archive", "model.safetensors", 3, 10,
                            PLOVENMaintenanceProgressUnit::files},
                           Date::now());
        settle();
        maintenance.setNotice(test.failed ? "Failed: The backup does not match the catalogue's revision of this model."
                                          : "Model backup validated and restored.");
        maintenance.finish(test.failed);
        settle();
        QQuickItem* monitor = item("maintenance-monitor");
        QQuickItem* notice = item("maintenance-progress-notice");
        ASSERT_TRUE(monitor && notice && notice->isVisible());
        const QRectF strip = monitor->mapRectToScene(monitor->boundingRect());
        const QRectF line = notice->mapRectToScene(notice->boundingRect());
        // A visible item can still lie outside the clipped area of a scrolling view, so its
        // rectangle is compared with the monitor's in scene coordinates, again with half a pixel
        // for rounding.
        EXPECT_GE(line.top(), strip.top() - 0.5);
        EXPECT_LE(line.bottom(), strip.bottom() + 0.5) << "the outcome is below the monitor's view";
        if (test.wholePanel) {
            const QQuickItem* panel = item("maintenance-operation-progress");
            EXPECT_LE(panel->mapRectToScene(panel->boundingRect()).bottom(), strip.bottom() + 0.5)
                << "the panel is cut";
        }
        // The remaining-time line belongs to success only. After a failure at 3 of 10 files it
        // must disappear, as its text would otherwise claim completion.
        EXPECT_EQ(shown("maintenance-progress-remaining"), !test.failed);
        if (!test.failed) {
            EXPECT_EQ(item("maintenance-progress-remaining")->property("text").toString(),
                      "Estimated time remaining: complete");
        }
        click("dismiss-maintenance-progress");
    }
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
    // An empty kind means that no confirmation is pending. Cancelling must clear it, as well as
    // close the dialog, and must not have started an operation.
    EXPECT_EQ(page().confirmationKind(), "");
    EXPECT_FALSE(delegate_->maintenance().isRunning());
    // With the export on, the folder is asked for first; no folder, no confirmation.
    page().setExportBeforeClear(true);
    // Called without a folder while the export is on, this must leave nothing pending. Given a
    // folder, as in the clearing run of the next test, the same call sets the kind to clearData.
    page().prepareClearLocalData();
    EXPECT_EQ(page().confirmationKind(), "");
}

TEST_F(MaintenancePageViewTests, BacksUpRestoresAndClearsFromThePage) {
    WorkspaceModel& model = delegate_->model();
    // One plain session, one archived session and one project give each scope a count of exactly
    // one, which the confirmation's message is checked against below.
    const auto first = model.createSession();
    const auto second = model.createSession();
    ASSERT_TRUE(first && second);
    model.renameSession(*first, "Kept in the backup");
    model.archive(*second);
    model.createProject("Notebook");
    // Lets the model's pending work finish, so that the backup starts from the sessions and
    // project made above.
    drain(model);
    open("maintenance");

    page().createDataBackup(backups());
    const std::string backupNotice = finished();
    ASSERT_TRUE(backupNotice.starts_with("Backup created and verified: ")) << backupNotice;
    // Kept as a copy, because later operations replace the coordinator's reveal path and the
    // restore below needs this first archive.
    const auto archive = delegate_->maintenance().revealURL();
    ASSERT_TRUE(archive && std::filesystem::is_regular_file(*archive));

    // The finished backup's panel now stands under the page, so the card may lie below the fold.
    page().setSelectedTab("reset");
    page().setExportBeforeClear(false);
    page().prepareClearLocalData();
    ASSERT_NE(shownItem("maintenance-confirmation-message"), nullptr);
    // The project is counted under Notebooks, the open session under History and the archived one
    // under Archived, so a session is never counted twice.
    EXPECT_EQ(item("maintenance-confirmation-message")->property("text").toString(),
              "No backup will be created. 1 Notebooks \u00B7 1 History Sessions \u00B7 1 Archived Sessions will be cleared.");
    click("maintenance-confirmation-confirm");
    EXPECT_EQ(finished(), "Selected local data was cleared.");
    EXPECT_TRUE(model.sessions().empty());
    EXPECT_TRUE(model.projects().empty());

    page().restoreDataBackup(QUrl::fromLocalFile(QString::fromStdString(archive->string())));
    EXPECT_EQ(finished(), "Data backup validated and restored.");
    // Two, because sessions() includes the archived session; the history count in the message
    // above left it out.
    ASSERT_EQ(model.sessions().size(), 2u);
    EXPECT_EQ(model.projects().size(), 1u);
    // Looked up by the identifier from before the clearing, which shows that the restore brings
    // back the same identity as well as the title.
    EXPECT_EQ(model.session(first)->title, "Kept in the backup");

    // A second clearing with the export first leaves a verified archive to show.
    page().setExportBeforeClear(true);
    page().prepareClearLocalData(backups());
    ASSERT_EQ(page().confirmationKind(), "clearData");
    // Runs the pending action directly instead of clicking the dialog's button. The kind is
    // asserted first because the action depends on that pending confirmation.
    page().executeClearLocalData();
    EXPECT_EQ(finished(), "Backup was verified and selected local data was cleared.");
    ASSERT_TRUE(delegate_->maintenance().revealURL());
    // An archive made ahead of a clearing has its own file name prefix, so it can be told from one
    // the user asked for.
    EXPECT_TRUE(delegate_->maintenance().revealURL()->filename().string().starts_with("PLOVEN-Pre-Clear-Backup-"));
    EXPECT_TRUE(model.sessions().empty());
}

TEST_F(MaintenancePageViewTests, AFactoryResetKeepsSessionsAndSaysWhatItCouldNotDelete) {
    WorkspaceModel& model = delegate_->model();
    ASSERT_TRUE(model.createSession());
    drain(model);
    // Any value other than the 4 expected after the reset would do. It shows that the stored limit
    // was really put back and had not simply stayed at its default.
    defaults_->setInteger(LocalMemoryBudget::defaultsKey, 9);
    open("maintenance");
    page().setSelectedTab("reset");
    page().setBackUpModelsBeforeReset(false);
    page().setBackUpSystemSettingsBeforeReset(false);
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
    // Puts a directory with a child where the record file belongs. Deleting it as a single file
    // fails, since a directory that is not empty cannot be removed that way.
    std::filesystem::create_directories(record / "held");
    page().prepareFactoryReset();
    page().executeFactoryReset();
    // The notice counts as a failure although the reset itself went through, so it must say both
    // what was done and what was left behind.
    EXPECT_EQ(finished(), "Failed: Factory settings were reset, but PLOVEN could not delete the stored first-run consent. "
                          "Session data was preserved.");
    std::filesystem::remove_all(record);
}

TEST_F(MaintenancePageViewTests, SystemSettingsTravelThroughAnArchiveAndBackAndBeforeAReset) {
    PLOVENAppearanceCoordinator& appearance = delegate_->appearanceCoordinator();
    CompanionPreferences& companion = delegate_->companionPreferences();
    CompanionShortcutManager& shortcuts = delegate_->shortcutManager();
    const CompanionShortcut direct{2, CompanionShortcut::control | CompanionShortcut::option, "D"};
    // Sets six values held in different stores. It is called once before the backup and once after
    // it with every value changed, so a store that the restore skipped would still show its second
    // value.
    const auto set = [&](PLOVENInterfaceSkin skin, std::int64_t budget, float rate, const char* name, CompanionSize size,
                         const std::optional<CompanionShortcut>& shortcut) {
        appearance.setInterfaceSkin(skin);
        defaults_->setInteger(LocalMemoryBudget::defaultsKey, budget);
        delegate_->reader().setRate(rate);
        delegate_->personalisation().setFriendlyName(name);
        companion.setSize(size, CompanionCharacter::ploven);
        shortcuts.configureDirect(shortcut, CompanionCharacter::ploven, false);
    };
    set(PLOVENInterfaceSkin::techDark, 9, 0.3F, "Ada", CompanionSize::large, direct);
    open("maintenance");
    page().backUpSystemSettings(backups());
    const std::string backupNotice = finished();
    ASSERT_TRUE(backupNotice.starts_with("System Settings backup created and verified: ")) << backupNotice;
    const auto archive = *delegate_->maintenance().revealURL();
    EXPECT_TRUE(archive.filename().string().starts_with("PLOVEN-System-Settings-Backup-"));

    set(PLOVENInterfaceSkin::standard, 4, 0.8F, "Bob", CompanionSize::compact, std::nullopt);
    page().restoreSystemSettings(urlOf(archive));
    EXPECT_EQ(finished(), "System Settings backup validated and restored.");
    EXPECT_EQ(appearance.interfaceSkin(), PLOVENInterfaceSkin::techDark);
    EXPECT_EQ(defaults_->integer(LocalMemoryBudget::defaultsKey), 9);
    EXPECT_FLOAT_EQ(delegate_->reader().rate(), 0.3F);
    EXPECT_EQ(delegate_->personalisation().storedName(), "Ada");
    EXPECT_EQ(companion.size(CompanionCharacter::ploven), CompanionSize::large);
    EXPECT_EQ(shortcuts.store().plovenDirectShortcut(), std::optional<CompanionShortcut>(direct));

    // A budget beyond this computer's (16 GiB less the 4 GiB reserve) is refused before any change.
    PLOVENSystemSettingsSnapshot tooLarge;
    // The limit is 16 - 4 = 12 GiB, so 13 is the smallest whole number that must be refused.
    tooLarge.localMemoryGiB = 13;
    const auto refused = Locations::dataRoot().parent_path() / "Backups" / "too-large.zip";
    // The service writes this archive straight from a hand-made snapshot, so a limit that this
    // computer does not permit can be put in without going through the application's stores.
    PLOVENBackupService{}.createSystemSettingsBackup(tooLarge, refused, PLOVENMaintenanceOperation::settingsBackup, [](const auto&) {});
    page().restoreSystemSettings(urlOf(refused));
    EXPECT_EQ(finished(), "Failed: The backup manifest is invalid: The saved Local memory limit exceeds this computer's permitted "
                          "maximum of 12 GiB. No settings were changed.");
    EXPECT_EQ(appearance.interfaceSkin(), PLOVENInterfaceSkin::techDark);

    // Nor is anything applied while a Local operation is under way.
    WorkspaceFallback& fallback = delegate_->model().fallback();
    // Copied, so that the real status can be put back once the refusal has been checked; the
    // factory reset below needs the Local operation to be over.
    const ProtectedFallbackStatus status = fallback.status();
    fallback.setStatus({ProtectedFallbackStatus::Configuring{}});
    // The archive holds techDark, so moving to techLight first makes a wrongly applied restore
    // visible. The pre-reset backup further down is then expected to contain this skin.
    appearance.setInterfaceSkin(PLOVENInterfaceSkin::techLight);
    page().restoreSystemSettings(urlOf(archive));
    EXPECT_EQ(finished(), "Failed: The backup manifest is invalid: Finish the current Local operation before restoring model "
                          "settings. No settings were changed.");
    EXPECT_EQ(appearance.interfaceSkin(), PLOVENInterfaceSkin::techLight);
    fallback.setStatus(status);

    // The reset writes the settings as they were before it, into the chosen folder, which it offers.
    page().setBackUpModelsBeforeReset(false);
    // Only the model backup was turned off. The settings backup is still on, so a folder has to be
    // passed for the confirmation to be raised.
    page().prepareFactoryReset(backups());
    ASSERT_EQ(page().confirmationKind(), "factoryReset");
    EXPECT_EQ(page().confirmationMessage(),
              "PLOVEN must first create a verified System Settings ZIP. PLOVEN will then reset preferences and remove managed "
              "model installations. Session data remains unchanged.");
    page().executeFactoryReset();
    EXPECT_EQ(finished(), "Factory settings restored. Session data was preserved.");
    EXPECT_EQ(appearance.interfaceSkin(), PLOVENInterfaceSkin::standard);
    std::optional<std::filesystem::path> preReset;
    for (const auto& entry : std::filesystem::directory_iterator(backups().toLocalFile().toStdString())) {
        // The folder already holds the first backup and the refused archive. Whatever else is
        // there is the one the reset wrote.
        if (entry.path() != archive && entry.path() != refused) preReset = entry.path();
    }
    ASSERT_TRUE(preReset);
    const auto validated =
        PLOVENBackupService{}.validateSystemSettingsBackup(*preReset, PLOVENMaintenanceOperation::settingsRestore, [](const auto&) {});
    // The skin is techLight from the step before the reset, and the name is Ada from the restore.
    // Had the backup been written after the reset, it would hold the standard skin instead.
    EXPECT_EQ(validated.snapshot.interfaceSkinID, "tech-light");
    EXPECT_EQ(validated.snapshot.userFriendlyName, std::optional<std::string>("Ada"));
    // Validation unpacks into a temporary directory and hands it to the caller, who has to remove
    // it.
    std::filesystem::remove_all(validated.temporaryDirectory);
}

// With the desktop companion a feature of the build, so that it stays shown until hidden; the System
// Settings transfer over the application's own stores, applied directly.
class CompanionMaintenanceViewTests : public MaintenancePageViewTests {
protected:
    // The catalogue and the profile are written before the base SetUp runs, so the companion is
    // already a feature when the application starts. The launch preferences come last because they
    // are built on the fixture's defaults; TearDown releases them first, in the reverse order.
    void SetUp() override {
        fixture_.write(PublicBuildConfigurationLoader::featureCatalogueFileName,
                       documentText(catalogueTest::featureCatalogueOf({featureRecord("session.create"), featureRecord("session.companion")})
                                        .toJSON()));
        fixture_.writeProfile();
        MaintenancePageViewTests::SetUp();
        launch_ = std::make_unique<PLOVENLaunchPreferences>(*defaults_);
    }
    void TearDown() override {
        launch_.reset();
        MaintenancePageViewTests::TearDown();
    }
    // Built afresh on each call from the addresses of the delegate's own stores and of launch_, so
    // the result must not be kept beyond the fixture's life.
    SystemSettingsTransfer transfer() const {
        return SystemSettingsTransfer({.appearance = &delegate_->appearanceCoordinator(),
                                       .defaults = defaults_,
                                       .reader = &delegate_->reader(),
                                       .workspace = &delegate_->model(),
                                       .companionDesktop = &delegate_->companionState(),
                                       .launchPreferences = launch_.get(),
                                       .personalisation = &delegate_->personalisation(),
                                       .companionPreferences = &delegate_->companionPreferences(),
                                       .shortcuts = &delegate_->shortcutManager()});
    }
    // The transfer is held in a local variable so that it stays alive until the run has completed.
    // A refusal leaves here as an exception, which the refusal test catches.
    PLOVENSystemSettingsRestoration apply(const PLOVENSystemSettingsSnapshot& snapshot) const {
        const SystemSettingsTransfer applying = transfer();
        return eventLoopTesting::runToCompletion([&] { return applying.applySystemSettingsSnapshot(snapshot); });
    }
    std::unique_ptr<PLOVENLaunchPreferences> launch_;
};

TEST_F(CompanionMaintenanceViewTests, AFactoryResetRefusedAtItsStartLeavesTheCompanionShown) {
    CompanionPreferences& companion = delegate_->companionPreferences();
    open("maintenance");
    delegate_->companionState().show();
    settle();
    ASSERT_TRUE(companion.enabled());
    page().setBackUpModelsBeforeReset(false);
    page().setBackUpSystemSettingsBeforeReset(false);
    PLOVENMaintenanceCoordinator& maintenance = delegate_->maintenance();
    // Occupies the coordinator with another operation, so the reset is turned away as it starts.
    // Hiding the companion is part of a reset, and it must not happen before the reset is sure to
    // run.
    ASSERT_TRUE(maintenance.begin(PLOVENMaintenanceOperation::dataBackup, "Preparing backup", Date::now()));
    page().prepareFactoryReset();
    page().executeFactoryReset();
    settle();
    EXPECT_TRUE(companion.enabled());
    maintenance.finish(false);

    page().prepareFactoryReset();
    page().executeFactoryReset();
    EXPECT_EQ(finished(), "Factory settings restored. Session data was preserved.");
    EXPECT_FALSE(companion.enabled());
}

TEST_F(CompanionMaintenanceViewTests, ARefusalComesBeforeTheFirstChangeAndTheFirstRuleBrokenIsTheOneReported) {
    PLOVENAppearanceCoordinator& appearance = delegate_->appearanceCoordinator();
    CompanionPreferences& companion = delegate_->companionPreferences();
    WorkspaceFallback& fallback = delegate_->model().fallback();
    const ProtectedFallbackStatus status = fallback.status();
    const std::string busy(SystemSettingsTransfer::restoreWhileBusyMessage);
    // This computer has 16 GiB: 12 is the largest limit it permits.
    const struct {
        // Each row breaks one rule fewer than the one before: the first has a bad font size, too
        // much memory and a busy Local operation, the second the last two, the third only the
        // last. The message therefore reveals the order of the checks. The 12 in the last row is
        // permitted.
        const char* fontSizeID;
        std::int64_t memoryGiB;
        bool localOperationRuns;
        std::string message;
    } cases[] = {
        {"huge", 13, true, "The font-size identifier is unsupported."},
        {"large", 13, true, "The saved Local memory limit exceeds this computer's permitted maximum of 12 GiB. No settings were changed."},
        {"large", 12, true, busy},
    };
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.message);
        // The starting state is set again for every row, and each value differs from the one in
        // the snapshot, so a change made before the refusal would show up in the checks at the
        // end.
        delegate_->companionState().show();
        appearance.setInterfaceSkin(PLOVENInterfaceSkin::techLight);
        defaults_->setInteger(LocalMemoryBudget::defaultsKey, 6);
        delegate_->reader().setRate(0.8F);
        launch_->setDestination(PLOVENLaunchDestination::sessionWindow);
        if (refused.localOperationRuns) fallback.setStatus({ProtectedFallbackStatus::Configuring{}});
        PLOVENSystemSettingsSnapshot snapshot;
        snapshot.interfaceSkinID = "tech-dark";
        snapshot.fontSizeID = refused.fontSizeID;
        snapshot.localMemoryGiB = refused.memoryGiB;
        snapshot.readerRate = 0.3F;
        snapshot.launchDestinationID = "companion";
        try {
            apply(snapshot);
            // Reached only if the snapshot was accepted. Just the backup error is caught, so an
            // exception of another type also fails the test.
            ADD_FAILURE() << "applied";
        } catch (const PLOVENBackupError& error) {
            // Only the ending is compared, because the error's text puts a general introduction
            // before the rule that was broken.
            EXPECT_TRUE(std::string(error.what()).ends_with(refused.message)) << error.what();
        }
        // Put back before the checks and the next row, so that a busy status does not carry over.
        fallback.setStatus(status);
        EXPECT_TRUE(companion.enabled());
        EXPECT_EQ(appearance.interfaceSkin(), PLOVENInterfaceSkin::techLight);
        EXPECT_EQ(defaults_->integer(LocalMemoryBudget::defaultsKey), 6);
        EXPECT_FLOAT_EQ(delegate_->reader().rate(), 0.8F);
        EXPECT_EQ(launch_->destination(), PLOVENLaunchDestination::sessionWindow);
    }
}

TEST_F(CompanionMaintenanceViewTests, AppliesInItsOrderAndRaisesAThreeGiBLimit) {
    PLOVENAppearanceCoordinator& appearance = delegate_->appearanceCoordinator();
    CompanionPreferences& companion = delegate_->companionPreferences();
    // Every value set here differs from the snapshot's, because a store that already held the new
    // value might announce nothing and leave a gap in the recorded order.
    delegate_->companionState().show();
    appearance.setInterfaceSkin(PLOVENInterfaceSkin::standard);
    appearance.setFontSize(PLOVENFontSize::standard);
    delegate_->reader().setRate(0.8F);
    launch_->setDestination(PLOVENLaunchDestination::sessionWindow);
    delegate_->personalisation().setFriendlyName("Bob");
    companion.setSize(CompanionSize::compact, CompanionCharacter::ploven);

    std::vector<std::string> changes;
    const auto record = [&](const char* change) {
        // Drops only immediate repeats, so a store that signals twice in a row counts once. A
        // sequence such as skin, font size, skin keeps all three entries, and a step that comes
        // back later still breaks the expected order.
        if (changes.empty() || changes.back() != change) changes.emplace_back(change);
    };
    // Serves as the context of the connections. It is declared after the list and the recorder, so
    // it is destroyed before them and the connections end while what they refer to still exists.
    QObject scope;
    QObject::connect(&companion, &CompanionPreferences::enabledChanged, &scope, [&] { record("companion hidden"); });
    QObject::connect(&appearance, &PLOVENAppearanceCoordinator::interfaceSkinChanged, &scope, [&] { record("skin"); });
    QObject::connect(&appearance, &PLOVENAppearanceCoordinator::fontSizeChanged, &scope, [&] { record("font size"); });
    QObject::connect(&delegate_->reader(), &ReaderService::rateChanged, &scope, [&] { record("reader rate"); });
    QObject::connect(launch_.get(), &PLOVENLaunchPreferences::destinationChanged, &scope, [&] { record("launch destination"); });
    QObject::connect(&delegate_->personalisation(), &PLOVENPersonalisationPreferences::friendlyNameChanged, &scope,
                     [&] { record("name"); });
    QObject::connect(&companion, &CompanionPreferences::configurationsChanged, &scope, [&] { record("companion settings"); });

    // Starts from the stores' present state, so the optional companion part is filled in and can
    // be edited below. A snapshot made from nothing need not have one.
    PLOVENSystemSettingsSnapshot snapshot = transfer().systemSettingsSnapshot();
    // This identifier is expected to give techDark, the same skin that the other tests reach or
    // name as tech-dark.
    snapshot.interfaceSkinID = "hi-tech-space";
    snapshot.fontSizeID = "large";
    // One below the 4 GiB that the store is expected to hold afterwards. It is raised instead of
    // refused, and the restoration reports that through memoryLimitMigrated.
    snapshot.localMemoryGiB = 3;
    snapshot.readerRate = 0.3F;
    snapshot.launchDestinationID = "companion";
    snapshot.userFriendlyName = "Ada";
    snapshot.companion->sizeID = "large";
    const PLOVENSystemSettingsRestoration restoration = apply(snapshot);

    // The companion is hidden first and its settings come last. The memory limit has no entry, as
    // none of the connected signals reports it; its stored value is checked on its own below.
    EXPECT_EQ(changes, (std::vector<std::string>{"companion hidden", "skin", "font size", "reader rate", "launch destination",
                                                 "name", "companion settings"}));
    // The members not named here keep their defaults, so the comparison also shows that nothing
    // else was reported.
    EXPECT_EQ(restoration, PLOVENSystemSettingsRestoration{.memoryLimitMigrated = true});
    EXPECT_FALSE(companion.enabled());
    EXPECT_EQ(appearance.interfaceSkin(), PLOVENInterfaceSkin::techDark);
    EXPECT_EQ(appearance.fontSize(), PLOVENFontSize::large);
    EXPECT_EQ(defaults_->integer(LocalMemoryBudget::defaultsKey), 4);
    EXPECT_EQ(launch_->destination(), PLOVENLaunchDestination::companion);
    EXPECT_EQ(delegate_->personalisation().storedName(), "Ada");
    EXPECT_EQ(companion.size(CompanionCharacter::ploven), CompanionSize::large);
}

}  // namespace ploven::maintenancePageViewTests
