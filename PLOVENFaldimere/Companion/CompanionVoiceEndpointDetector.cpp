/*
 * Adds up the seconds of accepted audio and compares the quiet and unchanged-text spans with the
 * policy, so text updates and level measurements feed the same counters.
 */
#include "PLOVENFaldimere/Companion/CompanionVoiceEndpointDetector.hpp"

#include <QString>

#include <cmath>

namespace ploven {

void CompanionVoiceEndpointDetector::updateTranscript(std::string_view text) {
    std::string trimmed = QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().toStdString();
    if (trimmed == recognizedText_) return;
    // Silence before the first words never counts towards the end of the turn.
    if (recognizedText_.empty() && !trimmed.empty()) quiet_ = 0;
    recognizedText_ = std::move(trimmed);
    transcriptChangedAt_ = elapsed_;
}

CompanionVoiceEndpointDetector::Decision CompanionVoiceEndpointDetector::receive(float rms, double duration) {
    if (!std::isfinite(rms) || rms < 0 || !std::isfinite(duration) || duration <= 0 || duration > longestMeasurement) {
        return Decision::continueListening;
    }
    elapsed_ += duration;
    if (rms >= policy_.speechThresholdRMS) {
        quiet_ = 0;
    } else {
        quiet_ += duration;
    }
    if (recognizedText_.empty()) {
        return elapsed_ >= policy_.noSpeechDuration ? Decision::noSpeech : Decision::continueListening;
    }
    // With the default policy, text last changed at 4.0 s and quiet since 4.2 s end the turn near
    // 5.4 s: 1.2 s of quiet, 1.4 s of unchanged text. Renewed sound or changed text delays it.
    return quiet_ >= policy_.silenceDuration && elapsed_ - transcriptChangedAt_ >= policy_.transcriptSettlingDuration
               ? Decision::endOfTurn
               : Decision::continueListening;
}

}  // namespace ploven
