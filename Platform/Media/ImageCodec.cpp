/*
 * Decodes, measures, encodes and resizes still images held as packed 8-bit RGB. decodeImage loads
 * the source into memory and decodes with stb when stb recognises the header, otherwise with
 * FFmpeg; both paths check the pixel count and end in rgbFromRGBA. imageSize follows the same
 * choice, while readImageSize and holdsSeveralImages walk the headers and blocks of the source and
 * decode no pixels. Encoding and resizing first check that the pixel buffer matches the stated
 * dimensions, since stb gets only a raw pointer.
 */
#include "Platform/Media/ImageCodec.hpp"

#include "Platform/Media/FFmpegInput.hpp"
#include "Platform/Media/MediaError.hpp"

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

namespace platform {

namespace {

void checkPixelCount(std::uint64_t width, std::uint64_t height, const ImageLimits& limits, const std::string& name) {
    if (width == 0 || height == 0) {
        throw MediaError(MediaError::Kind::invalidData, "Image " + name + " has no pixels.");
    }
    // The bound on each side, 536870911, keeps a row of width × 4 bytes within int. It is tested
    // before the product, which then cannot overflow 64 bits.
    if (width > static_cast<std::uint64_t>(std::numeric_limits<int>::max() / 4) ||
        height > static_cast<std::uint64_t>(std::numeric_limits<int>::max() / 4) ||
        width * height > limits.maximumPixels) {
        throw MediaError(MediaError::Kind::tooLarge, "Image " + name + " is " + std::to_string(width) + " × " +
                                                         std::to_string(height) + " pixels, more than " +
                                                         std::to_string(limits.maximumPixels) + " pixels.");
    }
}

// Asks for four channels whatever the file holds, so grey, RGB and transparent images share one
// way into rgbFromRGBA. The width and height passed in are overwritten with the decoded ones.
RGBImage decodeWithStb(const std::vector<std::uint8_t>& bytes, int width, int height, const std::string& name,
                       ImageBackdrop backdrop) {
    int channels = 0;
    // The pointer hands the pixels back through stbi_image_free even when the conversion throws.
    const std::unique_ptr<stbi_uc, void (*)(void*)> rgba(
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4),
        stbi_image_free);
    if (rgba == nullptr) {
        throw MediaError(MediaError::Kind::invalidData,
                         "Cannot decode image " + name + ": " + stbi_failure_reason() + ".");
    }
    return rgbFromRGBA(rgba.get(), width, height, backdrop);
}

// "webp_pipe" passes by its last five characters. A name must be longer than the suffix, so
// "_pipe" alone does not pass.
bool isImageDemuxer(std::string_view name) {
    return name == "image2" || (name.size() > 5 && name.substr(name.size() - 5) == "_pipe");
}

// Formats stb does not read (WebP, TIFF and others) through FFmpeg's still-image demuxers; a video
// container is not taken for an image.
RGBImage decodeWithFFmpeg(const std::vector<std::uint8_t>& bytes, const ImageLimits& limits, const std::string& name,
                          ImageBackdrop backdrop) {
    // Made once because two cases throw it: no demuxer takes the bytes, or the one that does is
    // not for still images.
    const MediaError unknown(MediaError::Kind::unsupportedFormat, "Media " + name + " is not an image format this " +
                                                                      "computer can decode.");
    std::unique_ptr<ffmpeg::Input> input;
    try {
        input = std::make_unique<ffmpeg::Input>(MediaSource::borrowedBytes(bytes, name), limits.maximumPixels);
    } catch (const MediaError& error) {
        // Only an unrecognised format is reworded; a picture over the limit or damaged data keeps
        // its own error.
        if (error.kind() == MediaError::Kind::unsupportedFormat) {
            throw unknown;
        }
        throw;
    }
    if (!isImageDemuxer(input->context()->iformat->name)) {
        throw unknown;
    }
    const int stream = input->bestStream(AVMEDIA_TYPE_VIDEO);
    ffmpeg::StreamDecoder decoder(*input, stream);
    const AVFrame* frame = decoder.next();
    if (frame == nullptr) {
        throw MediaError(MediaError::Kind::invalidData, "Cannot decode image " + name + ": no picture in the file.");
    }
    // Opening checked the size the container declares. The decoded frame carries its own, and that
    // is the one the RGBA buffer is sized by.
    checkPixelCount(static_cast<std::uint64_t>(frame->width), static_cast<std::uint64_t>(frame->height), limits, name);
    return ffmpeg::convertFrame(*frame, frame->width, frame->height, name, backdrop);
}

// The encoders and the resizer read width × height × 3 bytes with no length to stop them, so the
// buffer must match exactly: a 2 × 2 image has 12 bytes. Signs are tested first because a negative
// side would turn into a huge unsigned number.
void checkImage(const RGBImage& image, const char* operation) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3) {
        throw MediaError(MediaError::Kind::invalidArgument,
                         std::string(operation) + ": the image's pixels do not match its size.");
    }
}

