// The companion's voice input settings offscreen: the languages load when the section is shown, the
// stored language stays offered and selected, and the toggles write the shown character's settings.
#include "PLOVENFaldimere/Speech/CompanionVoiceInputSettingsModel.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ploven::companionVoiceInputSettingsViewTests {

using viewtest::ShownView;

namespace {

// Declares just settings as its own required property; the coordinator passed beside it in show()
// goes to PLOVENThemedRoot. The page insets the section by 24 on both sides, so a 640 wide window
// leaves it 592.
constexpr const char* section = R"(
    import QtQuick
    import QtQuick.Controls
    import PLOVEN.Faldimere.Theme
    import PLOVEN.Faldimere.Speech
    PLOVENThemedRoot {
        id: root
        required property CompanionVoiceInputSettingsModel settings
        content: Component {
            Item {
                id: page
                required property PLOVENThemeEnvironment environment
                CompanionVoiceInputSettings {
                    x: 24
                    y: 24
                    width: page.width - 48
                    environment: page.environment
                    settings: root.settings
                }
            }
        }
    })";

// Lists its languages once the test lets it.
class ListingDriver final : public CompanionVoiceInputDriving {
public:
    // Recording plays no part in these tests, so start and finish complete at once and the event
    // handler is dropped.
    QCoro::Task<void> start(std::string, EventHandler) override { co_return; }
    QCoro::Task<void> finish() override { co_return; }
    // Waits in short sleeps that suspend the coroutine instead of blocking, so a test can inspect
    // the loading state and then set released. With released already true it answers without
    // sleeping. The list goes back as given, with its order and duplicates.
    QCoro::Task<std::vector<std::string>> supportedLocaleIdentifiers() override {
        while (!released) co_await sleepFor(std::chrono::milliseconds(5));
        co_return listed;
    }
    void cancel() override {}

    bool released = false;
    std::vector<std::string> listed;
};

// Members are built in declaration order and depend on it: preferences needs the folder's path,
// input needs the driver, and settings needs both preferences and input. Destruction runs in
// reverse, so the temporary folder is removed last.
struct Fixture {
    QTemporaryDir folder;
    // The file sits in a fresh temporary folder, so a fixture starts with nothing stored and
    // leaves the user's real settings alone.
    CompanionPreferences preferences{UserDefaults(std::filesystem::path(folder.path().toStdString()) / "defaults.conf")};
    std::shared_ptr<ListingDriver> driver = std::make_shared<ListingDriver>();
    CompanionVoiceInput input{driver, CompanionVoiceInput::standardRecordingLimit, CompanionVoiceEndpointPolicy::standard()};
    CompanionVoiceInputSettingsModel settings{preferences, CompanionCharacter::ploven, input};
    PLOVENAppearanceCoordinator coordinator{
        std::make_shared<UserDefaults>(std::filesystem::path(folder.path().toStdString()) / "appearance.conf")};

    // The view holds pointers to this fixture's coordinator and settings, so the caller must let
    // it go before the fixture. Declaring it after the fixture does that.
    std::unique_ptr<ShownView> show() {
        return std::make_unique<ShownView>(QByteArray(section), QVariantMap{{"coordinator", QVariant::fromValue(&coordinator)}, {"settings", QVariant::fromValue(&settings)}},
                                           QSize(640, 560));
    }
};

}  // namespace

