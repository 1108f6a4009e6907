/*
 * Takes a snapshot of the facts about one catalogue model, reduces it to a single situation and
 * turns that into an ordered list of labels, bars and buttons. Control runs from inputs(), which
 * reads the library, through situation(), which picks a case by precedence, to elements(), which
 * fills in texts, identifiers and actions. The last two read the snapshot and not the library, so
 * they work from the same values. The consent gate enables the buttons that start, resume or retry
 * an installation; pausing, cancelling and removing do not depend on it. Actions also convert to
 * and from text through one shared table.
 */
#include "PLOVENFaldimere/ModelCatalogue/ModelRowActions.hpp"

#include "PLOVENFaldimere/ModelCatalogue/ModelCataloguePresentation.hpp"
#include "PLOVENFaldimere/ModelCatalogue/ModelDetailsPresentation.hpp"
#include "PLOVENFaldimere/ModelCatalogue/ModelInstallPresentation.hpp"
#include "PLOVENFaldimere/ModelCatalogue/ModelMemoryPresentation.hpp"
#include "PLOVENFaldimere/Presentation/ModelCatalogueFormat.hpp"

#include <array>
#include <utility>

namespace ploven {

namespace {

using Element = ModelRowElement;
using Kind = LocalModelState::Kind;

// Both conversions search this table, so a new action needs an entry here, with the array size
// raised to match; an action left out would turn into an empty name and could not be parsed back.
constexpr std::array<std::pair<ModelRowAction, std::string_view>, 11> actionNames{{
    {ModelRowAction::none, "none"},
    {ModelRowAction::install, "install"},
    {ModelRowAction::removeFromQueue, "removeFromQueue"},
    {ModelRowAction::pauseInstallation, "pauseInstallation"},
    {ModelRowAction::cancelInstallation, "cancelInstallation"},
    {ModelRowAction::pauseAutomaticResume, "pauseAutomaticResume"},
    {ModelRowAction::discardPausedInstallation, "discardPausedInstallation"},
    {ModelRowAction::select, "select"},
    {ModelRowAction::clearSelection, "clearSelection"},
    {ModelRowAction::designateFallback, "designateFallback"},
    {ModelRowAction::requestRemoval, "requestRemoval"},
}};

// The identifier may be left out, which leaves it empty on the element. The caption flag has no
// factory parameter and is set afterwards.
Element caption(std::string text, std::string icon, std::string identifier = {}) {
    Element element = Element::label(std::move(text), std::move(icon), ModelRowColour::secondary, std::move(identifier));
    element.isCaption = true;
    return element;
}

// Explains the Delete button in either state: without a protection it says what would be deleted,
// with one it names the choice the user has to change first. Any protection other than fallback
// gets the Default text.
std::string protectionHelp(const ModelRowActions::Inputs& inputs) {
    if (!inputs.protection) {
        return "Delete only PLOVEN-managed files for " + inputs.model.displayName +
               ". Sessions and acknowledgement history are retained.";
    }
    return *inputs.protection == LocalModelLibrary::ModelManagementProtection::fallback
               ? "Choose another Fallback model before disabling or removing this model."
               : "Choose another Default model before disabling or removing this model.";
}

// Builds the installed case in display order: status labels, the selection control, the fallback
// control where the role allows one, and Delete last. The model id is appended to the identifiers
// so that elements of different models stay apart.
void appendInstalled(const ModelRowActions::Inputs& inputs, std::vector<Element>& elements) {
    const CuratedModel& model = inputs.model;
    const std::string& id = model.id;
    elements.push_back(Element::label(std::string(ModelDetailsPresentation::installedFilesCheckedText),
                                      "checkmark.seal.fill", ModelRowColour::green));
    // Disabling adds a label and does not replace the rest; the controls below are still listed,
    // some of them greyed out.
    if (inputs.isDisabled) elements.push_back(Element::label("Disabled in Settings", "nosign", ModelRowColour::secondary));
    // Selected and not selected exclude each other, so the row has either Deactivate or Select.
    // Deactivate stays enabled for a disabled model, which lets the user clear a selection that
    // could not be made again at that moment.
    if (inputs.isSelected) {
        elements.push_back(Element::label("Selected", "checkmark.circle.fill", ModelRowColour::green, "selected-model-" + id));
        elements.push_back(Element::button("Deactivate", ModelRowAction::clearSelection, true,
                                  "Clear the compatible active-model selection without changing any Session's explicit model.",
                                  "deactivate-model-" + id));
    } else {
        elements.push_back(Element::button("Select", ModelRowAction::select, !inputs.isDisabled,
                                  "Restore this installed model as PLOVEN's compatible active selection. "
                                  "Session-specific choices remain independent.",
                                  "select-model-" + id));
    }
    // Models of any other role get neither the label nor the button. For this role the label
    // replaces the button once the model is the designated fallback.
    if (model.role == CuratedModel::Role::protectedFallback) {
        if (inputs.isProtectedFallback) {
            elements.push_back(Element::label("Protected fallback", "vovidu.checkered", ModelRowColour::green, "protected-fallback-" + id));
        } else {
            elements.push_back(Element::button("Use as Protected Fallback", ModelRowAction::designateFallback, !inputs.isDisabled,
                                      "Keep this validated small model available as the protected fallback.",
                                      "designate-fallback-" + id, "Use " + model.displayName + " as protected fallback"));
        }
    }
    // Delete is listed even when a protection applies, but disabled; the protection's presence
    // decides that, and protectionHelp() reads the same field, so the tooltip gives the matching
    // reason.
    Element remove = Element::button("Delete\u2026", ModelRowAction::requestRemoval, !inputs.protection, protectionHelp(inputs),
                            "delete-" + id, "Delete managed files for " + model.displayName);
    remove.isDestructive = true;
    elements.push_back(std::move(remove));
}

}  // namespace

// Leaves the kind at its default, label, and the action at none, so callers that need another kind
// change it on the returned element.
ModelRowElement ModelRowElement::label(std::string text, std::string icon, ModelRowColour colour, std::string identifier) {
    ModelRowElement element;
    element.text = std::move(text);
    element.icon = std::move(icon);
    element.colour = colour;
    element.identifier = std::move(identifier);
    return element;
}

// Icon and colour keep their defaults. A disabled button still carries its action, so whoever
// handles presses has to respect isEnabled.
ModelRowElement ModelRowElement::button(std::string text, ModelRowAction action, bool enabled, std::string help,
                                        std::string identifier, std::string accessibilityLabel) {
    ModelRowElement element;
    // Inside this member function Kind means the element's own nested enum, which hides the
    // file-level alias for the library state's kind.
    element.kind = Kind::button;
    element.text = std::move(text);
    element.action = action;
    element.isEnabled = enabled;
    element.help = std::move(help);
    element.identifier = std::move(identifier);
    element.accessibilityLabel = std::move(accessibilityLabel);
    return element;
}

// A linear search is enough for so short a table. The returned view points at a string literal and
// stays valid for the whole program.
std::string_view rawValue(ModelRowAction action) {
    for (const auto& [value, name] : actionNames) {
        if (value == action) return name;
    }
    return {};
}

// The match is exact, including upper and lower case. The text "none" yields the action none,
// which differs from the empty optional returned for an unknown name.
std::optional<ModelRowAction> modelRowAction(std::string_view raw) {
    for (const auto& [value, name] : actionNames) {
        if (name == raw) return value;
    }
    return std::nullopt;
}

// The switch has no default, so a compiler can warn when a new colour lacks a name; a value
// outside the enum falls through to the empty view.
std::string_view rawValue(ModelRowColour colour) {
    switch (colour) {
        case ModelRowColour::standard: return "standard";
        case ModelRowColour::secondary: return "secondary";
        case ModelRowColour::orange: return "orange";
        case ModelRowColour::green: return "green";
        case ModelRowColour::red: return "red";
    }
    return {};
}

// Copies what the row needs into one value, so the later steps can run, and be tested, without a
// library. The consent sets hold model ids: a tick counts for this model when its id is in the
// set.
ModelRowActions::Inputs ModelRowActions::inputs(const LocalModelLibrary& library, const CuratedModel& model,
                                                bool hasAccepted, const std::set<std::string>& acceptedTerms,
                                                const std::set<std::string>& acceptedNetwork,
                                                std::int64_t localMemoryBudgetGiB) {
    // Constructing the snapshot also fixes its `now`, which elements() later uses as the reference
    // time for a scheduled retry.
    Inputs inputs;
    inputs.model = model;
    inputs.hasAccepted = hasAccepted;
    inputs.termsTicked = acceptedTerms.contains(model.id);
    inputs.networkTicked = acceptedNetwork.contains(model.id);
    inputs.localMemoryBudgetGiB = localMemoryBudgetGiB;
    inputs.state = library.state(model.id);
    inputs.queuePosition = library.queuePosition(model);
    inputs.automaticallyResumes = library.automaticallyResumesInterruptedDownloads();
    // A model without a recorded stage leaves the optional empty; elements() then shows the
    // preparing stage on the progress bar. A missing transfer below is likewise passed on as
    // empty.
    if (const auto stage = library.installStageByModelID().find(model.id); stage != library.installStageByModelID().end()) {
        inputs.stage = stage->second;
    }
    if (const auto transfer = library.transferProgressByModelID().find(model.id);
        transfer != library.transferProgressByModelID().end()) {
        inputs.transfer = transfer->second;
    }
    // True when the library's current operation concerns this model. situation() gives it weight
    // for an installed model alone, where it means removal.
    inputs.isRemoving = library.operationModelID() == model.id;
    inputs.isDisabled = library.disabledModelIDs().contains(model.id);
    inputs.isSelected = library.selectedModelID() == model.id;
    inputs.isProtectedFallback = library.protectedFallbackModelID() == model.id;
    inputs.protection = library.managementProtection(model);
    return inputs;
}

// A stored acknowledgement is enough by itself. Otherwise both ticks are required: terms ticked
// with network access unticked gives false.
bool ModelRowActions::passesConsentGate(const Inputs& inputs) {
    return inputs.hasAccepted || (inputs.termsTicked && inputs.networkTicked);
}

// Picks the first case that applies, so the order of the checks is the precedence: queue position,
// then library state, then manifest, then memory. The last two matter just for a model that is not
// installed.
ModelRowSituation ModelRowActions::situation(const Inputs& inputs) {
    // Tests whether a position exists, not its value. It comes before the state, so a queued model
    // whose state is paused or failed is shown as queued.
    if (inputs.queuePosition) return ModelRowSituation::queued;
    switch (inputs.state.kind) {
        case Kind::downloading: return ModelRowSituation::downloading;
        case Kind::waitingForNetwork: return ModelRowSituation::waitingForNetwork;
        case Kind::retryScheduled: return ModelRowSituation::retryScheduled;
        case Kind::paused: return ModelRowSituation::paused;
        case Kind::failed: return ModelRowSituation::failed;
        // Removal replaces the whole installed area, so Select and Delete are not offered while
        // the files are being deleted.
        case Kind::installed: return inputs.isRemoving ? ModelRowSituation::removing : ModelRowSituation::installed;
        // Leaves the switch to reach the install checks below; the other states have already
        // returned.
        case Kind::notInstalled: break;
    }
    // A record without a verifiable manifest is blocked here exactly as its catalogue row says.
    if (inputs.model.eligibility == CuratedModel::Eligibility::blockedPendingImmutableEvidence ||
        !ModelCataloguePresentation::hasImmutableManifest(inputs.model)) {
        return ModelRowSituation::blockedByManifest;
    }
    // The memory check comes after the manifest check, so a model that fails both is reported as
    // blocked by its manifest and raising the budget is not suggested in vain.
    return ModelMemoryPresentation::passesInstallGate(inputs.model, inputs.localMemoryBudgetGiB)
               ? ModelRowSituation::readyToInstall
               : ModelRowSituation::memoryGated;
}

// Each case appends its elements from top to bottom, and the order of the calls is the order on
// screen. The texts prepared first are shared by several cases and go unused in others.
std::vector<ModelRowElement> ModelRowActions::elements(const Inputs& inputs) {
    const CuratedModel& model = inputs.model;
    const std::string& id = model.id;
    const std::string& name = model.displayName;
    const bool gate = passesConsentGate(inputs);
    const std::string percent = ModelCatalogueFormat::percent(inputs.state.fraction);
    const std::string waitReason = ModelCatalogueFormat::followingSentence(inputs.state.message);
    // A stored acknowledgement counts as both ticks here, just as in passesConsentGate(), so the
    // help text and the button's enabled state rest on the same consents.
    const std::string help = ModelInstallPresentation::installHelp(model, inputs.hasAccepted || inputs.termsTicked,
                                                                   inputs.hasAccepted || inputs.networkTicked);
    std::vector<Element> elements;
    switch (situation(inputs)) {
        case ModelRowSituation::queued:
            // The position can be dereferenced without a check because situation() returns queued
            // just when it holds a value.
            elements.push_back(Element::label("Queued \u00B7 Position " + std::to_string(*inputs.queuePosition), "list.number",
                                     ModelRowColour::orange, "queued-install-" + id));
            elements.push_back(Element::button("Remove from Queue", ModelRowAction::removeFromQueue, true, {}, "remove-queued-install-" + id));
            break;
        case ModelRowSituation::downloading: {
            // Progress bars have no factory, so the fields are set one by one. The visible text
            // falls back to preparing when no stage is known, while the accessibility value
            // receives the optional stage as it is.
            Element bar;
            bar.kind = Element::Kind::progress;
            bar.progress = inputs.state.fraction;
            bar.text = ModelInstallPresentation::installStageLabel(inputs.stage.value_or(LocalModelInstallStage::preparing()));
            bar.detail = ModelInstallPresentation::progressValueLabel(inputs.transfer, inputs.state.fraction);
            bar.accessibilityLabel = "Installing " + name;
            bar.accessibilityValue =
                ModelInstallPresentation::activeTransferAccessibilityValue(inputs.stage, inputs.transfer, inputs.state.fraction);
            bar.identifier = "install-progress-" + id;
            elements.push_back(std::move(bar));
            elements.push_back(Element::button("Pause", ModelRowAction::pauseInstallation, true,
                                      "Pause this download and retain verified staging bytes for Resume.",
                                      "pause-install-" + id, "Pause installation of " + name));
            // A running download is stopped with cancelInstallation; the waiting, scheduled and
            // paused cases below use discardPausedInstallation, because there the retained bytes
            // are what has to go.
            elements.push_back(Element::button("Cancel", ModelRowAction::cancelInstallation, true,
                                      "Stop this download. PLOVEN removes its incomplete staging copy.",
                                      "cancel-install-" + id, "Cancel installation of " + name));
            break;
        }
        case ModelRowSituation::waitingForNetwork:
            // With automatic resume on, the user can merely hold it back; with it off, a manual
            // Resume takes that place. The label keeps the same identifier in both branches.
            if (inputs.automaticallyResumes) {
                elements.push_back(Element::label(
                    "Waiting for network at " + percent + "; PLOVEN will resume automatically." + waitReason,
                    "network.slash", ModelRowColour::orange, "waiting-network-install-" + id));
                elements.push_back(Element::button("Pause", ModelRowAction::pauseAutomaticResume, true,
                                          "Prevent this download from resuming automatically."));
            } else {
                elements.push_back(
                    Element::label("Interrupted at " + percent + "; automatic resume is off." + waitReason,
                                   "network.slash", ModelRowColour::orange, "waiting-network-install-" + id));
                // Resume, Retry Now and Retry send the same install action as a first
                // installation, hence the same consent gate.
                elements.push_back(Element::button("Resume", ModelRowAction::install, gate));
            }
            elements.push_back(Element::button("Cancel", ModelRowAction::discardPausedInstallation, true,
                                      "Discard the retained download and its recovery journal."));
            break;
        case ModelRowSituation::retryScheduled:
            // Without a retry time the snapshot's own `now` stands in, so the phrase describes a
            // moment with no distance from the present.
            elements.push_back(Element::label(
                "Interrupted at " + percent + "; retrying " +
                    ModelCatalogueFormat::relativeDate(inputs.state.retryAt.value_or(inputs.now), inputs.now) + "." +
                    waitReason,
                "arrow.clockwise.circle", ModelRowColour::orange, "retry-scheduled-install-" + id));
            elements.push_back(Element::button("Pause", ModelRowAction::pauseAutomaticResume));
            elements.push_back(Element::button("Retry Now", ModelRowAction::install, gate));
            elements.push_back(Element::button("Cancel", ModelRowAction::discardPausedInstallation));
            break;
        case ModelRowSituation::paused:
            elements.push_back(Element::label("Paused at " + percent, "pause.circle", ModelRowColour::secondary, "paused-install-" + id));
            elements.push_back(Element::button("Resume", ModelRowAction::install, gate,
                                      "Continue the exact revision from retained staging bytes when the server supports "
                                      "byte ranges.",
                                      "resume-install-" + id, "Resume installation of " + name));
            elements.push_back(Element::button("Cancel", ModelRowAction::discardPausedInstallation, true,
                                      "Discard retained staging bytes for this paused download.",
                                      "cancel-paused-install-" + id, "Cancel paused installation of " + name));
            break;
        case ModelRowSituation::failed: {
            // Starts as a label to get text, icon, colour and identifier, then changes its kind.
            // The advice line is derived from the same message that is shown.
            Element failure = Element::label(inputs.state.message, "exclamationmark.triangle", ModelRowColour::red, "install-failure-" + id);
            failure.kind = Element::Kind::failure;
            failure.detail = ModelInstallPresentation::failureRecoveryMessage(inputs.state.message);
            // Joins text and advice for screen readers, so it has to follow the detail assignment
            // and precede the move into the list.
            failure.accessibilityLabel = failure.text + " " + failure.detail;
            elements.push_back(std::move(failure));
            elements.push_back(Element::button("Retry", ModelRowAction::install, gate, help, "retry-install-" + id,
                                      "Retry installation of " + name));
            break;
        }
        case ModelRowSituation::blockedByManifest:
            // A caption without a button: nothing the user does in this row can lift the block.
            elements.push_back(caption("Snapshot manifest required before install", "doc.badge.magnifyingglass"));
            break;
        case ModelRowSituation::memoryGated:
            // Here too no install button appears; the caption states the required budget and where
            // to raise it, after which situation() can reach readyToInstall.
            elements.push_back(caption("Minimum configured Local budget for download: " +
                                           ModelMemoryPresentation::installGateBudgetText(model) +
                                           ". Increase the Local budget in Settings \u2192 Models \u2192 Memory if this "
                                           "computer has sufficient capacity.",
                                       "memorychip", "memory-gated-install-" + id));
            break;
        case ModelRowSituation::readyToInstall:
            // Consent does not change the situation: without it the button is still listed but
            // disabled, with the help text built above.
            elements.push_back(Element::button("Download & Install", ModelRowAction::install, gate, help, "install-" + id));
            break;
        case ModelRowSituation::removing: {
            Element activity;
            activity.kind = Element::Kind::activity;
            activity.text = "Removing managed model\u2026";
            elements.push_back(std::move(activity));
            break;
        }
        case ModelRowSituation::installed: appendInstalled(inputs, elements); break;
    }
    return elements;
}

}  // namespace ploven
