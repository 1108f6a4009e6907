/*
 * Tests a store that keeps whole files below a root folder and returns a record of path, byte
 * count and SHA-256 for a write. The store tests share a fixture that names a fresh base folder
 * and puts the root inside it, so a test can look beside the root for anything that got out. A
 * record from a write is what a later read takes; the tests alter the record, the file or the
 * folder tree and expect the read to refuse. The last test needs no folder and checks the record's
 * JSON form alone.
 */
#include "PLOVENCore/SessionData/AtomicFileStore.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace ploven::atomicFileStoreTests {
namespace {

namespace fs = std::filesystem;

class AtomicFileStoreTest : public ::testing::Test {
protected:
    // Only names the folders and creates neither, so the first write has to make the root; a test
    // that wants files there beforehand creates it itself.
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("AtomicFileStoreTests-" + UUID::random().uuidString());
        root_ = base_ / "root";
    }
    // When the writes were refused there may be no base folder at all; remove_all then returns 0
    // instead of throwing.
    void TearDown() override { fs::remove_all(base_); }

    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::string> namesIn(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        // A directory iterator gives its entries in no fixed order, so they are sorted before
        // being compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path base_;
    fs::path root_;
};

// Returns the code of the store error that `call` throws. If nothing is thrown it records a
// failure first, so the code returned after that cannot let a test pass that expects
// integrityMismatch. Exceptions of other types go through to the test.
AtomicFileStoreError::Code codeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const AtomicFileStoreError& error) {
        return error.code();
    }
    ADD_FAILURE() << "expected an AtomicFileStoreError";
    return AtomicFileStoreError::Code::integrityMismatch;
}

