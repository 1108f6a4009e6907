/*
 * Checks opening and lstat calls that take a directory descriptor plus a relative path and must
 * stay beneath that directory. A fixture builds a small tree with links in it and holds the
 * descriptor that the tests pass in. One table of paths runs through both resolvers, so both must
 * open the same paths and refuse the rest with an accepted errno. Two further tests cover a
 * path-only open and the status of single entries.
 */
#include "PLOVENCore/Foundation/PLOVENBeneathDirectory.hpp"

#include "AttachmentFileTestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace ploven::plovenBeneathDirectoryTests {

namespace {

namespace fs = std::filesystem;
namespace Beneath = PLOVENBeneathDirectory;

// root/ID/photo.png is the one file that may be reached; every link, inside or out, is refused.
class PLOVENBeneathDirectoryTests : public ::testing::Test {
protected:
    void SetUp() override {
        // Written first, because the links below are placed in root/ID and need that folder to
        // exist.
        folder_.write("root/ID/photo.png", "inside");
        const fs::path secret = folder_.write("outside/secret.txt", "secret");
        fs::create_symlink(root() / "ID/photo.png", root() / "ID/link.png");
        fs::create_symlink(secret, root() / "ID/absolute.png");
        // A relative target is resolved from the folder that holds the link: two steps up from
        // root/ID, but one step up from root for OUT, reach the temporary folder.
        fs::create_symlink("../../outside/secret.txt", root() / "ID/relative.png");
        fs::create_directory_symlink("../outside", root() / "OUT");
        fs::create_directory_symlink("ID", root() / "INSIDE");
        // O_PATH gives a descriptor that serves as a starting point for lookups but cannot itself
        // be read.
        directory_ = ::open(root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(directory_, 0);
    }
    // Runs even when the assertion in SetUp fails; close(-1) then merely returns EBADF.
    void TearDown() override { ::close(directory_); }

    fs::path root() const { return folder_.path() / "root"; }

    testing::TemporaryFolder folder_{"PLOVENBeneathDirectoryTests"};
    int directory_ = -1;
};

std::string readAll(int descriptor) {
    char buffer[64];
    // A single read is enough for the six bytes of "inside". A failed read gives an empty string,
    // which the comparison then reports.
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
}

}  // namespace

TEST_F(PLOVENBeneathDirectoryTests, NoPathLeadsOutOfTheDirectoryOrThroughALink) {
    struct Case {
        std::string path;
        // 0 when the file opens; otherwise the errors either resolver may give.
        std::vector<int> errors;
    };
    const std::string absoluteSecret = (folder_.path() / "outside/secret.txt").string();
    // "ID/.." is refused although it would end at the directory itself, so ".." is rejected as
    // such and not by where it leads. A link in the middle of a path may come back as ELOOP or
    // ENOTDIR, a link at its end as ELOOP alone.
    const Case cases[] = {
        {"ID/photo.png", {}},
        {"./ID//photo.png", {}},
        {absoluteSecret, {EXDEV}},
        {"../outside/secret.txt", {EXDEV}},
        {"ID/../ID/photo.png", {EXDEV}},
        {"ID/..", {EXDEV}},
        {"OUT/secret.txt", {ELOOP, ENOTDIR}},
        {"INSIDE/photo.png", {ELOOP, ENOTDIR}},
        {"ID/link.png", {ELOOP}},
        {"ID/absolute.png", {ELOOP}},
        {"ID/relative.png", {ELOOP}},
        {"ID/missing.png", {ENOENT}},
        {"", {ENOENT}},
        // Cut at the NUL the path would name the file that may be reached: still refused.
        {std::string("ID/photo.png\0/../../outside", 27), {EINVAL}},
    };
    using Resolver = int (*)(int, std::string_view, int);
    const std::pair<const char*, Resolver> resolvers[] = {{"openBeneath", &Beneath::openBeneath},
                                                          {"component walk", &Beneath::openBeneathByComponents}};
    for (const auto& [name, resolve] : resolvers) {
        for (const Case& c : cases) {
            // A successful call need not reset errno, so an old value could pass for this call's
            // error.
            errno = 0;
            const int descriptor = resolve(directory_, c.path, O_RDONLY);
            const int error = errno;
            if (c.errors.empty()) {
                ASSERT_GE(descriptor, 0) << name << " " << c.path << ": " << std::strerror(error);
                EXPECT_EQ(readAll(descriptor), "inside") << name << " " << c.path;
                // The flags passed in are just O_RDONLY, so close-on-exec has to be added by the
                // resolver.
                EXPECT_EQ(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
                ::close(descriptor);
                continue;
            }
            EXPECT_LT(descriptor, 0) << name << " opened " << c.path;
            if (descriptor >= 0) ::close(descriptor);
            EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), error), c.errors.end())
                << name << " " << c.path << ": " << std::strerror(error);
        }
    }
}

TEST_F(PLOVENBeneathDirectoryTests, TheWalkRefusesAFinalLinkEvenForAPathOnlyOpen) {
    errno = 0;
    // On Linux O_PATH with O_NOFOLLOW opens the link itself instead of failing, so those flags
    // alone would not produce this ELOOP.
    EXPECT_LT(Beneath::openBeneathByComponents(directory_, "ID/link.png", O_PATH), 0);
    EXPECT_EQ(errno, ELOOP);
}

// A link as the last component is described, not followed; a link before it is refused, even
// INSIDE, whose target lies within the directory.
TEST_F(PLOVENBeneathDirectoryTests, StatusDescribesTheEntryItselfBehindSafeFolders) {
    struct stat status {};
    ASSERT_EQ(Beneath::lstatBeneath(directory_, "ID/photo.png", status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    ASSERT_EQ(Beneath::lstatBeneath(directory_, "ID/link.png", status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(Beneath::lstatBeneath(directory_, "OUT", status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));

    EXPECT_NE(Beneath::lstatBeneath(directory_, "OUT/secret.txt", status), 0);
    EXPECT_NE(Beneath::lstatBeneath(directory_, "INSIDE/photo.png", status), 0);
    errno = 0;
    EXPECT_NE(Beneath::lstatBeneath(directory_, std::string("ID/photo.png\0x", 14), status), 0);
    EXPECT_EQ(errno, EINVAL);
    for (const char* escaping : {"/etc/passwd", "ID/..", "../outside/secret.txt"}) {
        errno = 0;
        EXPECT_NE(Beneath::lstatBeneath(directory_, escaping, status), 0) << escaping;
        EXPECT_EQ(errno, EXDEV) << escaping;
    }
}

}  // namespace ploven::plovenBeneathDirectoryTests
