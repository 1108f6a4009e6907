// How fast on-device recognition keeps up with speech on one core, through the application's whole
// path: about 25 seconds of espeak-ng speech at its own rate (22,050 Hz), captured in real time by a
// microphone that delivers as Qt's PulseAudio source does (50 ms periods), read by the capture
// engine, converted to 16 kHz on the conversion thread and decoded by PocketSphinx on the analysis
// thread, every thread of the process on the one core. Real-time factor = the process's CPU time
// while the speech is captured and finished ÷ audio time (goal: 0.3 at most). The lag is the time
// from the end of the audio to the final transcript.

#include "PLOVENFaldimere/Reader/EspeakSpeechSynthesizer.hpp"
#include "PLOVENFaldimere/VoiceInput/NativeCompanionVoiceInputDriver.hpp"
#include "PLOVENFaldimere/bench/BenchTiming.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/VoiceInput/RecordedAudioInputTestSupport.hpp"

#include <QCoreApplication>

#include <sched.h>

#include <cstdio>
#include <cstring>

using namespace ploven;
using namespace ploven::recordedAudioTesting;

int main(int argc, char** argv) {
    // One core, as a busy machine may leave the recogniser.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    QCoreApplication application(argc, argv);

    if (!SpeechRecognitionModel::supporting("en-US")) {
        std::printf("speech recognition bench: the en-US model is not installed\n");
        return 1;
    }
    const char* text =
        "What is the weather like today. I would like a cup of coffee before the meeting starts. "
        "Please open the window and let some fresh air into the room. The train leaves at seven in the morning "
        "and arrives in the city two hours later. We should remember to call our friends this weekend.";
    const auto speech = EspeakSpeechEngine::synthesize(text, std::nullopt, 0.5F, 1.0F);
    Recording recording;
    recording.format.setSampleRate(speech.sampleRate);
    recording.format.setChannelCount(1);
    recording.format.setSampleFormat(QAudioFormat::Int16);
    recording.bytes.resize(speech.samples.size() * sizeof(std::int16_t));
    std::memcpy(recording.bytes.data(), speech.samples.data(), recording.bytes.size());
    const double audioSeconds = recording.seconds();

    std::vector<double> cpu;
    std::vector<double> lag;
    std::string transcript;
    for (int round = 0; round < 3; ++round) {
        const auto input = std::make_shared<RecordedAudioInput>(recording, recording.format);
        NativeCompanionVoiceInputDriver driver([input] { return std::make_unique<QtAudioCaptureEngine>(input); });
        std::optional<std::string> failure;
        transcript.clear();
        const auto events = [&](CompanionVoiceInputEvent event) {
            if (event.kind == CompanionVoiceInputEvent::Kind::transcript) transcript = event.text;
            if (event.kind == CompanionVoiceInputEvent::Kind::failed) failure = event.text;
        };
        // The model loads before capture starts and is not counted.
        eventLoopTesting::runToCompletion([&] { return driver.start("en-US", events); }, std::chrono::seconds(60));
        const double cpuStarted = benchTiming::processCPUMilliseconds();
        const auto ended = std::chrono::seconds(std::int64_t(audioSeconds) + 30);
        if (!eventLoopTesting::spinUntil([&] { return input->playback()->played.load() || failure.has_value(); }, ended) || failure) {
            std::printf("speech recognition bench: the recording stopped: %s\n", failure.value_or("it never ended").c_str());
            return 1;
        }
        eventLoopTesting::runToCompletion([&] { return driver.finish(); }, std::chrono::seconds(60));
        lag.push_back(std::chrono::duration<double, std::milli>(benchTiming::Clock::now() - input->playback()->playedAt()).count());
        cpu.push_back(benchTiming::processCPUMilliseconds() - cpuStarted);
    }
    std::sort(cpu.begin(), cpu.end());
    std::printf("speech recognition bench: %.1f s of speech at %d Hz, captured, converted and decoded on one core\n", audioSeconds,
                speech.sampleRate);
    std::printf("  CPU time: %s, real-time factor %.3f (goal <= 0.3)\n", benchTiming::summary(cpu).c_str(), cpu[1] / 1e3 / audioSeconds);
    std::printf("  lag from the end of the audio to the final transcript: %s\n", benchTiming::summary(lag).c_str());
    std::printf("  transcript: %s\n", transcript.c_str());
    return 0;
}
