/*
 * Checks that an EXIF orientation is read from a file's bytes and that applying it turns the
 * pixels upright. Pictures are written as strings, one letter per pixel, so a turned image can be
 * compared as text. The JPEGs carry a hand-built EXIF block spliced into the encoder's output,
 * because the test needs both byte orders and an invalid value.
 */
#include "Platform/Media/ImageOrientation.hpp"

#include "Platform/Media/ImageCodec.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::imageOrientationTests {

// One letter per pixel, written into the red channel, rows top to bottom.
RGBImage lettered(int width, int height, const std::string& letters) {
    // The string must hold width × height letters; nothing here checks it.
    RGBImage image{.width = width, .height = height};
    for (const char letter : letters) image.pixels.insert(image.pixels.end(), {std::uint8_t(letter), 0, 0});
    return image;
}

// Inverse of lettered: takes the red byte of each pixel and skips the other two. The text has no
// row breaks, so the width is compared separately.
std::string letters(const RGBImage& image) {
    std::string out;
    for (std::size_t i = 0; i < image.pixels.size(); i += 3) out.push_back(char(image.pixels[i]));
    return out;
}

TEST(ImageOrientation, EachOrientationTurnsTheStoredPixelsUpright) {
    // Stored:  a b c
    //          d e f
    const RGBImage stored = lettered(3, 2, "abcdef");
    // Orientation, upright width, expected letters. Orientations 5 to 8 swap the sides, hence
    // width 2. Orientation 6 is a quarter turn clockwise: the left column, a over d, becomes the
    // top row "da", followed by "eb" and "fc".
    const std::vector<std::tuple<int, int, std::string>> cases{
        {1, 3, "abcdef"}, {2, 3, "cbafed"}, {3, 3, "fedcba"}, {4, 3, "defabc"},
        {5, 2, "adbecf"}, {6, 2, "daebfc"}, {7, 2, "fcebda"}, {8, 2, "cfbead"},
    };
    for (const auto& [orientation, width, expected] : cases) {
        SCOPED_TRACE(orientation);
        const RGBImage upright = orientImage(stored, orientation);
        EXPECT_EQ(upright.width, width);
        EXPECT_EQ(upright.height, 6 / width);
        EXPECT_EQ(letters(upright), expected);
    }
}

// A JPEG with an APP1 EXIF block whose first directory holds the orientation, in either byte order.
std::vector<std::uint8_t> jpegWithOrientation(bool littleEndian, std::uint16_t orientation) {
    std::vector<std::uint8_t> jpeg = encodeJPEG(lettered(8, 8, std::string(64, 'x')), 90);
    const std::uint8_t lo = std::uint8_t(orientation), hi = std::uint8_t(orientation >> 8);
    // A minimal TIFF of 26 bytes: byte-order mark, 42, the directory's offset 8, one entry, and a
    // zero for no further directory. The entry is tag 0x0112, type 3 (16-bit), count 1. The value
    // sits in the first two bytes of its four-byte field in either byte order, so big-endian
    // writes hi, lo and then the padding.
    std::vector<std::uint8_t> tiff = littleEndian
        ? std::vector<std::uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, lo, hi, 0, 0,
                                    0, 0, 0, 0}
        : std::vector<std::uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, hi, lo, 0, 0,
                                    0, 0, 0, 0};
    // The segment length counts its own two bytes, the six of "Exif" with two zeros, and the TIFF
    // block: 2 + 6 + 26 = 34. It excludes the marker, and its high byte can stay 0 only while the
    // sum is below 256.
    std::vector<std::uint8_t> segment{0xFF, 0xE1, 0, std::uint8_t(2 + 6 + tiff.size()), 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    // Goes right after the two-byte start-of-image marker, ahead of the segments the encoder
    // wrote.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

TEST(ImageOrientation, ReadsTheExifOrientationOfAJpegAndOneOtherwise) {
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        EXPECT_EQ(imageOrientation(MediaSource::bytes(jpegWithOrientation(little, 6))), 6);
        // Valid orientations run from 1 to 8; anything else counts as upright.
        EXPECT_EQ(imageOrientation(MediaSource::bytes(jpegWithOrientation(little, 9))), 1) << "out of range";
    }
    EXPECT_EQ(imageOrientation(MediaSource::bytes(encodeJPEG(lettered(2, 1, "ab"), 90))), 1);
    EXPECT_EQ(imageOrientation(MediaSource::bytes(encodePNG(lettered(2, 1, "ab")))), 1);
    std::vector<std::uint8_t> truncated = jpegWithOrientation(true, 6);
    // 20 bytes are the start marker (2), the segment's marker and length (4), the Exif prefix (6)
    // and the TIFF header (8). The header therefore points to a directory that is not there.
    truncated.resize(20);
    EXPECT_EQ(imageOrientation(MediaSource::bytes(truncated)), 1);
    // The stored size is read without decoding.
    EXPECT_EQ(imageSize(MediaSource::bytes(encodePNG(lettered(3, 2, "abcdef")))), (ImageSize{3, 2}));
}

}  // namespace platform::imageOrientationTests
