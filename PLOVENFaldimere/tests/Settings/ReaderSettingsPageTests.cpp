// The Reader page's model over a reader with a scripted speech driver: the voice picker and the voice
// in use, the test phrase, the reset, and the voice profiles with their dialog and notices.
#include "PLOVENFaldimere/Settings/ReaderSettingsModel.hpp"
#include "PLOVENFaldimere/tests/ListModelTestSupport.hpp"
#include "PLOVENFaldimere/tests/Reader/ReaderTestSupport.hpp"

#include <QSignalSpy>

#include <unicode/locid.h>

#include <gtest/gtest.h>

namespace ploven::readerSettingsPageTests {
namespace {

using listModelTesting::ModelContractCheck;
using readerTesting::ReaderFixture;
using readerTesting::voice;

// The four voices cover all three quality groups of the picker: daniel and karen name no quality
// and are listed under Standard. Their locales differ too, so the order inside a group can be
// checked.
const ReaderVoice zoe = voice("zoe", "Zoe", "en-US", ReaderVoiceQuality::premium);
const ReaderVoice daniel = voice("daniel", "Daniel", "en-GB");
const ReaderVoice anna = voice("anna", "Anna", "de-DE", ReaderVoiceQuality::enhanced);
const ReaderVoice karen = voice("karen", "Karen", "en-AU");

// Flattens the picker to one list of strings and marks the headers with "# ", so a single
// comparison checks both the grouping and the order.
std::vector<std::string> optionTitles(const ReaderSettingsModel& page) {
    std::vector<std::string> titles;
    for (const QVariant& option : page.voiceOptions()) {
        const QVariantMap map = option.toMap();
        titles.push_back((map["isHeader"].toBool() ? "# " : "") + map["title"].toString().toStdString());
    }
    return titles;
}

// Keeps the values without their labels. For a voice in use they come in the order name, locale,
// quality, identifier.
std::vector<std::string> rowValues(const ReaderSettingsModel& page) {
    std::vector<std::string> values;
    for (const QVariant& row : page.voiceRows()) values.push_back(row.toMap()["value"].toString().toStdString());
    return values;
}

// The page is built over the reader and the reader comes from the fixture, so the members are
// declared in that order: destruction runs backwards and takes the page first. Tests that prepare
// the store or need no page yet can work on the fixture before they call open.
struct ReaderSettingsPage : ::testing::Test {
    ReaderFixture fixture;
    std::unique_ptr<ReaderService> reader;
    std::unique_ptr<ReaderSettingsModel> page;

    // The voices are installed before the reader is made, so it starts with them. Call it once in
    // a test: a second call would replace the reader while the page built over the old one still
    // exists.
    void open(std::vector<ReaderVoice> voices) {
        fixture.driver->installed = std::move(voices);
        reader = fixture.makeReader();
        page = std::make_unique<ReaderSettingsModel>(*reader, std::nullopt);
    }
    QVariant profileData(int row, int role) const { return page->profiles()->index(row).data(role); }
    // Saves the current settings as a profile through the dialog.
    void saveAs(const QString& name) {
        page->beginSavingProfile();
        page->setNameDraft(name);
        page->commitEditor();
    }
};

}  // namespace

TEST(ReaderSettingsPresentation, WritesNumbersAndNoticesAsThePageShowsThem) {
    EXPECT_EQ(ReaderSettingsPresentation::valueText(0.5F), "0.50");
    EXPECT_EQ(ReaderSettingsPresentation::profileValuesText({UUID::random(), "A", "v", 0.1F, 2.0F, 0.0F}),
              "Rate 0.10 \u00b7 Pitch 2.00 \u00b7 Volume 0.00");
    // The default locale belongs to the whole process, so it is put back right after the one check
    // that needs it. That check is an EXPECT, which lets the restore run even when it fails; an
    // ASSERT would return first and leave the German locale to later tests.
    const icu::Locale before = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("de_DE"), status);
    EXPECT_EQ(ReaderSettingsPresentation::valueText(0.5F), "0,50") << "a decimal comma where the locale writes one";
    icu::Locale::setDefault(before, status);
    EXPECT_EQ(ReaderSettingsPresentation::savedCountText(0), "0 saved");
    EXPECT_EQ(ReaderSettingsPresentation::appliedNotice("Calm", false), "Applied Calm.");
    EXPECT_EQ(ReaderSettingsPresentation::appliedNotice("Calm", true),
              "Applied Calm. Its saved voice is unavailable, so PLOVEN is using the current-host fallback.");

