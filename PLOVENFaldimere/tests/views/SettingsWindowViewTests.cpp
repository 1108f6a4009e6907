// The settings window over the real application object, offscreen: every category opens its page,
// a value changed on a page is stored by its owner and shown again when the window is reopened,
// Ctrl+W and Esc close the window except while a maintenance operation runs, and the Reader and
// Companion pages work over a scripted speech driver and a fake desktop settings portal, and over a
// stand-in portal on a private session bus.
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetPreferenceKeys.hpp"
#include "PLOVENFaldimere/Companion/CompanionPreferences.hpp"
#include "PLOVENFaldimere/CompanionSprites/VeskSpriteView.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Settings/PLOVENMaintenanceCoordinator.hpp"
#include "PLOVENFaldimere/Settings/SettingsViewModel.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENPersonalisationPreferences.hpp"
#include "PLOVENFaldimere/tests/DesktopSession/FakeHotKeyRegistrar.hpp"
#include "PLOVENFaldimere/tests/DesktopSession/SessionBusTestSupport.hpp"
#include "PLOVENFaldimere/tests/Reader/ReaderTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/SettingsWindowTesting.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace ploven::settingsWindowViewTests {

using viewtest::sceneRect;
using namespace ploven::workspaceTesting;
using viewtest::clickInWindow;
using viewtest::findInWindow;
using viewtest::typeInWindow;

class SettingsWindowViewTests : public settingsWindowTesting::SettingsWindowTest {
protected:
    void SetUp() override {
        writeFeaturesWithReaderAndCompanion();
        SettingsWindowTest::SetUp();
    }
    // Opens the category in a window tall enough for every control of its page to take a click.
    QQuickWindow* openTall(const char* category) {
        QQuickWindow* window = open(category);
        if (window) window->resize(980, 2400);
        settle();
        return window;
    }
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

// What is chosen is drawn alike everywhere and stays legible: a chosen segment is filled with the
// selection colour of the chosen category's row, the others are not; a chosen category's icon, drawn in
// the light colour on it, stays a picture rather than a light disc.
TEST_F(SettingsWindowViewTests, ChosenSegmentsAndCategoriesAreDrawnAlikeAndStayLegible) {
    QQuickWindow* window = open("general");
    const auto colourOf = [&](const char* name) {
        QQuickItem* found = item(name);
        EXPECT_NE(found, nullptr) << name;
        const auto* background = found ? found->property("background").value<QQuickItem*>() : nullptr;
        return background ? background->property("color").value<QColor>() : QColor();
    };
    const QColor selection = colourOf("settings-category-general");
    delegate_->appearanceCoordinator().setFontSizeRawValue(QStringLiteral("large"));
    settle();
    EXPECT_EQ(colourOf("appearance-font-size-large"), selection) << "the chosen size";
    for (const char* other :
         {"appearance-font-size-small", "appearance-font-size-standard", "appearance-font-size-extra-large"}) {
        EXPECT_NE(colourOf(other), selection) << other;
    }
    delegate_->appearanceCoordinator().setFontSizeRawValue(QStringLiteral("standard"));
    for (const char* category :
         {"general", "personalisation", "models", "maintenance", "reader", "companion", "advanced", "info"}) {
        SCOPED_TRACE(category);
        ASSERT_TRUE(clickInWindow(window, QString::fromLatin1("settings-category-") + QString::fromLatin1(category)));
        settle();
        const QQuickItem* icon = item((std::string("settings-category-icon-") + category).c_str());
        ASSERT_NE(icon, nullptr);
        const QImage frame = window->grabWindow();
        const QRect area = viewtest::sceneRect(icon).toAlignedRect().intersected(frame.rect());
        int light = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                light += QColor(frame.pixel(x, y)).lightness() > 235 ? 1 : 0;
        }
        EXPECT_LT(light, area.width() * area.height() * 2 / 5) << "the icon is a light blot";
    }
}

