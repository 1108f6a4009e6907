#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace ploven::sha256Tests {

TEST(SHA256Tests, KnownDigests) {
    EXPECT_EQ(SHA256::hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(SHA256::hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    SHA256 incremental;
    incremental.update("a").update("bc");
    EXPECT_EQ(incremental.finalizeHex(), SHA256::hex("abc"));
}

TEST(SHA256Tests, HashesFilesLargerThanOneRead) {
    const auto folder = std::filesystem::path(::testing::TempDir()) / "sha256-file";
    std::filesystem::remove_all(folder);
    const std::string content(3 * (1 << 20) + 17, 'x');
    writeFileAtomically(folder / "data.bin", content);
    EXPECT_EQ(SHA256::hexOfFile(folder / "data.bin"), SHA256::hex(content));
    EXPECT_THROW(SHA256::hexOfFile(folder / "missing"), std::system_error);
    EXPECT_TRUE(SHA256::isLowerHexDigest(SHA256::hex(content)));
    EXPECT_FALSE(SHA256::isLowerHexDigest(std::string(64, 'A')));
    std::filesystem::remove_all(folder);
}

TEST(AtomicFileTests, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    const auto folder = std::filesystem::path(::testing::TempDir()) / "atomic-file" / "nested";
    std::filesystem::remove_all(folder.parent_path());
    writeFileAtomically(folder / "a.json", std::string_view("old"), 0600, 0700);
    writeFileAtomically(folder / "a.json", std::string_view("new"), 0600, 0700);
    std::ifstream in(folder / "a.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "new");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 1u);
    struct stat fileStatus {}, folderStatus {};
    ASSERT_EQ(::stat((folder / "a.json").c_str(), &fileStatus), 0);
    ASSERT_EQ(::stat(folder.c_str(), &folderStatus), 0);
    EXPECT_EQ(fileStatus.st_mode & 0777, 0600u);
    EXPECT_EQ(folderStatus.st_mode & 0777, 0700u);
    EXPECT_THROW(writeFileAtomically(folder / "a.json" / "below", std::string_view("x")), std::system_error);
    std::filesystem::remove_all(folder.parent_path());
}

}  // namespace ploven::sha256Tests
