/*
 * Checks that a media source reads the same bytes whether it is made from a path, a descriptor or
 * a buffer, and that it refuses what it cannot read at arbitrary positions. One test runs the same
 * reads over all four kinds of source and then looks at what became of the caller's descriptor.
 * The other collects the error kinds for missing files, folders, pipes, invalid descriptors and an
 * exceeded read limit.
 */
#include "Platform/Media/MediaError.hpp"
#include "Platform/Media/MediaSource.hpp"
#include "Platform/tests/IPCTestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::mediaSourceTests {

using platform::testing::TemporaryFolder;

// The i / 256 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 and byte 256 is
// 1. A read at an offset wrong by a multiple of 256 would otherwise go unnoticed.
std::vector<std::uint8_t> sampleBytes() {
    std::vector<std::uint8_t> bytes(100'000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return bytes;
}

TEST(MediaSourceTests, FileDescriptorAndBufferReadTheSameBytes) {
    TemporaryFolder folder;
    const auto path = folder.path() / "clip.bin";
    const std::vector<std::uint8_t> bytes = sampleBytes();
    // The stream is a temporary, destroyed at the end of this statement, so the data is flushed to
    // the file before it is opened below.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Any offset other than 0 serves: it would make a source that reads from the current position
    // miss the start, and it is checked again after the reads.
    ASSERT_EQ(::lseek(fd, 123, SEEK_SET), 123);

    const MediaSource sources[] = {MediaSource::file(path), MediaSource::descriptor(fd, "clip"),
                                   MediaSource::bytes(bytes), MediaSource::borrowedBytes(bytes)};
    for (const MediaSource& source : sources) {
        SCOPED_TRACE(source.name());
        EXPECT_EQ(source.size(), bytes.size());
        // A limit equal to the size is still accepted; the second test covers one byte less.
        EXPECT_EQ(source.readAll(bytes.size()), bytes);
        std::uint8_t tail[16] = {};
        // 16 bytes are asked for with 5 left, so tail[4] is the file's last byte.
        ASSERT_EQ(source.read(bytes.size() - 5, tail, sizeof tail), 5u);  // short only at the end
        EXPECT_EQ(tail[4], bytes.back());
        // A start beyond the end counts as the end of the data, not as an error.
        EXPECT_EQ(source.read(bytes.size() + 10, tail, sizeof tail), 0u);
    }
    // Reads go through a duplicate with positioned reads: the caller's descriptor keeps its offset and
    // stays usable after the source is gone.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 123);
    ::close(fd);
    // The caller's descriptor is closed by now, so this read works only through the source's own
    // duplicate.
    EXPECT_EQ(sources[1].readAll(bytes.size()), bytes);
    EXPECT_EQ(sources[0].name(), path.string());
}

TEST(MediaSourceTests, RefusesWhatIsNotARegularFileAndBoundsReadAll) {
    TemporaryFolder folder;
    const auto expectKind = [](auto&& make, MediaError::Kind kind) {
        try {
            make();
            ADD_FAILURE() << "no error";
        } catch (const MediaError& error) {
            EXPECT_EQ(error.kind(), kind) << error.what();
        }
    };
    expectKind([&] { MediaSource::file(folder.path() / "missing.mp4"); }, MediaError::Kind::unreadable);
    expectKind([&] { MediaSource::file(folder.path()); }, MediaError::Kind::unreadable);
    const auto fifo = folder.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK, opening a pipe for reading would wait for a writer, and the test would
    // hang.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    expectKind([&] { MediaSource::descriptor(fd); }, MediaError::Kind::unreadable);
    ::close(fd);
    expectKind([&] { MediaSource::descriptor(-1); }, MediaError::Kind::unreadable);
    // The sample has 100,000 bytes, one more than the limit.
    expectKind([&] { MediaSource::bytes(sampleBytes()).readAll(99'999); }, MediaError::Kind::tooLarge);
}

}  // namespace platform::mediaSourceTests
