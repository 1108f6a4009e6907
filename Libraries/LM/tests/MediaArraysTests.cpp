/*
 * Checks the conversions between pictures and tensor arrays in both directions. A small picture
 * with known bytes goes to a uint8 and a float array and back, hand-written arrays in several
 * layouts must give one expected picture or be refused, and a PNG held in memory is loaded as it
 * is, resized, and under a pixel limit.
 */
#include "Libraries/LM/Media/MediaArrays.hpp"
#include "Platform/Media/MediaError.hpp"

#include <gtest/gtest.h>

namespace lm::mediaArraysTests {

// 3 × 2 pixels whose bytes count up, so each value tells its row, column and channel.
platform::RGBImage counting() {
    platform::RGBImage image{.width = 3, .height = 2};
    // The 18 values run from 0 to 170, so the cast to one byte loses nothing.
    for (int i = 0; i < 18; ++i) image.pixels.push_back(static_cast<std::uint8_t>(i * 10));
    return image;
}

TEST(MediaArraysTests, PicturesBecomeRowsOfPixelsWithChannelsLast) {
    const tensor::Array bytes = imageArray(counting());
    EXPECT_EQ(bytes.shape(), (tensor::Shape{2, 3, 3}));
    EXPECT_EQ(bytes.dtype(), tensor::Dtype::uint8);
    EXPECT_EQ(bytes.data<std::uint8_t>()[(1 * 3 + 2) * 3 + 1], 160);  // row 1, column 2, green
    const tensor::Array unit = normalizedImageArray(counting());
    EXPECT_EQ(unit.dtype(), tensor::Dtype::float32);
    EXPECT_FLOAT_EQ(unit.data<float>()[17], 170.0f / 255.0f);
    EXPECT_EQ(rgbImage(bytes), counting());
    EXPECT_EQ(rgbImage(unit), counting());
}

TEST(MediaArraysTests, ArraysBecomePicturesInTheLayoutsProcessorsUse) {
    // The float row below must land on these bytes: 0.502 · 255 is about 128, 7.0 is cut to 255,
    // and 0.1 · 255 = 25.5 gives 26, which truncation would miss.
    const platform::RGBImage expected{.width = 2, .height = 1, .pixels = {0, 128, 255, 255, 0, 26}};
    const struct {
        const char* name;
        tensor::Array pixels;
    } accepted[] = {
        {"uint8 [1, H, W, 3]", tensor::Array(std::vector<std::uint8_t>{0, 128, 255, 255, 0, 26}, {1, 1, 2, 3})},
        {"float, clamped to 0 … 1", tensor::Array(std::vector<float>{-0.5f, 0.502f, 1.0f, 7.0f, 0.0f, 0.1f}, {1, 2, 3})},
        {"a fourth channel is dropped",
         tensor::Array(std::vector<std::uint8_t>{0, 128, 255, 9, 255, 0, 26, 9}, {1, 2, 4})},
    };
    for (const auto& entry : accepted) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(rgbImage(entry.pixels), expected);
    }
    // Refused in turn: no channel axis, two channels, a batch of two pictures, an integer type
    // other than uint8, and a height of 0.
    for (const tensor::Array& refused :
         {tensor::Array(std::vector<std::uint8_t>(6, 0), {2, 3}), tensor::Array(std::vector<std::uint8_t>(8, 0), {1, 4, 2}),
          tensor::Array(std::vector<std::uint8_t>(12, 0), {2, 1, 2, 3}), tensor::Array(std::vector<int>(6, 0), {1, 2, 3}),
          tensor::Array::empty({0, 4, 3}, tensor::Dtype::uint8)}) {
        EXPECT_THROW(rgbImage(refused), tensor::InvalidArgument) << tensor::shapeText(refused.shape());
    }
}

TEST(MediaArraysTests, LoadedPicturesAreResizedWhenAsked) {
    // PNG is lossless, so the loaded picture can be compared byte for byte.
    const platform::MediaSource png = platform::MediaSource::bytes(platform::encodePNG(counting()));
    EXPECT_EQ(rgbImage(loadImage(png)), counting());
    const tensor::Array resized = loadImage(png, platform::ImageSize{512, 512});
    EXPECT_EQ(resized.shape(), (tensor::Shape{512, 512, 3}));
    // 3 × 2 is 6 pixels, one above the limit.
    EXPECT_THROW(loadImage(png, std::nullopt, platform::ImageLimits{.maximumPixels = 5}), platform::MediaError);
}

}  // namespace lm::mediaArraysTests