// The sidebar's wordmark opens this window on its General page, also when it shows another page.
TEST_F(SettingsWindowViewTests, TheSidebarWordmarkOpensTheGeneralPage) {
    QQuickWindow* workspace = delegate_->workspaceWindow();
    ASSERT_NE(workspace, nullptr);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return workspace->isExposed(); }));
    for (const char* shown : {"", "info"}) {
        SCOPED_TRACE(shown);
        if (*shown) open(shown);
        ASSERT_TRUE(clickInWindow(workspace, QStringLiteral("workspace-product-title")));
        settle();
        QQuickWindow* window = delegate_->settingsWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(settings().selectedCategoryText().toStdString(), "general");
        EXPECT_NE(item("general-settings"), nullptr);
    }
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

TEST_F(SettingsWindowViewTests, TestVoiceWithNoAudioOutputSaysSoUnderTheButton) {
    speech_->unavailable = "There is no audio output device to read aloud on.";
    openTall("reader");
    EXPECT_FALSE(item("reader-test-issue")->isVisible());
    ASSERT_TRUE(clickInWindow(delegate_->settingsWindow(), QStringLiteral("reader-test-voice")));
    settle();
    EXPECT_TRUE(speech_->requests.empty());
    EXPECT_TRUE(item("reader-test-issue")->isVisible());
    EXPECT_EQ(item("reader-test-issue")->property("text").toString(), "There is no audio output device to read aloud on.");
    EXPECT_FALSE(item("reader-test-progress")->isVisible());
}

// The pages where text ran out of its card or controls were drawn over each other, at the size where
// they did, in the smallest window: each item inside its card, the one below the other.
TEST_F(SettingsWindowViewTests, PagesKeepTheirControlsApartAndInsideTheirCardsAtLargeSizes) {
    struct Case {
        const char* category;
        const char* fontSize;
        std::vector<std::pair<const char*, const char*>> above;  // the first ends above the second's top
        const char* card;
        std::vector<const char*> inside;
    };
    const std::vector<Case> cases{
        {"advanced",
         "extra-large",
         {{"automatic-output-budgeting", "manual-maximum-output-row"},
          {"manual-maximum-output-row", "output-budgeting-note"}},
         "output-budgeting-card",
         {"automatic-output-budgeting", "manual-maximum-output-row", "output-budgeting-note"}},
        {"general", "large", {{"font-size-note", "appearance-font-size"}}, nullptr, {}},
        {"general", "extra-large", {{"font-size-note", "appearance-font-size"}}, nullptr, {}},
        {"companion",
         "extra-large",
         {{"companion-voice-input-note-0", "companion-voice-input-note-1"},
          {"companion-voice-input-note-1", "companion-voice-input-note-2"},
          {"companion-voice-input-note-2", "companion-voice-input-note-3"}},
         "companion-voice-input-card",
         {"companion-voice-input-note-0", "companion-voice-input-note-3"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.category) + " at " + row.fontSize);
        delegate_->appearanceCoordinator().setFontSizeRawValue(QString::fromLatin1(row.fontSize));
        QQuickWindow* window = open(row.category);
        ASSERT_NE(window, nullptr);
        window->resize(900, 600);
        settle();
        if (std::string(row.category) == "advanced") {
            // Unticked, the manual row appears between the box and the note, and stays so.
            ASSERT_TRUE(clickInWindow(window, QStringLiteral("automatic-output-budgeting")));
            ASSERT_FALSE(settings().automaticOutputBudgeting());
            settle();
            QTest::qWait(300);
            settle();
        }
        for (const auto& [upper, lower] : row.above) {
            ASSERT_NE(item(upper), nullptr) << upper;
            ASSERT_NE(item(lower), nullptr) << lower;
            ASSERT_TRUE(item(lower)->isVisible()) << lower;
            EXPECT_LE(sceneRect(item(upper)).bottom(), sceneRect(item(lower)).top() + 0.5) << upper << " over " << lower;
        }
        if (row.card) {
            const QRectF card = sceneRect(item(row.card)).adjusted(-0.5, -0.5, 0.5, 0.5);
            for (const char* name : row.inside) EXPECT_TRUE(card.contains(sceneRect(item(name)))) << name << " outside its card";
        }
    }
}

