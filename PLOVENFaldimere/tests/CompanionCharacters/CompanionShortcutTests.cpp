/*
 * Follows a Companion shortcut from a Qt key press to its stored form and back. recording() turns
 * an event into a key code, modifier bits and a label; isValid() judges such a value, and
 * jsonText() and fromJSONText() convert it for storage. CompanionShortcutStore keeps one general
 * and one direct shortcut in UserDefaults, moves earlier defaults to the present one when it is
 * constructed, and treats unusable stored values as no shortcut. The store tests often build a
 * second store over the same defaults to see what was really saved.
 */
#include "PLOVENFaldimere/CompanionCharacters/CompanionShortcut.hpp"
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutStore.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"

#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ploven::companionShortcutTests {
namespace {

constexpr std::uint32_t command = CompanionShortcut::command;
constexpr std::uint32_t option = CompanionShortcut::option;
constexpr std::uint32_t control = CompanionShortcut::control;
constexpr std::uint32_t shift = CompanionShortcut::shift;

// The store keeps its JSON as data and not as a string, so expected and planted values have to be
// bytes too.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The default arguments describe a first, real key press; the refusal tests override one of them
// at a time.
std::optional<CompanionShortcut> recorded(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat = false,
                                          QEvent::Type type = QEvent::KeyPress) {
    const QKeyEvent event(type, key, modifiers, QString(), autoRepeat);
    return CompanionShortcut::recording(event);
}

}  // namespace

