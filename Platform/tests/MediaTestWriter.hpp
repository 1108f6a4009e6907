/*
 * Builds media files in memory for tests, so that each test states the exact format, size and
 * length it needs. encodeMedia has FFmpeg write to a temporary file, then returns its bytes and
 * deletes it. Its order is fixed by FFmpeg: open each encoder and add its stream, write the
 * header, send frames and drain the encoders, write the trailer, then free everything. Errors
 * surface as std::runtime_error through check. wavFile needs no FFmpeg and writes the header by
 * hand.
 */
#pragma once

// Small media files made in the tests with FFmpeg's own encoders and stb's image writer: solid-colour
// video frames whose brightness tells the frame's index, sine-tone audio, and hand-written WAV files.

#include "Platform/Media/RGBImage.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace platform::testing {

// With frameCount above 32 the grey levels repeat, as frame 32 would be 8 × 32 = 256, which wraps
// to 0, so testFrameIndex can no longer tell the frames apart.
struct TestVideo {
    int frameCount = 10;
    int framesPerSecond = 10;
    int width = 64;
    int height = 48;
    int keyframeInterval = 4;
    double rotationDegrees = 0;  // display matrix, clockwise as av_display_rotation_set takes it
    const char* codec = "mpeg4";
    AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P;
};

struct TestAudio {
    int sampleRate = 44100;
    int channelCount = 2;
    double seconds = 1.0;
    double frequency = 441.0;
    double amplitude = 0.5;
    const char* codec = "aac";
};

// Frame i of a test video: grey level 8 × i, with a white marker in its top-left quarter.
inline RGBImage testFrame(int index, int width, int height) {
    // The marker covers a quarter of each side, 16 × 12 pixels in a 64 × 48 frame. Being in one
    // corner only, it shows whether a decoded frame was turned or mirrored.
    RGBImage image{.width = width, .height = height};
    image.pixels.assign(static_cast<std::size_t>(width) * height * 3, static_cast<std::uint8_t>(8 * index));
    for (int y = 0; y < height / 4; ++y) {
        for (int x = 0; x < width / 4; ++x) {
            for (int c = 0; c < 3; ++c) image.pixels[(static_cast<std::size_t>(y) * width + x) * 3 + c] = 255;
        }
    }
    return image;
}

// The index a decoded test frame shows: its grey level at the centre over 8.
inline int testFrameIndex(const RGBImage& image) {
    // The centre lies outside the marker, and stays there however the frame is turned.
    const std::size_t centre = (static_cast<std::size_t>(image.height / 2) * image.width + image.width / 2) * 3;
    // Rounding absorbs small coding losses: any grey from 20 to 27 reads as frame 3, whose exact
    // level is 24.
    return static_cast<int>(std::lround(image.pixels.at(centre) / 8.0));
}