// The model catalogue in the smallest window at the largest size: its search, filter and sort, the
// summary and the table stay inside its card.
TEST_F(SettingsWindowViewTests, TheModelCatalogueKeepsInsideItsCardAtExtraLarge) {
    delegate_->appearanceCoordinator().setFontSizeRawValue(QStringLiteral("extra-large"));
    QQuickWindow* window = open("models");
    window->resize(900, 600);
    settings().setSelectedModelsTab(QStringLiteral("catalogue"));
    settle();
    QQuickItem* card = item("model-catalogue-card");
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->isVisible());
    const QRectF inside = sceneRect(card).adjusted(-0.5, -0.5, 0.5, 0.5);
    EXPECT_LE(inside.right(), window->width() + 0.5);
    for (const char* name : {"catalogue-search", "catalogue-filter", "catalogue-sort", "local-model-all-curated-summary",
                             "catalogue-clear", "local-model-capacity-summary", "model-catalogue-table"}) {
        QQuickItem* shown = item(name);
        ASSERT_NE(shown, nullptr) << name;
        if (!shown->isVisible()) continue;
        EXPECT_LE(sceneRect(shown).right(), inside.right()) << name << " past the card's edge";
        EXPECT_GE(sceneRect(shown).left(), inside.left()) << name;
    }
}

// The relative luminance of a colour, for the contrast of two.
double luminance(const QColor& colour) {
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}
double contrast(const QColor& a, const QColor& b) {
    const auto [dark, light] = std::minmax(luminance(a), luminance(b));
    return (light + 0.05) / (dark + 0.05);
}

// A combo box's pop-up, in the Standard skin at the largest size: its rows in the box's text size and
// the highlighted one legible on its row.
TEST_F(SettingsWindowViewTests, AComboBoxsPopUpRowsTakeTheTextSizeAndALegibleHighlight) {
    delegate_->appearanceCoordinator().setFontSizeRawValue(QStringLiteral("extra-large"));
    delegate_->appearanceCoordinator().setInterfaceSkin(PLOVENInterfaceSkin::standard);
    open("general");
    QQuickItem* picker = item("startup-destination-picker");
    ASSERT_NE(picker, nullptr);
    QObject* popup = picker->property("popup").value<QObject*>();
    QMetaObject::invokeMethod(popup, "open");
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return popup->property("opened").toBool(); }));
    settle();
    QQuickItem* list = popup->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(list, nullptr);
    const int current = picker->property("currentIndex").toInt();
    picker->setProperty("highlightedIndex", current);
    for (int row = 0; row < list->property("count").toInt(); ++row) {
        QQuickItem* entry = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, row));
        ASSERT_NE(entry, nullptr);
        EXPECT_DOUBLE_EQ(entry->property("font").value<QFont>().pointSizeF(), picker->property("font").value<QFont>().pointSizeF());
        if (!entry->property("highlighted").toBool()) continue;
        const QColor text = entry->property("contentItem").value<QQuickItem*>()->property("color").value<QColor>();
        const QColor rowColour = entry->property("background").value<QQuickItem*>()->property("color").value<QColor>();
        EXPECT_GE(contrast(text, rowColour), 3.0) << text.name().toStdString() << " on " << rowColour.name().toStdString();
    }
    QMetaObject::invokeMethod(popup, "close");
}

