/*
 * Checks how one set of row inputs becomes a situation and then an ordered list of texts and
 * buttons. Each test starts from the inputs() helper, changes the few fields it is about, and
 * calls ModelRowActions::situation or elements, which work from those inputs alone. Queueing,
 * removal, manifest checks and the memory gate can each override what the install state would
 * show. Consent is a separate matter: it enables or disables the install-type buttons and sets
 * their help, but leaves the situation as it is.
 */
#include "PLOVENFaldimere/ModelCatalogue/ModelRowActions.hpp"
#include "PLOVENFaldimere/tests/ModelCatalogue/ModelCatalogueTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven {
namespace modelRowActionsTests {

using catalogueViewTesting::modelNeeding;
using Element = ModelRowElement;
using Situation = ModelRowSituation;
using Action = ModelRowAction;

class ModelRowActionsTests : public catalogueViewTesting::USEnglishTest {
protected:
    // The starting point is a row that is ready to install: a derived budget of 4 is well below
    // the configured 16, and the model's manifest is complete. No consent is given, so the install
    // button is present but disabled until a test sets hasAccepted or both ticks.
    ModelRowActions::Inputs inputs(LocalModelState state = LocalModelState::notInstalled) const {
        ModelRowActions::Inputs inputs;
        inputs.model = modelNeeding("CM-ROW", 2);  // derived Local budget 4
        inputs.localMemoryBudgetGiB = 16;
        inputs.state = std::move(state);
        return inputs;
    }
    // Keeps the order but drops kind, action and enablement, so a comparison of texts alone says
    // nothing about whether a button can be pressed.
    static std::vector<std::string> texts(const std::vector<Element>& elements) {
        std::vector<std::string> texts;
        for (const Element& element : elements) texts.push_back(element.text);
        return texts;
    }
    // The reference points into the given vector. A caller must keep that vector in a variable, or
    // finish with the element within the same full expression, as the EXPECT_EQ calls on a
    // temporary do. The match is exact, so "Select" does not find "Selected", and a missing text
    // throws instead of returning something unusable.
    static const Element& withText(const std::vector<Element>& elements, std::string_view text) {
        for (const Element& element : elements) {
            if (element.text == text) return element;
        }
        throw std::runtime_error("no element " + std::string(text));
    }
};

TEST_F(ModelRowActionsTests, EverySituationOffersItsElementsInOrder) {
    // A fixed instant makes the countdown text repeatable: the retry lies 300 seconds after it,
    // which reads as 5 minutes. The same instant has to go into the inputs' now field, or the text
    // would depend on when the test runs.
    const Date now = Date::fromUnixSeconds(1800000000);
    auto waiting = inputs(LocalModelState::waitingForNetwork(0.3));
    auto waitingOff = waiting;
    waitingOff.automaticallyResumes = false;
    auto retry = inputs(LocalModelState::retryScheduled(0.25, now.addingSeconds(300)));
    retry.now = now;
    auto retryWithReason =
        inputs(LocalModelState::retryScheduled(0.25, now.addingSeconds(300), "Could not connect to the server."));
    retryWithReason.now = now;
    // The state alone would show the failure "boom" and a Retry button. The queue position takes
    // precedence, so neither appears.
    auto queued = inputs(LocalModelState::failed("boom"));
    queued.queuePosition = 1;
    auto removing = inputs(LocalModelState::installed);
    removing.isRemoving = true;
    auto installed = inputs(LocalModelState::installed);
    auto blocked = inputs();
    // The files and revision are left intact here, which shows that the eligibility value is
    // enough to block the row.
    blocked.model.eligibility = CuratedModel::Eligibility::blockedPendingImmutableEvidence;
    auto gated = inputs();
    // The budget equals the derived 4, and equality is not enough, so the row is gated and its
    // text names 5.
    gated.localMemoryBudgetGiB = 4;

    struct Case {
        const char* name;
        ModelRowActions::Inputs inputs;
        Situation situation;
        std::vector<std::string> texts;
    };
    // clang-format off
    const std::vector<Case> cases{
        {"queued, whatever the state", queued, Situation::queued, {"Queued \u00B7 Position 1", "Remove from Queue"}},
        {"downloading", inputs(LocalModelState::downloading(0.5)), Situation::downloading,
         {"Preparing download\u2026", "Pause", "Cancel"}},
        {"waiting, automatic resume on", waiting, Situation::waitingForNetwork,
         {"Waiting for network at 30%; PLOVEN will resume automatically.", "Pause", "Cancel"}},
        {"waiting, automatic resume off", waitingOff, Situation::waitingForNetwork,
         {"Interrupted at 30%; automatic resume is off.", "Resume", "Cancel"}},
        {"retry scheduled", retry, Situation::retryScheduled,
         {"Interrupted at 25%; retrying in 5 minutes.", "Pause", "Retry Now", "Cancel"}},
        {"retry scheduled, with the reason the transfer stopped", retryWithReason, Situation::retryScheduled,
         {"Interrupted at 25%; retrying in 5 minutes. Could not connect to the server.", "Pause", "Retry Now", "Cancel"}},
        {"paused", inputs(LocalModelState::paused(0.42)), Situation::paused, {"Paused at 42%", "Resume", "Cancel"}},
        {"failed", inputs(LocalModelState::failed("The network connection is unavailable.")), Situation::failed,
         {"The network connection is unavailable.", "Retry"}},
        {"blocked", blocked, Situation::blockedByManifest, {"Snapshot manifest required before install"}},
        {"memory-gated", gated, Situation::memoryGated,
         {"Minimum configured Local budget for download: 5 GiB. Increase the Local budget in Settings \u2192 Models "
          "\u2192 Memory if this computer has sufficient capacity."}},
        {"ready", inputs(), Situation::readyToInstall, {"Download & Install"}},
        {"removing", removing, Situation::removing, {"Removing managed model\u2026"}},
        {"installed", installed, Situation::installed, {"Installed; every file matches the catalogue", "Select", "Delete\u2026"}},
    };
    // clang-format on
    for (const Case& test : cases) {
        // The situation and the elements are checked separately, so a change that classifies a row
        // correctly but draws the wrong buttons still fails.
        EXPECT_EQ(ModelRowActions::situation(test.inputs), test.situation) << test.name;
        EXPECT_EQ(texts(ModelRowActions::elements(test.inputs)), test.texts) << test.name;
    }
}

TEST_F(ModelRowActionsTests, InstallTypeButtonsNeedTheAcknowledgementOrBothConsents) {
    auto waitingOff = inputs(LocalModelState::waitingForNetwork(0.3));
    waitingOff.automaticallyResumes = false;
    // Five labels for one action: whatever the button is called, pressing it starts or continues
    // an installation, so the same consent rule has to hold for each.
    const std::vector<std::pair<ModelRowActions::Inputs, std::string>> buttons{
        {inputs(), "Download & Install"},
        {inputs(LocalModelState::failed("x")), "Retry"},
        {inputs(LocalModelState::paused(0.4)), "Resume"},
        {waitingOff, "Resume"},
        {inputs(LocalModelState::retryScheduled(0.4, Date::now())), "Retry Now"},
    };
    struct Consent {
        bool accepted, terms, network, enabled;
    };
    // Earlier acceptance is enough without ticks; without it, both ticks are needed and one alone
    // leaves the button disabled. All four fields are set on a copy, so no consent leaks from one
    // round into the next.
    for (const auto& [base, text] : buttons) {
        for (const Consent consent : {Consent{false, false, false, false}, Consent{false, true, false, false},
                                      Consent{false, false, true, false}, Consent{false, true, true, true},
                                      Consent{true, false, false, true}}) {
            auto given = base;
            given.hasAccepted = consent.accepted;
            given.termsTicked = consent.terms;
            given.networkTicked = consent.network;
            const auto elements = ModelRowActions::elements(given);
            const Element& control = withText(elements, text);
            EXPECT_EQ(control.action, Action::install) << text;
            EXPECT_EQ(control.isEnabled, consent.enabled)
                << text << " accepted " << consent.accepted << " terms " << consent.terms << " network " << consent.network;
        }
    }
    // With the terms ticked and the network not, the help names the consent that is still missing.
    // Once accepted, it describes the download instead.
    auto onlyTerms = inputs();
    onlyTerms.termsTicked = true;
    EXPECT_EQ(withText(ModelRowActions::elements(onlyTerms), "Download & Install").help,
              "Authorize the Hugging Face network download before installing Tiny CM-ROW.");
    auto accepted = inputs();
    accepted.hasAccepted = true;
    EXPECT_EQ(withText(ModelRowActions::elements(accepted), "Download & Install").help,
              "Download, verify, and install the exact approved revision of Tiny CM-ROW.");
    // Stopping is never gated.
    for (const Element& element : ModelRowActions::elements(inputs(LocalModelState::paused(0.4)))) {
        if (element.action == Action::discardPausedInstallation) {
            EXPECT_TRUE(element.isEnabled);
        }
    }
}

TEST_F(ModelRowActionsTests, AModelWithoutAnImmutableManifestIsBlockedAsItsRowSays) {
    struct Case {
        const char* name;
        void (*change)(CuratedModel&);
    };
    // Each entry spoils one property of an otherwise installable record. The lambdas capture
    // nothing, so they convert to the plain function pointer in Case; the ones using files[0] rely
    // on the fixture having at least one file.
    const std::vector<Case> cases{
        {"no revision", [](CuratedModel& model) { model.revision.reset(); }},
        {"short revision", [](CuratedModel& model) { model.revision = "abc"; }},
        {"no files", [](CuratedModel& model) { model.files.clear(); }},
        {"empty file", [](CuratedModel& model) { model.files[0].sizeBytes = 0; }},
        {"bad digest", [](CuratedModel& model) { model.files[0].sha256 = "xyz"; }},
        {"path with ..", [](CuratedModel& model) { model.files[0].path = "../config.json"; }},
    };
    for (const Case& test : cases) {
        auto given = inputs();
        // Consent is granted so that a missing install button can be put down to the manifest and
        // not to an absent acknowledgement.
        given.hasAccepted = true;
        test.change(given.model);
        EXPECT_EQ(ModelRowActions::situation(given), Situation::blockedByManifest) << test.name;
        for (const Element& element : ModelRowActions::elements(given)) {
            // The install action must be absent altogether; a disabled button would fail here too.
            EXPECT_NE(element.action, Action::install) << test.name << ": no download is offered";
        }
    }
}

TEST_F(ModelRowActionsTests, TheBudgetGateNamesTheDerivedBudgetPlusOne) {
    auto given = modelNeeding("CM-GATE", 4);  // derived 6
    ModelRowActions::Inputs at6 = inputs();
    at6.model = given;
    // 4 GiB plus 2 is 6. A budget of 6 is refused and 7 is the first that passes, so the number in
    // the text is one the user can really enter to get past the gate.
    at6.localMemoryBudgetGiB = 6;
    EXPECT_EQ(ModelRowActions::situation(at6), Situation::memoryGated);
    // The search includes the unit and the full stop, so a longer number or a fraction would not
    // match by accident.
    EXPECT_NE(ModelRowActions::elements(at6).front().text.find("download: 7 GiB."), std::string::npos);
    EXPECT_EQ(ModelRowActions::elements(at6).front().identifier, "memory-gated-install-CM-GATE");
    at6.localMemoryBudgetGiB = 7;
    EXPECT_EQ(ModelRowActions::situation(at6), Situation::readyToInstall);

    ModelRowActions::Inputs noProfile = inputs();
    noProfile.model.runtimeProfile.reset();
    // The budget is still 16 here. Without a profile there is no requirement to compare it with,
    // and the unknown case is treated as gated, with words in place of a number.
    EXPECT_EQ(ModelRowActions::situation(noProfile), Situation::memoryGated);
    EXPECT_NE(ModelRowActions::elements(noProfile).front().text.find("download: not established."), std::string::npos);
}

TEST_F(ModelRowActionsTests, InstalledModelsOfferSelectionFallbackAndProtectedDeletion) {
    auto fallback = inputs(LocalModelState::installed);
    // The protectedFallback role brings the extra fallback button; an installed row with the
    // helper's own role shows just Select and Delete. Disabling adds a status line and greys out
    // both choices but keeps them in the list.
    fallback.model.role = CuratedModel::Role::protectedFallback;
    fallback.isDisabled = true;
    const auto disabled = ModelRowActions::elements(fallback);
    EXPECT_EQ(texts(disabled),
              (std::vector<std::string>{"Installed; every file matches the catalogue", "Disabled in Settings", "Select",
                                        "Use as Protected Fallback", "Delete\u2026"}));
    EXPECT_FALSE(withText(disabled, "Select").isEnabled);
    EXPECT_FALSE(withText(disabled, "Use as Protected Fallback").isEnabled);
    EXPECT_EQ(withText(disabled, "Use as Protected Fallback").accessibilityLabel, "Use Tiny CM-ROW as protected fallback");

    auto chosen = inputs(LocalModelState::installed);
    chosen.model.role = CuratedModel::Role::protectedFallback;
    // Being selected swaps Select for a status and a Deactivate button, and being the fallback
    // swaps that button for a status as well.
    chosen.isSelected = true;
    chosen.isProtectedFallback = true;
    // Protection keeps the Delete button in place but disables it. The help depends on the kind of
    // protection: changing just this field below turns "Fallback" into "Default".
    chosen.protection = LocalModelLibrary::ModelManagementProtection::fallback;
    const auto selected = ModelRowActions::elements(chosen);
    EXPECT_EQ(texts(selected), (std::vector<std::string>{"Installed; every file matches the catalogue", "Selected",
                                                         "Deactivate", "Protected fallback", "Delete\u2026"}));
    EXPECT_FALSE(withText(selected, "Delete\u2026").isEnabled);
    EXPECT_EQ(withText(selected, "Delete\u2026").help, "Choose another Fallback model before disabling or removing this model.");
    chosen.protection = LocalModelLibrary::ModelManagementProtection::sessionDefault;
    EXPECT_EQ(withText(ModelRowActions::elements(chosen), "Delete\u2026").help,
              "Choose another Default model before disabling or removing this model.");

    const auto plain = ModelRowActions::elements(inputs(LocalModelState::installed));
    const Element& remove = withText(plain, "Delete\u2026");
    EXPECT_TRUE(remove.isEnabled);
    EXPECT_TRUE(remove.isDestructive);
    EXPECT_EQ(remove.action, Action::requestRemoval);
    EXPECT_EQ(remove.help, "Delete only PLOVEN-managed files for Tiny CM-ROW. Sessions and acknowledgement history are retained.");
}

TEST_F(ModelRowActionsTests, TheRunningDownloadShowsItsStageTransferAndFailureAdvice) {
    auto running = inputs(LocalModelState::downloading(0.5));
    running.stage = LocalModelInstallStage::downloading("model.safetensors");
    // 2048 of 4096 bytes reads as 2 KiB of 4 KiB. The rate and the time left are unset, hence
    // "calculating time remaining".
    running.transfer = LocalModelTransferProgress{2048, 4096, std::nullopt, std::nullopt};
    // Copied by value because the vector that elements returns is gone at the end of this
    // statement; a reference would dangle.
    const Element bar = ModelRowActions::elements(running).front();
    EXPECT_EQ(bar.kind, Element::Kind::progress);
    EXPECT_EQ(bar.text, "Downloading model.safetensors");
    EXPECT_EQ(bar.detail, "2 KiB of 4 KiB \u00B7 calculating time remaining");
    EXPECT_EQ(bar.accessibilityValue,
              "Downloading current file model.safetensors \u00B7 2 KiB of 4 KiB \u00B7 calculating time remaining");
    EXPECT_EQ(bar.identifier, "install-progress-CM-ROW");

    // The failure message comes first and the Retry button after it, so front() picks the message.
    const Element failure = ModelRowActions::elements(inputs(LocalModelState::failed("The model server returned HTTP 500."))).front();
    EXPECT_EQ(failure.kind, Element::Kind::failure);
    EXPECT_EQ(failure.colour, ModelRowColour::red);
    EXPECT_EQ(failure.detail, "Review the message and retry when the cause is resolved. PLOVEN did not activate an incomplete model.");
}

}  // namespace modelRowActionsTests
}  // namespace ploven
