/*
 * Runs the native recognition driver from start to finish with a microphone that plays prepared
 * samples. The driver gets its microphone from a factory, installs a tap and starts it; the
 * microphone's own thread then pushes buffers into the tap while the test spins the event loop and
 * collects the driver's events. A state shared with the microphone tells the test when playback
 * has ended and lets it raise capture failures and device changes itself. Tests that need the
 * en-US model are skipped where it is not installed.
 */
#include "PLOVENFaldimere/VoiceInput/NativeCompanionVoiceInputDriver.hpp"

#include "PLOVENFaldimere/Companion/CompanionVoiceInput.hpp"
#include "PLOVENFaldimere/Foundation/TaskContext.hpp"
#include "PLOVENFaldimere/Reader/EspeakSpeechSynthesizer.hpp"
#include "PLOVENFaldimere/VoiceInput/CompanionVoiceInputError.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace ploven::nativeCompanionVoiceInputDriverTests {
namespace {

using eventLoopTesting::runToCompletion;
using eventLoopTesting::spinFor;
using eventLoopTesting::spinUntil;
using Code = CompanionVoiceInputError::Code;
using Kind = CompanionVoiceInputEvent::Kind;

// A microphone that plays recorded 16-bit mono samples into the tap from a thread of its own, in
// buffers of the tap's length, `pace` times faster than real time (0: all at once). Once the
// recording is played it delivers nothing more.
class RecordedMicrophone final : public CompanionVoiceAudioCapturing {
public:
    // Held by the test as well as by the microphone, which the driver owns, so the test can still
    // look at it once the microphone is gone. The mutex keeps the player thread's use of the tap
    // apart from its removal; the two flags are atomic and need no lock.
    struct Shared {
        std::mutex mutex;
        CompanionVoiceAudioCallbacks::Tap tap;
        std::function<void()> captureFailed;
        std::atomic<bool> stopped{false};
        std::atomic<bool> played{false};
        std::function<void()> configurationChanged;
    };

    RecordedMicrophone(std::vector<std::int16_t> samples, double sampleRate, double pace,
                       std::shared_ptr<Shared> shared = std::make_shared<Shared>())
        : samples_(std::move(samples)), sampleRate_(sampleRate), pace_(pace), shared_(std::move(shared)) {}
    // Joins the player thread, which uses this object's members; destroying a std::thread that is
    // still joinable would also end the program.
    ~RecordedMicrophone() override { stop(); }