// stb hands over the encoded file in pieces, in order; `context` is the vector that collects them.
void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

std::vector<std::uint8_t> readImageBytes(const MediaSource& source, const ImageLimits& limits) {
    std::vector<std::uint8_t> bytes = source.readAll(limits.maximumFileBytes);
    // stb takes the length as an int, so this bound holds however high the file limit is set.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw MediaError(MediaError::Kind::tooLarge, "Image " + source.name() + " is too large to decode.");
    }
    return bytes;
}

}  // namespace

RGBImage decodeImage(const MediaSource& source, const ImageLimits& limits, ImageBackdrop backdrop) {
    const std::vector<std::uint8_t> bytes = readImageBytes(source, limits);
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels) == 0) {
        return decodeWithFFmpeg(bytes, limits, source.name(), backdrop);
    }
    // Only the header has been read by now, so an oversized image is refused before memory for its
    // pixels is allocated.
    checkPixelCount(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), limits, source.name());
    return decodeWithStb(bytes, width, height, source.name(), backdrop);
}

ImageSize imageSize(const MediaSource& source, const ImageLimits& limits) {
    const std::vector<std::uint8_t> bytes = readImageBytes(source, limits);
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels) == 0) {
        // Here the size costs a full decode. The backdrop has no effect on it.
        const RGBImage image = decodeWithFFmpeg(bytes, limits, source.name(), ImageBackdrop::black);
        return {image.width, image.height};
    }
    checkPixelCount(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), limits, source.name());
    return {width, height};
}

namespace {

// stb's reader over a MediaSource, from its start.
struct HeaderReader {
    const MediaSource* source;
    std::uint64_t offset = 0;
    // Set by a short read or by a skip to the end. A read that stops exactly on the last byte
    // leaves it false until the next call.
    bool ended = false;

