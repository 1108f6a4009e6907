/*
 * Exercises a session that hashes a file chunk by chunk and gives a digest only if the file stayed
 * the same throughout. A session records the file's identity when it opens, is read until
 * readNextChunk returns false, and then compares identities in finalize. The tests follow that
 * order, break it, or change the file in between, and compare the thrown error by code and errno.
 * The last two tests cover the error type and the JSON form of an identity.
 */
#include "PLOVENCore/RequestAssembly/PLOVENBoundedFileHashSession.hpp"

#include "AttachmentFileTestSupport.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace ploven::plovenBoundedFileHashSessionTests {

namespace {

using Session = PLOVENBoundedFileHashSession;
using HashCode = PLOVENBoundedFileHashError::Code;
namespace fs = std::filesystem;

constexpr std::size_t chunk = Session::bufferByteCount;

std::string randomContents(std::size_t size) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 generator(7);
    std::string contents(size, '\0');
    for (char& c : contents) c = static_cast<char>(generator());
    return contents;
}

// Runs `step` and reports the hash error it threw, if any.
std::optional<PLOVENBoundedFileHashError> errorOf(const std::function<void()>& step) {
    // Just the session's own error type is turned into a value; another exception passes through
    // and fails the test.
    try {
        step();
    } catch (const PLOVENBoundedFileHashError& error) {
        return error;
    }
    return std::nullopt;
}

// Reads to the end of file; the first failure ends the reading and is returned.
std::optional<PLOVENBoundedFileHashError> readToEnd(Session& session) {
    // The loop body is empty because readNextChunk does the work and its return value says whether
    // to go on. An error leaves the loop through errorOf.
    return errorOf([&] {
        while (session.readNextChunk()) {
        }
    });
}

class PLOVENBoundedFileHashSessionTests : public ::testing::Test {
protected:
    testing::TemporaryFolder folder_{"PLOVENBoundedFileHashSessionTests"};
};

}  // namespace

TEST_F(PLOVENBoundedFileHashSessionTests, HashesInBoundedChunksAndProvesTheFileUnchanged) {
    // Two and a half chunks and three bytes: at least three reads are needed, and the size is no
    // multiple of the chunk.
    const std::string contents = randomContents(2 * chunk + chunk / 2 + 3);
    const fs::path file = folder_.write("model.bin", contents);

    Session session(file, contents.size());
    EXPECT_EQ(session.identityBefore().sizeBytes, contents.size());
    // The second identity stays empty until finalize has succeeded.
    EXPECT_FALSE(session.identityAfter());
    std::uint64_t previous = 0;
    while (session.readNextChunk()) {
        // A true result promises progress of at least one byte, without which the loop could run
        // forever, and of no more than one buffer.
        EXPECT_GE(session.bytesRead() - previous, 1u);
        EXPECT_LE(session.bytesRead() - previous, chunk);
        EXPECT_LE(session.bytesRead(), session.identityBefore().sizeBytes);
        previous = session.bytesRead();
    }
    // Asking again at the end of the file is allowed and still answers false.
    EXPECT_FALSE(session.readNextChunk());
    const std::string digest = session.finalize();
    EXPECT_EQ(digest, SHA256::hex(contents));
    ASSERT_TRUE(session.identityAfter());
    EXPECT_EQ(*session.identityAfter(), session.identityBefore());
    // A second finalize returns the stored result, whereas reading after it is an error.
    EXPECT_EQ(session.finalize(), digest);
    EXPECT_EQ(errorOf([&] { session.readNextChunk(); }), PLOVENBoundedFileHashError(HashCode::sessionClosed));
}