// The Reader page: the test phrase plays and stops, a profile is saved through the dialog, listed and
// still there after reopening; leaving the page ends the test phrase.
TEST_F(SettingsWindowViewTests, TheReaderPageTestsTheVoiceAndSavesProfiles) {
    openTall("reader");
    EXPECT_EQ(item("reader-voice-status")->property("text").toString(), "Using Daniel (en-GB).");
    EXPECT_FALSE(item("reader-stop-test")->isEnabled());
    ASSERT_TRUE(clickInWindow(delegate_->settingsWindow(), QStringLiteral("reader-test-voice")));
    settle();
    ASSERT_EQ(speech_->requests.size(), 1U);
    EXPECT_TRUE(item("reader-stop-test")->isEnabled());
    EXPECT_EQ(item("reader-test-progress")->property("text").toString(), "Speaking 1 of 1");
    ASSERT_TRUE(clickInWindow(delegate_->settingsWindow(), QStringLiteral("reader-stop-test")));
    settle();
    EXPECT_TRUE(delegate_->reader().activity().isIdle());

    EXPECT_TRUE(item("reader-profiles-empty")->isVisible());
    ASSERT_TRUE(clickInWindow(delegate_->settingsWindow(), QStringLiteral("reader-profile-save")));
    // The dialog's opening transition ends before it takes clicks where it stands.
    eventLoopTesting::spinFor(std::chrono::milliseconds(400));
    settle();
    ASSERT_TRUE(settings().reader()->isEditorOpen());
    ASSERT_NE(item("reader-profile-confirm"), nullptr) << "the dialog is on screen";
    EXPECT_FALSE(item("reader-profile-confirm")->isEnabled());
    ASSERT_TRUE(typeInWindow(delegate_->settingsWindow(), QStringLiteral("reader-profile-name"), QStringLiteral(" Evening ")));
    settle();
    ASSERT_EQ(settings().reader()->nameDraft(), " Evening ");
    ASSERT_TRUE(clickInWindow(delegate_->settingsWindow(), QStringLiteral("reader-profile-confirm")));
    settle();
    EXPECT_FALSE(settings().reader()->isEditorOpen());
    EXPECT_TRUE(item("reader-profile-name") == nullptr || !item("reader-profile-name")->isVisible()) << "the dialog is gone";
    EXPECT_EQ(item("reader-profile-notice")->property("text").toString(), "Saved Evening.");
    ASSERT_EQ(delegate_->reader().storedVoiceProfiles().size(), 1U);
    const QString id = toQString(delegate_->reader().storedVoiceProfiles()[0].id);
    EXPECT_NE(item(("reader-profile-" + id).toLatin1().constData()), nullptr);
    ASSERT_NE(item(("reader-profile-current-" + id).toLatin1().constData()), nullptr);
    EXPECT_TRUE(item(("reader-profile-current-" + id).toLatin1().constData())->isVisible());
    EXPECT_EQ(item("reader-profile-count")->property("text").toString(), "1 saved");

    // The test phrase stops when another page is chosen.
    ASSERT_TRUE(clickInWindow(delegate_->settingsWindow(), QStringLiteral("reader-test-voice")));
    ASSERT_TRUE(clickInWindow(delegate_->settingsWindow(), QStringLiteral("settings-category-general")));
    settle();
    EXPECT_TRUE(delegate_->reader().activity().isIdle());

    openTall("reader");
    EXPECT_NE(item(("reader-profile-" + id).toLatin1().constData()), nullptr) << "kept by the reader";
    EXPECT_TRUE(item("reader-profile-notice")->property("text").toString().isEmpty()) << "a new opening has no notice";
}

// The voice file reads whole on one line inside its card, whether its voice was listed before the page was
// chosen or after it was shown: the field's limit followed the row's width while the row was laid out, and
// it kept the width of the row's first pass (a fraction of the text), or its height followed its width and
// the card polished in a loop.
TEST_F(SettingsWindowViewTests, TheReaderPageShowsTheVoiceFileWholeOnOneLine) {
    const auto expectWhole = [&] {
        QQuickItem* identifier = item("reader-voice-identifier");
        ASSERT_NE(identifier, nullptr);
        EXPECT_EQ(identifier->property("text").toString(), "gmw/en-US");
        EXPECT_EQ(identifier->property("lineCount").toInt(), 1);
        EXPECT_GE(identifier->width() + 0.5, identifier->property("contentWidth").toDouble())
            << "the field is " << identifier->width() << " wide";
    };
    speech_->installed = {readerTesting::voice("gmw/en-US", "English (America)", "en-US")};
    delegate_->reader().refreshVoiceCatalog();
    open("general");
    ASSERT_TRUE(clickInWindow(delegate_->settingsWindow(), QStringLiteral("settings-category-reader")));
    settle();
    expectWhole();

    // Listed only after the page was shown.
    ASSERT_TRUE(clickInWindow(delegate_->settingsWindow(), QStringLiteral("settings-category-general")));
    speech_->installed.clear();
    delegate_->reader().refreshVoiceCatalog();
    ASSERT_TRUE(clickInWindow(delegate_->settingsWindow(), QStringLiteral("settings-category-reader")));
    settle();
    ASSERT_FALSE(settings().reader()->hasVoices());
    speech_->installed = {readerTesting::voice("gmw/en-US", "English (America)", "en-US")};
    delegate_->reader().refreshVoiceCatalog();
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return settings().reader()->hasVoices(); }));
    settings().reader()->setSelectedVoiceIdentifier(QStringLiteral("gmw/en-US"));
    settle();
    expectWhole();
}