    // stb takes plain function pointers, so the reader itself travels in `user`.
    static int read(void* user, char* data, int size) {
        auto* reader = static_cast<HeaderReader*>(user);
        const std::size_t got = reader->source->read(reader->offset, data, static_cast<std::size_t>(size));
        reader->offset += got;
        reader->ended = got < static_cast<std::size_t>(size);
        return static_cast<int>(got);
    }
    // From offset 10, a count of -4 wraps in unsigned arithmetic to 6, while -20 would fall before
    // the start and gives 0.
    static void skip(void* user, int count) {
        auto* reader = static_cast<HeaderReader*>(user);
        // stb skips backwards by a negative count when it rewinds.
        reader->offset = count < 0 && static_cast<std::uint64_t>(-static_cast<std::int64_t>(count)) > reader->offset
                             ? 0
                             : reader->offset + static_cast<std::uint64_t>(static_cast<std::int64_t>(count));
        reader->ended = reader->offset >= reader->source->size();
    }
    static int eof(void* user) { return static_cast<HeaderReader*>(user)->ended ? 1 : 0; }
};

// Goes from the last byte to the first, so the bytes 0x34 0x12 give 0x1234. At most four bytes fit
// the result.
std::uint32_t littleEndian(const std::uint8_t* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// The canvas of a WebP file from its first chunk (lossy "VP8 ", lossless "VP8L" or extended "VP8X").
std::optional<ImageSize> webPSize(const MediaSource& source) {
    // Thirty bytes reach the end of the last field used below, the three bytes at 27; a shorter
    // file has no answer.
    std::uint8_t header[30] = {};
    if (source.read(0, header, sizeof header) < sizeof header) return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(header), 4) != "RIFF" ||
        std::string_view(reinterpret_cast<const char*>(header + 8), 4) != "WEBP") {
        return std::nullopt;
    }
    const std::string_view chunk(reinterpret_cast<const char*>(header + 12), 4);
    if (chunk == "VP8X") {
        // Both sides are stored less one, so 639 means 640.
        return ImageSize{static_cast<int>(littleEndian(header + 24, 3) + 1), static_cast<int>(littleEndian(header + 27, 3) + 1)};
    }
    if (chunk == "VP8L" && header[20] == 0x2f) {
        const std::uint32_t bits = littleEndian(header + 21, 4);
        // Two 14-bit fields, each less one, share the 32 bits: 7848575 is 639 + 479 × 16384 and
        // gives 640 × 480.
        return ImageSize{static_cast<int>((bits & 0x3fff) + 1), static_cast<int>(((bits >> 14) & 0x3fff) + 1)};
    }
    if (chunk == "VP8 " && header[23] == 0x9d && header[24] == 0x01 && header[25] == 0x2a) {
        // These sides are stored as they are, in the low 14 bits of each pair: 0x4280 masks to
        // 0x0280, which is 640.
        return ImageSize{static_cast<int>(littleEndian(header + 26, 2) & 0x3fff),
                         static_cast<int>(littleEndian(header + 28, 2) & 0x3fff)};
    }
    return std::nullopt;
}

// Sequential reads through a window of the source, so that walking a GIF's small blocks costs few reads.
class ByteCursor {
public:
    // Keeps a reference, so the source must outlive the cursor.
    explicit ByteCursor(const MediaSource& source) : source_(source) {}

    std::optional<std::uint8_t> next() {
        if (position_ == window_.size()) {
            window_.resize(65536);
            // The window shrinks to the bytes really read, so its size marks where the data ends,
            // and an empty window means the end of the source.
            window_.resize(source_.read(offset_, window_.data(), window_.size()));
            offset_ += window_.size();
            position_ = 0;
            if (window_.empty()) return std::nullopt;
        }
        return window_[position_++];
    }
    // Moves inside the window when it can, without a read. With 40 bytes left and 100 to skip,
    // offset_ advances by 60 and the window counts as used up, so next() refills from there.
    // Landing exactly on the end still returns true; going past it returns false.
    bool skip(std::uint64_t count) {
        const std::uint64_t buffered = window_.size() - position_;
        if (count <= buffered) {
            position_ += static_cast<std::size_t>(count);
            return true;
        }
        offset_ += count - buffered;
        position_ = window_.size();
        return offset_ <= source_.size();
    }

private:
    const MediaSource& source_;
    std::vector<std::uint8_t> window_;
    std::size_t position_ = 0;
    // Where the next window starts, not where the cursor stands; the cursor lies behind it by the
    // bytes still unread in the window.
    std::uint64_t offset_ = 0;
};

// Skips a GIF's data sub-blocks up to their empty terminator; false at the end of the file.
bool skipGIFSubBlocks(ByteCursor& cursor) {
    for (;;) {
        // A sub-block is a length byte and that many data bytes, so 3, a, b, c, 0 is one block and
        // the terminator.
        const auto size = cursor.next();
        if (!size) return false;
        if (*size == 0) return true;
        if (!cursor.skip(*size)) return false;
    }
}

