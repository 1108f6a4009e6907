/*
 * Round-trips pictures through the platform's image codec and checks what it refuses, with no
 * fixture files. Inputs come from three places: the codec's own PNG and JPEG encoders, stb's
 * writer for a PNG with alpha, and encodeMedia, which drives FFmpeg for TIFF, WebP, GIF, animated
 * PNG and MP4. Lossless formats must come back equal, lossy ones within a tolerance per channel.
 * Damaged or oversized input goes through decodeFailure, which reduces a failed decode to its
 * error kind so that tables of cases can compare it. The tests share no state, so they can run in
 * any order.
 */
#include "Platform/Media/ImageCodec.hpp"
#include "Platform/Media/MediaError.hpp"
#include "Platform/tests/MediaTestWriter.hpp"

#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <cstdlib>

namespace platform::imageCodecTests {

using platform::testing::encodeMedia;
using platform::testing::testFrame;
using platform::testing::TestVideo;

// A picture with smooth gradients and sharp edges, so that lossy codecs stay close but not exact.
RGBImage pattern(int width, int height) {
    // Both sides must be at least 2, since the gradients divide by width - 1 and height - 1. Red
    // runs from exactly 0 in the first column to exactly 255 in the last, which the resize test
    // relies on; green does the same down the rows, and blue jumps in the middle column.
    RGBImage image{.width = width, .height = height};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.pixels.push_back(static_cast<std::uint8_t>(x * 255 / (width - 1)));
            image.pixels.push_back(static_cast<std::uint8_t>(y * 255 / (height - 1)));
            image.pixels.push_back(static_cast<std::uint8_t>(x < width / 2 ? 40 : 200));
        }
    }
    return image;
}

// The widest gap in a single channel value, not an average, so one bad pixel is enough to fail a
// test. The subtraction happens in int and cannot wrap. Only a's length bounds the loop, so
// callers first assert that the sizes match.
int largestDifference(const RGBImage& a, const RGBImage& b) {
    int largest = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) largest = std::max(largest, std::abs(a.pixels[i] - b.pixels[i]));
    return largest;
}

MediaError::Kind decodeFailure(std::vector<std::uint8_t> bytes, const ImageLimits& limits = {}) {
    try {
        decodeImage(MediaSource::bytes(std::move(bytes), "picture"), limits);
    } catch (const MediaError& error) {
        // The name given to the source has to turn up in the message, so that a user can tell
        // which input was bad.
        EXPECT_NE(std::string(error.what()).find("picture"), std::string::npos) << error.what();
        return error.kind();
    }
    // Reached only when the decode succeeded. The failure is already recorded here; the kind
    // returned merely satisfies the signature, and no caller expects it.
    ADD_FAILURE() << "decoded";
    return MediaError::Kind::invalidArgument;
}

TEST(ImageCodecTests, EncodedImagesDecodeBack) {
    const RGBImage image = pattern(37, 23);
    // PNG is lossless, so the whole image must be equal, dimensions included.
    EXPECT_EQ(decodeImage(MediaSource::bytes(encodePNG(image))), image);
    const RGBImage jpeg = decodeImage(MediaSource::bytes(encodeJPEG(image, 95)));
    // Assertions rather than expectations: with a wrong size the comparison below could read past
    // the shorter buffer.
    ASSERT_EQ(jpeg.width, 37);
    ASSERT_EQ(jpeg.height, 23);
    EXPECT_LT(largestDifference(jpeg, image), 40);
    // Through FFmpeg's still-image decoders: formats stb does not read.
    const struct {
        const char* extension;
        const char* codec;
        AVPixelFormat pixelFormat;
        int tolerance;
    } others[] = {{"tiff", "tiff", AV_PIX_FMT_RGB24, 0}, {"webp", "libwebp", AV_PIX_FMT_YUV420P, 24}};
    // Each format encodes frame 0 of the test video, which is black with a white 5 × 4 marker at
    // this size. TIFF keeps RGB as it is and gets no tolerance; WebP is given 4:2:0 YUV and is
    // lossy.
    for (const auto& other : others) {
        SCOPED_TRACE(other.extension);
        const RGBImage decoded = decodeImage(MediaSource::bytes(encodeMedia(
            other.extension,
            TestVideo{.frameCount = 1, .width = 20, .height = 16, .codec = other.codec, .pixelFormat = other.pixelFormat},
            std::nullopt)));
        ASSERT_EQ(decoded.width, 20);
        ASSERT_EQ(decoded.height, 16);
        EXPECT_LE(largestDifference(decoded, testFrame(0, 20, 16)), other.tolerance);
    }
}

