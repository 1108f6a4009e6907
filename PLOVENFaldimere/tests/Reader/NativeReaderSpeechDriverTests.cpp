/*
 * Tests reading aloud on two levels. NativeReaderSpeechDriver runs against a fake synthesizer: the
 * test calls the driver, the driver hands utterances to the fake, and the test then makes the fake
 * report a start, finish or cancel, which the driver turns into reports to its own delegate. The
 * driver gets its synthesizers from a factory, and the fixture notes each one, because a stop
 * replaces the current one. The espeak-ng tests use the real engine, and those that need a voice
 * skip themselves where none is installed.
 */
#include "PLOVENFaldimere/Reader/EspeakSpeechSynthesizer.hpp"
#include "PLOVENFaldimere/Reader/NativeReaderSpeechDriver.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ploven::nativeReaderSpeechDriverTests {
namespace {

// A synthesizer the test drives: it records calls and reports what the test tells it to.
struct FakeSynthesizer final : ReaderSpeechSynthesizing {
    // Null once the driver has detached itself. The callbacks below check it, so driving a
    // detached synthesizer reports nothing.
    ReaderSpeechSynthesizerDelegate* delegate = nullptr;
    // Holds the utterances in the order they were handed over and keeps them alive. The index
    // given to start, finish and cancel refers to this list, and the callbacks pass on the
    // utterance's address, not its text.
    std::vector<std::shared_ptr<const ReaderSpeechUtterance>> spoken;
    bool paused = false;
    // Set to false, it makes pauseSpeaking refuse and leave the paused flag as it was.
    bool canPause = true;
    bool stopped = false;

    void setDelegate(ReaderSpeechSynthesizerDelegate* d) override { delegate = d; }
    void speak(std::shared_ptr<const ReaderSpeechUtterance> u) override { spoken.push_back(std::move(u)); }
    void stopSpeaking() override { stopped = true; }
    bool pauseSpeaking() override {
        if (!canPause) return false;
        paused = true;
        return true;
    }
    bool continueSpeaking() override {
        paused = false;
        return true;
    }
    // Stays true after a finish, since spoken is not emptied; stopSpeaking is what ends it.
    bool isSpeaking() const override { return !spoken.empty() && !stopped; }
    bool isPaused() const override { return paused; }

    // The index must belong to an utterance that speak has already received.
    void start(std::size_t i) {
        if (delegate) delegate->speechSynthesizerDidStart(*this, spoken[i].get());
    }
    void finish(std::size_t i) {
        if (delegate) delegate->speechSynthesizerDidFinish(*this, spoken[i].get());
    }
    void cancel(std::size_t i) {
        if (delegate) delegate->speechSynthesizerDidCancel(*this, spoken[i].get());
    }
};

// Keeps the reports in order of arrival. Tests compare the whole list, so a repeated report fails
// them as surely as a missing one.
struct Reports final : ReaderSpeechDriverDelegate {
    std::vector<std::pair<UUID, bool>> received;
    void readerSpeechDriverDidFinish(ReaderSpeechDriving&, const UUID& id, bool successfully) override {
        received.emplace_back(id, successfully);
    }
};

// The order of the members matters: reports and synthesizers are declared before the driver, so
// they exist before it and are destroyed after it. The driver holds a pointer to reports, and its
// factory writes to synthesizers. Since the factory captures this, a fixture must stay where it
// was built.
struct DriverFixture {
    std::vector<FakeSynthesizer*> synthesizers;
    Reports reports;
    // The lookup turns the one identifier it knows into a different one, so a test can see that
    // the resolved identifier is passed on and not the requested one. The null argument is the
    // override that would take the utterances in place of the synthesizer.
    NativeReaderSpeechDriver driver{[](const std::string& id) -> std::optional<std::string> {
                                        if (id == "installed") return "resolved";
                                        return std::nullopt;
                                    },
                                    nullptr,
                                    [this] {
                                        auto synthesizer = std::make_unique<FakeSynthesizer>();
                                        // Ownership goes to the driver. The plain pointer kept
                                        // here is good for as long as the driver keeps that
                                        // synthesizer alive.
                                        synthesizers.push_back(synthesizer.get());
                                        return synthesizer;
                                    },
                                    [] { return std::vector<ReaderVoice>{}; }};

    DriverFixture() { driver.setDelegate(&reports); }
    // The newest synthesizer. After a stop this is another object than before, so tests that want
    // to look at the old one take a reference or pointer to it first.
    FakeSynthesizer& synthesizer() { return *synthesizers.back(); }