// The high bit says whether a table follows, and the low three bits give its size: 0x80 gives 3 ×
// 2 = 6 bytes, 0x87 gives 3 × 256 = 768, and 0x07 gives none.
std::uint64_t gifColourTableBytes(std::uint8_t packed) {
    return (packed & 0x80) != 0 ? 3ull << ((packed & 0x07) + 1) : 0;
}

// Counts image descriptors up to the second one; a damaged file counts what its blocks showed.
bool gifHoldsSeveralFrames(const MediaSource& source) {
    ByteCursor cursor(source);
    std::uint8_t header[13] = {};
    for (std::uint8_t& byte : header) {
        const auto next = cursor.next();
        if (!next) return false;
        byte = *next;
    }
    // The global colour table, if there is one, follows the header directly and must be passed to
    // reach the first block.
    if (!cursor.skip(gifColourTableBytes(header[10]))) return false;
    int frames = 0;
    for (;;) {
        const auto introducer = cursor.next();
        if (!introducer) return false;
        if (*introducer == 0x21) {
            // An extension is a label byte and then sub-blocks, so each kind can be passed over
            // without knowing it.
            if (!cursor.next() || !skipGIFSubBlocks(cursor)) return false;
        } else if (*introducer == 0x2C) {
            // The second descriptor settles the answer, so nothing after it is read. A file cut
            // off within its first image answers false.
            if (++frames > 1) return true;
            std::uint8_t descriptor[9] = {};
            for (std::uint8_t& byte : descriptor) {
                const auto next = cursor.next();
                if (!next) return false;
                byte = *next;
            }
            // The colour table, then the LZW code size before the data.
            if (!cursor.skip(gifColourTableBytes(descriptor[8]) + 1) || !skipGIFSubBlocks(cursor)) return false;
        } else {
            return false;  // the trailer, or a block no GIF has
        }
    }
}

std::uint32_t bigEndian32(const std::uint8_t* bytes) {
    // Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would
    // reach the sign bit.
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

// An animated PNG says its frame count in an "acTL" chunk before the image data.
bool pngHoldsSeveralFrames(const MediaSource& source) {
    // The chunks start right after the eight signature bytes that holdsSeveralImages has matched.
    std::uint64_t offset = 8;
    for (;;) {
        std::uint8_t chunk[12] = {};  // length, type, and the first four bytes of the data
        // Eight bytes cover the length and the type. If the file ends there, the rest stays zero,
        // and an "acTL" chunk counts no frames.
        if (source.read(offset, chunk, sizeof chunk) < 8) return false;
        const std::string_view type(reinterpret_cast<const char*>(chunk + 4), 4);
        if (type == "acTL") return bigEndian32(chunk + 8) > 1;
        if (type == "IDAT" || type == "IEND") return false;
        // The 12 covers the length, type and checksum around the data: a chunk at 8 with 13 bytes
        // of data puts the next one at 33. The sum is 64 bits wide, so a huge length does not
        // wrap, and each turn moves forward by at least 12.
        offset += std::uint64_t{bigEndian32(chunk)} + 12;
    }
}

}  // namespace

ImageSize readImageSize(const MediaSource& source) {
    HeaderReader reader{&source};
    const stbi_io_callbacks callbacks{&HeaderReader::read, &HeaderReader::skip, &HeaderReader::eof};
    int width = 0;
    int height = 0;
    int channels = 0;
    // Returns the size as the header states it, with no pixel limit applied. webPSize reads from
    // the start by itself, so it does not matter where stb left the reader.
    if (stbi_info_from_callbacks(&callbacks, &reader, &width, &height, &channels) != 0) return {width, height};
    if (const auto size = webPSize(source)) return *size;
    throw MediaError(MediaError::Kind::unsupportedFormat, "Image " + source.name() + " has no header of a known format.");
}

