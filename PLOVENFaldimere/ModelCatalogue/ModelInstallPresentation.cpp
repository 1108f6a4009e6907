/*
 * Builds the wording around a model download: the button help before it, the stage, figures and
 * remaining time during it, and the advice after a failure. The progress texts are layered:
 * activeTransferAccessibilityValue joins a spoken stage to progressValueLabel, which uses
 * transferProgressLabel, which in turn uses remainingTimeLabel. A change to the inner wording
 * therefore reaches both the visible and the spoken value. failureRecoveryMessage stands apart and
 * works only from the text of the error.
 */
#include "PLOVENFaldimere/ModelCatalogue/ModelInstallPresentation.hpp"

#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENFaldimere/Presentation/ModelCatalogueFormat.hpp"

#include <array>
#include <cmath>
#include <vector>

namespace ploven {

namespace {

constexpr std::string_view separator = " \u00B7 ";

}  // namespace

std::string ModelInstallPresentation::installHelp(const CuratedModel& model, bool termsAccepted, bool networkAuthorized) {
    // Each beginning ends in a space because the model's name follows directly. With the terms
    // accepted but the network not authorized, the text asks for the network authorization alone.
    const char* beginning = termsAccepted && networkAuthorized
                                ? "Download, verify, and install the exact approved revision of "
                            : termsAccepted ? "Authorize the Hugging Face network download before installing "
                            : networkAuthorized ? "Review and confirm the model licence before installing "
                                                : "Review and confirm the licence and network download before installing ";
    return beginning + model.displayName + ".";
}

std::string ModelInstallPresentation::installStageLabel(const LocalModelInstallStage& stage) {
    switch (stage.kind) {
        case LocalModelInstallStage::Kind::downloading: return "Downloading " + stage.path;
        case LocalModelInstallStage::Kind::verifying: return "Verifying " + stage.path;
        case LocalModelInstallStage::Kind::preparing: return "Preparing download\u2026";
        case LocalModelInstallStage::Kind::registering: return "Registering verified revision\u2026";
    }
    // Reached only by a kind outside the four listed; the switch has no default, so a new kind
    // needs its own case here and in the spoken variant below.
    return {};
}

std::string ModelInstallPresentation::installStageAccessibilityValue(const LocalModelInstallStage& stage) {
    switch (stage.kind) {
        case LocalModelInstallStage::Kind::downloading: return "Downloading current file " + stage.path;
        case LocalModelInstallStage::Kind::verifying: return "Verifying current file " + stage.path;
        case LocalModelInstallStage::Kind::preparing: return "Preparing download";
        case LocalModelInstallStage::Kind::registering: return "Registering verified revision";
    }
    return {};
}

std::string ModelInstallPresentation::transferProgressLabel(const LocalModelTransferProgress& progress) {
    std::string label = ModelCatalogueFormat::byteCount(progress.completedBytes) + " of " +
                        ModelCatalogueFormat::byteCount(progress.totalBytes);
    if (progress.bytesPerSecond) {
        // The cast drops the fraction of a byte before formatting.
        label += std::string(separator) + ModelCatalogueFormat::byteCount(static_cast<std::int64_t>(*progress.bytesPerSecond)) + "/s";
    }
    if (progress.estimatedRemainingSeconds) {
        // An estimate is shown whenever there is one. Without it, "calculating" appears only while
        // bytes are outstanding, so a finished transfer at 100 of 100 bytes ends after its
        // figures.
        label += std::string(separator) + "about " + remainingTimeLabel(*progress.estimatedRemainingSeconds) + " remaining";
    } else if (progress.completedBytes < progress.totalBytes) {
        label += std::string(separator) + "calculating time remaining";
    }
    return label;
}

std::string ModelInstallPresentation::remainingTimeLabel(double seconds) {
    // Rounding comes before the split into units, so 59.6 becomes 60 and reads "1m 0s", not "60s".
    const double rounded = std::round(seconds);  // halves away from zero
    // NaN, infinite, zero and negative inputs all become 0 and read "0s"; the finite test must
    // come before the cast, which is undefined for NaN and infinity.
    const long long total = std::isfinite(rounded) && rounded > 0 ? static_cast<long long>(rounded) : 0;
    if (total < 60) return std::to_string(total) + "s";
    if (total < 3600) return std::to_string(total / 60) + "m " + std::to_string(total % 60) + "s";
    // From one hour on the seconds are dropped, not rounded: 7,199 s gives 1 hour and 3,599 s left
    // over, hence "1h 59m".
    return std::to_string(total / 3600) + "h " + std::to_string(total % 3600 / 60) + "m";
}

std::string ModelInstallPresentation::progressValueLabel(const std::optional<LocalModelTransferProgress>& progress,
                                                         double fraction) {
    // The fraction counts only when there are no transfer figures.
    return progress ? transferProgressLabel(*progress) : ModelCatalogueFormat::percent(fraction);
}

std::string ModelInstallPresentation::activeTransferAccessibilityValue(
    const std::optional<LocalModelInstallStage>& stage, const std::optional<LocalModelTransferProgress>& progress,
    double fraction) {
    return installStageAccessibilityValue(stage.value_or(LocalModelInstallStage::preparing())) + std::string(separator) +
           progressValueLabel(progress, fraction);
}

std::string ModelInstallPresentation::failureRecoveryMessage(std::string_view message) {
    struct Advice {
        std::vector<std::string_view> needles;
        const char* text;
    };
    // Order matters, since the first entry with a matching needle decides: "Manifest request timed
    // out" gets the network advice, not the verification one. Needles must be written in lower
    // case because the message is lowered before the search.
    static const std::array<Advice, 4> advice{{
        {{"offline", "internet connection", "network connection", "could not connect", "timed out"},
         "Check the network connection, then retry. PLOVEN kept its incomplete staging copy to resume from; no model was "
         "activated."},
        {{"disk space"}, "Free enough disk space for the model and verification workspace, then retry. No model was activated."},
        {{"invalid response"},
         "The server did not return the approved file response. Check the connection and retry later; no model was "
         "activated."},
        {{"size did not match", "content did not match", "manifest"},
         "PLOVEN rejected the downloaded bytes because verification failed. Retry later; the rejected copy was not "
         "activated."},
    }};
    const std::string lowered = lowercased(message);
    for (const Advice& entry : advice) {
        for (const std::string_view needle : entry.needles) {
            // Matches anywhere in the message, even inside a longer word, so a short or common
            // needle would catch unrelated errors.
            if (lowered.find(needle) != std::string::npos) return entry.text;
        }
    }
    // Also the answer to an empty message, which contains none of the needles.
    return "Review the message and retry when the cause is resolved. PLOVEN did not activate an incomplete model.";
}

}  // namespace ploven
