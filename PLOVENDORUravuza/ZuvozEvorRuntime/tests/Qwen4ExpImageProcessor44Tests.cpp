/*
 * Checks how encoded pictures become encoder input: the size chosen for them, the pixel values,
 * the refusals and the preprocessor configuration read from disk. Small builders make PNG, TGA,
 * JPEG and GIF bytes in memory, so the tests need no picture files, and visionError turns a thrown
 * vision error into a value that can be compared. The sizes all follow from a 32-pixel window,
 * which is two 16-pixel patches a side and gives one visual token. The tests share no state; the
 * configuration test writes its JSON into a temporary folder of its own.
 */
#include "PLOVENDORUravuza/ZuvozEvorRuntime/Qwen4ExpImageProcessor44.hpp"

#include "Libraries/LM/tests/ModelFolderTestSupport.hpp"
#include "Platform/Media/ImageCodec.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/ZuvozEvorVisionError44.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/tests/ZuvozEvorRuntimeTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::qwen4ExpImageProcessor44Tests {

using Code = ZuvozEvorVisionError44::Code;
using Qwen4ExpImageProcessor44::EncodedImage;
using Qwen4ExpImageProcessor44::Size;

ZuvozEvorImageConfiguration44 configuration(std::int64_t minimum, std::int64_t maximum) {
    return {.minimumPixels = minimum, .maximumPixels = maximum};
}

// Gives the code of a thrown vision error, or nullopt when run returns normally. An exception of
// another type is not caught, so it leaves the helper and fails the test instead of passing for a
// refusal.
template <class Run>
std::optional<Code> visionError(const Run& run) {
    try {
        run();
    } catch (const ZuvozEvorVisionError44& error) {
        return error.code();
    }
    return std::nullopt;
}

// Only the red channel is filled and green and blue stay 0, so a test can tell the channel order
// and, with another red, one frame from another.
EncodedImage png(int width, int height, std::uint8_t red = 200) {
    platform::RGBImage image{.width = width, .height = height};
    image.pixels.assign(std::size_t(width) * std::size_t(height) * 3, 0);
    for (std::size_t i = 0; i < image.pixels.size(); i += 3) image.pixels[i] = red;
    return platform::encodePNG(image);
}

// An uncompressed 32-bit TGA, origin top left, every pixel the given RGBA.
EncodedImage tga(int width, int height, std::array<std::uint8_t, 4> rgba) {
    // Width and height are split into low and high byte, as TGA is little-endian: a width of 300
    // becomes 44, 1.
    EncodedImage bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, std::uint8_t(width), std::uint8_t(width >> 8),
                       std::uint8_t(height), std::uint8_t(height >> 8), 32, 0x28};
    // TGA stores a pixel as blue, green, red, alpha, hence the swapped indexes.
    for (int i = 0; i < width * height; ++i) bytes.insert(bytes.end(), {rgba[2], rgba[1], rgba[0], rgba[3]});
    return bytes;
}

// A JPEG whose EXIF block gives the orientation.
EncodedImage orientedJPEG(int width, int height, std::uint16_t orientation) {
    platform::RGBImage image{.width = width, .height = height};
    image.pixels.assign(std::size_t(width) * std::size_t(height) * 3, 90);
    EncodedImage jpeg = platform::encodeJPEG(image, 90);
    const EncodedImage exif{0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                            0x01, 0x12, 0, 3, 0, 0, 0, 1, std::uint8_t(orientation >> 8), std::uint8_t(orientation),
                            0, 0, 0, 0, 0, 0};
    // The EXIF segment goes in right behind the two-byte start-of-image marker. Inserted at offset
    // 0 it would come before that marker and the bytes would no longer start as a JPEG.
    jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());
    return jpeg;
}

// A 1 × 1 GIF of `frames` frames, each a graphic control block and one black pixel.
EncodedImage gif(int frames) {
    EncodedImage bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    for (int i = 0; i < frames; ++i) {
        bytes.insert(bytes.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0});
        bytes.insert(bytes.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0});
    }
    bytes.push_back(0x3B);
    return bytes;
}