TEST(ImageCodecTests, TransparentPixelsAreCompositedOverBlack) {
    // Four RGBA pixels in a 2 × 2 picture: opaque, fully transparent, half transparent, opaque.
    const std::uint8_t rgba[] = {200, 100, 50, 255, 200, 100, 50, 0, 200, 100, 50, 128, 10, 20, 30, 255};
    std::vector<std::uint8_t> png;
    // stb hands over encoded bytes through a callback without captures, so the vector travels as
    // the context pointer and each chunk is appended to it. The last argument, 8, is the row
    // stride: 2 pixels of 4 bytes.
    stbi_write_png_to_func([](void* out, void* data, int size) {
        auto* bytes = static_cast<std::uint8_t*>(data);
        static_cast<std::vector<std::uint8_t>*>(out)->insert(static_cast<std::vector<std::uint8_t>*>(out)->end(), bytes, bytes + size);
    }, &png, 2, 2, 4, rgba, 8);
    const RGBImage image = decodeImage(MediaSource::bytes(png));
    // Colour times alpha over 255: for the third pixel 200 × 128 / 255 = 100.4 gives 100, 100
    // gives 50 and 50 gives 25. The colour stored under alpha 0 must vanish, not show through.
    EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{200, 100, 50, 0, 0, 0, 100, 50, 25, 10, 20, 30}));
}

TEST(ImageCodecTests, BadBytesGiveClearErrors) {
    const std::vector<std::uint8_t> png = encodePNG(pattern(64, 64));
    // The IHDR chunk's width and height rewritten: 16000 × 16000 passes the decoder's own sanity bound
    // and must meet ours before any pixel is decoded; 50000 × 50000 the decoder refuses itself.
    const auto claiming = [&](std::uint8_t high, std::uint8_t low) {
        // Width and height are big-endian 32-bit numbers at offsets 16 and 20, after the 8-byte
        // signature and the chunk's length and type. Only the low two bytes are set: 0x3E80 is
        // 16000 and 0xC350 is 50000.
        std::vector<std::uint8_t> bytes = png;
        for (int offset : {16, 20}) {
            bytes[offset] = 0; bytes[offset + 1] = 0; bytes[offset + 2] = high; bytes[offset + 3] = low;
        }
        return bytes;
    };
    const std::vector<std::uint8_t> video = encodeMedia("mp4", TestVideo{.frameCount = 2}, std::nullopt);
    // The kinds separate three situations: content that is not a picture, a picture that is
    // damaged, and one that exceeds the limits. The 33 bytes of "PNG header only" are the
    // signature (8) plus the complete IHDR chunk (4 + 4 + 13 + 4), so the format is recognised but
    // no pixel data follows.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        MediaError::Kind kind;
    } cases[] = {
        {"empty", {}, MediaError::Kind::unsupportedFormat},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, MediaError::Kind::unsupportedFormat},
        {"a video is no image", video, MediaError::Kind::unsupportedFormat},
        {"truncated PNG", std::vector<std::uint8_t>(png.begin(), png.begin() + png.size() / 2), MediaError::Kind::invalidData},
        {"PNG header only", std::vector<std::uint8_t>(png.begin(), png.begin() + 33), MediaError::Kind::invalidData},
        {"header claims 256 megapixels", claiming(0x3E, 0x80), MediaError::Kind::tooLarge},
        {"header claims 2.5 gigapixels", claiming(0xC3, 0x50), MediaError::Kind::invalidData},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(decodeFailure(entry.bytes), entry.kind);
    }
    // The same valid PNG fails on each limit by itself: 64 × 64 = 4096 pixels against 4032
    // allowed, then a file one byte longer than allowed.
    EXPECT_EQ(decodeFailure(png, ImageLimits{.maximumPixels = 64 * 63}), MediaError::Kind::tooLarge);
    EXPECT_EQ(decodeFailure(png, ImageLimits{.maximumFileBytes = png.size() - 1}), MediaError::Kind::tooLarge);
}