// The Companion page: the model picker without installed models; the outfit is stored and Tannenbaum
// waves; the voice card leads to the Reader page; the desktop's reduce-motion setting shows the still-pose notes as it changes.
TEST_F(SettingsWindowViewTests, TheCompanionPageStoresItsChoicesAndFollowsTheDesktopsMotionSetting) {
    openTall("companion");
    QQuickItem* preview = item("companion-preview-ploven");
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->property("outfit").toString(), "giftWrap");
    EXPECT_TRUE(preview->property("eventID").toString().isEmpty());
    EXPECT_EQ(item("companion-show-ploven")->property("text").toString(), "Show PLOVEN");
    EXPECT_FALSE(item("companion-sidebar-reduce-motion")->isVisible());
    // No model is installed: nothing to choose, and the picker says what to do.
    EXPECT_EQ(item("companion-model-picker-ploven")->property("currentText").toString(), "Choose a model");
    EXPECT_EQ(item("companion-model-picker-ploven-issue")->property("text").toString(),
              QString::fromUtf8("\u26a0 Choose a model in the Companion\u2019s Model and message options or Settings \u2192 Companion."));
    EXPECT_FALSE(item("companion-model-picker-ploven-busy")->isVisible());
    EXPECT_NE(item("companion-speak-voice-replies-ploven"), nullptr) << "the voice input card";

    settings().companion()->setOutfit(QStringLiteral("tannenbaum"));
    settle();
    EXPECT_EQ(defaults_->string("ploven.faldimere.companion.characters.ploven.plovenOutfit"), "tannenbaum");
    EXPECT_EQ(preview->property("outfit").toString(), "tannenbaum");
    EXPECT_FALSE(preview->property("eventID").toString().isEmpty()) << "the preview waves once";
    settings().companion()->setOutfit(QStringLiteral("giftWrap"));
    settle();
    EXPECT_TRUE(preview->property("eventID").toString().isEmpty()) << "another outfit drops the wave";

    ASSERT_TRUE(clickInWindow(delegate_->settingsWindow(), QStringLiteral("companion-sidebar-ploven")));
    settle();
    EXPECT_TRUE(delegate_->companionPreferences().showsSidebarCompanion());
    EXPECT_EQ(defaults_->boolean("ploven.faldimere.companion.showsSidebarCompanion"), true);

    // The sidebar's character and the preview read the setting from their windows' environment: a
    // motion asked for plays before, and is dropped after, although both are asked to animate.
    auto* sidebarSprite = qobject_cast<VeskSpriteView*>(
        viewtest::findInWindow(delegate_->workspaceWindow(), QStringLiteral("workspace-sidebar-companion-sprite")));
    ASSERT_NE(sidebarSprite, nullptr);
    auto* previewSprite = qobject_cast<VeskSpriteView*>(preview);
    ASSERT_NE(previewSprite, nullptr);
    // Their clocks stand still, so that a motion is not already over when a loaded machine looks at it.
    double now = 0;
    for (VeskSpriteView* sprite : {sidebarSprite, previewSprite}) sprite->setClock([&now] { return now; });
    const auto jumps = [&](VeskSpriteView* sprite) {
        sprite->requestMotion(QStringLiteral("jumping"), false);
        settle();
        QThreadPool::globalInstance()->waitForDone();  // the motion's frames loaded
        settle();
        return sprite->motion().activeEvent().has_value();
    };
    EXPECT_TRUE(jumps(sidebarSprite));
    now = 3600;  // the jump has ended
    sidebarSprite->advance();
    desktop_->changed(QString::fromLatin1(DesktopReduceMotion::appearanceNamespace),
                      QString::fromLatin1(DesktopReduceMotion::reducedMotionKey), QVariant(1U));
    settle();
    EXPECT_TRUE(item("companion-sidebar-reduce-motion")->isVisible());
    EXPECT_TRUE(item("companion-appearance-reduce-motion")->isVisible());
    settings().companion()->setOutfit(QStringLiteral("tannenbaum"));
    settle();
    EXPECT_TRUE(preview->property("eventID").toString().isEmpty()) << "no wave while motion is reduced";
    EXPECT_FALSE(jumps(sidebarSprite));
    EXPECT_FALSE(jumps(previewSprite));

    EXPECT_EQ(item("companion-voice-no-profiles")->property("text").toString(),
              "Create a profile in Reader settings to give PLOVEN a separate voice.");
    ASSERT_TRUE(clickInWindow(delegate_->settingsWindow(), QStringLiteral("companion-manage-voice-profiles")));
    settle();
    EXPECT_EQ(settings().selectedCategoryText(), "reader");
    EXPECT_NE(item("reader-settings"), nullptr);
}

