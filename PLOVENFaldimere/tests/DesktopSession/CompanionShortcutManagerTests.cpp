/*
 * Drives the shortcut manager against a fake key registrar and real stored defaults in a temporary
 * folder, then checks its answers, its status texts, the stored shortcut and the callbacks run.
 * The fixture builds the manager but does not start it, so a test can first queue failures in the
 * registrar. After that a test changes the direct shortcut through configureDirect, a recording or
 * reset, and compares the three places that must agree: the manager, the registrar and the store.
 * Key events go from the fake's press into the handler the manager installed, and from there to
 * the fixture's counters.
 */
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutManager.hpp"
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutStore.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Settings/CompanionShortcutSettingsPresentation.hpp"
#include "PLOVENFaldimere/tests/DesktopSession/FakeHotKeyRegistrar.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <tuple>

namespace ploven::companionShortcutManagerTests {
namespace {

using hotKeyTesting::FakeRegistrar;

// Tests that change the direct shortcut name the character, while queries and recordings take a
// target. Both constants here stand for the same character.
const auto ploven = CompanionCharacter::ploven;
const auto direct = CompanionShortcutTarget::forCharacter(CompanionCharacter::ploven);
// The general target is the default Companion shortcut, which can be neither changed nor recorded.
const auto general = CompanionShortcutTarget::general();

// This is the combination the session window holds: key code 1 with Control and Option. A direct
// shortcut may not take it.
const CompanionShortcut controlOptionS{1, CompanionShortcut::control | CompanionShortcut::option, "S"};
// Ctrl+F5 is the free combination used wherever a valid replacement is needed. It reaches the
// registrar as key code 96 with modifiers 4096, the pair under which tests queue its failures.
const CompanionShortcut controlF5{96, CompanionShortcut::control, "F5"};

// Members are destroyed in reverse order, so the manager goes before the store it was given, the
// store before the defaults, and the folder last. Keep manager_ below the others.
class CompanionShortcutManagerTests : public ::testing::Test {
protected:
    CompanionShortcutManagerTests() {
        // The manager takes ownership of the fake, so the raw pointer has to be taken before the
        // move. It stays valid only as long as manager_ lives.
        auto fake = std::make_unique<FakeRegistrar>();
        registrar_ = fake.get();
        manager_ = std::make_unique<CompanionShortcutManager>(store_, std::move(fake));
    }

    // Starting is a separate step because some tests need to set the install status first or to
    // see the manager unstarted. Each callback raises its own counter, which shows both which
    // action ran and how often.
    void start() {
        manager_->start([this] { ++companionRuns_; }, [this] { ++sessionRuns_; },
                        [this](CompanionCharacter) { ++directRuns_; });
    }

