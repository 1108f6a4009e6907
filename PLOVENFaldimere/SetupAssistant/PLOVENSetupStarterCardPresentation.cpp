/*
 * Maps a catalogue model, its installation state and the user's consents to the texts, icons and
 * buttons of a starter card. Each function computes its result from its arguments alone, so a card
 * is refreshed by calling them again with the new state. The controls are the most involved part:
 * they start from defaults that show nothing, and the branch for the current state fills in what
 * it needs, taking the progress line from the stage text.
 */
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupStarterCardPresentation.hpp"

#include "PLOVENFaldimere/Presentation/InstalledModelDisclosure.hpp"
#include "PLOVENFaldimere/Foundation/OpenableLinks.hpp"
#include "PLOVENFaldimere/Presentation/ModelCatalogueFormat.hpp"
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupStarterPolicy.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"

namespace ploven {

using Tone = ModelCatalogueStatusTone;
using Kind = LocalModelState::Kind;

namespace {

constexpr std::string_view waitsForOtherStarterText =
    "Available when the other starter model has finished installing: the assistant installs one at a time.";

}  // namespace

PLOVENSetupStarterCardPresentation::Role PLOVENSetupStarterCardPresentation::role(const CuratedModel& model) {
    if (model.id == PLOVENSetupStarterPolicy::recommendedStarterID) {
        // The computers whose memory reaches the budget the model answers at, from its own record.
        const auto computers = model.minimumSystemMemoryGiB();
        // Without a known memory size the sentence ends after "capable Default"; with 16 it goes
        // on "on supported computers with 16 GiB or more."
        return {"Recommended Default", "star-fill",
                computers ? "Recommended as the capable Default on supported computers with " +
                                std::to_string(*computers) + " GiB or more."
                          : "Recommended as the capable Default."};
    }
    return {"Protected Lightweight Fallback", "leaf-fill",
            "The smaller model reserved as PLOVEN's protected Fallback. It may also be used as the Default on "
            "minimum-memory computers."};
}

PLOVENSetupStarterCardPresentation::Badge PLOVENSetupStarterCardPresentation::badge(const LocalModelState& state) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a kind added later; the return after the switch covers a value that no case matches.
    switch (state.kind) {
        case Kind::downloading: return {ModelCatalogueFormat::percent(state.fraction), "", Tone::neutral};
        case Kind::waitingForNetwork:
        case Kind::retryScheduled: return {"Waiting", "wifi-exclamationmark", Tone::warning};
        case Kind::paused: return {"Paused", "pause-circle", Tone::neutral};
        case Kind::failed: return {"Needs attention", "warning-triangle", Tone::warning};
        case Kind::notInstalled: return {"Not installed", "", Tone::neutral};
        case Kind::installed: return {"Installed", "checkmark-circle", Tone::success};
    }
    return {"Not installed", "", Tone::neutral};
}