namespace mediaTestWriter {

// FFmpeg reports errors as negative numbers; zero and positive results, such as the sample count
// of swr_convert, count as success.
inline void check(int status, const char* step) {
    if (status < 0) throw std::runtime_error(std::string("test media writer: ") + step + " failed");
}

// The format context owns the stream and frees it with itself; the codec context has to be freed
// separately. Both stay null for a stream that was not requested.
struct Stream {
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
};

// Settings arrive as an untyped pointer because configure is a plain function pointer: the lambdas
// passed in cannot capture, and cast spec back to their own type.
inline Stream openStream(AVFormatContext* format, const char* codecName, void (*configure)(AVCodecContext*, const void*),
                         const void* spec) {
    const AVCodec* encoder = avcodec_find_encoder_by_name(codecName);
    if (encoder == nullptr) throw std::runtime_error(std::string("no encoder ") + codecName);
    Stream out{avformat_new_stream(format, nullptr), avcodec_alloc_context3(encoder)};
    configure(out.codec, spec);
    // Containers such as MP4 keep codec headers in the file header instead of in the packets. The
    // encoder must know this before it is opened.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) out.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(out.codec, encoder, nullptr), "avcodec_open2");
    // Copied only after opening, when the encoder has filled in its final parameters and any
    // header data.
    check(avcodec_parameters_from_context(out.stream->codecpar, out.codec), "parameters");
    // Merely a request: avformat_write_header may choose another time base, which is why encode
    // converts the timestamps of each packet.
    out.stream->time_base = out.codec->time_base;
    return out;
}

// Sends one frame and writes whatever packets are ready, which may be none or several because
// encoders buffer. A null frame tells the encoder that the input has ended and makes it give up
// the rest; after that it takes no more frames.
inline void encode(AVFormatContext* format, Stream& stream, AVFrame* frame) {
    check(avcodec_send_frame(stream.codec, frame), "send_frame");
    AVPacket* packet = av_packet_alloc();
    while (avcodec_receive_packet(stream.codec, packet) == 0) {
        // Without a duration the MP4 edit list would end at the last frame's start and hide it.
        if (packet->duration == 0 && stream.codec->codec_type == AVMEDIA_TYPE_VIDEO) packet->duration = 1;
        // Has to follow the duration fix, which counts in codec units where 1 is one frame. If the
        // codec counts in 1/10 s and the stream in 1/10240 s, frame 3 moves from timestamp 3 to
        // 3072.
        av_packet_rescale_ts(packet, stream.codec->time_base, stream.stream->time_base);
        packet->stream_index = stream.stream->index;
        // The muxer takes over the packet's data and leaves the packet blank, so the loop can use
        // it again.
        check(av_interleaved_write_frame(format, packet), "write_frame");
    }
    av_packet_free(&packet);
}

inline void writeVideo(AVFormatContext* format, Stream& stream, const TestVideo& video) {
    AVFrame* frame = av_frame_alloc();
    frame->format = video.pixelFormat;
    frame->width = video.width;
    frame->height = video.height;
    check(av_frame_get_buffer(frame, 0), "frame buffer");
    // Source and target have the same size, so this only converts RGB to the encoder's pixel
    // format.
    SwsContext* scaler = sws_getContext(video.width, video.height, AV_PIX_FMT_RGB24, video.width, video.height,
                                        video.pixelFormat, SWS_BICUBIC, nullptr, nullptr, nullptr);
    for (int i = 0; i < video.frameCount; ++i) {
        const RGBImage rgb = testFrame(i, video.width, video.height);
        const std::uint8_t* planes[1] = {rgb.pixels.data()};
        const int strides[1] = {video.width * 3};
        // The encoder may still hold a reference to the previous picture's buffer. This gives the
        // frame a fresh one in that case, so drawing does not alter a picture that is yet to be
        // encoded.
        check(av_frame_make_writable(frame), "writable");
        sws_scale(scaler, planes, strides, 0, video.height, frame->data, frame->linesize);
        // One tick is one frame, as the codec's time base is 1 / framesPerSecond.
        frame->pts = i;
        encode(format, stream, frame);
    }
    encode(format, stream, nullptr);
    sws_freeContext(scaler);
    av_frame_free(&frame);
}

inline void writeAudio(AVFormatContext* format, Stream& stream, const TestAudio& audio) {
    AVCodecContext* codec = stream.codec;
    // A frame size of 0 means that the encoder accepts blocks of any length, as PCM encoders do.
    const int frameSize = codec->frame_size > 0 ? codec->frame_size : 1024;
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, audio.channelCount);
    SwrContext* resampler = nullptr;
    // The codec runs at the same rate as the input, so samples are only repacked from interleaved
    // floats to the encoder's format, and count frames in give count frames out.
    check(swr_alloc_set_opts2(&resampler, &codec->ch_layout, codec->sample_fmt, codec->sample_rate, &layout,
                              AV_SAMPLE_FMT_FLT, audio.sampleRate, 0, nullptr),
          "swr options");
    check(swr_init(resampler), "swr_init");
    const auto total = static_cast<std::int64_t>(std::llround(audio.seconds * audio.sampleRate));
    std::vector<float> block;
    for (std::int64_t start = 0; start < total; start += frameSize) {
        // The last block may be shorter: one second at 44100 Hz in blocks of 1024 is 43 full
        // blocks and one of 68 samples.
        const int count = static_cast<int>(std::min<std::int64_t>(frameSize, total - start));
        block.assign(static_cast<std::size_t>(count) * audio.channelCount, 0.0f);
        for (int n = 0; n < count; ++n) {
            // Time is taken from the start of the stream, not of the block, so the sine continues
            // without a jump between blocks.
            const double t = double(start + n) / audio.sampleRate;
            const auto value = static_cast<float>(audio.amplitude * std::sin(2 * M_PI * audio.frequency * t));
            for (int c = 0; c < audio.channelCount; ++c) block[static_cast<std::size_t>(n) * audio.channelCount + c] = value;
        }
        AVFrame* frame = av_frame_alloc();
        frame->format = codec->sample_fmt;
        frame->nb_samples = count;
        frame->sample_rate = codec->sample_rate;
        check(av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout), "layout");
        // The buffer's size follows from format, sample count and channel layout, so all three
        // must be set first.
        check(av_frame_get_buffer(frame, 0), "audio buffer");
        const std::uint8_t* input[1] = {reinterpret_cast<const std::uint8_t*>(block.data())};
        check(swr_convert(resampler, frame->data, count, input, count), "swr_convert");
        // Counted in samples, matching the codec's time base of 1 / sampleRate.
        frame->pts = start;
        encode(format, stream, frame);
        av_frame_free(&frame);
    }
    encode(format, stream, nullptr);
    swr_free(&resampler);
    av_channel_layout_uninit(&layout);
}