TEST(CompanionVoiceInputSettingsView, LoadsTheLanguagesAndKeepsTheStoredOne) {
    Fixture fixture;
    // The settings model already exists at this point, so the check before the load also shows
    // that it follows a preference written later.
    fixture.preferences.setVoiceLocaleIdentifier("en-GB", CompanionCharacter::ploven);
    // Unsorted, with a duplicate and without the stored en-GB, so that sorting, merging and
    // dropping duplicates all show in the result.
    fixture.driver->listed = {"en-US", "de-DE", "en-US"};
    auto view = fixture.show();
    view->snapshot("companion-voice-input-settings-loading");
    // While the driver is held back, the section must report loading and not mistake a list still
    // pending for an empty one.
    EXPECT_TRUE(view->item("companion-speech-languages-loading")->isVisible());
    EXPECT_FALSE(view->item("companion-speech-recognition-unavailable")->isVisible());
    EXPECT_EQ(fixture.settings.localeIdentifiers(), QStringList{"en-GB"}) << "before the load only the stored one";

    fixture.driver->released = true;
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return !fixture.settings.isLoading(); }));
    view->settle();
    view->snapshot("companion-voice-input-settings-loaded");
    EXPECT_FALSE(view->item("companion-speech-languages-loading")->isVisible());
    // From en-US, de-DE, en-US and the stored en-GB: the second en-US is dropped, en-GB is added,
    // and the rest is sorted.
    EXPECT_EQ(fixture.settings.localeIdentifiers(), (QStringList{"de-DE", "en-GB", "en-US"}));
    QQuickItem* picker = view->item("companion-speech-language-ploven");
    EXPECT_EQ(picker->property("currentText").toString(), QString::fromStdString(
                                                              CompanionVoiceInputSettingsPresentation::displayName("en-GB")));
    EXPECT_EQ(fixture.input.availableLocaleIdentifiers(), (std::vector<std::string>{"en-US", "de-DE", "en-US"}))
        << "the list stays with the shared voice input";

    // Emits the picker's signal directly, as if the user had chosen an entry. Index 0 counts in
    // the sorted list, so it means de-DE and not en-US, which the driver listed first.
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 0));
    view->settle();
    EXPECT_EQ(fixture.preferences.voiceLocaleIdentifier(CompanionCharacter::ploven), "de-DE");

    // Both toggles are the theme's check box.
    for (const char* toggle : {"companion-speak-voice-replies-ploven", "companion-show-voice-chat-transcript-ploven"}) {
        // A missing property reads as 0, so a control without boxSide fails here.
        EXPECT_GT(view->item(toggle)->property("boxSide").toReal(), 0) << toggle;
    }
    // With nothing stored, spoken replies start on and the transcript starts off. One click on
    // each therefore covers switching off as well as switching on.
    EXPECT_TRUE(fixture.preferences.speaksVoiceReplies(CompanionCharacter::ploven));
    view->click("companion-speak-voice-replies-ploven");
    EXPECT_FALSE(fixture.preferences.speaksVoiceReplies(CompanionCharacter::ploven));
    EXPECT_FALSE(fixture.preferences.showsVoiceChatTranscript(CompanionCharacter::ploven));
    view->click("companion-show-voice-chat-transcript-ploven");
    EXPECT_TRUE(fixture.preferences.showsVoiceChatTranscript(CompanionCharacter::ploven));
}

// The driver's list is left empty and released before the view exists, so loading ends with no
// language and the section must say so.
TEST(CompanionVoiceInputSettingsView, SaysWhenTheDeviceOffersNoLanguage) {
    Fixture fixture;
    fixture.driver->released = true;
    auto view = fixture.show();
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return !fixture.settings.isLoading(); }));
    view->settle();
    view->snapshot("companion-voice-input-settings-unavailable");
    EXPECT_TRUE(view->item("companion-speech-recognition-unavailable")->isVisible());
    EXPECT_EQ(fixture.settings.localeIdentifiers(), QStringList{fixture.settings.selectedLocale()})
        << "the stored language is still offered";
}

TEST(CompanionVoiceInputSettingsPresentation, NamesLanguagesAndRefusesUnusableValues) {
    EXPECT_EQ(CompanionVoiceInputSettingsPresentation::displayName("qx-ZZ"), "qx-ZZ") << "no known name";
    // Checks just that a known language gets some name other than its identifier, without fixing
    // the wording.
    EXPECT_NE(CompanionVoiceInputSettingsPresentation::displayName("en-US"), "en-US");
    EXPECT_FALSE(CompanionVoiceInputSettingsPresentation::acceptsLocale(""));
    // The limit of 100 characters is inclusive: 101 is refused and 100 passes. The accepted string
    // names no real language, so this check does not ask whether a locale exists.
    EXPECT_FALSE(CompanionVoiceInputSettingsPresentation::acceptsLocale(std::string(101, 'a')));
    EXPECT_TRUE(CompanionVoiceInputSettingsPresentation::acceptsLocale(std::string(100, 'a')));
    // C and POSIX name no language: never offered, stored or listed.
    EXPECT_EQ(CompanionVoiceInputSettingsPresentation::locales("C", {"en-US"}), std::vector<std::string>{"en-US"});
    // The filter also covers the listed values, ignoring case and an encoding suffix: c.UTF-8 is
    // dropped like C. The stored en-GB stays although the device does not list it.
    EXPECT_EQ(CompanionVoiceInputSettingsPresentation::locales("en-GB", {"POSIX", "c.UTF-8", "en-US"}),
              (std::vector<std::string>{"en-GB", "en-US"}));
}

}  // namespace ploven::companionVoiceInputSettingsViewTests
