#pragma once

// The texts of an installation in progress or stopped: the help of the install buttons, the
// progress bar's title, value and spoken value, the remaining time and the advice under a failure.
// Pure; any thread.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENFaldimere/ModelInstallation/LocalModelInstallStage.hpp"
#include "PLOVENFaldimere/ModelInstallation/LocalModelTransferEstimator.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ploven {

struct ModelInstallPresentation {
    ModelInstallPresentation() = delete;

    // Names the consent still missing, or the exact revision once both are given.
    static std::string installHelp(const CuratedModel& model, bool termsAccepted, bool networkAuthorized);
    static std::string installStageLabel(const LocalModelInstallStage& stage);
    static std::string installStageAccessibilityValue(const LocalModelInstallStage& stage);
    // "1.2 GiB of 4.8 GiB · 35.6 MiB/s · about 1m 44s remaining".
    static std::string transferProgressLabel(const LocalModelTransferProgress& progress);
    // 45s, 1m 0s, 26h 5m.
    static std::string remainingTimeLabel(double seconds);
    // The bar's value text: the transfer figures when the library has them, else the percentage.
    static std::string progressValueLabel(const std::optional<LocalModelTransferProgress>& progress, double fraction);
    // The stage (preparing when none is recorded) and the value text, spoken.
    static std::string activeTransferAccessibilityValue(const std::optional<LocalModelInstallStage>& stage,
                                                        const std::optional<LocalModelTransferProgress>& progress,
                                                        double fraction);
    static std::string failureRecoveryMessage(std::string_view message);
};

}  // namespace ploven