inline std::vector<std::uint8_t> readAndRemove(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}

}  // namespace mediaTestWriter

// The bytes of a file in the container named by `extension` ("mp4", "mkv", "flac", ...) with a video
// stream, an audio stream, or both.
inline std::vector<std::uint8_t> encodeMedia(const std::string& extension, const std::optional<TestVideo>& video,
                                             const std::optional<TestAudio>& audio) {
    using namespace mediaTestWriter;
    std::string path = (std::filesystem::temp_directory_path() / "media-test-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    // mkstemp needs the X's at the end of its pattern, so the extension is added by a rename
    // afterwards. FFmpeg picks the container from that extension.
    const std::string named = path + "." + extension;
    std::filesystem::rename(path, named);
    AVFormatContext* format = nullptr;
    check(avformat_alloc_output_context2(&format, nullptr, nullptr, named.c_str()), "output context");
    Stream videoStream;
    Stream audioStream;
    if (video) {
        // Streams have to exist before the header is written, since the header describes them.
        videoStream = openStream(format, video->codec, [](AVCodecContext* c, const void* spec) {
            const auto& v = *static_cast<const TestVideo*>(spec);
            c->width = v.width;
            c->height = v.height;
            c->pix_fmt = v.pixelFormat;
            c->time_base = AVRational{1, v.framesPerSecond};
            c->framerate = AVRational{v.framesPerSecond, 1};
            c->gop_size = v.keyframeInterval;
            // Without B-frames, packets leave the encoder in display order.
            c->max_b_frames = 0;
            c->bit_rate = 4'000'000;
        }, &*video);
        if (video->rotationDegrees != 0) {
            // The matrix is nine 32-bit numbers. It is attached ahead of the header, where the
            // container records it, and leaves the pixels as they are.
            auto* matrix = reinterpret_cast<std::int32_t*>(
                av_stream_new_side_data(videoStream.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
            av_display_rotation_set(matrix, video->rotationDegrees);
        }
    }
    if (audio) {
        audioStream = openStream(format, audio->codec, [](AVCodecContext* c, const void* spec) {
            const auto& a = *static_cast<const TestAudio*>(spec);
            // Takes the first sample format the encoder lists, with 16-bit as a fallback;
            // writeAudio converts to whatever was chosen.
            c->sample_fmt = c->codec->sample_fmts ? c->codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
            c->sample_rate = a.sampleRate;
            av_channel_layout_default(&c->ch_layout, a.channelCount);
            c->time_base = AVRational{1, a.sampleRate};
            c->bit_rate = 128'000;
        }, &*audio);
    }
    check(avio_open(&format->pb, named.c_str(), AVIO_FLAG_WRITE), "avio_open");
    check(avformat_write_header(format, nullptr), "write_header");
    if (video) writeVideo(format, videoStream, *video);
    // Audio follows after all the video, yet the file is still interleaved: the muxer holds
    // packets back and orders them by time.
    if (audio) writeAudio(format, audioStream, *audio);
    // Writes out the packets still held back and completes the file, so it must come before the
    // output is closed and the contexts are freed.
    check(av_write_trailer(format), "trailer");
    avio_closep(&format->pb);
    avcodec_free_context(&videoStream.codec);
    avcodec_free_context(&audioStream.codec);
    avformat_free_context(format);
    return readAndRemove(named);
}

// A 16-bit PCM WAV file of interleaved samples.
inline std::vector<std::uint8_t> wavFile(const std::vector<std::int16_t>& samples, int sampleRate, int channelCount) {
    // The sample count should be a multiple of channelCount, as the samples are written through
    // without a check.
    std::vector<std::uint8_t> out;
    const auto put = [&](std::uint32_t value, int bytes) {
        // Lowest byte first, as WAV requires: 44100 is 0xAC44 and becomes 44 AC.
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    const auto tag = [&](const char* text) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(text[i]));
    };
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk's header make 36, plus the samples.
    tag("RIFF"); put(36 + dataBytes, 4); tag("WAVE");
    tag("fmt "); put(16, 4); put(1, 2); put(static_cast<std::uint32_t>(channelCount), 2);
    // Sample rate, then bytes per second; the next line gives the bytes per frame across all
    // channels and the bits per sample. Stereo at 44100 Hz has 176,400 bytes per second and 4 per
    // frame.
    put(static_cast<std::uint32_t>(sampleRate), 4); put(static_cast<std::uint32_t>(sampleRate * channelCount * 2), 4);
    put(static_cast<std::uint32_t>(channelCount * 2), 2); put(16, 2);
    tag("data"); put(dataBytes, 4);
    // The cast to unsigned keeps the two's complement bits, so -1 is written as FF FF.
    for (std::int16_t sample : samples) put(static_cast<std::uint16_t>(sample), 2);
    return out;
}

}  // namespace platform::testing
