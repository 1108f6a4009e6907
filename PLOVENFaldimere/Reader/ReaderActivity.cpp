/*
 * Answers which source an activity belongs to and converts playback outcomes to and from their
 * text names.
 */
#include "PLOVENFaldimere/Reader/ReaderActivity.hpp"

namespace ploven {

std::optional<std::string> ReaderActivity::sourceID() const {
    if (const auto* speaking = std::get_if<Speaking>(&value)) return speaking->sourceID;
    if (const auto* waiting = std::get_if<WaitingForMoreText>(&value)) return waiting->sourceID;
    return std::nullopt;
}

// Compares in place, without the string copy that sourceID() makes.
bool ReaderActivity::isReading(std::string_view source) const {
    if (const auto* speaking = std::get_if<Speaking>(&value)) return speaking->sourceID == source;
    if (const auto* waiting = std::get_if<WaitingForMoreText>(&value)) return waiting->sourceID == source;
    return false;
}

std::string_view toString(ReaderPlaybackCompletion::Outcome outcome) {
    switch (outcome) {
        case ReaderPlaybackCompletion::Outcome::finished: return "finished";
        case ReaderPlaybackCompletion::Outcome::interrupted: return "interrupted";
        case ReaderPlaybackCompletion::Outcome::failed: return "failed";
    }
    // Reached only by a value outside the three enumerators, which counts as a failure.
    return "failed";
}

std::optional<ReaderPlaybackCompletion::Outcome> readerPlaybackOutcomeFromString(std::string_view text) {
    using Outcome = ReaderPlaybackCompletion::Outcome;
    // Searches through toString(), so both directions share one set of names. The match is exact:
    // "failed" gives an outcome, "Failed" gives none.
    for (const Outcome outcome : {Outcome::finished, Outcome::interrupted, Outcome::failed}) {
        if (toString(outcome) == text) return outcome;
    }
    return std::nullopt;
}

}  // namespace ploven
