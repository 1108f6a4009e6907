#pragma once

// The reader's speech driver on the system's synthesizer (espeak-ng with audio out through Qt
// Multimedia): it turns requests into utterances, pauses and resumes them, and reports one end per
// utterance. stop() drops everything without reports and starts over on a fresh synthesizer. Main thread.

#include "PLOVENFaldimere/Reader/ReaderSpeechDriving.hpp"
#include "PLOVENFaldimere/Reader/ReaderSpeechSynthesizing.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace ploven {

class NativeReaderSpeechDriver final : public ReaderSpeechDriving, private ReaderSpeechSynthesizerDelegate {
public:
    // The synthesizer's voice for an identifier; none when no installed voice has it.
    using VoiceResolver = std::function<std::optional<std::string>(const std::string& identifier)>;
    // Given, each utterance goes there instead of to the synthesizer.
    using SubmitUtterance = std::function<void(std::shared_ptr<const ReaderSpeechUtterance>)>;
    using MakeSynthesizer = std::function<std::unique_ptr<ReaderSpeechSynthesizing>()>;
    using ListVoices = std::function<std::vector<ReaderVoice>()>;
    using HasAudioOutput = std::function<bool()>;

    static constexpr std::string_view noAudioOutputMessage = "There is no audio output device to read aloud on.";

    // The installed espeak-ng voices and synthesizer.
    NativeReaderSpeechDriver();
    // Without `hasAudioOutput` the output is taken to be there.
    NativeReaderSpeechDriver(VoiceResolver voiceResolver, SubmitUtterance submitUtterance, MakeSynthesizer makeSynthesizer,
                             ListVoices listVoices, HasAudioOutput hasAudioOutput = nullptr);
    ~NativeReaderSpeechDriver() override;

    std::vector<ReaderVoice> voices() const override;
    void speak(const ReaderSpeechRequest& request) override;
    void stop() override;
    bool pause() override;
    bool resume() override;
    bool isSpeaking() const override;
    std::optional<std::string> unavailableReason() const override;

    // The synthesizer in use; replaced by stop().
    ReaderSpeechSynthesizing& synthesizer() const { return *synthesizer_; }

private:
    void speechSynthesizerDidStart(ReaderSpeechSynthesizing& synthesizer, const ReaderSpeechUtterance* utterance) override;
    void speechSynthesizerDidFinish(ReaderSpeechSynthesizing& synthesizer, const ReaderSpeechUtterance* utterance) override;
    void speechSynthesizerDidCancel(ReaderSpeechSynthesizing& synthesizer, const ReaderSpeechUtterance* utterance) override;
    void finish(const ReaderSpeechUtterance* utterance, bool successfully);
    void report(const UUID& utteranceID, bool successfully);

    std::unique_ptr<ReaderSpeechSynthesizing> synthesizer_;
    // Utterances handed over and not yet ended, by identity.
    std::unordered_map<const ReaderSpeechUtterance*, UUID> utteranceIDs_;
    // Keeps each handed-over utterance alive while its identity is a key.
    std::unordered_map<const ReaderSpeechUtterance*, std::shared_ptr<const ReaderSpeechUtterance>> utterances_;
    std::unordered_set<const ReaderSpeechUtterance*> startedUtterances_;
    // A pause asked for before the utterance started; applied when it starts.
    bool pauseRequested_ = false;
    VoiceResolver voiceResolver_;
    SubmitUtterance submitUtterance_;
    MakeSynthesizer makeSynthesizer_;
    ListVoices listVoices_;
    HasAudioOutput hasAudioOutput_;
};

}  // namespace ploven
