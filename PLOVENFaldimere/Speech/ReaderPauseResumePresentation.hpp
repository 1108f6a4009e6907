#pragma once

// The pause and resume control of one read-aloud source: shown only while that source is read or waited
// for, with a pause symbol while reading and a play symbol while paused.

#include "PLOVENFaldimere/Reader/ReaderActivity.hpp"

#include <optional>
#include <string>

namespace ploven {

class ReaderService;

struct ReaderPauseResumePresentation {
    bool isShown = false;
    bool isPaused = false;
    // "Pause reading " or "Resume reading " followed by the subject.
    std::string title;
    // "pause-fill" or "play-fill".
    std::string symbol;
    // "Reading" or "Paused".
    std::string accessibilityValue;

    static ReaderPauseResumePresentation make(const ReaderActivity& activity, const std::optional<std::string>& pausedSourceID,
                                              const std::optional<std::string>& sourceID, const std::string& subject);
    // Pauses or resumes the source's reading; true when the reader accepted.
    static bool perform(ReaderService& reader, const std::optional<std::string>& sourceID);

    friend bool operator==(const ReaderPauseResumePresentation&, const ReaderPauseResumePresentation&) = default;
};

}  // namespace ploven