    std::optional<CompanionVoiceAudioFormat> inputFormat() override {
        // A rate of 0 plays the part of a computer without an input device.
        if (sampleRate_ == 0) return std::nullopt;
        return CompanionVoiceAudioFormat{sampleRate_, 1, CompanionVoiceSampleFormat::int16, true};
    }
    // Has to come before start, because the player thread reads the buffer length without taking
    // the lock.
    void installTap(std::uint32_t bufferFrames, CompanionVoiceAudioCallbacks::Tap tap, std::function<void()> failed) override {
        const std::lock_guard lock(shared_->mutex);
        frames_ = bufferFrames;
        shared_->tap = std::move(tap);
        shared_->captureFailed = std::move(failed);
    }
    void removeTap() override {
        // The tap is called under this same lock, so removal waits for a call in progress and no
        // further call follows it. For that reason the tap itself must not remove the tap: the
        // mutex is not recursive.
        const std::lock_guard lock(shared_->mutex);
        shared_->tap = nullptr;
    }
    // Completes as soon as the thread is launched, while playback goes on in the background.
    QCoro::Task<void> start() override {
        player_ = std::thread([this] {
            // Needs a rate other than 0, since there is no format to take from a missing device.
            const auto format = *inputFormat();
            for (std::size_t offset = 0; offset < samples_.size() && !shared_->stopped; offset += frames_) {
                // The last buffer holds only what is left: 16,000 samples in buffers of 4,096 make
                // three full ones and one of 3,712.
                const std::size_t count = std::min<std::size_t>(frames_, samples_.size() - offset);
                CompanionVoiceAudioBuffer buffer{format, std::uint32_t(count), {{1, std::vector<std::byte>(count * 2)}}};
                std::memcpy(buffer.planes.front().data->data(), samples_.data() + offset, count * 2);
                {
                    // The lock has a scope of its own, so it is released before the pause below
                    // and removing the tap need not wait the pause out.
                    const std::lock_guard lock(shared_->mutex);
                    if (shared_->tap) shared_->tap(buffer);
                }
                // A buffer of 4,096 frames at 22,050 Hz pauses for about 0.19 s at pace 1, and for
                // a quarter of that at pace 4.
                if (pace_ > 0) std::this_thread::sleep_for(std::chrono::duration<double>(count / sampleRate_ / pace_));
            }
            // Also set when the loop was stopped early, so it says that playback has ended, not
            // that every sample was delivered.
            shared_->played = true;
        });
        co_return;
    }
    void stop() override {
        // The flag is set before the join, so the player leaves its loop after the current buffer
        // and pause. Calling stop again, or before start, finds nothing to join.
        shared_->stopped = true;
        if (player_.joinable()) player_.join();
    }
    void setConfigurationChangeHandler(std::function<void()> handler) override {
        // Only stored: the microphone does not call it, the test does.
        shared_->configurationChanged = std::move(handler);
    }

private:
    std::vector<std::int16_t> samples_;
    double sampleRate_;
    double pace_;
    std::shared_ptr<Shared> shared_;
    std::uint32_t frames_ = 4'096;
    std::thread player_;
};

// A phrase spoken by espeak-ng, with a second of silence on either side, at espeak-ng's own rate.
struct Recording {
    std::vector<std::int16_t> samples;
    double sampleRate = 0;
};

Recording spoken(const std::string& phrase) {
    // The American voice at 170 words a minute, which the en-US model follows best.
    std::optional<std::string> american;
    for (const auto& voice : EspeakSpeechEngine::installedVoices()) {
        // Takes the first en-US voice listed; if there is none, the optional stays empty and goes
        // to the synthesiser like that.
        if (voice.language == "en-US" && !american) american = voice.identifier;

    }
    auto audio = EspeakSpeechEngine::synthesize(phrase, american, 0.46F, 1.0F);
    // As many zeros as the sample rate make one second of silence. The inner round brackets
    // matter: with braces the vector would hold just two elements.
    Recording recording{std::vector<std::int16_t>(std::size_t(audio.sampleRate), 0), double(audio.sampleRate)};
    recording.samples.insert(recording.samples.end(), audio.samples.begin(), audio.samples.end());
    recording.samples.insert(recording.samples.end(), std::size_t(audio.sampleRate), 0);
    return recording;
}

bool hasEnglishModel() { return SpeechRecognitionModel::supporting("en-US").has_value(); }

// Owns a driver and the events of its runs. The recorder keeps a pointer to the fixture, so the
// fixture must stay in place for as long as the driver may report.
struct Fixture {
    explicit Fixture(std::function<std::unique_ptr<CompanionVoiceAudioCapturing>()> microphone)
        : driver(std::make_shared<NativeCompanionVoiceInputDriver>(std::move(microphone))) {}
    ~Fixture() {
        // Cancelling and then spinning lets work already queued run while the event list still
        // exists; members are destroyed only after this body.
        driver->cancel();
        spinFor(std::chrono::milliseconds(20));
    }

