/*
 * Speaks utterances one after another: each is synthesised on a background queue, posted back to
 * the main thread and played through an audio sink, after which the next one starts. The engine
 * functions share espeak-ng's global state and the voice list, both guarded by one mutex. The
 * synthesizer's own members have no lock and belong to the main thread. Pending work carries the
 * generation number it started with, and a changed number makes its audio or start report fall
 * away. Ending and stopping both use release() before the delegate is told.
 */
#include "PLOVENFaldimere/Reader/EspeakSpeechSynthesizer.hpp"

#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Foundation/BackgroundSerialQueue.hpp"
#include "PLOVENFaldimere/Foundation/MainThread.hpp"
#include "PLOVENFaldimere/Reader/NativeReaderSpeechDriver.hpp"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace ploven {

namespace {

// Not recursive: the helpers marked as running under this mutex expect the caller to hold it and
// must not lock it again.
std::mutex& engineMutex() {
    static std::mutex mutex;
    return mutex;
}

// Under engineMutex(): the samples of the synthesis under way.
std::vector<std::int16_t>* collectedSamples = nullptr;

// espeak-ng may call this many times for one text, so samples are appended rather than assigned. A
// call with a null pointer adds nothing, and returning 0 lets the synthesis go on.
int collectSamples(short* samples, int count, espeak_EVENT*) {
    if (samples != nullptr && count > 0 && collectedSamples != nullptr) {
        collectedSamples->insert(collectedSamples->end(), samples, samples + count);
    }
    return 0;
}

// Under engineMutex(): initialises espeak-ng once; the sample rate, or 0 when it cannot start.
int initializedSampleRate() {
    // The static runs this start once for the process, and a failure is kept too: after a 0 no
    // later call tries again.
    static const int sampleRate = [] {
        espeak_ng_InitializePath(nullptr);
        espeak_ng_ERROR_CONTEXT context = nullptr;
        if (espeak_ng_Initialize(&context) != ENS_OK) {
            espeak_ng_ClearErrorContext(&context);
            return 0;
        }
        if (espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr) != ENS_OK) return 0;
        espeak_SetSynthCallback(collectSamples);
        return espeak_ng_GetSampleRate();
    }();
    return sampleRate;
}

// "en-gb" as a language tag: "en-GB".
std::string languageTag(std::string_view language) {
    std::string tag;
    std::size_t part = 0;
    std::size_t start = 0;
    while (start <= language.size()) {
        std::size_t end = language.find('-', start);
        if (end == std::string_view::npos) end = language.size();
        std::string subtag(language.substr(start, end - start));
        // Only a two-letter part after the first counts as a region: "en-gb-scotland" becomes
        // "en-GB-scotland". An empty language runs the loop once and gives an empty tag.
        const bool region = part > 0 && subtag.size() == 2;
        for (char& c : subtag) {
            c = static_cast<char>(region ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
        }
        if (part > 0) tag += '-';
        tag += subtag;
        ++part;
        start = end + 1;
    }
    return tag;
}

BackgroundSerialQueue& synthesisQueue() {
    static BackgroundSerialQueue queue;
    return queue;
}

// Under engineMutex(): the voices last listed, and whether a list was made.
std::vector<ReaderVoice>& listedVoices() {
    static std::vector<ReaderVoice> voices;
    return voices;
}
// Tells an empty list from one never made, so that a system without voices isn't listed again on
// every check.
bool voicesWereListed = false;

// Under engineMutex(): lists the voices again.
const std::vector<ReaderVoice>& relistVoices() {
    std::vector<ReaderVoice>& voices = listedVoices();
    voices.clear();
    voicesWereListed = true;
    if (initializedSampleRate() == 0) return voices;
    const espeak_VOICE** listed = espeak_ListVoices(nullptr);
    for (std::size_t i = 0; listed != nullptr && listed[i] != nullptr; ++i) {
        const espeak_VOICE& voice = *listed[i];
        if (voice.identifier == nullptr || voice.name == nullptr) continue;
        // `languages` holds a priority byte, then the language, for each language of the voice.
        const char* language = voice.languages != nullptr && voice.languages[0] != 0 ? voice.languages + 1 : "";
        voices.push_back({voice.identifier, voice.name, languageTag(language), ReaderVoiceQuality::standard});
    }
    return voices;
}

// Under engineMutex(). espeak-ng opens a voice name as a path below its voices folder, so only the
// identifier of a listed voice is ever handed to it.
bool isListedVoice(const std::string& identifier) {
    const auto& voices = voicesWereListed ? listedVoices() : relistVoices();
    return std::any_of(voices.begin(), voices.end(), [&](const ReaderVoice& voice) { return voice.identifier == identifier; });
}

}  // namespace

std::vector<ReaderVoice> EspeakSpeechEngine::installedVoices() {
    const std::lock_guard lock(engineMutex());
    return relistVoices();
}

