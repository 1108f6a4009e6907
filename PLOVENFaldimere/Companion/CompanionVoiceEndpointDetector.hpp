#pragma once

// Decides, from the microphone levels and the recognised text of one recording run, when the
// speaker has finished a spoken turn, or that nothing has been said at all. It keeps no clock: its
// time is the audio time of the measurements it accepted.

#include <string>
#include <string_view>

namespace ploven {

struct CompanionVoiceEndpointPolicy {
    // Quiet after speech before the turn may end, in seconds.
    double silenceDuration = 1.2;
    // How long the recognised text must have stayed unchanged before the turn may end.
    double transcriptSettlingDuration = 0.6;
    // How long a run may go without any recognised text.
    double noSpeechDuration = 30;
    // The level at or above which a measurement counts as sound.
    float speechThresholdRMS = 0.01F;

    // The policy the voice conversation records with.
    static CompanionVoiceEndpointPolicy standard() { return {}; }

    friend bool operator==(const CompanionVoiceEndpointPolicy&, const CompanionVoiceEndpointPolicy&) = default;
};

class CompanionVoiceEndpointDetector {
public:
    enum class Decision { continueListening, endOfTurn, noSpeech };

    // A measurement longer than this is refused as implausible.
    static constexpr double longestMeasurement = 3;

    explicit CompanionVoiceEndpointDetector(CompanionVoiceEndpointPolicy policy) : policy_(policy) {}

    // The full current text of the run.
    void updateTranscript(std::string_view text);
    // One measured piece of audio: its root-mean-square level and its length in seconds. A level
    // that is negative or not finite, or a length outside (0, 3] seconds, changes nothing.
    Decision receive(float rms, double duration);

    const CompanionVoiceEndpointPolicy& policy() const { return policy_; }
    double elapsed() const { return elapsed_; }
    double quiet() const { return quiet_; }
    double transcriptChangedAt() const { return transcriptChangedAt_; }
    const std::string& recognizedText() const { return recognizedText_; }

private:
    CompanionVoiceEndpointPolicy policy_;
    double elapsed_ = 0;
    double quiet_ = 0;
    double transcriptChangedAt_ = 0;
    std::string recognizedText_;
};

}  // namespace ploven
