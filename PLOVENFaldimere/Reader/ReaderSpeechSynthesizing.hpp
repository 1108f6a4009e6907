#pragma once

// The speech synthesizer under the reader's driver: it speaks queued utterances one after another and
// reports each one's start and its end (finished, or cancelled). Utterances are told apart by
// identity, not text. Main thread; reports arrive on the main thread, never from inside a call.

#include <memory>
#include <optional>
#include <string>

namespace ploven {

struct ReaderSpeechUtterance {
    std::string text;
    // A resolved voice of the synthesizer; absent: its default voice.
    std::optional<std::string> voiceIdentifier;
    float rate = 0.5F;
    float pitch = 1.0F;
    float volume = 1.0F;
};

class ReaderSpeechSynthesizing;

class ReaderSpeechSynthesizerDelegate {
public:
    virtual void speechSynthesizerDidStart(ReaderSpeechSynthesizing& synthesizer, const ReaderSpeechUtterance* utterance) = 0;
    virtual void speechSynthesizerDidFinish(ReaderSpeechSynthesizing& synthesizer, const ReaderSpeechUtterance* utterance) = 0;
    virtual void speechSynthesizerDidCancel(ReaderSpeechSynthesizing& synthesizer, const ReaderSpeechUtterance* utterance) = 0;

protected:
    ~ReaderSpeechSynthesizerDelegate() = default;
};

class ReaderSpeechSynthesizing {
public:
    virtual ~ReaderSpeechSynthesizing() = default;

    // Not owned; absent: no reports.
    virtual void setDelegate(ReaderSpeechSynthesizerDelegate* delegate) = 0;
    virtual void speak(std::shared_ptr<const ReaderSpeechUtterance> utterance) = 0;
    // Ends every utterance at once.
    virtual void stopSpeaking() = 0;
    // At once, not at a word boundary; false when there is nothing it can pause.
    virtual bool pauseSpeaking() = 0;
    virtual bool continueSpeaking() = 0;
    // True from speak() until the last utterance ended, paused or not.
    virtual bool isSpeaking() const = 0;
    virtual bool isPaused() const = 0;
};

}  // namespace ploven
