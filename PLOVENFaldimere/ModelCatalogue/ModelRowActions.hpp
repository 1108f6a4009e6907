#pragma once

// The action area of a model's details: in which install situation the model is, and the labels,
// progress bars and buttons that fit it, top to bottom, with what each button asks for. A pure
// function of the model, the library's facts about it and the view's consents; the view lays the
// elements out and sends the actions to the library.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENFaldimere/ModelInstallation/LocalModelInstallStage.hpp"
#include "PLOVENFaldimere/ModelInstallation/LocalModelTransferEstimator.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelState.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// What a control asks for; the view maps each to one library operation or view action.
enum class ModelRowAction {
    none,
    install,
    removeFromQueue,
    pauseInstallation,
    cancelInstallation,
    pauseAutomaticResume,
    discardPausedInstallation,
    select,
    clearSelection,
    designateFallback,
    requestRemoval,
};
std::string_view rawValue(ModelRowAction action);
std::optional<ModelRowAction> modelRowAction(std::string_view raw);

// The foreground of a label.
enum class ModelRowColour { standard, secondary, orange, green, red };
std::string_view rawValue(ModelRowColour colour);

struct ModelRowElement {
    enum class Kind { label, button, progress, failure, activity };
    Kind kind = Kind::label;
    std::string text;
    // The failure's advice line; the progress bar's value text.
    std::string detail;
    std::string icon;
    ModelRowColour colour = ModelRowColour::standard;
    // A label in the caption style.
    bool isCaption = false;
    bool isEnabled = true;
    bool isDestructive = false;
    std::string help;
    std::string accessibilityLabel;
    std::string accessibilityValue;
    std::string identifier;
    ModelRowAction action = ModelRowAction::none;
    double progress = 0;

    static ModelRowElement label(std::string text, std::string icon, ModelRowColour colour, std::string identifier = {});
    static ModelRowElement button(std::string text, ModelRowAction action, bool enabled = true, std::string help = {},
                                  std::string identifier = {}, std::string accessibilityLabel = {});

    friend bool operator==(const ModelRowElement&, const ModelRowElement&) = default;
};

enum class ModelRowSituation {
    queued,
    downloading,
    waitingForNetwork,
    retryScheduled,
    paused,
    failed,
    blockedByManifest,
    memoryGated,
    readyToInstall,
    removing,
    installed,
};

struct ModelRowActions {
    ModelRowActions() = delete;

    // Everything the area reads, gathered once per build.
    struct Inputs {
        CuratedModel model;
        // A stored acknowledgement matches the model's current terms.
        bool hasAccepted = false;
        bool termsTicked = false;
        bool networkTicked = false;
        std::int64_t localMemoryBudgetGiB = 0;
        LocalModelState state;
        std::optional<int> queuePosition;
        bool automaticallyResumes = true;
        std::optional<LocalModelInstallStage> stage;
        std::optional<LocalModelTransferProgress> transfer;
        bool isRemoving = false;
        bool isDisabled = false;
        bool isSelected = false;
        bool isProtectedFallback = false;
        std::optional<LocalModelLibrary::ModelManagementProtection> protection;
        Date now = Date::now();
    };
    // The inputs for `model` from the library and the view's consent sets.
    static Inputs inputs(const LocalModelLibrary& library, const CuratedModel& model, bool hasAccepted,
                         const std::set<std::string>& acceptedTerms, const std::set<std::string>& acceptedNetwork,
                         std::int64_t localMemoryBudgetGiB);

    static ModelRowSituation situation(const Inputs& inputs);
    static std::vector<ModelRowElement> elements(const Inputs& inputs);
    // Start, resume and retry: allowed while the acknowledgement holds or both consents are given.
    static bool passesConsentGate(const Inputs& inputs);
};

}  // namespace ploven
