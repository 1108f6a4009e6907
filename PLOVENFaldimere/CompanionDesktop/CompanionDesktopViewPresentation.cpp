/*
 * Picks the companion panel's branch, sprite size and texts from values the caller hands in. The
 * functions keep no state, so a result depends on the arguments alone. Optional texts are tested
 * for presence, not content: a text that is present but empty still hides those ranked after it.
 */
#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopViewPresentation.hpp"

#include <array>

namespace ploven {

CompanionDesktopViewPresentation::Branch CompanionDesktopViewPresentation::branch(CompanionDesktopState::InteractionMode mode,
                                                                                bool selectedSessionExists) {
    // Call mode is tested first, so a call keeps its screen even when no session is selected.
    if (mode == CompanionDesktopState::InteractionMode::call) return Branch::call;
    return selectedSessionExists ? Branch::conversation : Branch::welcome;
}

double CompanionDesktopViewPresentation::spriteSize(CompanionSize size) { return spriteWidth(size); }

std::optional<std::string> CompanionDesktopViewPresentation::applicationNotice(
    const std::optional<std::string>& errorMessage, const std::optional<std::string>& configurationError,
    const std::optional<std::string>& fallbackNotice) {
    if (errorMessage) return errorMessage;
    if (configurationError) return configurationError;
    return fallbackNotice;
}

std::optional<std::string> CompanionDesktopViewPresentation::compactAttention(const AttentionSources& sources) {
    if (sources.repliesOrComposerVisible) return std::nullopt;
    // Pointers avoid copying the texts. With only callEndReason and errorMessage set, the first
    // two entries are skipped and callEndReason is returned.
    const std::array<const std::optional<std::string>*, 6> ordered{
        &sources.dictationError, &sources.callSaveError, &sources.callEndReason,
        &sources.errorMessage,   &sources.configurationError, &sources.fallbackNotice};
    for (const auto* text : ordered) {
        if (*text) return *text;
    }
    return std::nullopt;
}

std::optional<std::string> CompanionDesktopViewPresentation::saveStatusText(CompanionDesktopState::CallSaveState state,
                                                                            const std::optional<std::string>& error) {
    using State = CompanionDesktopState::CallSaveState;
    switch (state) {
        case State::idle: return std::nullopt;
        case State::saving: return std::string(savingText);
        case State::saved: return std::string(savedText);
        // The error is read in this state alone, so one left set in another state does not show.
        case State::failed: return error ? *error : std::string(saveUnconfirmedText);
    }
    return std::nullopt;
}

}  // namespace ploven
