/*
 * Checks the media probe and the video frame reader against clips that are encoded in memory, so
 * the expected stream data and the frame shown at each time are known in advance. The timing,
 * probe and truncation tests share one clip, while the rotation and audio-only tests encode their
 * own. A frame is identified by the index that testFrameIndex recovers from its picture, not by
 * its reported time alone.
 */
#include "Platform/Media/MediaError.hpp"
#include "Platform/Media/MediaProbe.hpp"
#include "Platform/Media/VideoFrameReader.hpp"
#include "Platform/tests/MediaTestWriter.hpp"

#include <gtest/gtest.h>

namespace platform::videoFrameReaderTests {

using platform::testing::encodeMedia;
using platform::testing::TestAudio;
using platform::testing::TestVideo;
using platform::testing::testFrameIndex;

// Three seconds at 10 frames per second with a keyframe every 4 frames: most requests land between
// keyframes, so the reader must decode forward from one.
const std::vector<std::uint8_t>& threeSecondClip() {
    // Encoded on the first call and kept until the process ends, so the sources that only borrow
    // these bytes never outlive them.
    static const std::vector<std::uint8_t> bytes =
        encodeMedia("mp4", TestVideo{.frameCount = 30, .framesPerSecond = 10}, TestAudio{.seconds = 3.0});
    return bytes;
}

TEST(VideoFrameReaderTests, ProbeReportsDurationAndStreams) {
    const MediaInfo info = probeMedia(MediaSource::borrowedBytes(threeSecondClip()));
    ASSERT_TRUE(info.durationSeconds);
    EXPECT_NEAR(*info.durationSeconds, 3.0, 0.05);
    const MediaStreamInfo* video = info.stream(info.videoStream);
    const MediaStreamInfo* audio = info.stream(info.audioStream);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(video->kind, MediaStreamKind::video);
    EXPECT_EQ(video->codec, "mpeg4");
    EXPECT_EQ(video->width, 64);
    EXPECT_EQ(video->height, 48);
    EXPECT_NEAR(video->framesPerSecond.value_or(0), 10.0, 1e-6);
    EXPECT_EQ(audio->kind, MediaStreamKind::audio);
    EXPECT_EQ(audio->sampleRate, 44100);
    EXPECT_EQ(audio->channelCount, 2);
}

// A request gives the frame on display at that time: at 10 frames per second frame 12 covers 1.2 s
// up to 1.3 s, so 1.25 gives 12 and 1.3 already gives 13. One reader serves the whole list, so
// each answer must hold whatever was asked before it.
TEST(VideoFrameReaderTests, FrameOnDisplayAtEachTime) {
    VideoFrameReader reader(MediaSource::borrowedBytes(threeSecondClip()));
    ASSERT_TRUE(reader.durationSeconds());
    EXPECT_NEAR(*reader.durationSeconds(), 3.0, 0.05);
    // Forward, then back across keyframes, then past the end.
    const struct {
        double seconds;
        int index;
    } requests[] = {{0.0, 0}, {0.05, 0}, {0.5, 5}, {0.55, 5}, {1.25, 12}, {1.3, 13}, {2.95, 29},
                    {0.7, 7}, {0.1, 1}, {2.0, 20}, {10.0, 29}};
    for (const auto& request : requests) {
        SCOPED_TRACE(request.seconds);
        const VideoFrame frame = reader.frame(request.seconds);
        EXPECT_EQ(testFrameIndex(frame.image), request.index);
        // The reported time is the start of the frame, not the requested time: asking for 0.55
        // returns frame 5 with 0.5 s.
        EXPECT_NEAR(frame.seconds, request.index / 10.0, 1e-9);
        EXPECT_EQ(frame.image.width, 64);
        EXPECT_EQ(frame.image.height, 48);
    }
    EXPECT_THROW(reader.frame(-0.5), MediaError);
    // NaN fails every ordered comparison, so a plain "less than zero" test would let it through.
    EXPECT_THROW(reader.frame(std::nan("")), MediaError);
}

TEST(VideoFrameReaderTests, FramesAreRotatedForDisplayAndFittedToTheMaximumSize) {
    // A display matrix that turns the picture a quarter clockwise: the marker of the top-left corner
    // appears at the top right.
    const std::vector<std::uint8_t> bytes =
        encodeMedia("mp4", TestVideo{.frameCount = 3, .width = 64, .height = 32, .rotationDegrees = 90}, std::nullopt);
    const MediaSource source = MediaSource::bytes(bytes);
    EXPECT_EQ(probeMedia(source).streams.at(0).rotationDegrees, 90);
    VideoFrameReader reader(source, VideoFrameOptions{.maximumSize = {16, 16}});
    const RGBImage image = reader.frame(0.1).image;
    // The turn makes 64 x 32 into 32 x 64, and fitting that into 16 x 16 divides both sides by 4,
    // which gives 8 x 16.
    ASSERT_EQ(image.width, 8);
    ASSERT_EQ(image.height, 16);
    // Pixels are three bytes each with no padding between rows; this reads the first byte of the
    // pixel.
    const auto at = [&](int x, int y) { return image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3]; };
    EXPECT_GT(at(7, 0), 200);
    EXPECT_LT(at(0, 0), 60);
    EXPECT_LT(at(7, 15), 60);

    // Refused by the header check, or by the decoders before they allocate the picture.
    EXPECT_THROW(VideoFrameReader(source, VideoFrameOptions{.maximumSourcePixels = 64 * 32 - 1}).frame(0), MediaError);
}

TEST(VideoFrameReaderTests, FilesWithoutVideoOrWithBrokenBytesGiveErrors) {
    const std::vector<std::uint8_t> audioOnly = encodeMedia("m4a", std::nullopt, TestAudio{});
    try {
        VideoFrameReader reader(MediaSource::bytes(audioOnly));
        // Reached only when the constructor accepts a file without video.
        ADD_FAILURE();
    } catch (const MediaError& error) {
        EXPECT_EQ(error.kind(), MediaError::Kind::noStream);
    }
    EXPECT_THROW(VideoFrameReader(MediaSource::bytes({1, 2, 3, 4})), MediaError);
    EXPECT_THROW(probeMedia(MediaSource::bytes({})), MediaError);
    // Cut short anywhere: an error or the frames that survive, never a crash.
    const std::vector<std::uint8_t>& clip = threeSecondClip();
    for (std::size_t length : {clip.size() / 8, clip.size() / 2, clip.size() - 100}) {
        SCOPED_TRACE(length);
        const MediaSource cut = MediaSource::bytes(std::vector<std::uint8_t>(clip.begin(), clip.begin() + length));
        try {
            VideoFrameReader reader(cut);
            for (double seconds : {0.0, 1.5, 2.9}) {
                // A damaged clip may yield an earlier frame than the one asked for, so the check
                // is only that the index belongs to the 30 frames, 0 to 29.
                EXPECT_LE(testFrameIndex(reader.frame(seconds).image), 29);
            }
        } catch (const MediaError& error) {
            EXPECT_FALSE(std::string(error.what()).empty());
        }
    }
}

}  // namespace platform::videoFrameReaderTests