    QTemporaryDir folder_;
    UserDefaults defaults_{std::filesystem::path(folder_.path().toStdString()) / "defaults.conf"};
    CompanionShortcutStore store_{defaults_};
    FakeRegistrar* registrar_ = nullptr;
    std::unique_ptr<CompanionShortcutManager> manager_;
    int companionRuns_ = 0;
    int sessionRuns_ = 0;
    int directRuns_ = 0;
};

}  // namespace

TEST_F(CompanionShortcutManagerTests, StartRegistersTheThreeShortcutsAndEachRunsOncePerPress) {
    start();
    EXPECT_TRUE(manager_->isSessionShortcutRegistered());
    EXPECT_TRUE(manager_->isRegistered());
    EXPECT_TRUE(manager_->isRegistered(direct));
    EXPECT_EQ(manager_->statusMessage(), "Ctrl+Alt+C is active while PLOVEN is running.");
    EXPECT_EQ(manager_->statusMessage(direct), "Ctrl+Alt+0 opens PLOVEN while PLOVEN is running.");
    // The check for id 0 comes first and is fatal, because operator[] on the map below would
    // insert an empty entry for a missing id.
    ASSERT_TRUE(registrar_->registered.count(0));
    EXPECT_EQ(registrar_->registered[0].keyCode, 1u);
    // Control is 4096 and Option 2048 in the registrar's modifiers, so the two together give 6144.
    EXPECT_EQ(registrar_->registered[0].modifiers, 6144u);

    // Two presses without a release run once; a release alone runs nothing.
    const auto companion = *registrar_->idOf(CompanionShortcut::controlOptionC());
    // The second press stands for key repeat. The sequence down, down, up, up has to raise
    // companionRuns_ from 0 to 1 and no further.
    registrar_->press(companion, true);
    registrar_->press(companion, true);
    registrar_->press(companion, false);
    registrar_->press(companion, false);
    registrar_->tap(CompanionShortcut::controlOptionZero());
    // Id 0 belongs to the session shortcut, so this pair accounts for the single session run.
    registrar_->press(0, true);
    registrar_->press(0, false);
    // No shortcut is registered under id 999. The fake passes it on regardless, and the manager
    // has to ignore it.
    registrar_->press(999, true);
    EXPECT_EQ(std::tie(companionRuns_, directRuns_, sessionRuns_), std::tuple(1, 1, 1));
}

TEST_F(CompanionShortcutManagerTests, AStoredDirectValueThatIsNotAShortcutIsNeverRegistered) {
    // The flag says that a direct shortcut was configured, while the stored bytes are cut off
    // after three characters and cannot be parsed.
    defaults_.setBoolean(CompanionShortcutStore::directConfiguredKey, true);
    defaults_.setData(CompanionShortcutStore::directValueKey, {'{', '"', 'k'});
    // A second store and manager are built after the raw values are written, so whatever they read
    // at construction already includes them.
    CompanionShortcutStore store(defaults_);
    CompanionShortcutManager manager(store, std::make_unique<FakeRegistrar>());
    manager.start([] {}, [] {}, [](CompanionCharacter) {});
    // An unreadable value turns the direct shortcut off and does not bring back the Ctrl+Alt+0
    // default. The general shortcut is unaffected.
    EXPECT_FALSE(manager.isRegistered(direct));
    EXPECT_TRUE(manager.isRegistered());
    EXPECT_EQ(manager.statusMessage(direct), "Direct shortcut is off. Use the Companion catalog to open PLOVEN.");
}

TEST_F(CompanionShortcutManagerTests, AHandlerThatCannotBeInstalledLeavesEverythingUnregistered) {
    // The status has to be set before start, since that is when the manager installs its handler.
    registrar_->installStatus = hotKeyStatus::unavailable;
    start();
    EXPECT_FALSE(manager_->isStarted());
    // The manager must not go on to register keys once the handler is refused, because no press
    // could be delivered.
    EXPECT_TRUE(registrar_->registered.empty());
    EXPECT_EQ(manager_->statusMessage(), "The desktop could not register the shortcut handler (-4). Use View \u2192 Show Companion.");
    // The direct shortcut is saved to take effect at the next start.
    EXPECT_TRUE(manager_->configureDirect(controlF5, ploven, true));
    // Without a handler the choice is still accepted and stored, but the status text promises a
    // registration later and does not claim an active key.
    EXPECT_EQ(manager_->statusMessage(direct), "The shortcut will register when PLOVEN starts.");
    EXPECT_EQ(store_.plovenDirectShortcut(), controlF5);
}

TEST_F(CompanionShortcutManagerTests, DirectShortcutRulesRefuseReservedConflictingAndInvalidKeys) {
    start();
    // checkStored is passed on as the last argument of configureDirect. The status is compared for
    // refused and accepted shortcuts alike.
    struct Case {
        const char* name;
        CompanionShortcut shortcut;
        bool checkStored;
        bool accepted;
        const char* status;
    };
    // The rows run in order on one manager, so the accepted shortcut comes last. The third row has
    // key code 8 and modifiers 6, which is Ctrl+Alt+C despite its label X: the conflict is found
    // by key and modifiers, and with checkStored false it is found through the registration. The
    // last row adds Shift to the reserved Ctrl+Alt+S, 6 + 8 = 14, and that makes it a different,
    // free shortcut.
    const Case cases[] = {
        {"invalid", {8, CompanionShortcut::shift, "C"}, true, false,
         "Choose a key with Alt, Ctrl or Super. Shift may also be included."},
        {"Ctrl+Alt+S", controlOptionS, true, false,
         "Ctrl+Alt+S is reserved for Show Session Window. The saved choice is unchanged."},
        {"Ctrl+Alt+C while registered", {8, 6, "X"}, false, false,
         "That shortcut is already assigned to another Companion. The saved choice is unchanged."},
        {"Ctrl+Alt+Shift-S", {1, 14, "S"}, true, true, "Ctrl+Alt+Shift+S opens PLOVEN while PLOVEN is running."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manager_->configureDirect(c.shortcut, ploven, c.checkStored), c.accepted) << c.name;
        EXPECT_EQ(manager_->statusMessage(direct), c.status) << c.name;
    }
    // The three refusals stored nothing that lasts, and the accepted row is what remains.
    EXPECT_EQ(store_.plovenDirectShortcut(), (CompanionShortcut{1, 14, "S"}));
    EXPECT_FALSE(registrar_->holds(CompanionShortcut::controlOptionZero())) << "the replaced key is released";
}

TEST_F(CompanionShortcutManagerTests, ControlOptionCIsADirectShortcutOnlyWhenNeitherRegisteredNorStoredRulesApply) {
    // Not started: nothing is registered, and stored values count only when asked for.
    EXPECT_FALSE(manager_->configureDirect(CompanionShortcut::controlOptionC(), ploven, true));
    // The same shortcut passes once the stored values are left out. On a started manager it is
    // refused even then, because Ctrl+Alt+C is registered.
    EXPECT_TRUE(manager_->configureDirect(CompanionShortcut::controlOptionC(), ploven, false));
}

TEST_F(CompanionShortcutManagerTests, RegistrationFailuresKeepTheEarlierKeyAndSayWhy) {
    start();
    // The list holds one status, so only the next registration of Ctrl+F5 fails. A later attempt
    // needs a new entry.
    registrar_->registerStatuses[{96, 4096}] = {hotKeyStatus::alreadyRegistered};
    EXPECT_FALSE(manager_->configureDirect(controlF5, ploven, true));
    EXPECT_EQ(manager_->statusMessage(direct),
              "That shortcut is already registered by another application. The previous shortcut remains active.");
    // A refused replacement must cost nothing: the old key is still held and still stored.
    EXPECT_TRUE(registrar_->holds(CompanionShortcut::controlOptionZero()));
    EXPECT_EQ(store_.plovenDirectShortcut(), CompanionShortcut::controlOptionZero());

    registrar_->registerStatuses[{96, 4096}] = {hotKeyStatus::invalidParameter};
    // The direct shortcut is turned off first, so there is no earlier key to keep. That is why the
    // text below offers another choice and mentions no previous shortcut.
    manager_->configureDirect(std::nullopt, ploven, true);
    EXPECT_FALSE(manager_->configureDirect(controlF5, ploven, true));
    EXPECT_EQ(manager_->statusMessage(direct), "The desktop could not register that shortcut (-50). Choose another shortcut.");

    // An earlier key that cannot be released disables the shortcut and clears the stored value.
    EXPECT_TRUE(manager_->configureDirect(CompanionShortcut::controlOptionZero(), ploven, true));
    // One queued failure hits the next release of a held key, here Ctrl+Alt+0 as it is being
    // replaced by Ctrl+F5.
    registrar_->unregisterStatuses = {hotKeyStatus::invalidParameter};
    EXPECT_FALSE(manager_->configureDirect(controlF5, ploven, true));
    EXPECT_EQ(manager_->statusMessage(direct),
              "Shortcut actions are disabled because the desktop could not replace the previous key (-50). Restart PLOVEN.");
    // The fake keeps a key whose release failed, yet the manager has to report the direct shortcut
    // as unregistered. Neither the old nor the new key may count as active, and the new one may
    // not stay held.
    EXPECT_FALSE(manager_->isRegistered(direct));
    EXPECT_FALSE(registrar_->holds(controlF5));
    EXPECT_FALSE(store_.plovenDirectShortcut().has_value());
}

TEST_F(CompanionShortcutManagerTests, TheDefaultCompanionShortcutIsFixed) {
    start();
    // Any shortcut other than Ctrl+Alt+C is refused here, even a free one. Passing Ctrl+Alt+C
    // itself succeeds and puts the normal status text back.
    EXPECT_FALSE(manager_->configure(controlF5));
    EXPECT_EQ(manager_->statusMessage(),
              "The default Companion shortcut is fixed at Ctrl+Alt+C. Configure the PLOVEN direct shortcut separately.");
    EXPECT_TRUE(manager_->configure(CompanionShortcut::controlOptionC()));
    EXPECT_EQ(manager_->statusMessage(), "Ctrl+Alt+C is active while PLOVEN is running.");
    // A recording of the fixed shortcut is turned down before it begins, so isRecording stays
    // false and only the status text changes.
    manager_->beginRecording(general);
    EXPECT_FALSE(manager_->isRecording());
    EXPECT_EQ(manager_->statusMessage(), "The default Companion shortcut is fixed at Ctrl+Alt+C.");
}

TEST_F(CompanionShortcutManagerTests, RecordingReleasesEveryKeyAndAppliesTheAcceptedOne) {
    start();
    manager_->beginRecording(direct);
    EXPECT_TRUE(manager_->isRecording(direct));
    EXPECT_TRUE(registrar_->registered.empty()) << "every combination must reach the recorder";
    // The fake delivers an id without checking that it is held, which imitates an event that was
    // already on its way when the keys were released.
    registrar_->press(0, true);
    EXPECT_EQ(sessionRuns_, 0) << "events while recording run nothing";

    // A refused combination does not end the recording. The reason goes to the recording message,
    // and the user can try again at once.
    manager_->finishRecording(controlOptionS);
    EXPECT_TRUE(manager_->isRecording());
    EXPECT_EQ(manager_->recordingMessage(), "Ctrl+Alt+S is reserved for Show Session Window. Press another shortcut or Escape.");
    // Ctrl+Alt+C was released for the recording but is still refused, so the conflict check must
    // not depend on the keys held at this moment.
    manager_->finishRecording(CompanionShortcut{8, 6, "C"});
    EXPECT_EQ(manager_->recordingMessage(), "That shortcut is already assigned to another Companion. Press another shortcut or Escape.");

    // An accepted key ends the recording, is stored, and brings back the general and session
    // shortcuts along with the new direct one.
    manager_->finishRecording(controlF5);
    EXPECT_FALSE(manager_->isRecording());
    EXPECT_EQ(store_.plovenDirectShortcut(), controlF5);
    EXPECT_TRUE(registrar_->holds(controlF5));
    EXPECT_TRUE(registrar_->holds(CompanionShortcut::controlOptionC()));
    EXPECT_TRUE(manager_->isSessionShortcutRegistered());
    // The recorded keys are still down: their release clears the mark, the next press runs.
    const auto id = *registrar_->idOf(controlF5);
    // This press belongs to the keys still held from recording, so it must not open anything. The
    // counter stays 0 until a release has been seen and goes to 1 on the next press.
    registrar_->press(id, true);
    EXPECT_EQ(directRuns_, 0);
    registrar_->press(id, false);
    registrar_->press(id, true);
    EXPECT_EQ(directRuns_, 1);
}

TEST_F(CompanionShortcutManagerTests, CancellingARecordingRestoresTheStoredShortcut) {
    start();
    manager_->beginRecording(direct);
    // No shortcut means cancel here, and the stored one is registered again.
    manager_->finishRecording(std::nullopt);
    EXPECT_FALSE(manager_->isRecording());
    EXPECT_TRUE(registrar_->holds(CompanionShortcut::controlOptionZero()));
    EXPECT_EQ(manager_->statusMessage(direct), "Ctrl+Alt+0 opens PLOVEN while PLOVEN is running.");

    // For configureDirect the same empty value means off. The two uses of an empty shortcut have
    // to stay apart.
    manager_->configureDirect(std::nullopt, ploven, true);
    EXPECT_EQ(manager_->statusMessage(direct), "Direct shortcut is off. Use the Companion catalog to open PLOVEN.");
    manager_->beginRecording(direct);
    // Cancelling goes back to the state before the recording. That state was off, so the default
    // Ctrl+Alt+0 must not return.
    manager_->finishRecording(std::nullopt);
    EXPECT_EQ(manager_->statusMessage(direct), "Direct shortcut is off. Use the Companion catalog to open PLOVEN.");
    EXPECT_FALSE(manager_->isRegistered(direct));
}

TEST_F(CompanionShortcutManagerTests, ARecordedShortcutThatCannotRegisterFallsBackToThePreviousOne) {
    start();
    manager_->beginRecording(direct);
    // The failure is queued for Ctrl+F5 alone, so the fallback registration of Ctrl+Alt+0 goes
    // through.
    registrar_->registerStatuses[{96, 4096}] = {hotKeyStatus::alreadyRegistered};
    manager_->finishRecording(controlF5);
    EXPECT_FALSE(manager_->isRecording());
    EXPECT_EQ(manager_->statusMessage(direct),
              "That shortcut is already registered by another application. Choose another shortcut. The previous shortcut "
              "has been restored.");
    EXPECT_TRUE(registrar_->holds(CompanionShortcut::controlOptionZero()));
    // The store must still name the key that is active. Had Ctrl+F5 been saved, the next start
    // would try a key that was refused.
    EXPECT_EQ(store_.plovenDirectShortcut(), CompanionShortcut::controlOptionZero());
}

TEST_F(CompanionShortcutManagerTests, APauseThatFailsKeepsTheShortcutsAndDoesNotRecord) {
    start();
    // The first release succeeds and the second fails, so the pause breaks off halfway with one
    // key already let go.
    registrar_->unregisterStatuses = {hotKeyStatus::success, hotKeyStatus::invalidParameter};
    manager_->beginRecording(direct);
    EXPECT_FALSE(manager_->isRecording());
    // The failure appears in the general status text even though the recording was meant for the
    // direct target.
    EXPECT_EQ(manager_->statusMessage(), "The desktop could not pause the existing shortcut (-50). Restart PLOVEN before recording.");
    EXPECT_TRUE(manager_->isSessionShortcutRegistered()) << "the paused Sessions shortcut is registered again";
}

TEST_F(CompanionShortcutManagerTests, ResetStoresAndRegistersControlOptionZeroAndShutdownFreesEverything) {
    start();
    // A different shortcut is stored and a recording is left open, so reset has both to undo.
    manager_->configureDirect(controlF5, ploven, true);
    manager_->beginRecording(direct);
    manager_->reset();
    EXPECT_FALSE(manager_->isRecording());
    // A new store over the same defaults reads the value back, which shows that reset wrote it
    // through and did not just change it in memory.
    EXPECT_EQ(CompanionShortcutStore(defaults_).plovenDirectShortcut(), CompanionShortcut::controlOptionZero());
    EXPECT_TRUE(registrar_->holds(CompanionShortcut::controlOptionZero()));
    EXPECT_FALSE(registrar_->holds(controlF5));

    manager_->shutdown();
    // The manager passes its own shutdown on to the registrar exactly once.
    EXPECT_EQ(registrar_->shutdowns, 1);
    EXPECT_FALSE(manager_->isRegistered());
    EXPECT_FALSE(manager_->isSessionShortcutRegistered());
    EXPECT_EQ(manager_->statusMessage(direct), "The shortcut is not registered.");
    // The fake drops its handler on shutdown, so this press finds nobody to call.
    registrar_->press(1, true);
    EXPECT_EQ(companionRuns_, 0);
}

TEST_F(CompanionShortcutManagerTests, TheSettingsSectionFollowsTheManager) {
    // The manager has not started yet: the section already shows the default shortcut, while its
    // status says that nothing is registered.
    auto section = CompanionShortcutSettingsPresentation::make(*manager_, direct);
    EXPECT_EQ(section.title, "PLOVEN shortcut");
    EXPECT_EQ(section.shortcutText, "Ctrl+Alt+0");
    EXPECT_EQ(section.statusText, "The shortcut is not registered.");
    EXPECT_EQ(section.statusIdentifier, "companion-shortcut-status-ploven");
    EXPECT_EQ(section.description, "Default: Ctrl+Alt+0. Opens PLOVEN directly; pressing it again hides PLOVEN.");

    start();
    manager_->configureDirect(std::nullopt, ploven, true);
    // A section is a snapshot, so it is made anew after each change to the manager.
    section = CompanionShortcutSettingsPresentation::make(*manager_, direct);
    // With no shortcut the text becomes the invitation to record one, and there is nothing to
    // clear.
    EXPECT_EQ(section.shortcutText, "Record Shortcut");
    EXPECT_FALSE(section.clearEnabled);
    EXPECT_TRUE(section.recordEnabled);

    manager_->beginRecording(direct);
    section = CompanionShortcutSettingsPresentation::make(*manager_, direct);
    EXPECT_TRUE(section.showsRecorder);
    // Clear is offered during a recording even though no shortcut is set, while a second recording
    // cannot be started.
    EXPECT_TRUE(section.clearEnabled);
    EXPECT_FALSE(section.recordEnabled);
    EXPECT_EQ(section.statusText, "Press a key with Alt, Ctrl or Super. Escape cancels.");

    // The general section is made while the direct recording is still open, and it keeps its fixed
    // text and its own identifier.
    const auto fixed = CompanionShortcutSettingsPresentation::make(*manager_, general);
    EXPECT_TRUE(fixed.isFixed);
    EXPECT_EQ(fixed.shortcutText, "Ctrl+Alt+C");
    EXPECT_EQ(fixed.statusIdentifier, "companion-shortcut-status");
}

}  // namespace ploven::companionShortcutManagerTests
