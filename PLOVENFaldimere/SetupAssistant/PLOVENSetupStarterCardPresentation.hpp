#pragma once

// The texts of a starter model's card in the setup assistant: its role, its status badge, the
// installation controls its state calls for and the stage shown over the progress bar. Pure.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENFaldimere/Presentation/ModelCatalogueRow.hpp"
#include "PLOVENFaldimere/ModelInstallation/LocalModelInstallStage.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelState.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ploven {

struct PLOVENSetupStarterCardPresentation {
    PLOVENSetupStarterCardPresentation() = delete;

    struct Role {
        std::string label;
        std::string icon;
        std::string description;
    };
    // The recommended Default for "CM-L32-3B-4B", the protected Fallback for any other model.
    static Role role(const CuratedModel& model);

    struct Badge {
        std::string text;
        std::string icon;  // empty: the text alone
        ModelCatalogueStatusTone tone = ModelCatalogueStatusTone::neutral;
    };
    static Badge badge(const LocalModelState& state);

    enum class ControlsKind { progress, waiting, retryScheduled, resume, retry, install, none };
    struct Controls {
        ControlsKind kind = ControlsKind::none;
        // The line above or beside the button: the stage over the bar, the waiting or failure text.
        std::string statusText;
        std::string statusIcon;
        std::string progressValueText;
        double progress = 0;
        // Resume, Retry This Model or the install button.
        std::string actionTitle;
        std::string actionObjectName;
        bool actionEnabled = false;
        // Pause stops a running transfer or holds a waiting one; Cancel ends it and discards its data.
        bool showsPause = false;
        bool showsCancel = false;
    };
    struct ControlsInput {
        LocalModelState state;
        std::optional<LocalModelInstallStage> stage;
        bool bothConsents = false;
        std::optional<std::string> activeStarterInstallationModelID;
        // Whether the library resumes an interrupted download by itself.
        bool automaticallyResumes = true;
    };
    static Controls controls(const CuratedModel& model, const ControlsInput& input);

    static std::string installStage(const std::optional<LocalModelInstallStage>& stage);
    // The model's page on the model hub, when the repository forms an openable address.
    static std::optional<std::string> hubPage(const CuratedModel& model);
    // The declared size of the model's files; "Not specified" when the catalogue lists none (a catalogue that
    // pins no revision), where a size of 0 bytes would read as a download of nothing.
    static std::string downloadSize(const CuratedModel& model);
    // "5 GiB", the smallest Local budget that admits the model (the one the catalogue names and the library
    // enforces, one above its recommendation, which is refused), when the model has a memory recommendation.
    static std::optional<std::string> minimumLocalBudget(const CuratedModel& model);
};

}  // namespace ploven
