/*
 * Checks how pictures and audio given by a user, as files or as arrays, become tensors. Encoded
 * test media is written to short-lived files, loaded through imageArray or audioArray, and
 * compared by shape, type and content. An array that needs no conversion must come back sharing
 * its storage, which shows that nothing was copied.
 */
#include "Libraries/LM/Media/MediaArrays.hpp"
#include "Libraries/LM/Media/UserInputMedia.hpp"
#include "Platform/Media/MediaError.hpp"
#include "Platform/tests/MediaTestWriter.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace lm::userInputMediaTests {

// A file in the temporary folder, removed at the end.
class TemporaryFile {
public:
    // The name is made of the process id and the suffix, so two files alive at once in one process
    // need different suffixes.
    explicit TemporaryFile(const std::vector<std::uint8_t>& bytes, const char* suffix)
        : path_(std::filesystem::temp_directory_path() /
                ("user-input-media-" + std::to_string(::getpid()) + suffix)) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test reads it.
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ~TemporaryFile() { std::filesystem::remove(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

TEST(UserInputMediaTests, PicturesAreResizedAsProcessingAsks) {
    const platform::RGBImage picture = platform::testing::testFrame(3, 40, 30);
    const TemporaryFile png(platform::encodePNG(picture), ".png");
    const UserInput::Processing square{.resize = std::pair{512, 512}};

    // Shapes are rows, columns, channels, so the 40 by 30 picture gives {30, 40, 3}.
    EXPECT_EQ(imageArray(UserInput::Image(png.path()), {}).shape(), (tensor::Shape{30, 40, 3}));
    const tensor::Array fromFile = imageArray(UserInput::Image(png.path()), square);
    EXPECT_EQ(fromFile.shape(), (tensor::Shape{512, 512, 3}));
    EXPECT_EQ(fromFile.dtype(), tensor::Dtype::uint8);

    const tensor::Array pixels = normalizedImageArray(picture);
    const tensor::Array fromArray = imageArray(UserInput::Image(pixels), square);
    EXPECT_EQ(fromArray.shape(), (tensor::Shape{512, 512, 3}));
    // Both routes must give the same pixels, although one starts from a PNG and the other from a
    // normalized array.
    EXPECT_EQ(rgbImage(fromArray), rgbImage(fromFile));
    EXPECT_TRUE(imageArray(UserInput::Image(pixels), {}).sharesStorageWith(pixels));  // nothing to do

    EXPECT_THROW(imageArray(UserInput::Image(png.path().string() + ".missing"), {}), platform::MediaError);
}

TEST(UserInputMediaTests, AudioFilesBecomeSamplesAndSamplesPassThrough) {
    // 8000 samples at 8000 Hz last one second, so the expected lengths below equal the output
    // rates: 16000 by default and 48000 for the session format.
    const TemporaryFile wav(platform::testing::wavFile(std::vector<std::int16_t>(8000, 1000), 8000, 1), ".wav");
    const tensor::Array samples = audioArray(UserInput::Audio(wav.path()));
    EXPECT_EQ(samples.shape(), (tensor::Shape{16000, 1}));
    EXPECT_EQ(audioArray(UserInput::Audio(wav.path()), sessionAudioFormat).shape(), (tensor::Shape{48000, 1}));
    EXPECT_TRUE(audioArray(UserInput::Audio(samples)).sharesStorageWith(samples));
}

}  // namespace lm::userInputMediaTests