    ReaderSpeechRequest request(std::string text, std::optional<std::string> voice = std::nullopt, bool exact = false) {
        // Each request gets a fresh identifier, which tells requests with equal text apart. Rate,
        // pitch and volume are three different numbers, so that mixing them up would show.
        return {UUID::random(), std::move(text), std::move(voice), 0.4F, 1.2F, 0.9F, exact};
    }
};

// Loudness of 16-bit samples as the root of their mean square. Samples 300 and -400 give a sum of
// 250,000, a mean of 125,000 and a result of about 354. No samples give 0 instead of a division by
// zero.
double rootMeanSquare(const std::vector<std::int16_t>& samples) {
    double sum = 0;
    for (const std::int16_t s : samples) sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

}  // namespace

TEST(NativeReaderSpeechDriver, TurnsRequestsIntoUtterancesAndReportsEachOnce) {
    DriverFixture f;
    // Both requests have the same text, so matching a callback to its request by text would mix
    // them up.
    const auto first = f.request("Same text.", "installed");
    const auto second = f.request("Same text.", "not installed");
    f.driver.speak(first);
    f.driver.speak(second);
    ASSERT_EQ(f.synthesizer().spoken.size(), 2U);
    EXPECT_EQ(f.synthesizer().spoken[0]->voiceIdentifier, "resolved");
    EXPECT_FALSE(f.synthesizer().spoken[1]->voiceIdentifier) << "an unknown voice speaks with the default one";
    EXPECT_EQ(f.synthesizer().spoken[0]->rate, 0.4F);
    EXPECT_EQ(f.synthesizer().spoken[0]->pitch, 1.2F);
    EXPECT_EQ(f.synthesizer().spoken[0]->volume, 0.9F);
    // The second utterance ends first, so reports must follow the callbacks and not the order of
    // speaking. The last finish concerns an utterance already reported as cancelled and must add
    // nothing.
    f.synthesizer().finish(1);
    f.synthesizer().cancel(0);
    f.synthesizer().finish(0);
    EXPECT_EQ(f.reports.received, (std::vector<std::pair<UUID, bool>>{{second.utteranceID, true}, {first.utteranceID, false}}));
}

TEST(NativeReaderSpeechDriver, AMissingExactVoiceFailsBeforeSpeakReturns) {
    DriverFixture f;
    // With the exact flag set, an unknown voice is a failure and no reason to take the default
    // one. The event loop does not run before the checks, so the report has to come from within
    // speak.
    const auto request = f.request("Text.", "not installed", true);
    f.driver.speak(request);
    EXPECT_EQ(f.reports.received, (std::vector<std::pair<UUID, bool>>{{request.utteranceID, false}}));
    EXPECT_TRUE(f.synthesizer().spoken.empty());
}

TEST(NativeReaderSpeechDriver, SaysNothingCanBeHeardExactlyWhileThereIsNoAudioOutput) {
    bool output = false;
    NativeReaderSpeechDriver driver(
        [](const std::string&) { return std::nullopt; }, nullptr, [] { return std::make_unique<FakeSynthesizer>(); },
        [] { return std::vector<ReaderVoice>{}; }, [&output] { return output; });
    EXPECT_EQ(driver.unavailableReason(), "There is no audio output device to read aloud on.");
    // The check captured this variable by reference. The same driver must now give another answer,
    // so it has to ask each time and may not keep the first result.
    output = true;
    EXPECT_EQ(driver.unavailableReason(), std::nullopt);
    EXPECT_EQ(DriverFixture().driver.unavailableReason(), std::nullopt) << "without a check the output is taken to be there";
}

TEST(NativeReaderSpeechDriver, PausesNowOrWhenTheUtteranceStarts) {
    DriverFixture f;
    EXPECT_FALSE(f.driver.pause()) << "nothing handed over";
    f.driver.speak(f.request("Text."));
    // The synthesizer could not pause now, yet pause() returns true: the utterance has not
    // started, so the driver remembers the wish.
    f.synthesizer().canPause = false;
    EXPECT_TRUE(f.driver.pause()) << "not started yet: applied at the start";
    f.synthesizer().canPause = true;
    // The start callback is the moment when the remembered pause is carried out, which is why
    // canPause has to be true again before it.
    f.synthesizer().start(0);
    EXPECT_TRUE(f.synthesizer().paused);
    EXPECT_TRUE(f.driver.resume());
    EXPECT_FALSE(f.synthesizer().paused);

    // Started and unable to pause: refused, and the request withdrawn.
    f.synthesizer().canPause = false;
    EXPECT_FALSE(f.driver.pause());
    // The refused pause leaves the utterance running. It ends normally and is reported once, as a
    // success.
    f.synthesizer().finish(0);
    EXPECT_EQ(f.reports.received.size(), 1U);
    EXPECT_TRUE(f.reports.received[0].second);
}

TEST(NativeReaderSpeechDriver, APendingPauseThatCannotTakeEffectFailsTheUtterance) {
    DriverFixture f;
    const auto request = f.request("Text.");
    f.driver.speak(request);
    f.synthesizer().canPause = false;
    ASSERT_TRUE(f.driver.pause());
    // Taken before the start, because the failing pause makes the driver change synthesizers
    // during that callback. Afterwards synthesizer() would return the new one.
    FakeSynthesizer& first = f.synthesizer();
    first.start(0);
    EXPECT_EQ(f.reports.received, (std::vector<std::pair<UUID, bool>>{{request.utteranceID, false}}));
    EXPECT_TRUE(first.stopped);
    EXPECT_EQ(f.synthesizers.size(), 2U) << "stopped onto a fresh synthesizer";
    // Runs the event loop for a moment while the fixture still exists, so that anything posted
    // during the stop is dealt with here.
    eventLoopTesting::spinFor(std::chrono::milliseconds(5));
}

TEST(NativeReaderSpeechDriver, StopDropsEverythingWithoutReports) {
    DriverFixture f;
    f.driver.speak(f.request("Text."));
    // Read again after stop(), so the test relies on the driver keeping the old synthesizer alive
    // until then. That also gives the comparison of addresses below its meaning: a freed address
    // could be used again.
    FakeSynthesizer* old = &f.synthesizer();
    f.driver.stop();
    EXPECT_TRUE(old->stopped);
    EXPECT_EQ(old->delegate, nullptr) << "no callback of the stopped synthesizer arrives";
    EXPECT_TRUE(f.reports.received.empty());
    f.driver.speak(f.request("Next."));
    EXPECT_EQ(f.synthesizer().spoken.size(), 1U);
    EXPECT_NE(&f.synthesizer(), old);
    eventLoopTesting::spinFor(std::chrono::milliseconds(5));
}

TEST(NativeReaderSpeechDriver, AnOverrideReceivesUtterancesInsteadOfTheSynthesizer) {
    std::vector<std::shared_ptr<const ReaderSpeechUtterance>> submitted;
    FakeSynthesizer* synthesizer = nullptr;
    NativeReaderSpeechDriver driver([](const std::string&) { return std::nullopt; },
                                    [&](std::shared_ptr<const ReaderSpeechUtterance> u) { submitted.push_back(std::move(u)); },
                                    [&] {
                                        auto made = std::make_unique<FakeSynthesizer>();
                                        synthesizer = made.get();
                                        return made;
                                    },
                                    [] { return std::vector<ReaderVoice>{}; });
    driver.speak({UUID::random(), "Text.", std::nullopt, 0.5F, 1, 1, false});
    // The factory has run all the same, or there would be no synthesizer to look at; it just
    // receives nothing.
    EXPECT_EQ(submitted.size(), 1U);
    EXPECT_TRUE(synthesizer->spoken.empty());
}

TEST(EspeakSpeechEngine, SynthesisesAudibleSpeech) {
    const auto voices = EspeakSpeechEngine::installedVoices();
    if (voices.empty()) GTEST_SKIP() << "espeak-ng has no voice data here (package espeak-ng-data)";
    // Where voice data is installed, a British voice has to be part of it; its absence is a
    // failure and not a skip.
    const auto english = std::find_if(voices.begin(), voices.end(), [](const ReaderVoice& v) { return v.language == "en-GB"; });
    ASSERT_NE(english, voices.end());
    EXPECT_TRUE(EspeakSpeechEngine::hasVoice(english->identifier));
    const auto audio = EspeakSpeechEngine::synthesize("Hello, this is a short test.", english->identifier, 0.5F, 1.0F);
    // The sample rate is the number of samples in a second. At 22,050, for example, more than
    // 11,025 samples are needed.
    EXPECT_GT(audio.sampleRate, 0);
    // At least half a second of sound, well above silence.
    EXPECT_GT(audio.samples.size(), std::size_t(audio.sampleRate) / 2);
    EXPECT_GT(rootMeanSquare(audio.samples), 300.0);
    // A faster rate gives shorter speech.
    const auto fast = EspeakSpeechEngine::synthesize("Hello, this is a short test.", english->identifier, 1.0F, 1.0F);
    EXPECT_LT(fast.samples.size(), audio.samples.size());
}

// espeak-ng reads a voice name as a path below its voice folder: a stored identifier that names no
// listed voice never reaches it.
TEST(EspeakSpeechEngine, SpeaksUnlistedVoicesWithTheDefaultOne) {
    if (EspeakSpeechEngine::installedVoices().empty()) GTEST_SKIP() << "espeak-ng has no voice data here";
    // Three of these are paths that lead out of the voice folder, and the last is a plain unknown
    // name. The result must be audible speech each time, neither silence nor an error.
    for (const char* identifier : {"../../../../etc/passwd", "/etc/hostname", "gmw/../../phontab", "no such voice"}) {
        EXPECT_FALSE(EspeakSpeechEngine::hasVoice(identifier)) << identifier;
        const auto audio = EspeakSpeechEngine::synthesize("Hello.", identifier, 0.5F, 1.0F);
        EXPECT_GT(rootMeanSquare(audio.samples), 300.0) << identifier;
    }
}

TEST(EspeakSpeechEngine, MapsRateAndPitchOntoItsScales) {
    // The middle of the rate scale is pinned to a number; for the other rates just the direction
    // is checked.
    EXPECT_EQ(EspeakSpeechEngine::wordsPerMinute(0.5F), 175);
    EXPECT_LT(EspeakSpeechEngine::wordsPerMinute(0.1F), EspeakSpeechEngine::wordsPerMinute(0.5F));
    EXPECT_GT(EspeakSpeechEngine::wordsPerMinute(1.0F), EspeakSpeechEngine::wordsPerMinute(0.5F));
    // Each doubling of the pitch adds 50: 0.5 gives 0, 1.0 gives 50 and 2.0 gives 100. A single
    // straight line could not meet all three points.
    EXPECT_EQ(EspeakSpeechEngine::pitchLevel(1.0F), 50);
    EXPECT_EQ(EspeakSpeechEngine::pitchLevel(0.5F), 0);
    EXPECT_EQ(EspeakSpeechEngine::pitchLevel(2.0F), 100);
}

// Without a sound device an utterance ends as cancelled, soon, instead of hanging.
TEST(EspeakSpeechSynthesizer, EndsEveryUtteranceEvenWithoutAnAudioDevice) {
    if (EspeakSpeechEngine::installedVoices().empty()) GTEST_SKIP() << "espeak-ng has no voice data here";
    // Asked before anything is spoken, because the answer decides which ending the checks below
    // expect.
    const bool hasOutput = EspeakSpeechSynthesizer::hasAudioOutput();
    struct Ends final : ReaderSpeechSynthesizerDelegate {
        int starts = 0, finishes = 0, cancels = 0;
        void speechSynthesizerDidStart(ReaderSpeechSynthesizing&, const ReaderSpeechUtterance*) override { ++starts; }
        void speechSynthesizerDidFinish(ReaderSpeechSynthesizing&, const ReaderSpeechUtterance*) override { ++finishes; }
        void speechSynthesizerDidCancel(ReaderSpeechSynthesizing&, const ReaderSpeechUtterance*) override { ++cancels; }
    } ends;
    EspeakSpeechSynthesizer synthesizer;
    synthesizer.setDelegate(&ends);
    synthesizer.speak(std::make_shared<ReaderSpeechUtterance>(ReaderSpeechUtterance{"One.", std::nullopt, 1.0F, 1.0F, 0.0F}));
    synthesizer.speak(std::make_shared<ReaderSpeechUtterance>(ReaderSpeechUtterance{"Two.", std::nullopt, 1.0F, 1.0F, 0.0F}));
    EXPECT_TRUE(synthesizer.isSpeaking());
    // Either ending counts, so the wait is over as soon as both utterances have ended, with or
    // without a device. The 20 seconds are a limit for the case that one hangs.
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return ends.finishes + ends.cancels == 2; }, std::chrono::seconds(20)));
    EXPECT_FALSE(synthesizer.isSpeaking());
    if (hasOutput) {
        EXPECT_EQ(ends.finishes, 2);
    } else {
        EXPECT_EQ(ends.cancels, 2);
        // A cancel can arrive with no start before it, so a delegate must not count on having seen
        // one.
        EXPECT_EQ(ends.starts, 0);
    }
}

}  // namespace ploven::nativeReaderSpeechDriverTests
