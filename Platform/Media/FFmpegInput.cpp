/*
 * Connects FFmpeg's C interface to a MediaSource and turns its error codes into MediaError. Input
 * wires readSource and seekSource, which share one read position, into a custom I/O context, then
 * opens and probes the container, checking picture sizes before and after the probe. StreamDecoder
 * pulls one stream's packets from an Input and returns decoded frames until the codec is drained;
 * convertFrame turns a picture into RGB. A StreamDecoder keeps a reference to its Input, which
 * must outlive it, and reading for one stream drops the packets of the others.
 */
#include "Platform/Media/FFmpegInput.hpp"

#include "Platform/Media/MediaError.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform::ffmpeg {

namespace {

constexpr int ioBufferBytes = 64 * 1024;

void quietLibraryLog() {
    // Decoding failures reach callers as MediaError; the library's own console chatter only adds noise.
    static std::once_flag once;
    // The log level belongs to the whole process, so this silences FFmpeg for its other users too.
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Stands in for the io_open hook, through which a demuxer asks for a further resource; each such
// request fails.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

MediaError invalidData(const std::string& name, const std::string& what) {
    return MediaError(MediaError::Kind::invalidData, "Cannot decode media " + name + ": " + what + ".");
}

}  // namespace

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

FramePointer allocateFrame() {
    FramePointer frame(av_frame_alloc());
    if (!frame) {
        throw std::bad_alloc();
    }
    return frame;
}

// What both callbacks receive as `opaque`. It lives on the heap and points at the Input's own
// source_, so both addresses stay valid as long as the Input, which cannot be copied.
struct Input::IOState {
    const MediaSource* source;
    std::uint64_t position = 0;
};

namespace {

int readSource(void* opaque, std::uint8_t* buffer, int size) {
    auto* state = static_cast<Input::IOState*>(opaque);
    try {
        const std::size_t got = state->source->read(state->position, buffer, static_cast<std::size_t>(size));
        if (got == 0) {
            // FFmpeg expects the end of the data as this code, not as a count of zero.
            return AVERROR_EOF;
        }
        state->position += got;
        return static_cast<int>(got);
    } catch (const MediaError&) {
        // An exception must not unwind through FFmpeg's C frames, so the failure travels as a
        // code.
        return AVERROR(EIO);
    }
}

std::int64_t seekSource(void* opaque, std::int64_t offset, int whence) {
    auto* state = static_cast<Input::IOState*>(opaque);
    const auto size = static_cast<std::int64_t>(state->source->size());
    std::int64_t target = 0;
    // AVSEEK_FORCE is a flag that may be combined with the mode, so it is masked off. AVSEEK_SIZE
    // asks for the length and moves nothing.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = static_cast<std::int64_t>(state->position) + offset; break;
    case SEEK_END: target = size + offset; break;
    default: return AVERROR(EINVAL);
    }
    // In a source of 1000 bytes, SEEK_END with -100 gives 900; with -1200 it gives -200, which is
    // refused and leaves the position as it was.
    if (target < 0) {
        return AVERROR(EINVAL);
    }
    state->position = static_cast<std::uint64_t>(target);
    return target;
}

}  // namespace

// The destructor does not run when a constructor throws, so each failure path below frees what has
// been acquired up to that point.
Input::Input(const MediaSource& source, std::optional<std::uint64_t> maximumPixels)
    : source_(source), maximumPixels_(maximumPixels), io_(std::make_unique<IOState>(IOState{&source_})) {
    quietLibraryLog();
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(ioBufferBytes));
    if (buffer == nullptr) {
        throw std::bad_alloc();
    }
    ioContext_ = avio_alloc_context(buffer, ioBufferBytes, 0, io_.get(), readSource, nullptr, seekSource);
    if (ioContext_ == nullptr) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    format_ = avformat_alloc_context();
    if (format_ == nullptr) {
        // avio_context_free does not free the buffer, so the buffer has to go first.
        av_freep(&ioContext_->buffer);
        avio_context_free(&ioContext_);
        throw std::bad_alloc();
    }
    format_->pb = ioContext_;
    // Marks the I/O context as the caller's, so closing the container leaves it for release() to
    // free.
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    format_->io_open = refuseNestedOpen;
    int status = avformat_open_input(&format_, nullptr, nullptr, nullptr);
    if (status < 0) {
        // avformat_open_input frees the context on failure; the custom I/O stays ours.
        av_freep(&ioContext_->buffer);
        avio_context_free(&ioContext_);
        // Invalid data at this stage means that no demuxer took the bytes, hence
        // unsupportedFormat; other failures count as invalidData.
        throw MediaError(status == AVERROR_INVALIDDATA ? MediaError::Kind::unsupportedFormat
                                                        : MediaError::Kind::invalidData,
                         "Cannot open media " + source_.name() + ": " + errorText(status) + ".");
    }
    // Rejects sizes the header already declares before the probe spends any work on them.
    checkPictureSizes();
    // Probing decodes the first frames; the pixel bound applies there too.
    std::vector<AVDictionary*> streamOptions(format_->nb_streams, nullptr);
    if (maximumPixels_) {
        for (AVDictionary*& options : streamOptions) {
            av_dict_set_int(&options, "max_pixels", static_cast<std::int64_t>(*maximumPixels_), 0);
        }
    }
    status = avformat_find_stream_info(format_, streamOptions.empty() ? nullptr : streamOptions.data());
    // FFmpeg leaves the options it did not use in the dictionaries, so they are freed whether or
    // not the probe succeeded.
    for (AVDictionary*& options : streamOptions) {
        av_dict_free(&options);
    }
    if (status < 0) {
        release();
        throw invalidData(source_.name(), errorText(status));
    }
    // Probing can fill in sizes the header did not give, so the check is repeated.
    checkPictureSizes();
}

