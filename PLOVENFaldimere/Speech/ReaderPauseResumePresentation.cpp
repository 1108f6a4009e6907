/*
 * Derives what the pause and resume control displays from the reader's state, and carries out its
 * action. Both functions test for a source being read and compare it with the paused one, so the
 * displayed state and the action follow the same rule.
 */
#include "PLOVENFaldimere/Speech/ReaderPauseResumePresentation.hpp"

#include "PLOVENFaldimere/Reader/ReaderService.hpp"

namespace ploven {

ReaderPauseResumePresentation ReaderPauseResumePresentation::make(const ReaderActivity& activity,
                                                                  const std::optional<std::string>& pausedSourceID,
                                                                  const std::optional<std::string>& sourceID,
                                                                  const std::string& subject) {
    ReaderPauseResumePresentation presentation;
    // The has_value test matters because two empty optionals compare equal; without it, no source
    // and nothing paused would count as paused.
    presentation.isPaused = sourceID.has_value() && pausedSourceID == sourceID;
    presentation.isShown = sourceID.has_value() && activity.isReading(*sourceID);
    // The subject "the reply" gives "Pause reading the reply", or "Resume reading the reply" once
    // paused.
    presentation.title = (presentation.isPaused ? "Resume" : "Pause") + std::string(" reading ") + subject;
    presentation.symbol = presentation.isPaused ? "play-fill" : "pause-fill";
    presentation.accessibilityValue = presentation.isPaused ? "Paused" : "Reading";
    return presentation;
}

bool ReaderPauseResumePresentation::perform(ReaderService& reader, const std::optional<std::string>& sourceID) {
    // The reader's present activity is checked at the time of the call, so a press that comes
    // after reading has ended returns false.
    if (!sourceID || !reader.activity().isReading(*sourceID)) return false;
    if (reader.pausedSourceID() == sourceID) return reader.resume(*sourceID);
    return reader.pause(*sourceID);
}

}  // namespace ploven