TEST_F(AtomicFileStoreTest, RefusesPathsThatDoNotLeadStrictlyBelowTheRoot) {
    AtomicFileStore store(root_);
    // Being inside is not enough: `a/..` comes back to the root itself, and `a/../../x` climbs one
    // level above it to its sibling.
    for (const std::string path : {"", "/etc/passwd", ".", "a/..", "../x", "a/../../x", "./", "a/../"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(codeOf([&] { store.write(bytesFromText("x"), path); }),
                  AtomicFileStoreError::Code::invalidRelativePath);
        EXPECT_EQ(codeOf([&] { store.read(StoredFileRecord{path, 1, SHA256::hex("x")}); }),
                  AtomicFileStoreError::Code::invalidRelativePath);
    }
    // Both `../x` and `a/../../x` would have landed here, beside the root.
    EXPECT_FALSE(fs::exists(base_ / "x"));
}

TEST_F(AtomicFileStoreTest, WritesCreateFoldersReplaceWholeAndLeaveNoTemporaryFile) {
    // The redundant `/./` at the end of the root must not upset the check that paths lie below it.
    AtomicFileStore store(root_.string() + "/./");
    const StoredFileRecord first = store.write(bytesFromText("first"), "a/b/notes.json");
    EXPECT_EQ(contents(root_ / "a/b/notes.json"), "first");
    const StoredFileRecord second = store.write(bytesFromText("second, longer"), "a/b/notes.json");
    EXPECT_EQ(contents(root_ / "a/b/notes.json"), "second, longer");
    // A temporary file left by either write would appear as a second name.
    EXPECT_EQ(namesIn(root_ / "a/b"), std::vector<std::string>{"notes.json"});
    EXPECT_EQ(second, (StoredFileRecord{"a/b/notes.json", 14, SHA256::hex("second, longer")}));
    EXPECT_EQ(store.read(second), bytesFromText("second, longer"));
    // The first record names the same path, but its 5 bytes have been replaced by 14.
    EXPECT_EQ(codeOf([&] { store.read(first); }), AtomicFileStoreError::Code::integrityMismatch);
}

TEST_F(AtomicFileStoreTest, DotDotInsideTheRootResolvesAndTheRecordKeepsTheCallersPath) {
    AtomicFileStore store(root_);
    const StoredFileRecord record = store.write(bytesFromText("b"), "a/../b.txt");
    EXPECT_EQ(record.relativePath, "a/../b.txt");
    EXPECT_EQ(contents(root_ / "b.txt"), "b");
    EXPECT_EQ(store.read(record), bytesFromText("b"));
}

TEST_F(AtomicFileStoreTest, EmptyDataGivesTheDigestOfEmptyInput) {
    AtomicFileStore store(root_);
    const StoredFileRecord record = store.write({}, "empty");
    EXPECT_EQ(record.byteCount, 0);
    EXPECT_EQ(record.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(store.read(record).empty());
    // Empty data still creates a file.
    EXPECT_EQ(fs::file_size(root_ / "empty"), 0u);
}

TEST_F(AtomicFileStoreTest, ReadRefusesAnyDifferenceFromTheRecord) {
    AtomicFileStore store(root_);
    const StoredFileRecord record = store.write(bytesFromText("content"), "f.txt");
    std::string upper = record.sha256;
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each record differs in one field: the digest in capitals, then 8 and 6 bytes where the file
    // has 7. The digest therefore has to match in letter case too.
    const std::vector<StoredFileRecord> wrong{
        {record.relativePath, record.byteCount, upper},
        {record.relativePath, record.byteCount + 1, record.sha256},
        {record.relativePath, record.byteCount - 1, record.sha256},
    };
    for (const auto& candidate : wrong) {
        EXPECT_EQ(codeOf([&] { store.read(candidate); }), AtomicFileStoreError::Code::integrityMismatch);
    }
    // As long as the old text, 7 bytes, so only the digest can reveal the change.
    std::ofstream(root_ / "f.txt", std::ios::binary | std::ios::trunc) << "CONTENT";
    EXPECT_EQ(codeOf([&] { store.read(record); }), AtomicFileStoreError::Code::integrityMismatch);
}

TEST_F(AtomicFileStoreTest, AFileNeverWrittenIsNotFoundRatherThanMismatched) {
    AtomicFileStore store(root_);
    try {
        // Size 0 and the digest of empty input would match an empty file, so a store that took a
        // missing file for an empty one would succeed here.
        store.read(StoredFileRecord{"missing/file", 0, SHA256::hex("")});
        FAIL() << "expected an error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

TEST_F(AtomicFileStoreTest, SymbolicLinksInsideTheRootCannotLeadOutOfIt) {
    const fs::path outside = base_ / "outside";
    fs::create_directories(outside);
    fs::create_directories(root_);
    std::ofstream(outside / "secret") << "secret";
    fs::create_directory_symlink(outside, root_ / "escape");
    fs::create_symlink(outside / "secret", root_ / "secret-link");
    AtomicFileStore store(root_);

    // As text this path lies below the root; only following the link shows that it leaves it.
    EXPECT_EQ(codeOf([&] { store.write(bytesFromText("x"), "escape/planted"); }),
              AtomicFileStoreError::Code::invalidRelativePath);
    EXPECT_FALSE(fs::exists(outside / "planted"));
    // Size and digest are right for the file outside, which leaves the link as the reason to
    // refuse.
    EXPECT_EQ(codeOf([&] { store.read(StoredFileRecord{"escape/secret", 6, SHA256::hex("secret")}); }),
              AtomicFileStoreError::Code::invalidRelativePath);
    EXPECT_EQ(codeOf([&] { store.read(StoredFileRecord{"secret-link", 6, SHA256::hex("secret")}); }),
              AtomicFileStoreError::Code::invalidRelativePath);

    // Writing at a link replaces the link itself; the file it pointed to is untouched.
    store.write(bytesFromText("mine"), "secret-link");
    EXPECT_FALSE(fs::is_symlink(root_ / "secret-link"));
    EXPECT_EQ(contents(outside / "secret"), "secret");
}

TEST(StoredFileRecordTest, JSONKeepsKeyOrderAndRequiresEveryKey) {
    const StoredFileRecord record{"a/b.txt", 3, SHA256::hex("abc")};
    // Comparing the text rather than the parsed value is what fixes the order of the keys.
    EXPECT_EQ(plainText(record.toJSON()),
              R"({"relativePath":"a/b.txt","byteCount":3,"sha256":")" + SHA256::hex("abc") + "\"}");
    EXPECT_EQ(StoredFileRecord::fromJSON(record.toJSON()), record);
    for (const char* key : {"relativePath", "byteCount", "sha256"}) {
        Json missing = record.toJSON();
        missing.erase(key);
        EXPECT_THROW(StoredFileRecord::fromJSON(missing), JSONDecodingError) << key;
        // A key that is present but null is refused like a missing one.
        Json null = record.toJSON();
        null[key] = nullptr;
        EXPECT_THROW(StoredFileRecord::fromJSON(null), JSONDecodingError) << key;
    }
    Json wrongType = record.toJSON();
    // A number written as a string is not converted.
    wrongType["byteCount"] = "3";
    EXPECT_THROW(StoredFileRecord::fromJSON(wrongType), JSONDecodingError);
}

}  // namespace
}  // namespace ploven::atomicFileStoreTests