void Input::checkPictureSizes() {
    if (!maximumPixels_) {
        return;
    }
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        const AVCodecParameters* parameters = format_->streams[i]->codecpar;
        // Negative sides count as 0, and widening comes before the product: 65536 × 65536 is
        // 4294967296, too large for an int.
        const auto pixels = static_cast<std::uint64_t>(std::max(parameters->width, 0)) *
                            static_cast<std::uint64_t>(std::max(parameters->height, 0));
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO && pixels > *maximumPixels_) {
            // Built before release(), which frees the parameters the text is made from.
            const std::string message = "Media " + source_.name() + " holds pictures of " +
                                        std::to_string(parameters->width) + " × " + std::to_string(parameters->height) +
                                        " pixels, more than " + std::to_string(*maximumPixels_) + ".";
            release();
            throw MediaError(MediaError::Kind::tooLarge, message);
        }
    }
}

Input::~Input() { release(); }

// May run more than once, since the calls set the pointers they free to null. The container goes
// first because its pb points at the I/O context.
void Input::release() {
    if (format_ != nullptr) {
        avformat_close_input(&format_);
    }
    if (ioContext_ != nullptr) {
        // Freed through the context because FFmpeg may have replaced the buffer it was first
        // given.
        av_freep(&ioContext_->buffer);
        avio_context_free(&ioContext_);
    }
}

int Input::bestStream(AVMediaType type) const {
    const int stream = av_find_best_stream(format_, type, -1, -1, nullptr, 0);
    if (stream < 0) {
        throw MediaError(MediaError::Kind::noStream, "Media " + source_.name() + " has no " +
                                                         av_get_media_type_string(type) + " stream.");
    }
    return stream;
}

// On true the packet holds data that the caller must unref; packets of other streams are
// unreferenced here before the next read.
bool Input::readPacket(AVPacket* packet, int stream) {
    for (;;) {
        const int status = av_read_frame(format_, packet);
        if (status == AVERROR_EOF) {
            return false;
        }
        if (status < 0) {
            throw invalidData(source_.name(), errorText(status));
        }
        if (packet->stream_index == stream) {
            return true;
        }
        av_packet_unref(packet);
    }
}

StreamDecoder::StreamDecoder(Input& input, int stream) : input_(input), stream_(stream), frame_(allocateFrame()) {
    const AVCodecParameters* parameters = input.context()->streams[stream]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (decoder == nullptr) {
        throw MediaError(MediaError::Kind::unsupportedFormat,
                         "Media " + input.name() + " uses the codec " + avcodec_get_name(parameters->codec_id) +
                             ", which has no decoder here.");
    }
    codec_ = avcodec_alloc_context3(decoder);
    packet_ = av_packet_alloc();
    if (codec_ == nullptr || packet_ == nullptr) {
        // One of the two may have been allocated; release() accepts null for the other.
        release();
        throw std::bad_alloc();
    }
    codec_->thread_count = 1;  // one decode per request; the machine's cores belong to the model
    codec_->pkt_timebase = input.context()->streams[stream]->time_base;
    if (input.maximumPixels()) {
        // Set before avcodec_open2, so the bound holds from the first packet.
        codec_->max_pixels = static_cast<std::int64_t>(*input.maximumPixels());
    }
    int status = avcodec_parameters_to_context(codec_, parameters);
    if (status >= 0) {
        status = avcodec_open2(codec_, decoder, nullptr);
    }
    if (status < 0) {
        release();
        throw invalidData(input.name(), errorText(status));
    }
}

StreamDecoder::~StreamDecoder() { release(); }

void StreamDecoder::release() {
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
}

// Asks the codec for a frame first and feeds it a packet only when it wants more input, because
// one packet may yield several frames or none.
AVFrame* StreamDecoder::next() {
    for (;;) {
        const int received = avcodec_receive_frame(codec_, frame_.get());
        if (received == 0) {
            return frame_.get();
        }
        if (received == AVERROR_EOF) {
            return nullptr;
        }
        if (received != AVERROR(EAGAIN)) {
            throw invalidData(input_.name(), errorText(received));
        }
        if (draining_) {
            return nullptr;
        }
        if (!input_.readPacket(packet_, stream_)) {
            // A null packet starts draining: frames the codec has held back come out on the
            // following turns, until it reports the end.
            draining_ = true;
            avcodec_send_packet(codec_, nullptr);
            continue;
        }
        const int sent = avcodec_send_packet(codec_, packet_);
        av_packet_unref(packet_);
        if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) {
            throw invalidData(input_.name(), errorText(sent));
        }
    }
}

void StreamDecoder::flush() {
    avcodec_flush_buffers(codec_);
    // Without this, next() would return null instead of reading packets once the end had been
    // reached.
    draining_ = false;
}

RGBImage convertFrame(const AVFrame& frame, int width, int height, const std::string& name, ImageBackdrop backdrop) {
    SwsContext* scaler = sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width,
                                        height, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (scaler == nullptr) {
        throw invalidData(name, "unsupported pixel layout");
    }
    // Four bytes per pixel and no padding between rows; RGBA is a packed format, so only the first
    // plane and stride are used.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    std::uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {width * 4, 0, 0, 0};
    const int rows = sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, planes, strides);
    sws_freeContext(scaler);
    // sws_scale returns the number of rows written or a negative error, and either mismatch fails
    // here, after the scaler has been freed.
    if (rows != height) {
        throw invalidData(name, "the frame could not be converted");
    }
    return rgbFromRGBA(rgba.data(), width, height, backdrop);
}

}  // namespace platform::ffmpeg