bool EspeakSpeechEngine::hasVoice(const std::string& identifier) {
    const std::lock_guard lock(engineMutex());
    return isListedVoice(identifier);
}

// Two straight lines that meet at the normal speed of 175: 0 gives 80, 0.25 gives 127.5 rounded to
// 128, 0.75 gives 282.5 rounded to 283, and 1 gives 390. Rates outside 0 to 1 are clamped first.
int EspeakSpeechEngine::wordsPerMinute(float rate) {
    const float r = std::clamp(rate, 0.0F, 1.0F);
    const float wpm = r <= 0.5F ? 80.0F + (espeakRATE_NORMAL - 80.0F) * (r / 0.5F)
                                : espeakRATE_NORMAL + (390.0F - espeakRATE_NORMAL) * ((r - 0.5F) / 0.5F);
    return static_cast<int>(std::lround(wpm));
}

// Logarithmic, so that halving and doubling lie equally far from normal: 0.5 gives 0, 1 gives 50,
// 1.5 gives about 79.2 and so 79, and 2 gives 100.
int EspeakSpeechEngine::pitchLevel(float multiplier) {
    const float m = std::clamp(multiplier, 0.5F, 2.0F);
    return static_cast<int>(std::lround(std::clamp(50.0F + 50.0F * std::log2(m), 0.0F, 100.0F)));
}

EspeakSpeechEngine::Audio EspeakSpeechEngine::synthesize(const std::string& text,
                                                         const std::optional<std::string>& voiceIdentifier, float rate,
                                                         float pitch) {
    const std::lock_guard lock(engineMutex());
    const int sampleRate = initializedSampleRate();
    if (sampleRate == 0) throw std::runtime_error("The espeak-ng speech synthesizer could not start: its voice data is missing.");
    const bool usable = voiceIdentifier && isListedVoice(*voiceIdentifier);
    // The identifier is dereferenced only once usable has shown that it holds a value. A listed
    // voice that fails to load falls back to "en" as well.
    if (!usable || espeak_SetVoiceByName(voiceIdentifier->c_str()) != EE_OK) espeak_SetVoiceByName("en");
    espeak_SetParameter(espeakRATE, wordsPerMinute(rate), 0);
    espeak_SetParameter(espeakPITCH, pitchLevel(pitch), 0);
    espeak_SetParameter(espeakVOLUME, 100, 0);
    Audio audio{{}, sampleRate};
    // The callback writes straight into the local audio, so the pointer is taken back after
    // espeak_Synchronize and before the throw or return; left set, it would dangle once this call
    // ends.
    collectedSamples = &audio.samples;
    const espeak_ERROR result = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                             espeakCHARS_UTF8, nullptr, nullptr);
    espeak_Synchronize();
    collectedSamples = nullptr;
    if (result != EE_OK) throw std::runtime_error("The espeak-ng speech synthesizer could not speak the text.");
    return audio;
}

std::vector<std::filesystem::path> EspeakSpeechEngine::voiceFolders() {
    const char* dataPath = nullptr;
    {
        const std::lock_guard lock(engineMutex());
        if (initializedSampleRate() == 0) return {};
        espeak_Info(&dataPath);
    }
    if (dataPath == nullptr) return {};
    const std::filesystem::path root(dataPath);
    return {root / "voices", root / "lang"};
}

EspeakSpeechSynthesizer::EspeakSpeechSynthesizer(QObject* parent) : QObject(parent) {}

bool EspeakSpeechSynthesizer::hasAudioOutput() { return !QMediaDevices::defaultAudioOutput().isNull(); }

EspeakSpeechSynthesizer::~EspeakSpeechSynthesizer() {
    // With no delegate nothing is reported while closing. A synthesis still running later finds
    // its QPointer null and is dropped.
    delegate_ = nullptr;
    closeOutput();
}

void EspeakSpeechSynthesizer::speak(std::shared_ptr<const ReaderSpeechUtterance> utterance) {
    queue_.push_back(std::move(utterance));
    if (!current_) startNext();
}

void EspeakSpeechSynthesizer::startNext() {
    if (queue_.empty()) return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    const std::uint64_t generation = ++generation_;
    QPointer<EspeakSpeechSynthesizer> self(this);
    // The task shares ownership of the utterance, so its text outlives a stop or the end of this
    // object. Only the function posted to the main thread looks into self.
    synthesisQueue().submit([self, generation, utterance = current_] {
        std::optional<EspeakSpeechEngine::Audio> audio;
        try {
            audio = EspeakSpeechEngine::synthesize(utterance->text, utterance->voiceIdentifier, utterance->rate, utterance->pitch);
        } catch (const std::exception& error) {
            applicationLogger(speechLogCategory)->error("{}", error.what());
        }
        try {
            postToMainThread([self, generation, audio = std::move(audio)]() mutable {
                if (self.isNull() || self->generation_ != generation) return;
                if (!audio) {
                    self->end(false);
                    return;
                }
                self->play(generation, std::move(*audio));
            });
        } catch (const std::logic_error&) {
            // The application has ended: nobody is left to play it to.
            logIgnoredFailure(*applicationLogger(speechLogCategory), "Handing synthesised speech to the player");
        }
    });
}