    const UUID id = UUID::random();
    // A closed dialog has no editor. The titles then fall back to a neutral heading and to Save
    // instead of reading an empty optional.
    const std::optional<ReaderVoiceProfileEditor> none;
    EXPECT_EQ(ReaderSettingsPresentation::editorTitle(ReaderVoiceProfileEditor::save()), "Save Voice Profile");
    EXPECT_EQ(ReaderSettingsPresentation::editorTitle(ReaderVoiceProfileEditor::rename(id)), "Rename Voice Profile");
    EXPECT_EQ(ReaderSettingsPresentation::editorTitle(none), "Voice Profile");
    EXPECT_EQ(ReaderSettingsPresentation::editorConfirmTitle(ReaderVoiceProfileEditor::rename(id)), "Rename");
    EXPECT_EQ(ReaderSettingsPresentation::editorConfirmTitle(none), "Save");
    // Spaces, tabs and line breaks alone do not make a name, but white space around a letter does
    // not prevent confirming.
    EXPECT_FALSE(ReaderSettingsPresentation::canConfirm(" \n\t"));
    EXPECT_TRUE(ReaderSettingsPresentation::canConfirm(" a "));
}

// The picker groups the voices under their quality, best first; the rows show the selected voice, or
// the recommended one while the selection is missing or was never made.
TEST_F(ReaderSettingsPage, ThePickerGroupsVoicesAndTheRowsShowTheVoiceInUse) {
    // The installed order differs from the expected one on purpose. Within Standard, Karen (en-AU)
    // comes before Daniel (en-GB), although Daniel is first both by name and in this list.
    open({daniel, anna, zoe, karen});
    EXPECT_EQ(optionTitles(*page), (std::vector<std::string>{"# Premium", "Zoe \u2014 en-US", "# Enhanced",
                                                              "Anna \u2014 de-DE", "# Standard", "Karen \u2014 en-AU",
                                                              "Daniel \u2014 en-GB"}));
    struct Case {
        const char* selected;
        std::vector<std::string> rows;
        bool warns;
        std::string status;
    };
    // Each row gives the selection, the four row values, whether the status is a warning, and its
    // text. A saved voice that is not installed falls back to Zoe with a warning; the same
    // fallback without a saved choice does not warn.
    const Case cases[] = {
        {"anna", {"Anna", "de-DE", "Enhanced", "anna"}, false, "Using Anna (de-DE)."},
        // The best voice of the locale's language, whatever its region.
        {"", {"Zoe", "en-US", "Premium", "zoe"}, false, "Using Zoe (en-US)."},
        {"gone", {"Zoe", "en-US", "Premium", "zoe"}, true, "The saved voice is unavailable. PLOVEN is using Zoe (en-US)."},
    };
    // The cases share one page, so each choice replaces the one before. The missing voice has to
    // stay last, because the check after the loop reads what the store holds then.
    for (const Case& c : cases) {
        page->setSelectedVoiceIdentifier(QString::fromLatin1(c.selected));
        EXPECT_EQ(rowValues(*page), c.rows) << c.selected;
        EXPECT_EQ(page->voiceStatusWarns(), c.warns) << c.selected;
        EXPECT_EQ(page->voiceStatus().toStdString(), c.status);
        // Even with a missing selection a profile can be saved, since a fallback voice is in use.
        EXPECT_TRUE(page->canSaveProfile());
    }
    // Zoe is in use at this point, but the fallback is not written over the choice, so the saved
    // identifier survives.
    EXPECT_EQ(fixture.store.string("reader.voiceIdentifier"), "gone") << "the choice is stored as it is made";
}

TEST_F(ReaderSettingsPage, WithoutVoicesNothingCanBeTestedOrSaved) {
    open({});
    EXPECT_TRUE(page->voiceOptions().isEmpty());
    EXPECT_TRUE(page->voiceRows().isEmpty());
    EXPECT_EQ(page->voiceStatus().toStdString(), "No installed system speech voice is available.");
    EXPECT_FALSE(page->hasVoices());
    EXPECT_FALSE(page->canSaveProfile());
    // Without a voice the request does not reach the driver at all, and the save dialog below
    // stays closed instead of opening with nothing to save.
    page->testVoice();
    EXPECT_TRUE(fixture.driver->requests.empty());
    page->beginSavingProfile();
    EXPECT_FALSE(page->isEditorOpen());
}