TEST(ImageCodecTests, AnimationsAreToldApartFromSinglePictures) {
    // Animated GIF and PNG from FFmpeg's own muxers; a still PNG, JPEG and TIFF, and a one-frame GIF.
    const auto animation = [](const char* extension, const char* codec, AVPixelFormat format, int frames) {
        // The codec and pixel format must fit the container, so each case names all three; only
        // the frame count decides whether the result is animated.
        return encodeMedia(extension,
                           TestVideo{.frameCount = frames, .width = 16, .height = 8, .codec = codec, .pixelFormat = format},
                           std::nullopt);
    };
    // The two-frame GIF must stay first, as the checks after the loop take it from cases[0]. The
    // one-frame GIF shows that the answer depends on the content and not on the format, and empty
    // input must give false rather than throw.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool several;
    } cases[] = {
        {"two-frame GIF", animation("gif", "gif", AV_PIX_FMT_RGB8, 2), true},
        {"one-frame GIF", animation("gif", "gif", AV_PIX_FMT_RGB8, 1), false},
        {"three-frame animated PNG", animation("apng", "apng", AV_PIX_FMT_RGB24, 3), true},
        {"still PNG", encodePNG(pattern(8, 8)), false},
        {"JPEG", encodeJPEG(pattern(8, 8), 90), false},
        {"TIFF", animation("tiff", "tiff", AV_PIX_FMT_RGB24, 1), false},
        {"empty", {}, false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(holdsSeveralImages(MediaSource::bytes(entry.bytes)), entry.several);
    }
    // The decoder still reads the first frame of what it is given.
    EXPECT_EQ(decodeImage(MediaSource::bytes(cases[0].bytes)).width, 16);
    // A GIF cut inside its first frame holds no second one.
    const std::vector<std::uint8_t> cut(cases[0].bytes.begin(), cases[0].bytes.begin() + 40);
    EXPECT_FALSE(holdsSeveralImages(MediaSource::bytes(cut)));
}

TEST(ImageCodecTests, ResizeAndFit) {
    const RGBImage image = pattern(40, 20);
    const RGBImage resized = resizeImage(image, 512, 512);
    EXPECT_EQ(resized.width, 512);
    EXPECT_EQ(resized.height, 512);
    EXPECT_EQ(resized.pixels.size(), 512u * 512u * 3u);
    // Index 0 is the red value of the top-left pixel, and 511 * 3 that of the top-right one. The
    // bounds leave room for the filter's blending at the edges.
    EXPECT_LT(resized.pixels[0], 10);  // the left edge stays dark red, the right edge bright
    EXPECT_GT(resized.pixels[511 * 3], 245);
    EXPECT_THROW(resizeImage(image, 0, 4), MediaError);
    // Declares 2 × 2 but holds no pixels where 12 bytes belong; the encoder must refuse the
    // mismatch instead of reading beyond the buffer.
    EXPECT_THROW(encodePNG(RGBImage{.width = 2, .height = 2}), MediaError);

    const struct {
        ImageSize size, maximum, fitted;
    } fits[] = {
        {{1920, 1080}, {4096, 4096}, {1920, 1080}},  // never enlarged
        {{8000, 2000}, {4096, 4096}, {4096, 1024}},
        {{1080, 1920}, {1024, 1024}, {576, 1024}},
        {{10000, 1}, {100, 100}, {100, 1}},          // at least one pixel a side
    };
    // The smaller of the two side ratios scales both sides: 8000 × 2000 into 4096 × 4096 uses 4096
    // / 8000 = 0.512, giving 4096 × 1024. For 10000 × 1 the ratio 0.01 would shrink the height to
    // nothing, so it is held at 1.
    for (const auto& fit : fits) EXPECT_EQ(fittedSize(fit.size, fit.maximum), fit.fitted);
}

}  // namespace platform::imageCodecTests