void EspeakSpeechSynthesizer::play(std::uint64_t generation, EspeakSpeechEngine::Audio audio) {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        applicationLogger(speechLogCategory)->error("{}", NativeReaderSpeechDriver::noAudioOutputMessage);
        end(false);
        return;
    }
    QAudioFormat format;
    format.setSampleRate(audio.sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        applicationLogger(speechLogCategory)->error("The audio output device {} cannot play speech audio.",
                                                    device.description().toStdString());
        end(false);
        return;
    }
    buffer_ = new QBuffer(this);
    // The bytes are copied, so audio may end with this function while the sink reads on: 22,050
    // samples make 44,100 bytes.
    buffer_->setData(QByteArray(reinterpret_cast<const char*>(audio.samples.data()),
                                static_cast<qsizetype>(audio.samples.size() * sizeof(std::int16_t))));
    buffer_->open(QIODevice::ReadOnly);
    output_ = new QAudioSink(device, format, this);
    output_->setVolume(current_->volume);
    // The sink also turns idle when it merely runs short of data, so the end of the buffer is
    // tested too.
    connect(output_, &QAudioSink::stateChanged, this, [this, generation](QAudio::State state) {
        if (generation != generation_ || output_ == nullptr) return;
        // Idle: every sample was played. Stopped outside stop(): the device failed.
        if (state == QAudio::IdleState && buffer_->atEnd()) {
            end(true);
        } else if (state == QAudio::StoppedState && output_->error() != QAudio::NoError) {
            applicationLogger(speechLogCategory)->error("The audio output stopped while reading aloud.");
            end(false);
        }
    });
    output_->start(buffer_);
    // A pause asked for during synthesis had no sink to suspend and takes effect here.
    if (paused_) output_->suspend();
    const auto utterance = current_;
    // Reported after the call that led here has returned, as every report is.
    QMetaObject::invokeMethod(this, [this, generation, utterance] {
        if (generation == generation_ && delegate_ != nullptr) delegate_->speechSynthesizerDidStart(*this, utterance.get());
    }, Qt::QueuedConnection);
}

// Resets what belongs to the current utterance and leaves queue_ alone. The raised number silences
// a synthesis, a sink signal or a start report still pending. With nothing current it answers
// null.
std::shared_ptr<const ReaderSpeechUtterance> EspeakSpeechSynthesizer::release() {
    auto utterance = std::move(current_);
    current_.reset();
    closeOutput();
    paused_ = false;
    ++generation_;
    return utterance;
}

void EspeakSpeechSynthesizer::end(bool finished) {
    // Released before the report, so that a delegate calling speak() from it finds no current
    // utterance and the new one starts at once.
    const auto utterance = release();
    if (delegate_ != nullptr && utterance) {
        if (finished) {
            delegate_->speechSynthesizerDidFinish(*this, utterance.get());
        } else {
            delegate_->speechSynthesizerDidCancel(*this, utterance.get());
        }
    }
    // The report may have handed over the next utterance already.
    if (!current_) startNext();
}

// Waiting utterances are dropped without a report; only the current one is reported as cancelled.
// release() runs while the capture is made, so on return isSpeaking() is already false and a new
// speak() starts straight away, while the delegate hears of the cancellation later.
void EspeakSpeechSynthesizer::stopSpeaking() {
    queue_.clear();
    if (!current_) return;
    QMetaObject::invokeMethod(this, [this, utterance = release()] {
        if (delegate_ != nullptr) delegate_->speechSynthesizerDidCancel(*this, utterance.get());
    }, Qt::QueuedConnection);
}

// Answers true also before there is a sink: only the flag is set then, and play() acts on it.
bool EspeakSpeechSynthesizer::pauseSpeaking() {
    if (!current_) return false;
    paused_ = true;
    if (output_ != nullptr) output_->suspend();
    return true;
}

bool EspeakSpeechSynthesizer::continueSpeaking() {
    if (!paused_) return false;
    paused_ = false;
    if (output_ != nullptr) output_->resume();
    return true;
}

void EspeakSpeechSynthesizer::closeOutput() {
    if (output_ != nullptr) {
        // Disconnected before stop(), whose state change would otherwise come back to the handler.
        // deleteLater() is needed because this may run inside a signal of that very sink.
        output_->disconnect(this);
        output_->stop();
        output_->deleteLater();
        output_ = nullptr;
    }
    if (buffer_ != nullptr) {
        buffer_->deleteLater();
        buffer_ = nullptr;
    }
}

}  // namespace ploven
