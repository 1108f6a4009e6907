/*
 * Turns the audio of a media source into interleaved 32-bit floats at the rate and channel count
 * the caller asked for. decodeAudio pulls frames from an ffmpeg::StreamDecoder one at a time and
 * hands each to a Resampler, which appends its output to one growing DecodedAudio. A resampler
 * serves one shape of input; when a frame of another shape arrives, the old one is flushed into
 * the result before a new one takes over. The library holds samples back between calls, so a last
 * flush follows the final frame unless the frame limit has been passed.
 */
#include "Platform/Media/AudioDecoder.hpp"

#include "Platform/Media/FFmpegInput.hpp"
#include "Platform/Media/MediaError.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <vector>

namespace platform {

namespace {

constexpr int maximumChannels = 64;
constexpr int maximumSampleRate = 768000;

struct ResamplerFree {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

// Down to one channel the channels are averaged and one channel goes to every output unchanged, so a
// mono or identical-channel clip keeps its level; other layouts take the library's mix scaled so that no
// output can pass full scale.
int setMixing(SwrContext* context, int inputChannels, int outputChannels) {
    if (outputChannels == 1 || inputChannels == 1) {
        const double gain = outputChannels == 1 ? 1.0 / inputChannels : 1.0;
        // One row per output and one column per input, all with the same gain: six inputs to one
        // output give six entries of 1/6, one input to two outputs gives two entries of 1. The
        // stride is therefore the input count.
        const std::vector<double> matrix(static_cast<std::size_t>(inputChannels) * outputChannels, gain);
        return swr_set_matrix(context, matrix.data(), inputChannels);
    }
    return av_opt_set_double(context, "rematrix_maxval", 1.0, 0);
}

class Resampler {
public:
    // For frames shaped like `frame`: its sample format, rate and channel layout.
    Resampler(const AVFrame& frame, AudioOutputFormat format, const std::string& name)
        : format_(format), sampleFormat_(frame.format), sampleRate_(frame.sample_rate),
          channelCount_(frame.ch_layout.nb_channels) {
        // Checked before any allocation, and before setMixing divides by the channel count.
        if (frame.sample_rate < 1 || frame.sample_rate > maximumSampleRate || channelCount_ < 1 ||
            channelCount_ > maximumChannels) {
            throw MediaError(MediaError::Kind::invalidData, "Audio of " + name + " has " +
                                                                std::to_string(frame.sample_rate) + " Hz and " +
                                                                std::to_string(channelCount_) + " channels.");
        }
        AVChannelLayout input{};
        // The library's mix needs to know which speaker each channel is, so a layout that does not
        // say, or that fails the check, becomes the default one for the same count.
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame.ch_layout) == 0) {
            av_channel_layout_default(&input, channelCount_);
        } else {
            av_channel_layout_copy(&input, &frame.ch_layout);
        }
        AVChannelLayout output{};
        av_channel_layout_default(&output, format.channelCount);
        SwrContext* context = nullptr;
        int status = swr_alloc_set_opts2(&context, &output, AV_SAMPLE_FMT_FLT, format.sampleRate, &input,
                                         static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
        // Ownership is taken before the status is looked at, so the throw below frees the context
        // too.
        context_.reset(context);
        if (status >= 0) {
            // The mix must be set between allocation and swr_init, which puts it to use; an
            // initialised context refuses a new matrix.
            status = setMixing(context, channelCount_, format.channelCount);
        }
        if (status >= 0) {
            status = swr_init(context);
        }
        // A layout may own heap memory, so both are released ahead of the throw.
        av_channel_layout_uninit(&input);
        av_channel_layout_uninit(&output);
        if (status < 0) {
            throw MediaError(MediaError::Kind::invalidData,
                             "Cannot convert the audio of " + name + ": " + ffmpeg::errorText(status) + ".");
        }
    }

