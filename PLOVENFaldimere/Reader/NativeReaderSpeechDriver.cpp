/*
 * Turns each speech request into a shared utterance, hands it to the synthesizer (or to
 * submitUtterance_) and translates the synthesizer's callbacks into one end report for the
 * request's ID. The utterance's address is the key that ties the two sides together: speak()
 * enters it in utteranceIDs_ and utterances_, and finish() takes it out again before it reports.
 * Callbacks for an address that is no longer entered are dropped, which is how stop() silences
 * what it discards. A pause may be asked for before an utterance has started, in which case
 * pauseRequested_ holds it until the start callback.
 */
#include "PLOVENFaldimere/Reader/NativeReaderSpeechDriver.hpp"

#include "PLOVENFaldimere/Foundation/MainThread.hpp"
#include "PLOVENFaldimere/Reader/EspeakSpeechSynthesizer.hpp"

namespace ploven {

NativeReaderSpeechDriver::NativeReaderSpeechDriver()
    : NativeReaderSpeechDriver(
          [](const std::string& identifier) -> std::optional<std::string> {
              if (!EspeakSpeechEngine::hasVoice(identifier)) return std::nullopt;
              return identifier;
          },
          nullptr, [] { return std::make_unique<EspeakSpeechSynthesizer>(); }, [] { return EspeakSpeechEngine::installedVoices(); },
          &EspeakSpeechSynthesizer::hasAudioOutput) {}

// synthesizer_ is declared first in the class, so makeSynthesizer is called before it is moved
// into makeSynthesizer_. Declaring synthesizer_ after makeSynthesizer_ would call a moved-from
// function.
NativeReaderSpeechDriver::NativeReaderSpeechDriver(VoiceResolver voiceResolver, SubmitUtterance submitUtterance,
                                                   MakeSynthesizer makeSynthesizer, ListVoices listVoices,
                                                   HasAudioOutput hasAudioOutput)
    : synthesizer_(makeSynthesizer()),
      voiceResolver_(std::move(voiceResolver)),
      submitUtterance_(std::move(submitUtterance)),
      makeSynthesizer_(std::move(makeSynthesizer)),
      listVoices_(std::move(listVoices)),
      hasAudioOutput_(std::move(hasAudioOutput)) {
    synthesizer_->setDelegate(this);
}

// synthesizer_ is the last of the members to be destroyed, so a callback during its destruction
// would reach maps that are already gone.
NativeReaderSpeechDriver::~NativeReaderSpeechDriver() { synthesizer_->setDelegate(nullptr); }

std::vector<ReaderVoice> NativeReaderSpeechDriver::voices() const { return listVoices_(); }

void NativeReaderSpeechDriver::speak(const ReaderSpeechRequest& request) {
    std::optional<std::string> voice;
    if (request.voiceIdentifier) voice = voiceResolver_(*request.voiceIdentifier);
    // A missing voice fails the request only when it insists on that voice; otherwise the
    // utterance goes out without one. The failure is reported from inside speak(), so a caller
    // must have noted the ID beforehand.
    if (request.requiresExactVoice && !voice) {
        report(request.utteranceID, false);
        return;
    }
    auto utterance = std::make_shared<const ReaderSpeechUtterance>(
        ReaderSpeechUtterance{request.text, voice, request.rate, request.pitch, request.volume});
    // Entered before the hand-over, because a callback that arrives during it is matched through
    // these maps.
    utteranceIDs_[utterance.get()] = request.utteranceID;
    utterances_[utterance.get()] = utterance;
    if (submitUtterance_) {
        submitUtterance_(std::move(utterance));
    } else {
        synthesizer_->speak(std::move(utterance));
    }
}

void NativeReaderSpeechDriver::stop() {
    pauseRequested_ = false;
    // Detached first, so that no report of the dropped utterances arrives.
    synthesizer_->setDelegate(nullptr);
    utteranceIDs_.clear();
    startedUtterances_.clear();
    synthesizer_->stopSpeaking();
    // Released only after stopSpeaking(), so the utterances stay alive while the synthesizer lets
    // go of them.
    utterances_.clear();
    // stop() may run inside a report of the synthesizer it replaces: that one goes once the loop is back.
    postToMainThread([retired = std::shared_ptr<ReaderSpeechSynthesizing>(std::move(synthesizer_))] {});
    synthesizer_ = makeSynthesizer_();
    synthesizer_->setDelegate(this);
}

bool NativeReaderSpeechDriver::pause() {
    if (utteranceIDs_.empty()) return false;
    pauseRequested_ = true;
    if (synthesizer_->pauseSpeaking() || synthesizer_->isPaused()) return true;
    // Nothing has started yet, so the request stays set and speechSynthesizerDidStart() carries it
    // out. With a started utterance the refusal is final and the request is withdrawn.
    if (startedUtterances_.empty()) return true;
    pauseRequested_ = false;
    return false;
}

bool NativeReaderSpeechDriver::resume() {
    if (synthesizer_->isPaused() && !synthesizer_->continueSpeaking()) return false;
    pauseRequested_ = false;
    return true;
}

bool NativeReaderSpeechDriver::isSpeaking() const { return synthesizer_->isSpeaking(); }

std::optional<std::string> NativeReaderSpeechDriver::unavailableReason() const {
    if (hasAudioOutput_ && !hasAudioOutput_()) return std::string(noAudioOutputMessage);
    return std::nullopt;
}

void NativeReaderSpeechDriver::speechSynthesizerDidStart(ReaderSpeechSynthesizing& synthesizer,
                                                         const ReaderSpeechUtterance* utterance) {
    const auto found = utteranceIDs_.find(utterance);
    if (found == utteranceIDs_.end()) return;
    startedUtterances_.insert(utterance);
    if (!pauseRequested_) return;
    if (synthesizer.pauseSpeaking() || synthesizer.isPaused()) return;
    // The pause cannot take effect: the reading ends as not completed.
    const UUID id = found->second;
    // The ID was copied because stop() clears the map that found points into; stop() itself
    // reports nothing, so the end is reported here.
    stop();
    report(id, false);
}

void NativeReaderSpeechDriver::speechSynthesizerDidFinish(ReaderSpeechSynthesizing&, const ReaderSpeechUtterance* utterance) {
    finish(utterance, true);
}

void NativeReaderSpeechDriver::speechSynthesizerDidCancel(ReaderSpeechSynthesizing&, const ReaderSpeechUtterance* utterance) {
    finish(utterance, false);
}

void NativeReaderSpeechDriver::finish(const ReaderSpeechUtterance* utterance, bool successfully) {
    const auto found = utteranceIDs_.find(utterance);
    if (found == utteranceIDs_.end()) return;
    const UUID id = found->second;
    utteranceIDs_.erase(found);
    startedUtterances_.erase(utterance);
    utterances_.erase(utterance);
    // A request left standing would pause the next utterance as soon as it starts.
    if (utteranceIDs_.empty()) pauseRequested_ = false;
    // Comes last, since the receiver may call speak() or stop() from inside the report.
    report(id, successfully);
}

void NativeReaderSpeechDriver::report(const UUID& utteranceID, bool successfully) {
    if (ReaderSpeechDriverDelegate* receiver = delegate()) receiver->readerSpeechDriverDidFinish(*this, utteranceID, successfully);
}

}  // namespace ploven
