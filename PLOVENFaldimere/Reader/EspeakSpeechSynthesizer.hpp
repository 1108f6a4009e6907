#pragma once

// The system's speech synthesizer: espeak-ng turns text into 16-bit mono PCM off the main thread and
// Qt Multimedia plays it on the default audio output. Without an output device an utterance is
// cancelled (and logged) rather than played; nothing waits on the device.

#include "PLOVENFaldimere/Reader/ReaderSpeechSynthesizing.hpp"
#include "PLOVENFaldimere/Reader/ReaderVoice.hpp"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAudioSink;
class QBuffer;

namespace ploven {

// espeak-ng keeps one global state: every call goes through here, one at a time. Any thread.
struct EspeakSpeechEngine {
    struct Audio {
        std::vector<std::int16_t> samples;
        int sampleRate = 0;
    };

    // Lists the voice folders again; empty when the voice data cannot be loaded.
    static std::vector<ReaderVoice> installedVoices();
    // Among the voices last listed.
    static bool hasVoice(const std::string& identifier);
    // A voice that is not listed speaks with the default one. Throws std::runtime_error with a sentence
    // when espeak-ng cannot start or speak.
    static Audio synthesize(const std::string& text, const std::optional<std::string>& voiceIdentifier, float rate,
                            float pitch);
    // The folders whose contents are the installed voices.
    static std::vector<std::filesystem::path> voiceFolders();

    // espeak-ng's words per minute for a rate of 0 to 1 (0.5 the normal speed), and its pitch (0 to
    // 100, 50 normal) for a multiplier of 0.5 to 2.
    static int wordsPerMinute(float rate);
    static int pitchLevel(float multiplier);
};

class EspeakSpeechSynthesizer final : public QObject, public ReaderSpeechSynthesizing {
    Q_OBJECT

public:
    explicit EspeakSpeechSynthesizer(QObject* parent = nullptr);
    ~EspeakSpeechSynthesizer() override;

    // Whether the system has a default audio output to speak on.
    static bool hasAudioOutput();

    void setDelegate(ReaderSpeechSynthesizerDelegate* delegate) override { delegate_ = delegate; }
    void speak(std::shared_ptr<const ReaderSpeechUtterance> utterance) override;
    void stopSpeaking() override;
    bool pauseSpeaking() override;
    bool continueSpeaking() override;
    bool isSpeaking() const override { return current_ != nullptr || !queue_.empty(); }
    bool isPaused() const override { return paused_; }

private:
    void startNext();
    void play(std::uint64_t generation, EspeakSpeechEngine::Audio audio);
    // Drops the current utterance and its output; answers it.
    std::shared_ptr<const ReaderSpeechUtterance> release();
    void end(bool finished);
    void closeOutput();

    ReaderSpeechSynthesizerDelegate* delegate_ = nullptr;
    std::deque<std::shared_ptr<const ReaderSpeechUtterance>> queue_;
    // Being synthesised or played.
    std::shared_ptr<const ReaderSpeechUtterance> current_;
    bool paused_ = false;
    // Grows at every stop and utterance, so that a synthesis finishing late is dropped.
    std::uint64_t generation_ = 0;
    QAudioSink* output_ = nullptr;
    QBuffer* buffer_ = nullptr;
};

}  // namespace ploven
