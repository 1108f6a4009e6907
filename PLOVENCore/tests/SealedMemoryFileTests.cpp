#include "PLOVENCore/Foundation/SealedMemoryFile.hpp"

#include "AttachmentFileTestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace ploven::sealedMemoryFileTests {

namespace {

constexpr int allSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

std::string readThroughProc(int fd) { return testing::readFile("/proc/self/fd/" + std::to_string(fd)); }

}  // namespace

TEST(SealedMemoryFileTests, HandsOnTheBytesWrittenAndRefusesEveryChange) {
    const std::string first(70000, 'a');
    const std::string second = "tail";
    SealedMemoryFile writer("sealed-test");
    writer.append({reinterpret_cast<const std::uint8_t*>(first.data()), first.size()});
    writer.append({reinterpret_cast<const std::uint8_t*>(second.data()), second.size()});
    const FileDescriptor file = writer.seal();
    ASSERT_GE(file.get(), 0);
    EXPECT_EQ(::fcntl(file.get(), F_GET_SEALS), allSeals);
    EXPECT_EQ(::fcntl(file.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), 0) << "handed on at its start";
    EXPECT_EQ(readThroughProc(file.get()), first + second);

    struct Change {
        const char* name;
        int result;
    };
    const char byte = 'x';
    const Change changes[] = {
        {"write", static_cast<int>(::pwrite(file.get(), &byte, 1, 0))},
        {"grow", ::ftruncate(file.get(), 1 << 20)},
        {"shrink", ::ftruncate(file.get(), 1)},
        {"seal again", ::fcntl(file.get(), F_ADD_SEALS, F_SEAL_WRITE)},
    };
    for (const Change& change : changes) {
        EXPECT_EQ(change.result, -1) << change.name;
    }
    void* writable = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
    EXPECT_EQ(writable, MAP_FAILED) << "a shared writable mapping";
    if (writable != MAP_FAILED) ::munmap(writable, 4096);
    EXPECT_EQ(readThroughProc(file.get()), first + second);

    EXPECT_THROW(writer.append({reinterpret_cast<const std::uint8_t*>(second.data()), second.size()}), std::system_error);
    EXPECT_THROW(writer.seal(), std::system_error);
}

}  // namespace ploven::sealedMemoryFileTests