TEST(Qwen4ExpImageProcessor44, TargetSizesKeepWholeWindowsWithinTheBudget) {
    // A row sets either size or error, never both. An empty cap means that the caller sets no
    // limit of its own.
    struct Case {
        const char* name;
        std::int64_t width, height, minimum, maximum;
        std::optional<std::int64_t> cap;
        std::optional<Size> size;
        std::optional<Code> error;
    };
    // Sides are multiples of 32. 1000 / 32 = 31.25 rounds to 31 windows, so 992. For 10 × 10 one
    // window has 1024 pixels, below the minimum of 3136, so two a side are needed. 1024 × 768
    // scaled to 65536 pixels is about 295.6 × 221.7; rounding down gives 288 × 192 = 55296, while
    // 320 × 224 = 71680 would break the budget. In the last row the area is 2^80, so a plain
    // 64-bit product would overflow before the scale is known.
    const std::vector<Case> cases{
        {"rounded to the nearest window", 1000, 1000, 3136, 992 * 992, {}, Size{992, 992}, {}},
        {"a caller cap below the file's budget", 1000, 1000, 3136, 4000 * 4000, 992 * 992, Size{992, 992}, {}},
        {"scaled up to the minimum", 10, 10, 3136, 1 << 24, {}, Size{64, 64}, {}},
        {"scaled down into the budget", 1024, 768, 1024, 65536, {}, Size{288, 192}, {}},
        {"budget exactly one window", 5000, 40, 1, 1024, {}, Size{32, 32}, {}},
        {"area exactly the budget kept", 64, 32, 1, 2048, {}, Size{64, 32}, {}},
        {"aspect ratio 200", 6400, 32, 1, 1 << 24, {}, Size{6400, 32}, {}},
        {"aspect ratio above 200", 6401, 32, 1, 1 << 24, {}, {}, Code::invalidDimensions},
        {"budget below one window", 100, 100, 1, 1000, {}, {}, Code::invalidDimensions},
        {"no width", 0, 100, 1, 1 << 24, {}, {}, Code::invalidDimensions},
        {"area past 64 bits", std::int64_t(1) << 40, std::int64_t(1) << 40, 1, 1 << 24, {}, Size{4096, 4096}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty when targetSize throws, because the assignment is then never reached; a
        // refused row therefore also compares equal to its empty size.
        std::optional<Size> size;
        const auto error = visionError([&] {
            size = Qwen4ExpImageProcessor44::targetSize(c.width, c.height, configuration(c.minimum, c.maximum), c.cap);
        });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(size, c.size);
        if (size) {
            // The smaller of the file's budget and the caller's cap has to hold, whichever of the
            // two it is.
            EXPECT_LE(size->width * size->height, std::min(c.maximum, c.cap.value_or(c.maximum)));
        }
    }
}

TEST(Qwen4ExpImageProcessor44, PicturesBecomeTwoNormalisedFramesOfTheFirstFramesSize) {
    const auto config = configuration(1024, 1 << 20);
    std::vector<std::uint64_t> announced;
    int checks = 0;
    // 100 / 32 = 3.125 rounds to 3 windows and 60 / 32 = 1.875 to 2, so the picture is drawn 96
    // wide and 64 high. That is 6144 pixels, inside the budget, so rounding alone decides the
    // size.
    const ZuvozEvorVisionInput44 single = Qwen4ExpImageProcessor44::load(
        png(100, 60), config, std::nullopt, [&](std::uint64_t b) { announced.push_back(b); }, [&] { ++checks; });
    EXPECT_EQ(single.pixels.shape(), (tensor::Shape{1, 2, 64, 96, 3}));
    EXPECT_EQ(single.pixels.dtype(), tensor::Dtype::bfloat16);
    EXPECT_EQ(single.grid.temporal, 1);
    EXPECT_EQ(single.grid.height, 4);
    EXPECT_EQ(single.grid.width, 6);
    // The grid counts 16-pixel patches, 4 × 6 = 24, and four patches merge into one token.
    EXPECT_EQ(single.visualTokenCount(), 6);
    // The allocation hook is called once, with 32 bytes for each pixel of the resized picture:
    // 196608 here.
    EXPECT_EQ(announced, (std::vector<std::uint64_t>{96 * 64 * 32}));
    EXPECT_EQ(checks, 3);
    const auto values = hybridModelTest::values(single.pixels);
    // The two frames lie one after the other, so half the values, 64 × 96 × 3 = 18432, is the
    // index where the second frame starts. A single picture fills both frames alike.
    const std::size_t frame = values.size() / 2;
    EXPECT_EQ(std::vector<float>(values.begin(), values.begin() + std::ptrdiff_t(frame)),
              std::vector<float>(values.begin() + std::ptrdiff_t(frame), values.end()));
    // Bytes 0 to 255 map to -1 to 1: red 200 gives about 0.569 and the empty green gives -1. The
    // tolerance leaves room for bfloat16, whose steps are about 0.004 near 0.57.
    EXPECT_NEAR(values[0], 200 / 127.5 - 1, 1e-2);
    EXPECT_NEAR(values[1], -1, 1e-2);

    // A second frame of another size is drawn at the first one's size.
    const auto pair = Qwen4ExpImageProcessor44::load(std::vector<EncodedImage>{png(100, 60), png(300, 20, 0)}, config,
                                                     std::nullopt, {}, {});
    EXPECT_EQ(pair.pixels.shape(), (tensor::Shape{1, 2, 64, 96, 3}));
    // This is the first red value of the second frame. Its picture has red 0, so -1 shows that it
    // was really used; a repeated first frame would give 0.57.
    EXPECT_NEAR(hybridModelTest::values(pair.pixels)[frame], -1, 1e-2);

    // Transparent pixels are composited over white.
    const auto clear = Qwen4ExpImageProcessor44::load(tga(32, 32, {0, 0, 0, 0}), config, std::nullopt, {}, {});
    // The hidden colour is black, so ignoring alpha would give -1 instead of 1.
    for (const float v : hybridModelTest::values(clear.pixels)) ASSERT_NEAR(v, 1, 1e-2);
}

TEST(Qwen4ExpImageProcessor44, RotatedOrientationsAreSizedUpright) {
    const auto config = configuration(1024, 1 << 20);
    // Orientation 6 is a quarter turn, so the stored 128 × 64 picture is 64 wide and 128 high once
    // upright. Sizing it from the stored sides would swap the two axes of the shape.
    const auto rotated = Qwen4ExpImageProcessor44::load(orientedJPEG(128, 64, 6), config, std::nullopt, {}, {});
    EXPECT_EQ(rotated.pixels.shape(), (tensor::Shape{1, 2, 128, 64, 3}));
    // Orientation 2 only mirrors, so the sides keep their places.
    const auto mirrored = Qwen4ExpImageProcessor44::load(orientedJPEG(128, 64, 2), config, std::nullopt, {}, {});
    EXPECT_EQ(mirrored.pixels.shape(), (tensor::Shape{1, 2, 64, 128, 3}));
}

TEST(Qwen4ExpImageProcessor44, RefusesFramesAndDataItCannotTake) {
    const auto config = configuration(1024, 1 << 20);
    auto threeFrames = [&] {
        Qwen4ExpImageProcessor44::load(std::vector<EncodedImage>(3, png(32, 32)), config, std::nullopt, {}, {});
    };
    EXPECT_EQ(visionError(threeFrames), Code::invalidPixelShape);
    EXPECT_EQ(visionError([&] { Qwen4ExpImageProcessor44::load(std::vector<EncodedImage>{}, config, {}, {}, {}); }),
              Code::invalidPixelShape);
    EXPECT_EQ(visionError([&] { Qwen4ExpImageProcessor44::load(EncodedImage{1, 2, 3}, config, {}, {}, {}); }),
              Code::invalidImage);
    // An animation is several images, not its first frame.
    EXPECT_EQ(visionError([&] { Qwen4ExpImageProcessor44::load(gif(1), config, {}, {}, {}); }), std::nullopt);
    EXPECT_EQ(visionError([&] { Qwen4ExpImageProcessor44::load(gif(2), config, {}, {}, {}); }), Code::invalidImage);
    // An error thrown by the allocation hook has to leave load, so that a caller can stop the work
    // before memory is taken.
    const std::runtime_error refusal("over budget");
    EXPECT_THROW(Qwen4ExpImageProcessor44::load(png(32, 32), config, {}, [&](std::uint64_t) { throw refusal; }, {}),
                 std::runtime_error);
}

TEST(Qwen4ExpImageProcessor44, ConfigurationFilesOutsideTheSupportedValuesAreRefused) {
    const lm::testing::TemporaryFolder folder;
    const auto write = [&](const Json& json) {
        lm::testing::writeText(folder.path() / "preprocessor_config.json", json.dump());
    };
    const Json good = zuvozEvorRuntimeTest::TinyCheckpoint::preprocessorJSON();
    write(good);
    // The two size limits of the file become the minimum and maximum pixel counts.
    EXPECT_EQ(ZuvozEvorImageConfiguration44::load(folder.path()), configuration(1024, 65536));
    const std::vector<std::pair<const char*, std::function<void(Json&)>>> breaks{
        {"merge size 1", [](Json& j) { j["merge_size"] = 1; }},
        {"another mean", [](Json& j) { j["image_mean"] = {0.48, 0.46, 0.41}; }},
        {"longest below shortest", [](Json& j) { j["size"]["longest_edge"] = 512; }},
        {"a size that is not an integer", [](Json& j) { j["size"]["longest_edge"] = "big"; }},
        {"no size", [](Json& j) { j.erase("size"); }},
    };
    for (const auto& [name, change] : breaks) {
        SCOPED_TRACE(name);
        // Starts from the good file again, so a row is refused for its own change and not for an
        // earlier one.
        Json broken = good;
        change(broken);
        write(broken);
        EXPECT_EQ(visionError([&] { ZuvozEvorImageConfiguration44::load(folder.path()); }), Code::invalidConfiguration);
    }
    // A budget a file claims past any real picture is capped, so pixel products stay bounded.
    Json huge = good;
    // 2^62 still fits a signed 64-bit integer, but four times it does not, so the value must be
    // capped before it is multiplied.
    huge["size"]["longest_edge"] = std::int64_t(1) << 62;
    write(huge);
    EXPECT_EQ(ZuvozEvorImageConfiguration44::load(folder.path()).maximumPixels,
              ZuvozEvorImageConfiguration44::largestPixelBudget);
    // The folder holds only preprocessor_config.json, and loadVideo must not fall back on it.
    EXPECT_THROW(ZuvozEvorImageConfiguration44::loadVideo(folder.path()), std::system_error);
}

}  // namespace ploven::qwen4ExpImageProcessor44Tests
