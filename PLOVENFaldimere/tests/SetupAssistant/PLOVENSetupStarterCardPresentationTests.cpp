/*
 * Checks the values that the setup assistant's card for a starter model displays, by calling
 * static functions of Presentation and comparing the returned plain values, so no window or widget
 * is involved. Two tests feed tables of install states through badge() and controls(), the second
 * adding the consents and the other starter's install; a third table follows interrupted
 * downloads. The last two tests cover the stage, role, link, budget and size texts taken from the
 * model itself. Nothing here installs or downloads: states and stages are built by hand.
 */
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupStarterCardPresentation.hpp"

#include "PLOVENCore/tests/CatalogueTestSupport.hpp"
#include "PLOVENFaldimere/Presentation/ModelCatalogueFormat.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"

#include <gtest/gtest.h>

namespace ploven::setupStarterCardPresentationTests {
namespace {

using Presentation = PLOVENSetupStarterCardPresentation;
using ControlsKind = Presentation::ControlsKind;
using Tone = ModelCatalogueStatusTone;

// Both models are const and shared by the tests, so a test that needs a variation copies one and
// edits the copy, as odd and unprofiled do below. Editing a shared one would make results depend
// on the order of the tests.
const CuratedModel recommended = catalogueTest::installableModel("CM-L32-3B-4B");
const CuratedModel fallback = catalogueTest::installableModel("CM-L32-1B-4B");

}  // namespace

TEST(SetupStarterCardPresentation, BadgeFollowsTheInstallState) {
    struct Case {
        LocalModelState state;
        Presentation::Badge expected;
    };
    // Only a running download shows its fraction, 0.43 becoming "43%". The fractions 0.2, 0.3 and
    // 0.5 of the waiting, scheduled and paused rows must not appear, and the failure's message
    // stays out of the badge too. Waiting for the network and waiting for a retry share one badge.
    const Case cases[] = {
        {LocalModelState::downloading(0.43), {"43%", "", Tone::neutral}},
        {LocalModelState::waitingForNetwork(0.2), {"Waiting", "wifi-exclamationmark", Tone::warning}},
        {LocalModelState::retryScheduled(0.3, Date()), {"Waiting", "wifi-exclamationmark", Tone::warning}},
        {LocalModelState::paused(0.5), {"Paused", "pause-circle", Tone::neutral}},
        {LocalModelState::failed("The download failed."), {"Needs attention", "warning-triangle", Tone::warning}},
        {LocalModelState::notInstalled, {"Not installed", "", Tone::neutral}},
        {LocalModelState::installed, {"Installed", "checkmark-circle", Tone::success}},
    };
    for (const Case& c : cases) {
        const Presentation::Badge badge = Presentation::badge(c.state);
        EXPECT_EQ(badge.text, c.expected.text);
        // The expected text labels the row in the output, since this table has no name column.
        EXPECT_EQ(badge.icon, c.expected.icon) << c.expected.text;
        EXPECT_EQ(badge.tone, c.expected.tone) << c.expected.text;
    }
}

TEST(SetupStarterCardPresentation, ControlsOfferOnlyWhatTheStateAndTheConsentsAllow) {
    struct Case {
        const char* name;
        CuratedModel model;
        Presentation::ControlsInput input;
        ControlsKind kind;
        std::string statusText;
        std::string actionTitle;
        bool actionEnabled;
    };
    // Two rows expect this sentence, one with consents and one without: the other starter's
    // install is reported whether or not the consents are given.
    const std::string waitsForOther =
        "Available when the other starter model has finished installing: the assistant installs one at a time.";
    // Each row carries the same verifying stage, even when nothing is downloading. The empty or
    // different status text of the other rows thus also shows that the stage is used only for a
    // running download. By default no other starter is active and the library resumes by itself.
    const auto input = [](LocalModelState state, bool consents, std::optional<std::string> active = std::nullopt,
                          bool resumes = true) {
        return Presentation::ControlsInput{state, LocalModelInstallStage::verifying("model.safetensors"), consents,
                                           std::move(active), resumes};
    };
    // Consents gate the buttons, not the progress: the downloading row lacks them and still shows
    // its stage, while Resume and Install stay visible but disabled. The last row has its consents
    // and is not installed, yet gets no button, because the missing pinned revision outranks both.
    const Case cases[] = {
        {"downloading", recommended, input(LocalModelState::downloading(0.43), false), ControlsKind::progress,
         "Verifying model.safetensors", "", false},
        {"waiting, resumed by the library", recommended, input(LocalModelState::waitingForNetwork(0.3), false),
         ControlsKind::waiting, "Waiting for network at 30%; PLOVEN will resume when available.", "", false},
        {"waiting with automatic resume off: Resume, gated", recommended,
         input(LocalModelState::waitingForNetwork(0.3), false, std::nullopt, false), ControlsKind::resume,
         "Waiting for network at 30%.", "Resume", false},
        {"waiting with automatic resume off and both consents", recommended,
         input(LocalModelState::waitingForNetwork(0.3), true, std::nullopt, false), ControlsKind::resume,
         "Waiting for network at 30%.", "Resume", true},
        {"retry scheduled", recommended, input(LocalModelState::retryScheduled(0.3, Date()), true),
         ControlsKind::retryScheduled,
         "Retry scheduled from 30%. Next try at " + ModelCatalogueFormat::timeOfDay(Date()) + ".", "", false},
        {"paused without consents", recommended, input(LocalModelState::paused(0.5), false), ControlsKind::resume, "",
         "Resume", false},
        {"failed with consents", recommended, input(LocalModelState::failed("The hub refused."), true),
         ControlsKind::retry, "The hub refused.", "Retry This Model", true},
        {"3B not installed, consents", recommended, input(LocalModelState::notInstalled, true), ControlsKind::install,
         "", "Install Recommended 3B Default", true},
        // A button disabled by the other starter says so; one waiting for its consents has its boxes above it.
        {"1B while the 3B holds the slot", fallback, input(LocalModelState::notInstalled, true, "CM-L32-3B-4B"),
         ControlsKind::install, waitsForOther, "Install Protected 1B Fallback", false},
        {"1B without its consents while the 3B holds the slot", fallback,
         input(LocalModelState::notInstalled, false, "CM-L32-3B-4B"), ControlsKind::install, waitsForOther,
         "Install Protected 1B Fallback", false},
        {"1B without its consents", fallback, input(LocalModelState::notInstalled, false), ControlsKind::install, "",
         "Install Protected 1B Fallback", false},
        {"installed", fallback, input(LocalModelState::installed, true), ControlsKind::none, "", "", false},
        {"a starter the catalogue pins no revision of", catalogueTest::blockedModel("CM-L32-3B-4B"),
         input(LocalModelState::notInstalled, true), ControlsKind::none,
         std::string(LocalModelLibrary::catalogueUnpinnedMessage), "", false},
    };
    for (const Case& c : cases) {
        // Model and state are passed separately, so the same notInstalled state gives a different
        // title for each starter and no action at all for the blocked model.
        const Presentation::Controls controls = Presentation::controls(c.model, c.input);
        EXPECT_EQ(controls.kind, c.kind) << c.name;
        EXPECT_EQ(controls.statusText, c.statusText) << c.name;
        EXPECT_EQ(controls.actionTitle, c.actionTitle) << c.name;
        EXPECT_EQ(controls.actionEnabled, c.actionEnabled) << c.name;
    }
    EXPECT_EQ(Presentation::controls(recommended, input(LocalModelState::notInstalled, true)).actionObjectName,
              "setup-install-recommended-model");
    // The card's progress text rounds like the badge: 0.43 reads "43%" in both.
    EXPECT_EQ(Presentation::controls(recommended, input(LocalModelState::downloading(0.43), true)).progressValueText, "43%");
}

// A download that stopped says why and when it tries next, and can still be held or ended from the card.
TEST(SetupStarterCardPresentation, AnInterruptedDownloadSaysWhyAndKeepsPauseAndCancel) {
    // Taken once, so that the state and the expected sentence format the same instant. Two
    // separate calls to now() could fall either side of a change in the displayed time.
    const Date at = Date::now().addingSeconds(32);
    struct Case {
        const char* name;
        LocalModelState state;
        bool resumes;
        std::string statusText;
        bool pause;
        bool cancel;
    };
    // The reason is set between the progress and the next try as its own sentence. "Could not
    // connect to the server." keeps its single full stop, and "HTTP 503" gains one. Pause is
    // offered while the library is downloading or will continue by itself; with automatic resume
    // off only Cancel remains, as when paused. A failed download offers neither.
    const Case cases[] = {
        {"downloading", LocalModelState::downloading(0.3), true, "Verifying model.safetensors", true, true},
        {"retry scheduled after the hub went away",
         LocalModelState::retryScheduled(0.3, at, "Could not connect to the server."), true,
         "Retry scheduled from 30%. Could not connect to the server. Next try at " +
             ModelCatalogueFormat::timeOfDay(at) + ".",
         true, true},
        {"a reason without its full stop",
         LocalModelState::retryScheduled(0.3, at, "The model server returned HTTP 503"), true,
         "Retry scheduled from 30%. The model server returned HTTP 503. Next try at " +
             ModelCatalogueFormat::timeOfDay(at) + ".",
         true, true},
        {"waiting for the network", LocalModelState::waitingForNetwork(0.3, "The network connection is unavailable."),
         true, "Waiting for network at 30%; PLOVEN will resume when available. The network connection is unavailable.",
         true, true},
        {"waiting, automatic resume off: Resume and Cancel",
         LocalModelState::waitingForNetwork(0.3, "Could not connect to the server."), false,
         "Waiting for network at 30%. Could not connect to the server.", false, true},
        {"paused", LocalModelState::paused(0.3), true, "", false, true},
        {"failed", LocalModelState::failed("The hub refused."), true, "The hub refused.", false, false},
    };
    for (const Case& c : cases) {
        // Consents are given and no other starter is active in each row, leaving only the state
        // and the automatic resume to explain a difference.
        const Presentation::Controls controls = Presentation::controls(
            recommended,
            {c.state, LocalModelInstallStage::verifying("model.safetensors"), true, std::nullopt, c.resumes});
        EXPECT_EQ(controls.statusText, c.statusText) << c.name;
        EXPECT_EQ(controls.showsPause, c.pause) << c.name;
        EXPECT_EQ(controls.showsCancel, c.cancel) << c.name;
    }
}

TEST(SetupStarterCardPresentation, StageRoleAndLinkTexts) {
    // Without a stage the card still needs a line to show, so a general text stands in.
    EXPECT_EQ(Presentation::installStage(std::nullopt), "Installing model");
    EXPECT_EQ(Presentation::installStage(LocalModelInstallStage::downloading("config.json")), "Downloading config.json");
    EXPECT_EQ(Presentation::installStage(LocalModelInstallStage::preparing()), "Preparing download");
    EXPECT_EQ(Presentation::installStage(LocalModelInstallStage::registering()), "Registering verified model");

    EXPECT_EQ(Presentation::role(recommended).label, "Recommended Default");
    EXPECT_EQ(Presentation::role(fallback).label, "Protected Lightweight Fallback");

    EXPECT_EQ(Presentation::hubPage(recommended), "https://huggingface.co/tests/CM-L32-3B-4B");
    CuratedModel odd = recommended;
    // Spaces cannot stand in the page's address, so the result is no link instead of a broken one.
    odd.repository = "owner name/with spaces";
    EXPECT_EQ(Presentation::hubPage(odd), std::nullopt);
    // The budget figure depends on the memory recommendation; without it there is no value, not a
    // zero.
    odd.memoryRecommendation.reset();
    EXPECT_EQ(Presentation::minimumLocalBudget(odd), std::nullopt);
}

// The card's figures agree with the catalogue and the library: the Local budget the model is installed
// with, and no download of 0 bytes for a model whose files the catalogue does not list.
TEST(SetupStarterCardPresentation, FiguresSayWhatTheInstallNeeds) {
    // An assertion that stops the test, because the figures below are worked out from this 4.
    ASSERT_EQ(recommended.localBudgetRequirementGiB(), 4);
    EXPECT_EQ(Presentation::minimumLocalBudget(recommended), "5 GiB") << "a budget of 4 GiB is refused";
    // The comparison is strict: a budget equal to the requirement does not fit, so the card must
    // name 5, the first whole GiB accepted.
    EXPECT_FALSE(recommended.fitsLocalMemoryBudget(4));
    EXPECT_TRUE(recommended.fitsLocalMemoryBudget(5));

    // The computers it is recommended on are those whose largest budget, beside the protected 4 GiB, reaches
    // that budget: an 8 GiB computer permits only 4.
    EXPECT_EQ(Presentation::role(recommended).description,
              "Recommended as the capable Default on supported computers with 16 GiB or more.");
    // Without a runtime profile the sentence names no computer size and ends after "Default".
    CuratedModel unprofiled = recommended;
    unprofiled.runtimeProfile.reset();
    EXPECT_EQ(Presentation::role(unprofiled).description, "Recommended as the capable Default.");

    // Comparing with the library's own sum leaves the fixture free to change its file sizes. That
    // alone would also pass if both sides were zero, which the next check rules out.
    EXPECT_EQ(Presentation::downloadSize(recommended),
              ModelCatalogueFormat::byteCount(LocalModelLibrary::declaredInstalledBytes(recommended)));
    EXPECT_NE(Presentation::downloadSize(recommended), "0 bytes");
    EXPECT_EQ(Presentation::downloadSize(catalogueTest::blockedModel("CM-L32-3B-4B")), "Not specified");
}

}  // namespace ploven::setupStarterCardPresentationTests