TEST_F(PLOVENBoundedFileHashSessionTests, AnEmptyFileHashesToTheDigestOfNoBytes) {
    // An expected size of 0 is a real expectation, unlike nullopt, which leaves the size
    // unchecked.
    Session session(folder_.write("empty", ""), 0);
    EXPECT_FALSE(session.readNextChunk());
    // The digest is written out so that this check does not lean on SHA256::hex.
    EXPECT_EQ(session.finalize(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(PLOVENBoundedFileHashSessionTests, OnlyAnOrdinaryFileOfTheExpectedSizeOpens) {
    const fs::path file = folder_.write("a.bin", "12345");
    const fs::path link = folder_.path() / "link.bin";
    fs::create_symlink(file, link);
    const fs::path directory = folder_.path() / "folder";
    fs::create_directory(directory);
    // A plain read-only open of a pipe waits for a writer. With none here, such a wait would hang
    // the test instead of failing it.
    const fs::path fifo = folder_.makeFIFO("pipe");

    struct Case {
        std::string label;
        fs::path path;
        std::optional<std::uint64_t> expected;
        PLOVENBoundedFileHashError error;
    };
    // The file holds 5 bytes, so expecting 4 or 6 must fail in the constructor, before anything is
    // read. Failed opens carry their errno; the wrong kind or size of file carries none.
    const Case cases[] = {
        {"symbolic link to a file", link, std::nullopt, PLOVENBoundedFileHashError(HashCode::openFailed, ELOOP)},
        {"missing file", folder_.path() / "missing", std::nullopt, PLOVENBoundedFileHashError(HashCode::openFailed, ENOENT)},
        {"directory", directory, std::nullopt, PLOVENBoundedFileHashError(HashCode::notRegularFile)},
        {"named pipe, without blocking", fifo, std::nullopt, PLOVENBoundedFileHashError(HashCode::notRegularFile)},
        {"one byte short", file, 4, PLOVENBoundedFileHashError(HashCode::fileChanged)},
        {"one byte over", file, 6, PLOVENBoundedFileHashError(HashCode::fileChanged)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { Session session(c.path, c.expected); }), c.error) << c.label;
    }
    EXPECT_EQ(errorOf([&] { Session session(file, 5); }), std::nullopt);
}

TEST_F(PLOVENBoundedFileHashSessionTests, FinishingEarlyFailsAndLeavesTheSessionUsable) {
    // Ten bytes more than a chunk, so one read cannot finish the file and the second early
    // finalize still finds bytes left.
    const std::string contents = randomContents(chunk + 10);
    Session session(folder_.write("a.bin", contents));
    EXPECT_EQ(errorOf([&] { session.finalize(); }), PLOVENBoundedFileHashError(HashCode::incompleteRead));
    ASSERT_TRUE(session.readNextChunk());
    EXPECT_EQ(errorOf([&] { session.finalize(); }), PLOVENBoundedFileHashError(HashCode::incompleteRead));
    EXPECT_EQ(readToEnd(session), std::nullopt);
    // The right digest shows that the two refused calls left the running hash untouched.
    EXPECT_EQ(session.finalize(), SHA256::hex(contents));
}

TEST_F(PLOVENBoundedFileHashSessionTests, AFileChangedWhileItIsHashedYieldsNoDigest) {
    const std::string contents = randomContents(3 * chunk);
    struct Case {
        std::string label;
        std::function<void(const fs::path&)> change;
        PLOVENBoundedFileHashError error;
    };
    // Each change happens after the first chunk. The truncated file keeps one and a half chunks,
    // so there is still something to read, and the replaced file has equal size and contents, so
    // only its identity can give it away. A deleted file differs from the others: the path can no
    // longer be looked up, hence the ENOENT.
    const Case cases[] = {
        {"appended to", [](const fs::path& file) { testing::appendTo(file, "more"); },
         PLOVENBoundedFileHashError(HashCode::fileChanged)},
        {"truncated", [](const fs::path& file) { fs::resize_file(file, chunk + chunk / 2); },
         PLOVENBoundedFileHashError(HashCode::fileChanged)},
        {"rewritten in place",
         [&](const fs::path& file) {
             // Opening for both in and out keeps the existing contents; out alone would truncate
             // the file and change its size.
             std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
             out.seekp(static_cast<std::streamoff>(2 * chunk));
             out.write("changed", 7);
             out.close();
             // An explicit time makes the difference certain, even if the write falls within the
             // clock step of the file's creation.
             testing::setModificationTime(file, 1'000'000'000);
         },
         PLOVENBoundedFileHashError(HashCode::fileChanged)},
        {"touched only", [](const fs::path& file) { testing::setModificationTime(file, 1'000'000'000); },
         PLOVENBoundedFileHashError(HashCode::fileChanged)},
        {"moved away and replaced",
         [&](const fs::path& file) {
             // The suffix is added to a temporary copy, so file still names the original path for
             // the replacement.
             fs::rename(file, fs::path(file) += ".old");
             std::ofstream(file, std::ios::binary) << contents;
         },
         PLOVENBoundedFileHashError(HashCode::fileChanged)},
        {"replaced by a link to itself",
         [](const fs::path& file) {
             const fs::path moved = fs::path(file) += ".old";
             fs::rename(file, moved);
             // Following the link would lead back to the very file being hashed, so the check must
             // look at the entry at the path and not at its target.
             fs::create_symlink(moved, file);
         },
         PLOVENBoundedFileHashError(HashCode::fileChanged)},
        {"deleted", [](const fs::path& file) { fs::remove(file); },
         PLOVENBoundedFileHashError(HashCode::metadataUnavailable, ENOENT)},
    };
    for (const Case& c : cases) {
        // A random name gives each case its own file in the shared folder.
        const fs::path file = folder_.write(UUID::random().uuidString(), contents);
        Session session(file, contents.size());
        ASSERT_TRUE(session.readNextChunk());
        c.change(file);
        std::optional<PLOVENBoundedFileHashError> error = readToEnd(session);
        // A change may show while reading or only at the end. finalize is tried just when reading
        // met no error, so the first failure is the one compared.
        if (!error) error = errorOf([&] { session.finalize(); });
        EXPECT_EQ(error, c.error) << c.label << ": " << (error ? error->what() : "no error");
        EXPECT_FALSE(session.identityAfter()) << c.label;
    }
}

TEST_F(PLOVENBoundedFileHashSessionTests, ABeneathSessionResolvesThePathAgainWithoutLinksAtTheEnd) {
    const std::string contents = "managed copy";
    folder_.write("root/ID/photo.png", contents);
    // The same contents as the managed file, so neither size nor digest could reveal the swap.
    folder_.write("elsewhere/photo.png", contents);
    const fs::path root = folder_.path() / "root";

    Session unchanged(root, "ID/photo.png", contents.size());
    EXPECT_EQ(readToEnd(unchanged), std::nullopt);
    EXPECT_EQ(unchanged.finalize(), SHA256::hex(contents));

    // The folder swapped for a link while the file is read: the path no longer leads to it.
    Session swapped(root, "ID/photo.png", contents.size());
    // All bytes are read before the folder is swapped, which leaves finalize as the one step that
    // can notice it.
    EXPECT_EQ(readToEnd(swapped), std::nullopt);
    fs::rename(root / "ID", root / "ID.old");
    fs::create_directory_symlink(folder_.path() / "elsewhere", root / "ID");
    EXPECT_EQ(errorOf([&] { swapped.finalize(); }), PLOVENBoundedFileHashError(HashCode::metadataUnavailable, ELOOP));
}

TEST(PLOVENBoundedFileHashErrorTests, ErrorsCompareByCaseAndNumberAndCarryTheirSentences) {
    EXPECT_EQ(PLOVENBoundedFileHashError(HashCode::readFailed, EIO), PLOVENBoundedFileHashError(HashCode::readFailed, EIO));
    EXPECT_FALSE(PLOVENBoundedFileHashError(HashCode::readFailed, EIO) == PLOVENBoundedFileHashError(HashCode::readFailed, EINTR));
    EXPECT_FALSE(PLOVENBoundedFileHashError(HashCode::readFailed, EIO) == PLOVENBoundedFileHashError(HashCode::openFailed, EIO));
    // The number takes part in the comparison for readFailed but is ignored for fileChanged.
    EXPECT_EQ(PLOVENBoundedFileHashError(HashCode::fileChanged, EIO), PLOVENBoundedFileHashError(HashCode::fileChanged));

    const std::pair<HashCode, std::string> sentences[] = {
        {HashCode::openFailed, "The file could not be opened safely for verification."},
        {HashCode::metadataUnavailable, "File identity could not be verified."},
        {HashCode::uncachedIOUnavailable, "Uncached file verification is unavailable on this storage device."},
        {HashCode::readFailed, "The file could not be read completely for verification."},
        {HashCode::notRegularFile, "Verification requires an ordinary file without a symbolic link."},
        {HashCode::fileChanged, "The file changed during verification. Retry after other file operations finish."},
        {HashCode::incompleteRead, "File verification did not reach the end of the file."},
        {HashCode::sessionClosed, "The verification session is already closed."},
    };
    for (const auto& [code, sentence] : sentences) {
        // ENOENT is passed with each code to show that the number never enters the sentence.
        EXPECT_EQ(PLOVENBoundedFileHashError(code, ENOENT).what(), sentence);
    }
}

TEST(PLOVENBoundedFileHashIdentityTests, EncodesEveryFieldInOrderAndRequiresThemAll) {
    // Edge values: the device exceeds the signed 64-bit range, the seconds are negative, and the
    // nanoseconds are the largest below one second.
    const Session::Identity identity{.device = 0xFFFFFFFFFFFFFFF0ULL, .inode = 42, .mode = 0100644, .sizeBytes = 7,
                                     .modifiedSeconds = -5, .modifiedNanoseconds = 999999999, .changedSeconds = 1,
                                     .changedNanoseconds = 2};
    const Json json = identity.toJSON();
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"device", "inode", "mode", "sizeBytes", "modifiedSeconds",
                                              "modifiedNanoseconds", "changedSeconds", "changedNanoseconds"}));
    EXPECT_EQ(Session::Identity::fromJSON(json), identity);
    EXPECT_EQ(std::hash<Session::Identity>{}(Session::Identity::fromJSON(json)), std::hash<Session::Identity>{}(identity));

    for (const auto& item : json.items()) {
        // Erasing from a copy leaves the object being iterated intact and removes one field per
        // round.
        Json missing = json;
        missing.erase(item.key());
        EXPECT_THROW(Session::Identity::fromJSON(missing), JSONDecodingError) << item.key();
    }
    Json wideMode = json;
    // One more than 65535, the largest 16-bit value: it must be rejected, not cut down to 0.
    wideMode["mode"] = 65536;
    EXPECT_THROW(Session::Identity::fromJSON(wideMode), JSONDecodingError);
}

}  // namespace ploven::plovenBoundedFileHashSessionTests
