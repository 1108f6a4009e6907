// How fast on-device recognition keeps up with speech on one core: about 25 seconds of espeak-ng
// speech at its own rate (22,050 Hz), converted to 16 kHz and decoded by PocketSphinx in the buffers
// the microphone path delivers. Real-time factor = decoding time ÷ audio time (goal: 0.3 at most).

#include "PLOVENFaldimere/Speech/Reader/EspeakSpeechSynthesizer.hpp"
#include "PLOVENFaldimere/Speech/VoiceInput/CompanionVoiceAudioPath.hpp"
#include "PLOVENFaldimere/Speech/VoiceInput/PocketSphinxRecognizer.hpp"
#include "PLOVENFaldimere/bench/BenchTiming.hpp"

#include <sched.h>

#include <cstdio>
#include <cstring>

using namespace ploven;

int main() {
    // One core, as a busy machine may leave the recogniser.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);

    const auto model = SpeechRecognitionModel::supporting("en-US");
    if (!model) {
        std::printf("speech recognition bench: the en-US model is not installed\n");
        return 1;
    }
    const char* text =
        "What is the weather like today. I would like a cup of coffee before the meeting starts. "
        "Please open the window and let some fresh air into the room. The train leaves at seven in the morning "
        "and arrives in the city two hours later. We should remember to call our friends this weekend.";
    const auto speech = EspeakSpeechEngine::synthesize(text, std::nullopt, 0.5F, 1.0F);
    const CompanionVoiceAudioFormat input{double(speech.sampleRate), 1, CompanionVoiceSampleFormat::int16, true};
    const double audioSeconds = double(speech.samples.size()) / speech.sampleRate;

    std::vector<double> conversion;
    std::vector<double> decoding;
    std::vector<double> decodingCPU;
    std::string transcript;
    for (int round = 0; round < 3; ++round) {
        // The converter, as the conversion thread runs it.
        auto started = benchTiming::Clock::now();
        CompanionVoiceAudioConverter converter(input, CompanionVoiceAudioFormat::recognizerFormat());
        std::vector<CompanionVoiceAudioBufferPointer> converted;
        for (std::size_t offset = 0; offset < speech.samples.size(); offset += 4'096) {
            const std::size_t frames = std::min<std::size_t>(4'096, speech.samples.size() - offset);
            auto buffer = CompanionVoiceAudioBuffer::make(input, std::uint32_t(frames));
            buffer->frameLength = std::uint32_t(frames);
            std::memcpy(buffer->planes.front().data->data(), speech.samples.data() + offset, frames * 2);
            if (auto out = converter.convert(buffer)) converted.push_back(out);
        }
        for (auto& out : converter.flush()) converted.push_back(out);
        conversion.push_back(benchTiming::millisecondsSince(started));

        PocketSphinxRecognizer recognizer(*model);
        started = benchTiming::Clock::now();
        const double cpuStarted = benchTiming::processCPUMilliseconds();
        transcript.clear();
        for (const auto& buffer : converted) {
            const auto* samples = reinterpret_cast<const std::int16_t*>(buffer->planes.front().data->data());
            for (const auto& result : recognizer.process(samples, buffer->frameLength)) {
                if (result.isFinal) transcript += result.text;
            }
        }
        if (auto final = recognizer.finish()) transcript += final->text;
        decoding.push_back(benchTiming::millisecondsSince(started));
        decodingCPU.push_back(benchTiming::processCPUMilliseconds() - cpuStarted);
    }
    std::sort(conversion.begin(), conversion.end());
    std::sort(decoding.begin(), decoding.end());
    std::sort(decodingCPU.begin(), decodingCPU.end());
    std::printf("speech recognition bench: %.1f s of speech\n", audioSeconds);
    std::printf("  conversion 22,050 -> 16,000 Hz: %s, real-time factor %.4f\n", benchTiming::summary(conversion).c_str(),
                conversion[1] / 1e3 / audioSeconds);
    std::printf("  decoding: %s, real-time factor %.3f (goal <= 0.3)\n", benchTiming::summary(decoding).c_str(),
                decoding[1] / 1e3 / audioSeconds);
    // The CPU time leaves out what other programs kept the core for on a shared machine.
    std::printf("  decoding CPU time: %s, real-time factor %.3f\n", benchTiming::summary(decodingCPU).c_str(),
                decodingCPU[1] / 1e3 / audioSeconds);
    std::printf("  transcript: %s\n", transcript.c_str());
    return 0;
}