    CompanionVoiceInputDriving::EventHandler recorder() {
        return [this](CompanionVoiceInputEvent event) { events.push_back(std::move(event)); };
    }
    std::vector<std::string> texts(Kind kind) const {
        std::vector<std::string> found;
        for (const auto& event : events) {
            if (event.kind == kind) found.push_back(event.text);
        }
        return found;
    }
    // Runs start and answers the error code it threw, none when it succeeded.
    std::optional<Code> start(const std::string& locale) {
        // Only voice errors become a code; another exception, such as a cancelled task, reaches
        // the test.
        try {
            runToCompletion([&] { return driver->start(locale, recorder()); }, std::chrono::milliseconds(20'000));
        } catch (const CompanionVoiceInputError& error) {
            return error.code();
        }
        return std::nullopt;
    }

    std::shared_ptr<NativeCompanionVoiceInputDriver> driver;
    std::vector<CompanionVoiceInputEvent> events;
};

// The recorded phrase comes out as its words, through the resampler (espeak-ng speaks at 22,050 Hz),
// with volatile results before the final one and loudness readings for end-of-turn detection.
TEST(NativeCompanionVoiceInputDriver, RecognisesRecordedSpeech) {
    if (!hasEnglishModel()) GTEST_SKIP() << "the en-US speech recognition model is not installed";
    struct Case {
        std::string phrase;
        std::vector<std::string> words;
    };
    // A phrase the model gets from this voice every time (espeak-ng's audio varies a little from call
    // to call, and with it what the model hears in shorter phrases).
    for (const Case& c : std::vector<Case>{{"what is the weather like today", {"what", "weather", "like"}}}) {
        SCOPED_TRACE(c.phrase);
        const Recording recording = spoken(c.phrase);
        auto shared = std::make_shared<RecordedMicrophone::Shared>();
        // The factory captures by reference, so recording and shared are declared before the
        // fixture and outlive it. Pace 1 feeds the recogniser in real time; playing everything at
        // once can overflow the queue, as a later test shows.
        Fixture fixture([&] { return std::make_unique<RecordedMicrophone>(recording.samples, recording.sampleRate, 1.0, shared); });
        ASSERT_EQ(fixture.start("en-US"), std::nullopt);
        // Finishing before playback has ended would cut the phrase off.
        ASSERT_TRUE(spinUntil([&] { return shared->played.load(); }, std::chrono::milliseconds(20'000)));
        runToCompletion([&] { return fixture.driver->finish(); }, std::chrono::milliseconds(20'000));

        const auto preparing = fixture.texts(Kind::preparing);
        EXPECT_EQ(preparing, (std::vector<std::string>{"Checking microphone permission…", "Preparing the microphone…"}));
        const auto transcripts = fixture.texts(Kind::transcript);
        ASSERT_FALSE(transcripts.empty());
        // Only the last transcript has to contain the words, since volatile ones before it may
        // still differ.
        for (const auto& word : c.words) EXPECT_NE(transcripts.back().find(word), std::string::npos) << transcripts.back();
        EXPECT_TRUE(fixture.texts(Kind::failed).empty());
        double heard = 0;
        for (const auto& event : fixture.events) {
            if (event.kind == Kind::audioActivity) {
                EXPECT_GE(event.duration, 0.1);
                heard += event.duration;
            }
        }
        // The readings together must cover the whole recording. A tail shorter than a tenth of a
        // second gives no reading, so the sum may fall a little short.
        EXPECT_NEAR(heard, double(recording.samples.size()) / recording.sampleRate, 0.2);
        // The run is over: finishing again has nothing to finish.
        EXPECT_THROW(runToCompletion([&] { return fixture.driver->finish(); }), TaskCancelled);
    }
}

// The voice input over the driver: a dictation of the phrase ends ready with its words.
TEST(NativeCompanionVoiceInputDriver, DictatesThroughTheVoiceInput) {
    if (!hasEnglishModel()) GTEST_SKIP() << "the en-US speech recognition model is not installed";
    const Recording recording = spoken("what is the weather like today");
    auto shared = std::make_shared<RecordedMicrophone::Shared>();
    auto driver = std::make_shared<NativeCompanionVoiceInputDriver>(
        [&] { return std::make_unique<RecordedMicrophone>(recording.samples, recording.sampleRate, 1.0, shared); });
    CompanionVoiceInput input(driver, CompanionVoiceInput::standardRecordingLimit, CompanionVoiceEndpointPolicy::standard());
    runToCompletion([&] { return input.start("en-US", false, false, ""); }, std::chrono::milliseconds(20'000));
    // On failure the notice is printed, which tells why the voice input is not listening.
    ASSERT_EQ(input.state(), CompanionVoiceInputState::listening) << input.notice().value_or("");
    ASSERT_TRUE(spinUntil([&] { return shared->played.load(); }, std::chrono::milliseconds(20'000)));
    const auto text = runToCompletion([&] { return input.finish(); }, std::chrono::milliseconds(20'000));
    // Finishing hands the text back for review and leaves the input ready.
    EXPECT_EQ(input.state(), CompanionVoiceInputState::ready);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("weather"), std::string::npos) << *text;
    EXPECT_EQ(input.notice(), "Review your message, then choose Send.");
    // Cancels and spins before the locals go, since the factory refers to them and queued work may
    // still be waiting.
    input.cancel();
    spinFor(std::chrono::milliseconds(20));
}

// What a start refuses, the notices it gave before, and an idle driver afterwards.
TEST(NativeCompanionVoiceInputDriver, StartRefusesWhatItCannotRecord) {
    if (!hasEnglishModel()) GTEST_SKIP() << "the en-US speech recognition model is not installed";
    struct Case {
        std::string name;
        std::string locale;
        double sampleRate;
        Code expected;
        std::vector<std::string> preparing;
    };
    // The notices show how far a start got. A missing model ends it after the permission check,
    // while a missing device or an unusable rate is found only once the microphone is being
    // prepared.
    const std::vector<std::string> both{"Checking microphone permission…", "Preparing the microphone…"};
    for (const Case& c : std::vector<Case>{
             {"no input device", "en-US", 0, Code::audioUnavailable, both},
             {"a rate below 8 kHz", "en-US", 7'999, Code::audioUnavailable, both},
             {"a language without a model", "fr-FR", 16'000, Code::unsupportedLocale, {"Checking microphone permission…"}},
         }) {
        SCOPED_TRACE(c.name);
        Fixture fixture([&] { return std::make_unique<RecordedMicrophone>(std::vector<std::int16_t>(16'000), c.sampleRate, 1.0); });
        EXPECT_EQ(fixture.start(c.locale), c.expected);
        EXPECT_EQ(fixture.texts(Kind::preparing), c.preparing);
        // A refused start leaves no run behind, so there is nothing to finish.
        EXPECT_THROW(runToCompletion([&] { return fixture.driver->finish(); }), TaskCancelled);
    }
    // The language of the installed model, however it is spelt, and the bare language.
    for (const std::string locale : {"en-US", "en_us", "en"}) {
        EXPECT_EQ(SpeechRecognitionModel::supporting(locale)->localeIdentifier, "en-US") << locale;
    }
}

// Without installed models there is no recognition at all.
TEST(NativeCompanionVoiceInputDriver, WithoutModelsRecognitionIsUnavailable) {
    QTemporaryDir empty;
    // The variable changes while the process is running and the answers must change with it, so
    // the models have to be looked up again on each question and not remembered.
    qputenv("PLOVEN_SPEECH_MODEL_DIR", empty.path().toUtf8());
    Fixture fixture([] { return std::make_unique<RecordedMicrophone>(std::vector<std::int16_t>(16'000), 16'000, 1.0); });
    EXPECT_TRUE(runToCompletion([&] { return fixture.driver->supportedLocaleIdentifiers(); }).empty());
    // With no model at all the code is unavailable, not the unsupported locale that a missing
    // language gives when other models exist.
    EXPECT_EQ(fixture.start("en-US"), Code::unavailable);
    // The environment belongs to the whole process, so it is put right before the later tests. The
    // checks above are EXPECTs because a failing ASSERT would return before this line.
    qunsetenv("PLOVEN_SPEECH_MODEL_DIR");
    if (hasEnglishModel()) {
        EXPECT_EQ(runToCompletion([&] { return fixture.driver->supportedLocaleIdentifiers(); }),
                  std::vector<std::string>{"en-US"});
    }
}

// Failures while recording arrive as events of the run, and only while the run is current.
TEST(NativeCompanionVoiceInputDriver, ReportsFailuresWhileRecording) {
    if (!hasEnglishModel()) GTEST_SKIP() << "the en-US speech recognition model is not installed";
    const std::string stopped = "Voice input stopped: ";
    {
        SCOPED_TRACE("a recogniser that falls behind by 16 buffers");
        // 200 buffers, 51.2 s of audio, arrive with no pause between them. The recogniser cannot
        // keep up, and the buffer that finds 16 already waiting ends the run.
        Fixture fixture([] { return std::make_unique<RecordedMicrophone>(std::vector<std::int16_t>(4'096 * 200, 1'000), 16'000, 0); });
        ASSERT_EQ(fixture.start("en-US"), std::nullopt);
        ASSERT_TRUE(spinUntil([&] { return !fixture.texts(Kind::failed).empty(); }));
        EXPECT_EQ(fixture.texts(Kind::failed).front(), stopped + std::string(CompanionVoiceInputError::message(Code::audioOverflow)));
    }
    {
        SCOPED_TRACE("a microphone that stops delivering");
        auto shared = std::make_shared<RecordedMicrophone::Shared>();
        Fixture fixture([&] { return std::make_unique<RecordedMicrophone>(std::vector<std::int16_t>(4'096), 16'000, 1.0, shared); });
        ASSERT_EQ(fixture.start("en-US"), std::nullopt);
        // The test reports the failure itself, in the microphone's place; the player may still be
        // running.
        shared->captureFailed();
        ASSERT_TRUE(spinUntil([&] { return !fixture.texts(Kind::failed).empty(); }));
        EXPECT_EQ(fixture.texts(Kind::failed).front(),
                  "Voice input stopped: Microphone access is unavailable. Check that a microphone is connected and not "
                  "muted in your sound settings.");
    }
    {
        SCOPED_TRACE("a device change while recording, then after the run was cancelled");
        auto shared = std::make_shared<RecordedMicrophone::Shared>();
        Fixture fixture([&] { return std::make_unique<RecordedMicrophone>(std::vector<std::int16_t>(4'096), 16'000, 1.0, shared); });
        ASSERT_EQ(fixture.start("en-US"), std::nullopt);
        // A copy of the handler, so the same one can be called again once the run has been
        // cancelled.
        const auto observer = shared->configurationChanged;
        observer();
        ASSERT_TRUE(spinUntil([&] { return !fixture.texts(Kind::failed).empty(); }));
        EXPECT_EQ(fixture.texts(Kind::failed), std::vector<std::string>{std::string(NativeCompanionVoiceInputDriver::configurationChangedMessage)});
        fixture.driver->cancel();
        observer();
        // An event that must not come cannot be waited for, so the loop spins for a fixed time
        // before the count is checked again.
        spinFor(std::chrono::milliseconds(50));
        EXPECT_EQ(fixture.texts(Kind::failed).size(), 1U) << "the gate closed with the run";
    }
}

// A new start tears the first run down: nothing of it is reported afterwards.
TEST(NativeCompanionVoiceInputDriver, ASecondStartSilencesTheFirstRun) {
    if (!hasEnglishModel()) GTEST_SKIP() << "the en-US speech recognition model is not installed";
    const Recording recording = spoken("hello world");
    auto first = std::make_shared<RecordedMicrophone::Shared>();
    int made = 0;
    Fixture fixture([&]() -> std::unique_ptr<CompanionVoiceAudioCapturing> {
        // The first run gets the phrase at four times its speed, so it is still busy or has just
        // been heard when the second start comes; later microphones play one second of silence.
        if (made++ == 0) return std::make_unique<RecordedMicrophone>(recording.samples, recording.sampleRate, 4.0, first);
        return std::make_unique<RecordedMicrophone>(std::vector<std::int16_t>(16'000), 16'000, 1.0);
    });
    ASSERT_EQ(fixture.start("en-US"), std::nullopt);
    std::vector<CompanionVoiceInputEvent> second;
    runToCompletion([&] {
        // The second run reports to a list of its own, which keeps the events of the two runs
        // apart.
        return fixture.driver->start("en-US", [&](CompanionVoiceInputEvent event) { second.push_back(std::move(event)); });
    }, std::chrono::milliseconds(20'000));
    // Counted only after the second start has completed, because the first run may report until it
    // is torn down.
    const std::size_t firstRunEvents = fixture.events.size();
    // Longer than the second run's one second of silence, so late results of the first run would
    // have time to show.
    spinFor(std::chrono::milliseconds(1'500));
    EXPECT_EQ(fixture.events.size(), firstRunEvents);
    ASSERT_FALSE(second.empty());
    // The new run begins with its own first notice, so nothing of the earlier run slipped in ahead
    // of it.
    EXPECT_EQ(second.front().text, "Checking microphone permission…");
}

}  // namespace
}  // namespace ploven::nativeCompanionVoiceInputDriverTests