    bool accepts(const AVFrame& frame) const {
        return frame.format == sampleFormat_ && frame.sample_rate == sampleRate_ &&
               frame.ch_layout.nb_channels == channelCount_;
    }

    // Converts `frame` (null to flush what the resampler still holds) and appends it to `out`.
    void convert(const AVFrame* frame, DecodedAudio& out, const std::string& name) {
        const int inputFrames = frame != nullptr ? frame->nb_samples : 0;
        // An upper bound that counts held samples as well as new ones. The buffer grows to it and
        // is cut back to what was really produced.
        const int room = swr_get_out_samples(context_.get(), inputFrames);
        if (room < 0) {
            throw MediaError(MediaError::Kind::invalidData, "Cannot convert the audio of " + name + ".");
        }
        const std::size_t start = out.samples.size();
        out.samples.resize(start + static_cast<std::size_t>(room) * format_.channelCount);
        // Taken after the resize, which may move the storage. Interleaved floats form a single
        // plane, so one pointer is enough.
        auto* destination = reinterpret_cast<std::uint8_t*>(out.samples.data() + start);
        const int produced =
            swr_convert(context_.get(), &destination, room,
                        frame != nullptr ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr,
                        inputFrames);
        if (produced < 0) {
            out.samples.resize(start);
            throw MediaError(MediaError::Kind::invalidData,
                             "Cannot convert the audio of " + name + ": " + ffmpeg::errorText(produced) + ".");
        }
        out.samples.resize(start + static_cast<std::size_t>(produced) * format_.channelCount);
        // `produced` counts samples per channel, which keeps samples.size() equal to frameCount ×
        // channelCount.
        out.frameCount += produced;
    }

private:
    AudioOutputFormat format_;
    int sampleFormat_;
    int sampleRate_;
    int channelCount_;
    std::unique_ptr<SwrContext, ResamplerFree> context_;
};

}  // namespace

DecodedAudio decodeAudio(const MediaSource& source, AudioOutputFormat format,
                         std::optional<std::int64_t> maximumFrames) {
    if (format.sampleRate < 1 || format.sampleRate > maximumSampleRate || format.channelCount < 1 ||
        format.channelCount > maximumChannels || (maximumFrames && *maximumFrames < 0)) {
        throw MediaError(MediaError::Kind::invalidArgument,
                         "Audio cannot be converted to " + std::to_string(format.sampleRate) + " Hz with " +
                             std::to_string(format.channelCount) + " channels.");
    }
    ffmpeg::Input input(source);
    ffmpeg::StreamDecoder decoder(input, input.bestStream(AVMEDIA_TYPE_AUDIO));
    DecodedAudio out{.sampleRate = format.sampleRate, .channelCount = format.channelCount};
    std::optional<Resampler> resampler;
    // Strictly more than the limit, so a clip of exactly maximumFrames is returned whole and not
    // marked as truncated.
    const auto overLimit = [&] { return maximumFrames && out.frameCount > *maximumFrames; };
    while (const AVFrame* frame = decoder.next()) {
        if (!resampler || !resampler->accepts(*frame)) {
            // Built from the frames: some decoders learn the layout only from the data, and a stream may
            // change it midway.
            if (resampler) {
                // What the old resampler still holds comes before this frame in time, so it has to
                // be appended first.
                resampler->convert(nullptr, out, source.name());
            }
            resampler.emplace(*frame, format, source.name());
        }
        resampler->convert(frame, out, source.name());
        if (overLimit()) {
            break;
        }
    }
    // A stream that gave no frames never built a resampler, and the result stays empty.
    if (resampler && !overLimit()) {
        resampler->convert(nullptr, out, source.name());
    }
    if (overLimit()) {
        // One conversion can overshoot by many frames: with a limit of 16000 and 16500 produced,
        // the result is cut to 16001.
        out.frameCount = *maximumFrames + 1;
        out.samples.resize(static_cast<std::size_t>(out.frameCount) * format.channelCount);
        out.truncated = true;
    }
    return out;
}

}  // namespace platform
