#pragma once

// The read-aloud service hands one utterance at a time to a speech driver and learns from it when
// that utterance ended. Main thread.

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Reader/ReaderVoice.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ploven {

struct ReaderSpeechRequest {
    UUID utteranceID;
    // One chunk, at most 800 characters.
    std::string text;
    // Absent: the synthesizer's default voice.
    std::optional<std::string> voiceIdentifier;
    // 0.1 to 1.0, 0.5 the normal speed.
    float rate = 0.5F;
    // Multiplier, 0.5 to 2.0.
    float pitch = 1.0F;
    // 0.0 to 1.0.
    float volume = 1.0F;
    // When set and the voice is not installed, nothing is spoken and the utterance fails.
    bool requiresExactVoice = false;

    friend bool operator==(const ReaderSpeechRequest&, const ReaderSpeechRequest&) = default;
};

class ReaderSpeechDriving;

class ReaderSpeechDriverDelegate {
public:
    // Called at most once per request handed to speak(): true when it was spoken to the end, false
    // when it was cancelled or could not be spoken. Requests dropped by stop() are not reported.
    virtual void readerSpeechDriverDidFinish(ReaderSpeechDriving& driver, const UUID& utteranceID, bool successfully) = 0;

protected:
    ~ReaderSpeechDriverDelegate() = default;
};

class ReaderSpeechDriving {
public:
    virtual ~ReaderSpeechDriving() = default;

    // Not owned; the service that holds the driver sets itself and outlives it.
    ReaderSpeechDriverDelegate* delegate() const { return delegate_; }
    void setDelegate(ReaderSpeechDriverDelegate* delegate) { delegate_ = delegate; }

    // The installed voices, in the synthesizer's order.
    virtual std::vector<ReaderVoice> voices() const = 0;
    // May report the utterance's end before it returns (an exact voice that is missing).
    virtual void speak(const ReaderSpeechRequest& request) = 0;
    // Drops every utterance at once, without reports.
    virtual void stop() = 0;
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    virtual bool isSpeaking() const = 0;
    // Why nothing could be heard if speaking started now; absent when it can be.
    virtual std::optional<std::string> unavailableReason() const { return std::nullopt; }

private:
    ReaderSpeechDriverDelegate* delegate_ = nullptr;
};

}  // namespace ploven