// Only the test phrase can be stopped here, and leaving the page stops it; a message being read goes on.
TEST_F(ReaderSettingsPage, TheTestPhraseIsStoppedHereAndWhenThePageGoesAway) {
    open({daniel});
    QSignalSpy activity(page.get(), &ReaderSettingsModel::activityChanged);
    page->testVoice();
    // Has to be an ASSERT: the next line indexes the first request, which would be out of bounds
    // on an empty list.
    ASSERT_EQ(fixture.driver->requests.size(), 1U);
    EXPECT_EQ(fixture.driver->requests[0].text, "The quick brown fox jumps over the lazy dog.");
    EXPECT_TRUE(page->isTestSpeaking());
    EXPECT_EQ(page->testProgress(), "Speaking 1 of 1");
    EXPECT_GT(activity.count(), 0);
    // Hiding the page ends the test phrase at once: the reader is idle and the progress text is
    // empty with no event loop run in between.
    page->pageHidden();
    EXPECT_TRUE(reader->activity().isIdle());
    EXPECT_TRUE(page->testProgress().isEmpty());

    // The same reader now reads a message. Its activity carries the ID turn and does not count as
    // the test phrase, so both the stop button and leaving the page let it continue.
    reader->start("turn", "A message being read.", false);
    EXPECT_FALSE(page->isTestSpeaking());
    page->stopTest();
    page->pageHidden();
    EXPECT_TRUE(reader->activity().isReading("turn"));
}

TEST_F(ReaderSettingsPage, SlidersAndTheResetStoreAtOnceAndKeepTheProfiles) {
    open({daniel, zoe});
    page->setRate(0.8);
    // The setter passes the value on and the reader limits it, so the page shows 2.00 and not the
    // 3.0 that was asked for.
    page->setPitch(3.0);
    EXPECT_EQ(page->rateText(), "0.80");
    EXPECT_EQ(page->pitchText(), "2.00") << "clamped by the reader";
    // The rate is held as a float. The float nearest to 0.8 widened to a double is
    // 0.800000011920929, which is what the store receives, while the two decimals on the page
    // still read 0.80.
    EXPECT_EQ(fixture.store.number("reader.rate"), 0.800000011920929);
    saveAs("Fast");
    // Selects a voice other than the recommended one, so that the reset has something to change.
    // It picks zoe, the premium voice, and puts the rate and volume back to 0.50 and 1.00.
    page->setSelectedVoiceIdentifier("daniel");
    page->resetReader();
    EXPECT_EQ(reader->selectedVoiceIdentifier(), "zoe") << "the recommended voice";
    EXPECT_EQ(page->rateText(), "0.50");
    EXPECT_EQ(page->volumeText(), "1.00");
    EXPECT_EQ(page->profileCount(), 1);
}

TEST_F(ReaderSettingsPage, TheDialogSavesAndRenamesAndEveryOutcomeIsTheNotice) {
    open({daniel});
    // Attached before the first save, so the insertions, the rename and the removal below all
    // happen while the check is in place.
    ModelContractCheck check(page->profiles());
    EXPECT_EQ(page->savedCountText(), "0 saved");

    page->beginSavingProfile();
    EXPECT_TRUE(page->isEditorOpen());
    EXPECT_EQ(page->editorTitle(), "Save Voice Profile");
    EXPECT_FALSE(page->canConfirmEditor());
    page->setNameDraft("   ");
    EXPECT_FALSE(page->canConfirmEditor()) << "only white space";
    // The name is trimmed when it is saved, not while it is typed: the notice says Calm, the draft
    // keeps its spaces.
    page->setNameDraft("  Calm  ");
    page->commitEditor();
    EXPECT_FALSE(page->isEditorOpen());
    EXPECT_EQ(page->notice(), "Saved Calm.");
    EXPECT_EQ(page->nameDraft(), "  Calm  ") << "the draft stays until the dialog opens again";
    EXPECT_EQ(page->savedCountText(), "1 saved");

    // One name is a single character over the limit of 80. The other differs from the saved Calm
    // in case alone, and that is enough to clash.
    const struct {
        QString name;
        std::string notice;
    } refused[] = {
        {QString(81, QLatin1Char('x')), "Profile names must contain 1\u201380 characters and no control characters."},
        {"CALM", "A Voice Profile with that name already exists."},
    };
    for (const auto& c : refused) {
        saveAs(c.name);
        EXPECT_EQ(page->notice().toStdString(), c.notice);
        EXPECT_FALSE(page->isEditorOpen()) << "the dialog closes all the same";
    }
    // The limit itself is allowed. The count of 2, Calm and this one, also shows that neither
    // refused name was stored.
    saveAs(QString(80, QLatin1Char('y')));
    EXPECT_EQ(page->profileCount(), 2) << "80 characters are accepted";

    // The ID is kept because the name is about to change; the rename, the deletion and the late
    // apply all find the profile by it.
    const QString calm = profileData(0, ReaderVoiceProfileListModel::ProfileIDRole).toString();
    ASSERT_EQ(profileData(0, ReaderVoiceProfileListModel::NameRole), "Calm");
    page->beginRenamingProfile(calm);
    EXPECT_EQ(page->editorTitle(), "Rename Voice Profile");
    EXPECT_EQ(page->editorConfirmTitle(), "Rename");
    EXPECT_EQ(page->nameDraft(), "Calm");
    // Saving a new profile as CALM was refused above. Renaming Calm to it works, because a profile
    // does not clash with itself.
    page->setNameDraft("CALM");
    page->commitEditor();
    EXPECT_EQ(page->notice(), "Voice Profile renamed.") << "its own name in other letters";
    EXPECT_EQ(profileData(0, ReaderVoiceProfileListModel::NameRole), "CALM");

    page->deleteProfile(calm);
    EXPECT_EQ(page->notice(), "Deleted CALM.");
    // An ID that no longer exists, such as one from a row that was just deleted, is answered with
    // a notice and changes no settings that this test would have to restore.
    page->applyProfile(calm);
    EXPECT_EQ(page->notice(), "The Voice Profile is no longer available.");
}