TEST(CompanionShortcut, ValidityFollowsEveryRule) {
    // A CompanionShortcut can be built with unusable values, so isValid() has to be asked. It
    // wants a key code up to 127 other than 53 and 63, no unknown modifier bits, at least one
    // modifier besides Shift, and a label of 1 to 20 characters without control or format
    // characters.
    struct Case {
        const char* name;
        CompanionShortcut shortcut;
        bool valid;
    };
    const Case cases[] = {
        {"Ctrl+Alt+C", {8, control | option, "C"}, true},
        {"F17 with Control", {64, control, "F17"}, true},
        {"key code 127", {127, command, "X"}, true},
        {"key code 128", {128, control, "X"}, false},
        {"Escape", {53, control, "Escape"}, false},
        {"Function key code 63", {63, control, "Fn"}, false},
        {"Shift alone", {8, shift, "C"}, false},
        {"no modifier", {8, 0, "C"}, false},
        {"modifier bit above Shift", {8, 16 | control, "C"}, false},
        {"empty label", {8, control, ""}, false},
        {"20 characters", {8, control, std::string(20, 'a')}, true},
        {"21 characters", {8, control, std::string(21, 'a')}, false},
        {"20 characters of two scalars each", {8, control, [] {
             // Each "e" with its combining accent is one character to the reader but two scalars
             // and three UTF-8 bytes. The label thus has 20 characters, 40 scalars and 60 bytes,
             // and passes only if characters are counted.
             std::string label;
             for (int i = 0; i < 20; ++i) label += "e\u0301";
             return label;
         }()}, true},
        {"control character", {8, control, "C\n"}, false},
        {"format character", {8, control, "C\u200b"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.shortcut.isValid(), c.valid) << c.name;
}

TEST(CompanionShortcut, DisplayNameAndCarbonMasksFollowTheFixedOrder) {
    EXPECT_EQ(CompanionShortcut::controlOptionC().displayName(), "Ctrl+Alt+C");
    // Control is 4096 and Option 2048 in Carbon's masks, together 6144. These differ from the
    // stored bits, where the same pair is 6.
    EXPECT_EQ(CompanionShortcut::controlOptionC().carbonModifiers(), 6144u);
    const CompanionShortcut all{96, command | option | control | shift, "F5"};
    // The name has a fixed order of its own, whatever order the bits were combined in, and shows
    // Command as Super.
    EXPECT_EQ(all.displayName(), "Ctrl+Alt+Shift+Super+F5");
    EXPECT_EQ(all.carbonModifiers(), 256u | 2048u | 4096u | 512u);
}

TEST(CompanionShortcut, StoredFormIsCompactOrderedAndStrictlyDecoded) {
    // Writing has one exact form, without spaces and with the fields in this order. Reading
    // accepts the fields in another order.
    EXPECT_EQ(CompanionShortcut::controlOptionZero().jsonText(), R"({"keyCode":29,"modifiers":6,"keyLabel":"0"})");
    EXPECT_EQ(CompanionShortcut::fromJSONText(R"({"keyLabel":"C","modifiers":6,"keyCode":8})"),
              CompanionShortcut::controlOptionC());
    // Numbers must be whole, not negative and within 32 bits. 4294967296 is 2^32: cut down to 32
    // bits it would become 0, which is the valid key code of A.
    for (const char* bad : {"", "not json", "[]", R"({"keyCode":8,"modifiers":6})", R"({"keyCode":-1,"modifiers":6,"keyLabel":"C"})",
                            R"({"keyCode":4294967296,"modifiers":6,"keyLabel":"C"})", R"({"keyCode":8.5,"modifiers":6,"keyLabel":"C"})",
                            R"({"keyCode":"8","modifiers":6,"keyLabel":"C"})", R"({"keyCode":8,"modifiers":6,"keyLabel":3})"}) {
        EXPECT_FALSE(CompanionShortcut::fromJSONText(bad).has_value()) << bad;
    }
}

TEST(CompanionShortcut, RecordingTurnsKeyPressesIntoStoredKeyCodes) {
    EXPECT_EQ(recorded(Qt::Key_F5, Qt::ControlModifier | Qt::AltModifier), (CompanionShortcut{96, control | option, "F5"}));
    // Super is Command; letters are labelled upper-case.
    EXPECT_EQ(recorded(Qt::Key_A, Qt::MetaModifier), (CompanionShortcut{0, command, "A"}));
    EXPECT_EQ(recorded(Qt::Key_Return, Qt::AltModifier), CompanionShortcut::optionReturn());
    // Keys without a letter or name of their own get a symbol as label, here the left arrow.
    EXPECT_EQ(recorded(Qt::Key_Left, Qt::ControlModifier), (CompanionShortcut{123, control, "\u2190"}));
    // A shifted symbol names the key it is typed on.
    EXPECT_EQ(recorded(Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier), (CompanionShortcut{18, control | shift, "1"}));
    EXPECT_EQ(recorded(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier),
              (CompanionShortcut{1, control | option | shift, "S"}));
    // Keypad and other modifiers are ignored.
    EXPECT_EQ(recorded(Qt::Key_C, Qt::ControlModifier | Qt::KeypadModifier), (CompanionShortcut{8, control, "C"}));
}

TEST(CompanionShortcut, RecordingRefusesWhatCannotBeAShortcut) {
    EXPECT_FALSE(recorded(Qt::Key_C, Qt::ControlModifier, true)) << "auto-repeat";
    EXPECT_FALSE(recorded(Qt::Key_C, Qt::ControlModifier, false, QEvent::KeyRelease)) << "key release";
    EXPECT_FALSE(recorded(Qt::Key_C, Qt::ShiftModifier)) << "Shift alone";
    EXPECT_FALSE(recorded(Qt::Key_C, Qt::NoModifier)) << "no modifier";
    // Holding Ctrl for a combination sends a key press for Ctrl itself first, which must not pass
    // as a finished shortcut.
    EXPECT_FALSE(recorded(Qt::Key_Control, Qt::ControlModifier)) << "a modifier key";
    EXPECT_FALSE(recorded(Qt::Key_Escape, Qt::ControlModifier)) << "Escape";
    EXPECT_FALSE(recorded(Qt::Key_MediaPlay, Qt::ControlModifier)) << "a key without a stored code";
}

class CompanionShortcutStoreTests : public ::testing::Test {
protected:
    std::filesystem::path file() const { return std::filesystem::path(folder_.path().toStdString()) / "defaults.conf"; }
    // Must stay above defaults_, whose initialiser calls file() and so needs the folder to exist.
    // The folder is new for each test, which therefore begins like a first launch.
    QTemporaryDir folder_;
    UserDefaults defaults_{file()};
};

TEST_F(CompanionShortcutStoreTests, FirstLaunchHoldsTheDefaultsAndWritesOnlyTheMigrationMarks) {
    // Construction alone runs the migrations and writes their marks, even when nothing is stored
    // yet.
    const CompanionShortcutStore store(defaults_);
    EXPECT_EQ(store.shortcut(), CompanionShortcut::controlOptionC());
    EXPECT_EQ(store.plovenDirectShortcut(), CompanionShortcut::controlOptionZero());
    // The defaults are returned but not saved. A missing configured key means "never set", which
    // is different from a shortcut that was switched off.
    EXPECT_FALSE(defaults_.contains(CompanionShortcutStore::configuredKey));
    EXPECT_FALSE(defaults_.contains(CompanionShortcutStore::valueKey));
    EXPECT_FALSE(defaults_.contains(CompanionShortcutStore::directConfiguredKey));
    EXPECT_TRUE(defaults_.contains(CompanionShortcutStore::optionShiftCMigratedKey));
    EXPECT_TRUE(defaults_.contains(CompanionShortcutStore::controlOptionCMigratedKey));
}

TEST_F(CompanionShortcutStoreTests, EarlierDefaultsMigrateOnceAndAPresentMarkStopsItsMigration) {
    for (const auto& earlier : {CompanionShortcut::optionReturn(), CompanionShortcut::optionShiftC()}) {
        UserDefaults defaults(file());
        // The store built in the first pass leaves both marks behind, and they would stop the
        // migration in the second pass.
        for (const auto key : {CompanionShortcutStore::optionShiftCMigratedKey, CompanionShortcutStore::controlOptionCMigratedKey}) {
            defaults.remove(key);
        }
        defaults.setBoolean(CompanionShortcutStore::configuredKey, true);
        defaults.setData(CompanionShortcutStore::valueKey, bytes(earlier.jsonText()));
        EXPECT_EQ(CompanionShortcutStore(defaults).shortcut(), CompanionShortcut::controlOptionC()) << earlier.displayName();
        // The migrated value is also written back, so a later launch reads the new shortcut
        // directly.
        EXPECT_EQ(defaults.data(CompanionShortcutStore::valueKey), bytes(CompanionShortcut::controlOptionC().jsonText()));
    }
    // A mark that holds false still counts as present.
    defaults_.setBoolean(CompanionShortcutStore::optionShiftCMigratedKey, false);
    defaults_.setBoolean(CompanionShortcutStore::controlOptionCMigratedKey, false);
    defaults_.setData(CompanionShortcutStore::valueKey, bytes(CompanionShortcut::optionShiftC().jsonText()));
    // The same shortcut was replaced above; with both marks present it is kept as it is stored.
    EXPECT_EQ(CompanionShortcutStore(defaults_).shortcut(), CompanionShortcut::optionShiftC());
}

TEST_F(CompanionShortcutStoreTests, StoredValuesThatAreNotValidShortcutsCountAsNoneAndStayUntilTheNextChange) {
    // The values fail at different stages: text that is no JSON, a well-formed shortcut on the
    // Escape key, refused modifiers, a key code beyond 32 bits, and bytes that are not UTF-8.
    const std::vector<std::vector<std::uint8_t>> badValues{
        bytes("garbage"), bytes(R"({"keyCode":53,"modifiers":6,"keyLabel":"Esc"})"),
        bytes(R"({"keyCode":8,"modifiers":8,"keyLabel":"C"})"), bytes(R"({"keyCode":999999999999,"modifiers":6,"keyLabel":"C"})"),
        {0xff, 0xfe}};
    for (const auto& bad : badValues) {
        // Marked as configured, so the built-in default cannot step in and hide that the value was
        // rejected.
        defaults_.setBoolean(CompanionShortcutStore::directConfiguredKey, true);
        defaults_.setData(CompanionShortcutStore::directValueKey, bad);
        EXPECT_FALSE(CompanionShortcutStore(defaults_).plovenDirectShortcut().has_value());
        // Loading leaves the rejected bytes untouched.
        EXPECT_EQ(defaults_.data(CompanionShortcutStore::directValueKey), bad);
    }
    // A value of another kind than data is no shortcut either.
    defaults_.setString(CompanionShortcutStore::directValueKey, CompanionShortcut::controlOptionZero().jsonText());
    // The text would decode as a shortcut if it were stored as data, so only the kind of the value
    // makes the difference.
    EXPECT_FALSE(CompanionShortcutStore(defaults_).plovenDirectShortcut().has_value());
    // Configured without a value: explicitly off, the default is not used.
    defaults_.remove(CompanionShortcutStore::directValueKey);
    EXPECT_FALSE(CompanionShortcutStore(defaults_).plovenDirectShortcut().has_value());
}

TEST_F(CompanionShortcutStoreTests, SettingStoresValidValuesAndPersistsNoneForTheRest) {
    CompanionShortcutStore store(defaults_);
    // The spy has to exist before the first set(), or it would miss that signal.
    QSignalSpy changed(&store, &CompanionShortcutStore::plovenDirectShortcutChanged);
    const auto target = CompanionShortcutTarget::forCharacter(CompanionCharacter::ploven);
    const CompanionShortcut f5{96, control, "F5"};
    store.set(f5, target);
    store.set(f5, target);
    // Setting an equal shortcut again sends no signal. The count is read before the next set()
    // changes the value.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(CompanionShortcutStore(defaults_).plovenDirectShortcut(), f5);
    // Shift alone is not valid, so this switches the shortcut off instead of keeping F5.
    store.set(CompanionShortcut{8, shift, "C"}, target);
    EXPECT_FALSE(store.plovenDirectShortcut().has_value());
    // Off is stored as a configured key without a value; were the configured key missing too, the
    // next launch would bring back the default.
    EXPECT_TRUE(defaults_.contains(CompanionShortcutStore::directConfiguredKey));
    EXPECT_FALSE(defaults_.contains(CompanionShortcutStore::directValueKey));
    // The general target writes the general keys only.
    store.set(std::nullopt, CompanionShortcutTarget::general());
    EXPECT_FALSE(CompanionShortcutStore(defaults_).shortcut().has_value());
}

}  // namespace ploven::companionShortcutTests
