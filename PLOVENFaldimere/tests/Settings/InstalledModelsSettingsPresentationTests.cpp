// The Models tab: the pickers' options and selections, the message card, and each installed model's
// card in every state (enabled, disabled, Default, explicit and automatic Fallback, blocked by work).
#include "PLOVENFaldimere/Settings/InstalledModelsSettingsPresentation.hpp"

#include "PLOVENCore/tests/CatalogueTestSupport.hpp"
#include "PLOVENFaldimere/Presentation/ModelCatalogueFormat.hpp"

#include <gtest/gtest.h>

namespace ploven::installedModelsSettingsPresentationTests {

namespace {

// The 64-bit type matters: sizes such as 6 * gib do not fit in 32 bits.
constexpr std::uint64_t gib = std::uint64_t{1} << 30;
using Protection = InstalledModelsSettingsState::Protection;
using Presentation = InstalledModelsSettingsPresentation;

// Builds a catalogue model whose files add up to 1.5 GiB as displayed; the 1024 bytes of
// config.json disappear in the rounding. The negative size of broken.bin must not turn into a huge
// unsigned number, which would show in the totals checked below.
CuratedModel model(const std::string& id, const std::string& name, std::optional<std::uint64_t> requiredGiB) {
    CuratedModel result = catalogueTest::installableModel(id);
    result.displayName = name;
    result.files = {{"config.json", 1024, std::string(64, 'a')}, {"model.safetensors", std::int64_t(3 * gib / 2), std::string(64, 'b')},
                    {"broken.bin", -5, std::string(64, 'c')}};
    // Without a required size the model has no runtime profile. That removes the memory rows from
    // its card and keeps it out of the Fallback picker.
    if (requiredGiB) {
        result.runtimeProfile = CuratedModelRuntimeProfile{.requiredBytes = *requiredGiB * gib, .evidenceID = "EV-" + id};
    } else {
        result.runtimeProfile.reset();
    }
    return result;
}

// Alpha (2 GiB) and Beta (6 GiB) installed and enabled; Alpha is the automatic Fallback.
InstalledModelsSettingsState twoModels() {
    InstalledModelsSettingsState state;
    state.installedModels = {model("CM-A", "Alpha", 2), model("CM-B", "Beta", 6)};
    // This is a copy, so a test that adds or disables a model has to update this list as well as
    // installedModels or disabledModelIDs.
    state.enabledInstalledModels = state.installedModels;
    state.automaticFallbackInstalledModel = state.installedModels[0];
    state.protections = {{"CM-A", Protection::fallback}};
    return state;
}

}  // namespace

TEST(InstalledModelsSettingsPresentation, CardsSayWhatEachModelMayDoInEveryState) {
    struct Case {
        const char* name;
        // Changes a fresh twoModels() state for its own case, so the cases do not depend on their
        // order.
        std::function<void(InstalledModelsSettingsState&)> arrange;
        const char* id;
        bool isDefault;
        std::string badge;
        std::string enableTitle;
        bool enableAllowed;
        bool removeAllowed;
        std::string protection;
        std::string enableHelp;
    };
    const std::string keep = "Keep the files installed but remove this model from Session and fallback choices.";
    const std::string defaultProtection = "Choose another Default model before disabling or removing this model.";
    const std::string fallbackProtection = "Choose another Fallback model before disabling or removing this model.";
    // Assigning protections replaces the whole map. With CM-B as explicit Fallback, CM-A loses its
    // protection, and also its automatic badge although it is still the state's automatic choice.
    // As Default, CM-A keeps the badge but shows the Default protection text. Work in progress
    // blocks both actions without any protection text, and the help stays the usual one.
    const Case cases[] = {
        {"unprotected", [](auto&) {}, "CM-B", false, "", "Disable", true, true, "", keep},
        {"automatic fallback", [](auto&) {}, "CM-A", false, "Automatic Fallback", "Disable", false, false, fallbackProtection,
         fallbackProtection},
        {"explicit fallback",
         [](auto& s) {
             s.protectedFallbackModelID = "CM-B";
             s.protections = {{"CM-B", Protection::fallback}};
         },
         "CM-B", false, "Fallback", "Disable", false, false, fallbackProtection, fallbackProtection},
        {"no automatic badge beside an explicit fallback",
         [](auto& s) {
             s.protectedFallbackModelID = "CM-B";
             s.protections = {{"CM-B", Protection::fallback}};
         },
         "CM-A", false, "", "Disable", true, true, "", keep},
        {"default and fallback",
         [](auto& s) {
             s.preferredSessionModelID = "CM-A";
             s.protections = {{"CM-A", Protection::sessionDefault}};
         },
         "CM-A", true, "Automatic Fallback", "Disable", false, false, defaultProtection, defaultProtection},
        {"disabled",
         [](auto& s) {
             s.disabledModelIDs = {"CM-B"};
             s.enabledInstalledModels = {s.installedModels[0]};
         },
         "CM-B", false, "", "Enable", true, true, "", "Make Beta available in Sessions without downloading it again."},
        {"request active", [](auto& s) { s.canPerformBackupMaintenance = false; }, "CM-B", false, "", "Disable", false, false, "", keep},
        {"disabled while an operation runs",
         [](auto& s) {
             s.disabledModelIDs = {"CM-B"};
             s.operationModelID = "CM-A";
         },
         "CM-B", false, "", "Enable", false, false, "", "Make Beta available in Sessions without downloading it again."},
    };
    for (const Case& c : cases) {
        // The state is completely arranged before make() runs, since the cards are computed from
        // it in that call.
        auto state = twoModels();
        c.arrange(state);
        const auto settings = Presentation::make(state);
        const auto found = std::find_if(settings.cards.begin(), settings.cards.end(), [&](const auto& card) { return card.id == c.id; });
        // Stops the test here if the card is absent, because the lines below dereference the
        // iterator.
        ASSERT_NE(found, settings.cards.end()) << c.name;
        EXPECT_EQ(found->isDefault, c.isDefault) << c.name;
        EXPECT_EQ(found->fallbackBadge, c.badge) << c.name;
        EXPECT_EQ(found->enableTitle, c.enableTitle) << c.name;
        EXPECT_EQ(found->enableAllowed, c.enableAllowed) << c.name;
        EXPECT_EQ(found->removeAllowed, c.removeAllowed) << c.name;
        EXPECT_EQ(found->protectionText, c.protection) << c.name;
        EXPECT_EQ(found->enableHelp, c.enableHelp) << c.name;
        // This text has no column in the table as it follows from the protection: a protected
        // model explains what blocks the removal, another one names the model whose files would
        // go.
        EXPECT_EQ(found->removeHelp, c.protection.empty() ? "Delete only PLOVEN-managed files for " + found->displayName + "." : c.protection)
            << c.name;
    }
}

TEST(InstalledModelsSettingsPresentation, FactsListTheProfileTokensSizesAndTheDerivedBaseline) {
    auto described = model("CM-A", "Alpha", 2);
    described.role = CuratedModel::Role::alternativeGeneral;
    described.contextWindowTokens = 131072;
    described.maximumOutputTokens = 8192;
    // This flag alone adds "(estimated)" to the maximum output; the context window has no such
    // mark.
    described.maximumOutputTokensIsEstimated = true;
    // The state stays empty, so the facts compared here come from the model and not from the
    // workspace.
    InstalledModelsSettingsState state;
    const auto card = Presentation::card(described, state);
    // The rows are compared as one vector, so their order is fixed along with their texts. A full
    // profile gives eight: five general ones and three about memory.
    EXPECT_EQ(card.facts, (std::vector<SettingsMemoryRow>{{"Profile", "Alternative general purpose"},
                                                          {"Supported input", "Text, Documents"},
                                                          // Grouped in the user's locale.
                                                          {"Context window", ModelCatalogueFormat::wholeNumber(131072) + " tokens"},
                                                          {"Maximum output", ModelCatalogueFormat::wholeNumber(8192) + " tokens (estimated)"},
                                                          {"Installed model files", "1.5 GiB exact manifest"},
                                                          {"Model memory allowance", "2.0 GiB"},
                                                          {"Envelope-derived baseline", "16 GiB system \u00b7 5 GiB Local budget"},
                                                          {"Additional transient allowance", "2.0 GiB"}}));

    auto bare = model("CM-B", "Beta", std::nullopt);
    // An unknown token count keeps its row and shows a text in place of the number, so the rows
    // after it do not move up.
    bare.contextWindowTokens.reset();
    bare.maximumOutputTokens.reset();
    const auto bareFacts = Presentation::card(bare, state).facts;
    // Has to stop on failure, since the next lines index into the rows. Positions 2 and 3 are the
    // context window and the maximum output.
    ASSERT_EQ(bareFacts.size(), 5u) << "no memory rows without a runtime profile";
    EXPECT_EQ(bareFacts[2].value, "Not independently established");
    EXPECT_EQ(bareFacts[3].value, "Not independently established");

    // Past the largest memory tier the baseline cannot be derived; the allowance is still shown.
    const auto huge = Presentation::card(model("CM-C", "Huge", 190), state).facts;
    // Five general rows plus the allowance make six: the baseline and the additional transient
    // allowance are both left out.
    ASSERT_EQ(huge.size(), 6u);
    EXPECT_EQ(huge.back(), (SettingsMemoryRow{"Model memory allowance", "190.0 GiB"}));

    // The size is the same 1.5 GiB total that the card shows for the installed files.
    EXPECT_EQ(Presentation::removalMessage(described),
              "PLOVEN will delete only its managed 1.5 GiB exact installation. Sessions and model licence acknowledgements are "
              "preserved.");
}

TEST(InstalledModelsSettingsPresentation, PickersOfferEnabledModelsAndFallBackToTheirPlaceholders) {
    auto state = twoModels();
    // Gamma has no runtime profile, so it may be the Default but not the Fallback. This tells the
    // two option lists apart.
    state.installedModels.push_back(model("CM-C", "Gamma", std::nullopt));
    // The enabled list is copied again after the addition; otherwise Gamma would be installed but
    // not enabled and would be missing from the Default options.
    state.enabledInstalledModels = state.installedModels;
    auto settings = Presentation::make(state);
    EXPECT_EQ(settings.defaultOptions, (std::vector<InstalledModelsSettingsOption>{{"", "No default"}, {"CM-A", "Alpha"},
                                                                                   {"CM-B", "Beta"}, {"CM-C", "Gamma"}}));
    // An empty id is the selection when no choice is stored, and it matches the first option. It
    // differs from std::nullopt below, which means that a stored choice matches no option.
    EXPECT_EQ(settings.defaultSelectedID, "");
    EXPECT_EQ(settings.fallbackOptions,
              (std::vector<InstalledModelsSettingsOption>{{"", "Automatic \u2014 Alpha"}, {"CM-A", "Alpha"}, {"CM-B", "Beta"}}))
        << "only models with a runtime profile can be the Fallback";
    EXPECT_EQ(settings.fallbackSelectedID, "");

    // A stored choice that is no option shows the placeholder.
    state.preferredSessionModelID = "CM-GONE";
    // The two stored ids fail for different reasons: CM-GONE is not installed at all, while CM-C
    // is installed and enabled but cannot be the Fallback. Both end as no selection.
    state.protectedFallbackModelID = "CM-C";
    settings = Presentation::make(state);
    EXPECT_EQ(settings.defaultSelectedID, std::nullopt);
    EXPECT_EQ(settings.fallbackSelectedID, std::nullopt);

    // Every model disabled: nothing to choose.
    state = twoModels();
    // The state keeps the enabled list, the automatic Fallback and the disabled ids apart, so all
    // three are changed together to describe one situation.
    state.enabledInstalledModels.clear();
    state.automaticFallbackInstalledModel.reset();
    state.disabledModelIDs = {"CM-A", "CM-B"};
    settings = Presentation::make(state);
    EXPECT_EQ(settings.defaultOptions, (std::vector<InstalledModelsSettingsOption>{{"", "No default"}}));
    EXPECT_EQ(settings.fallbackOptions, (std::vector<InstalledModelsSettingsOption>{{"", "Automatic \u2014 unavailable"}}));
    // Disabled models leave the pickers but keep their cards, where they can be enabled again.
    EXPECT_EQ(settings.cards.size(), 2u);
}

TEST(InstalledModelsSettingsPresentation, TheFallbackStatusAndTheSelectionMessageFollowTheWorkspace) {
    auto state = twoModels();
    auto settings = Presentation::make(state);
    EXPECT_EQ(settings.fallbackStatus, "");
    EXPECT_EQ(settings.selectionMessage, "");

    // Both flags would explain a locked picker. The running update is reported first, and only
    // when it is over does the text about the current Local operation appear.
    state.isUpdatingFallbackSelection = true;
    state.canChangeFallbackSelection = false;
    settings = Presentation::make(state);
    EXPECT_EQ(settings.fallbackStatus, "Applying Fallback model\u2026");
    EXPECT_FALSE(settings.fallbackPickerEnabled);

    state.isUpdatingFallbackSelection = false;
    // canChangeFallbackSelection is still false from above, which is what gives this text once the
    // update flag is cleared.
    EXPECT_EQ(Presentation::make(state).fallbackStatus, "Finish the current Local operation to change the Fallback model.");

    using Action = InstalledModelsSettings::SelectionAction;
    state = twoModels();
    // A message from the library can be dismissed, unlike the workspace's own message below, which
    // offers no action.
    state.libraryErrorMessage = "Enable this model first.";
    settings = Presentation::make(state);
    EXPECT_EQ(settings.selectionMessage, "Enable this model first.");
    EXPECT_EQ(settings.selectionAction, Action::dismiss);

    // libraryErrorMessage stays set, so both messages compete here. The workspace's message brings
    // its own action with it, and dismiss gives way to none.
    state.fallbackSelectionMessage = "Finish the current Local operation before changing the Fallback model.";
    settings = Presentation::make(state);
    EXPECT_EQ(settings.selectionMessage, *state.fallbackSelectionMessage) << "the workspace's message comes first";
    EXPECT_EQ(settings.selectionAction, Action::none);

    // The runtime block turns the action into a retry. The retry is offered but disabled as long
    // as the selection cannot be changed.
    state.fallbackSelectionRuntimeBlocked = true;
    state.canChangeFallbackSelection = false;
    settings = Presentation::make(state);
    EXPECT_EQ(settings.selectionAction, Action::retryFallback);
    EXPECT_FALSE(settings.retryEnabled);
}

}  // namespace ploven::installedModelsSettingsPresentationTests