// The desktop's portal on a session bus of the test's own: the companion's motion and the Companion
// page's note follow the reduced-motion setting as the desktop changes it.
class DesktopPortalSettingsViewTests : public settingsWindowTesting::SettingsWindowTest {
protected:
    using Portal = sessionBusTesting::StandInSettingsPortal;
    void SetUp() override {
        ASSERT_TRUE(bus_.isRunning()) << "dbus-daemon did not start";
        ASSERT_TRUE(portal_.publish());
        desktopSettings_ =
            std::make_unique<PortalDesktopSettingsSource>(bus_.connect(QStringLiteral("settings-window")));
        writeFeaturesWithReaderAndCompanion();
        SettingsWindowTest::SetUp();
    }
    void setReducedMotion(bool reduced) {
        ASSERT_TRUE(portal_.change(QString::fromLatin1(DesktopReduceMotion::appearanceNamespace),
                                   QString::fromLatin1(DesktopReduceMotion::reducedMotionKey),
                                   QVariant(reduced ? 1U : 0U)));
        ASSERT_TRUE(
            eventLoopTesting::spinUntil([&] { return delegate_->appearanceCoordinator().reduceMotion() == reduced; }));
        settle();
    }

    sessionBusTesting::PrivateSessionBus bus_;
    Portal portal_{bus_.connect(QStringLiteral("settings-portal")),
                   {{QString::fromLatin1(DesktopReduceMotion::appearanceNamespace),
                     {{QString::fromLatin1(DesktopReduceMotion::reducedMotionKey), QVariant(0U)}}}}};
};

TEST_F(DesktopPortalSettingsViewTests, TheCompanionsMotionAndTheNoteFollowTheDesktop) {
    QQuickWindow* window = open("companion");
    ASSERT_NE(window, nullptr);
    window->resize(980, 2400);
    settle();
    auto* preview = qobject_cast<VeskSpriteView*>(item("companion-preview-ploven"));
    ASSERT_NE(preview, nullptr);
    double now = 0;
    preview->setClock([&now] { return now; });
    const auto jumps = [&] {
        now += 3600;  // any motion before has ended
        preview->advance();
        preview->requestMotion(QStringLiteral("jumping"), false);
        settle();
        QThreadPool::globalInstance()->waitForDone();  // the motion's frames loaded
        settle();
        return preview->motion().activeEvent().has_value();
    };
    EXPECT_FALSE(delegate_->appearanceCoordinator().reduceMotion());
    EXPECT_FALSE(item("companion-appearance-reduce-motion")->isVisible());
    EXPECT_TRUE(jumps());

    setReducedMotion(true);
    EXPECT_TRUE(item("companion-appearance-reduce-motion")->isVisible());
    EXPECT_TRUE(item("companion-sidebar-reduce-motion")->isVisible());
    EXPECT_FALSE(jumps());

    setReducedMotion(false);
    EXPECT_FALSE(item("companion-appearance-reduce-motion")->isVisible());
    EXPECT_TRUE(jumps());
}

}  // namespace ploven::settingsWindowViewTests