PLOVENSetupStarterCardPresentation::Controls PLOVENSetupStarterCardPresentation::controls(const CuratedModel& model,
                                                                                          const ControlsInput& input) {
    // The defaults are kind none, empty texts and a disabled action, so a branch that leaves a
    // field alone hides or disables that part.
    Controls controls;
    const std::string percentText = ModelCatalogueFormat::percent(input.state.fraction);
    switch (input.state.kind) {
        case Kind::downloading:
            controls.kind = ControlsKind::progress;
            // The stage may be absent while the state is already downloading; the line then reads
            // "Installing model".
            controls.statusText = installStage(input.stage);
            controls.progress = input.state.fraction;
            controls.progressValueText = percentText;
            controls.showsPause = true;
            controls.showsCancel = true;
            break;
        case Kind::waitingForNetwork:
            controls.statusIcon = "wifi-exclamationmark";
            controls.showsCancel = true;
            // Cancel is offered either way. Pause appears only when the download would resume by
            // itself, because otherwise there is nothing to hold back and the user gets a Resume
            // button instead.
            if (input.automaticallyResumes) {
                controls.kind = ControlsKind::waiting;
                controls.statusText = "Waiting for network at " + percentText + "; PLOVEN will resume when available." +
                                      ModelCatalogueFormat::followingSentence(input.state.message);
                controls.showsPause = true;
            } else {
                // Nothing resumes by itself: the user resumes, with the consents of this opening.
                controls.kind = ControlsKind::resume;
                controls.statusText = "Waiting for network at " + percentText + "." +
                                      ModelCatalogueFormat::followingSentence(input.state.message);
                controls.actionTitle = "Resume";
                controls.actionEnabled = input.bothConsents;
            }
            break;
        case Kind::retryScheduled:
            controls.kind = ControlsKind::retryScheduled;
            controls.statusText = "Retry scheduled from " + percentText + "." +
                                  ModelCatalogueFormat::followingSentence(input.state.message);
            // The time is optional; without it the text ends after the state's message.
            if (input.state.retryAt)
                controls.statusText += " Next try at " + ModelCatalogueFormat::timeOfDay(*input.state.retryAt) + ".";
            controls.statusIcon = "arrow-circlepath";
            controls.showsPause = true;
            controls.showsCancel = true;
            break;
        case Kind::paused:
            controls.kind = ControlsKind::resume;
            controls.actionTitle = "Resume";
            // Without both consents the button is still shown, but disabled.
            controls.actionEnabled = input.bothConsents;
            controls.showsCancel = true;
            break;
        case Kind::failed:
            controls.kind = ControlsKind::retry;
            // The message is shown unchanged, so an empty one leaves the line blank beside the
            // warning icon.
            controls.statusText = input.state.message;
            controls.statusIcon = "warning-triangle";
            controls.actionTitle = "Retry This Model";
            controls.actionEnabled = input.bothConsents;
            break;
        case Kind::notInstalled: {
            // Leaving before the kind is set keeps it at none with no action title, so the card
            // carries only the explanation. This test must stay ahead of the install setup below.
            if (!model.revision) {
                // The packaged catalogue of a build that could not curate: say why instead of a button that fails.
                controls.statusText = std::string(LocalModelLibrary::catalogueUnpinnedMessage);
                controls.statusIcon = "warning-triangle";
                break;
            }
            const bool recommended = model.id == PLOVENSetupStarterPolicy::recommendedStarterID;
            controls.kind = ControlsKind::install;
            controls.actionTitle = recommended ? "Install Recommended 3B Default" : "Install Protected 1B Fallback";
            controls.actionObjectName = recommended ? "setup-install-recommended-model" : "setup-install-optional-model";
            // The active installation blocks this card only if it belongs to another model. With
            // "CM-L32-1B-4B" active, the "CM-L32-3B-4B" card is disabled and shows the clock,
            // while the card of the active model itself is not held back.
            const bool otherStarterInstalling =
                input.activeStarterInstallationModelID && *input.activeStarterInstallationModelID != model.id;
            // Missing consents alone also disable the button, but without a status text; the
            // waiting text appears only for the other installation.
            controls.actionEnabled = input.bothConsents && !otherStarterInstalling;
            if (otherStarterInstalling) {
                // A disabled button says why it waits.
                controls.statusText = std::string(waitsForOtherStarterText);
                controls.statusIcon = "clock";
            }
            break;
        }
        // An installed model needs no action, so the defaults are returned untouched.
        case Kind::installed: break;
    }
    return controls;
}

std::string PLOVENSetupStarterCardPresentation::installStage(const std::optional<LocalModelInstallStage>& stage) {
    // Must come before the switch, which dereferences the stage.
    if (!stage) return "Installing model";
    switch (stage->kind) {
        case LocalModelInstallStage::Kind::downloading: return "Downloading " + stage->path;
        case LocalModelInstallStage::Kind::verifying: return "Verifying " + stage->path;
        case LocalModelInstallStage::Kind::preparing: return "Preparing download";
        case LocalModelInstallStage::Kind::registering: return "Registering verified model";
    }
    return "Installing model";
}

std::optional<std::string> PLOVENSetupStarterCardPresentation::hubPage(const CuratedModel& model) {
    std::string page = std::string(InstalledModelDisclosure::hubWebBase) + model.repository;
    // An empty repository would leave just the base address, which names no model, so it is
    // refused even if that address could be opened.
    if (model.repository.empty() || !isOpenableHttpsLink(page)) return std::nullopt;
    return page;
}

std::string PLOVENSetupStarterCardPresentation::downloadSize(const CuratedModel& model) {
    // The empty list is handled before summing, so that "not known" stays distinct from a size of
    // zero.
    if (model.files.empty()) return "Not specified";
    return ModelCatalogueFormat::byteCount(LocalModelLibrary::declaredInstalledBytes(model));
}

std::optional<std::string> PLOVENSetupStarterCardPresentation::minimumLocalBudget(const CuratedModel& model) {
    const auto minimum = model.minimumLocalBudgetGiB();
    // Both values are required: a minimum without a memory recommendation still gives no text. A
    // minimum of 5 becomes "5 GiB".
    if (!model.memoryRecommendation || !minimum) return std::nullopt;
    return std::to_string(*minimum) + " GiB";
}

}  // namespace ploven