bool holdsSeveralImages(const MediaSource& source) {
    std::uint8_t signature[8] = {};
    const std::size_t got = source.read(0, signature, sizeof signature);
    // The view covers only the bytes really read, so a file shorter than a signature cannot match
    // it.
    const std::string_view start(reinterpret_cast<const char*>(signature), got);
    if (start.starts_with("GIF87a") || start.starts_with("GIF89a")) return gifHoldsSeveralFrames(source);
    if (start == std::string_view("\x89PNG\r\n\x1a\n", 8)) return pngHoldsSeveralFrames(source);
    // Other formats are not examined, so false does not prove that such a file holds a single
    // image.
    return false;
}

std::vector<std::uint8_t> encodeJPEG(const RGBImage& image, int quality) {
    checkImage(image, "encodeJPEG");
    if (quality < 1 || quality > 100) {
        throw MediaError(MediaError::Kind::invalidArgument, "encodeJPEG: quality " + std::to_string(quality) +
                                                                " is not between 1 and 100.");
    }
    std::vector<std::uint8_t> out;
    // The 3 is the number of components per pixel; `out` grows through appendBytes while stb
    // encodes.
    if (stbi_write_jpg_to_func(appendBytes, &out, image.width, image.height, 3, image.pixels.data(), quality) == 0) {
        throw MediaError(MediaError::Kind::invalidArgument, "encodeJPEG: the image could not be encoded.");
    }
    return out;
}

std::vector<std::uint8_t> encodePNG(const RGBImage& image) {
    checkImage(image, "encodePNG");
    std::vector<std::uint8_t> out;
    // Unlike the JPEG writer, this one takes a row stride, which is width × 3 because the rows
    // have no padding.
    if (stbi_write_png_to_func(appendBytes, &out, image.width, image.height, 3, image.pixels.data(),
                               image.width * 3) == 0) {
        throw MediaError(MediaError::Kind::invalidArgument, "encodePNG: the image could not be encoded.");
    }
    return out;
}

RGBImage resizeImage(const RGBImage& image, int width, int height) {
    checkImage(image, "resizeImage");
    if (width <= 0 || height <= 0) {
        throw MediaError(MediaError::Kind::invalidArgument, "resizeImage: the size " + std::to_string(width) + " × " +
                                                                std::to_string(height) + " is empty.");
    }
    // An equal size returns a copy with the pixels untouched by any filter.
    if (width == image.width && height == image.height) {
        return image;
    }
    RGBImage out{.width = width, .height = height};
    // The output must have its full size beforehand, as stb writes through the raw pointer.
    out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    stbir_resize_uint8(image.pixels.data(), image.width, image.height, image.width * 3, out.pixels.data(), width, height,
                       width * 3, 3);
    return out;
}

// Shrinks a size to fit within `maximum` with its proportions kept, and never enlarges: a size
// that already fits comes back unchanged.
ImageSize fittedSize(ImageSize size, ImageSize maximum) {
    if (size.width <= 0 || size.height <= 0 || maximum.width <= 0 || maximum.height <= 0) {
        throw MediaError(MediaError::Kind::invalidArgument, "fittedSize: a size is empty.");
    }
    if (size.width <= maximum.width && size.height <= maximum.height) {
        return size;
    }
    // The tighter side decides: 4000 × 3000 into 1024 × 1024 compares 0.256 with about 0.341,
    // takes 0.256 and gives 1024 × 768.
    const double scale = std::min(double(maximum.width) / size.width, double(maximum.height) / size.height);
    const auto side = [&](int extent, int limit) {
        // A very thin image could round to nothing: 10000 × 1 into 100 × 100 scales the height to
        // 0.01, which rounds to 0 and is raised to 1. The upper bound keeps rounding from passing
        // the limit.
        return std::clamp(static_cast<int>(std::lround(extent * scale)), 1, limit);
    };
    return {side(size.width, maximum.width), side(size.height, maximum.height)};
}

}  // namespace platform
