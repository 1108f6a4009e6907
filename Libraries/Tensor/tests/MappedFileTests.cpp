#include "Libraries/Tensor/MappedFile.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tensor {
namespace mapped_file_tests {
namespace {

namespace fs = std::filesystem;

class MappedFileTests : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("tensor-mapped-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        path_ = folder_ / "weights.bin";
        // Over a few huge pages, so that a copy and the readers cross their boundaries.
        bytes_.resize((std::size_t{5} << 20) + 123);
        for (std::size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<char>(i * 7 + i / 4096);
        writeFile(path_, bytes_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    static void writeFile(const fs::path& path, const std::vector<char>& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Left mapped by default, so that a change of the file meets the mapping and not a finished copy.
    std::shared_ptr<MappedFile> mapFile(MappedFile::Residence residence = MappedFile::Residence::mappedUntilChanged) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        auto mapped = MappedFile::map(fd, residence);
        ::close(fd); // the mapping keeps a descriptor of its own
        return mapped;
    }

    fs::path folder_, path_;
    std::vector<char> bytes_;
};

std::uint64_t sum(const std::uint8_t* data, std::size_t size) { return std::accumulate(data, data + size, std::uint64_t{0}); }

TEST_F(MappedFileTests, TheMappingKeepsTheFilesBytesWhateverHappensToTheFileAndReadersNeverFault) {
    const std::vector<char> other(bytes_.size() / 2, 'x');
    const struct {
        const char* name;
        std::function<void()> change;
        bool detaches;
    } cases[] = {
        {"cut short", [&] { fs::resize_file(path_, 10); }, true},
        {"cut short by another process",
         [&] {
             const pid_t child = ::fork();
             if (child == 0) {
                 _exit(::truncate(path_.c_str(), 0) == 0 ? 0 : 1);
             }
             int status = 0;
             ::waitpid(child, &status, 0);
             EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         },
         true},
        {"rewritten in place", [&] { writeFile(path_, other); }, true},
        // A new file renamed over the old one leaves the mapped one as it was: nothing to break.
        {"replaced", [&] { writeFile(folder_ / "new.bin", other); fs::rename(folder_ / "new.bin", path_); }, false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        writeFile(path_, bytes_);
        const std::shared_ptr<MappedFile> mapped = mapFile();
        ASSERT_TRUE(mapped) << "this file system gives no leases";
        ASSERT_EQ(mapped->size(), bytes_.size());
        const std::uint64_t expected = sum(mapped->data(), mapped->size());

        // A reader streams over the mapping all through the change, as a model's kernels would.
        std::atomic<bool> stop = false;
        std::atomic<int> passes = 0, wrong = 0;
        std::thread reader([&] {
            while (!stop.load() || passes.load() == 0) {
                if (sum(mapped->data(), mapped->size()) != expected) ++wrong;
                ++passes;
            }
        });
        entry.change();
        stop = true;
        reader.join();

        EXPECT_EQ(wrong.load(), 0);
        EXPECT_EQ(mapped->isDetached(), entry.detaches);
        EXPECT_TRUE(std::equal(bytes_.begin(), bytes_.end(), reinterpret_cast<const char*>(mapped->data())));
        // The change itself went through.
        EXPECT_NE(fs::file_size(path_), bytes_.size());
    }
}

TEST_F(MappedFileTests, NoMappingWhereTheFileCouldChangeUnwarnedOrHasNothingToMap) {
    {
        const int writer = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        EXPECT_FALSE(mapFile()) << "open for writing";
        ::close(writer);
    }
    EXPECT_TRUE(mapFile()) << "once the writer is gone";
    writeFile(path_, {});
    EXPECT_FALSE(mapFile()) << "empty";
}

TEST_F(MappedFileTests, InTheBackgroundTheBytesMoveIntoMemoryAndTheFileIsLetGo) {
    const std::shared_ptr<MappedFile> mapped = mapFile(MappedFile::Residence::movedToMemory);
    ASSERT_TRUE(mapped);
    // One that stays mapped, of another file, is not waited for.
    writeFile(folder_ / "kept.bin", bytes_);
    const int keptFd = ::open((folder_ / "kept.bin").c_str(), O_RDONLY | O_CLOEXEC);
    const std::shared_ptr<MappedFile> kept = MappedFile::map(keptFd, MappedFile::Residence::mappedUntilChanged);
    ::close(keptFd);
    ASSERT_TRUE(kept);
    waitUntilMappedFilesMoved();
    ASSERT_TRUE(mapped->isDetached());
    EXPECT_FALSE(kept->isDetached());
    // No lease is left to wait for: a writer gets in at once.
    const int writer = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(writer, 0);
    ::close(writer);
    EXPECT_TRUE(std::equal(bytes_.begin(), bytes_.end(), reinterpret_cast<const char*>(mapped->data())));
}

TEST_F(MappedFileTests, ARemovedMappingNoLongerHoldsTheFileBack) {
    mapFile().reset();
    // With the lease still held this would wait for the watcher; it must not find the unmapped memory.
    fs::resize_file(path_, 0);
    EXPECT_EQ(fs::file_size(path_), 0u);
    // A mapping that detached and one that did not both go cleanly.
    writeFile(path_, bytes_);
    const auto first = mapFile();
    writeFile(path_, bytes_);
    const auto second = mapFile();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->isDetached());
    EXPECT_FALSE(second->isDetached());
}

} // namespace
} // namespace mapped_file_tests
} // namespace tensor