// A profile whose voice went away still applies (its identifier is stored) and says so; every
// profile equal to the current settings is marked, duplicates included.
TEST_F(ReaderSettingsPage, RowsMarkTheCurrentProfilesAndAMissingVoice) {
    open({daniel, karen});
    // Both profiles are saved from the same untouched settings, so they differ in name and ID but
    // hold equal values. Both rows therefore count as current.
    saveAs("One");
    saveAs("Two");
    auto missing = reader->storedVoiceProfiles();
    missing.push_back({UUID::random(), "Gone", "retired-voice", 0.5F, 1.0F, 1.0F});
    // The dialog saves the voice in use, so a profile with a retired voice is put in through the
    // reader. The page's rows follow the replaced list without being reopened.
    reader->replaceVoiceProfiles(missing);
    ModelContractCheck check(page->profiles());
    ASSERT_EQ(page->profiles()->rowCount(), 3);
    // Gone was appended last but is shown first: the rows are not in stored order, and the row
    // numbers below depend on that.
    EXPECT_EQ(profileData(0, ReaderVoiceProfileListModel::NameRole), "Gone");
    EXPECT_TRUE(profileData(1, ReaderVoiceProfileListModel::IsCurrentRole).toBool());
    EXPECT_TRUE(profileData(2, ReaderVoiceProfileListModel::IsCurrentRole).toBool());
    EXPECT_EQ(profileData(1, ReaderVoiceProfileListModel::VoiceDescriptionRole).toString().toStdString(),
              "Karen \u2014 en-AU \u2014 Standard")
        << "the recommended voice, which was in use";
    EXPECT_EQ(profileData(0, ReaderVoiceProfileListModel::VoiceDescriptionRole), "Saved voice unavailable on this computer");
    EXPECT_TRUE(profileData(0, ReaderVoiceProfileListModel::VoiceMissingRole).toBool());

    page->setRate(0.7);
    EXPECT_FALSE(profileData(1, ReaderVoiceProfileListModel::IsCurrentRole).toBool()) << "the rows follow the settings";
    // Applying brings the rate back from 0.7 to the profile's 0.5 and stores the retired
    // identifier. The row is then current because the comparison uses the stored identifier, not
    // the fallback voice that would speak.
    page->applyProfile(profileData(0, ReaderVoiceProfileListModel::ProfileIDRole).toString());
    EXPECT_EQ(reader->selectedVoiceIdentifier(), "retired-voice");
    EXPECT_EQ(page->notice(), "Applied Gone. Its saved voice is unavailable, so PLOVEN is using the current-host fallback.");
    EXPECT_TRUE(profileData(0, ReaderVoiceProfileListModel::IsCurrentRole).toBool());
}

TEST_F(ReaderSettingsPage, AnUnreadableProfileDocumentIsReported) {
    // The broken document must be in the store before open makes the reader, since the warning is
    // expected as soon as the page exists.
    fixture.store.setData("reader.voiceProfiles.v1", {'{', 'x'});
    open({daniel});
    EXPECT_EQ(page->storageWarning(), "Saved Voice Profiles could not be read and were not loaded.");
    // Saving a profile replaces the unreadable state, and the warning goes away with it.
    saveAs("Fresh");
    EXPECT_TRUE(page->storageWarning().isEmpty());
}

}  // namespace ploven::readerSettingsPageTests
