/*
 * Exercises the verifier that opens a managed attachment, hashes it in 1 MiB chunks and hands on a
 * descriptor for the bytes it has proved. The fixture stores a file below a temporary attachment
 * folder, with a reference whose size and digest match it, and most tests then spoil the
 * reference, the path or the run. A Recorder supplies the two callbacks and keeps the byte counts
 * they receive, so the sequence each one sees can be asserted exactly. errorOf turns a thrown
 * error into a value to compare.
 */
#include "PLOVENCore/RequestAssembly/PLOVENManagedMediaVerifier.hpp"
#include "PLOVENCore/tests/MemoryAdmissionTestSupport.hpp"

#include "AttachmentFileTestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <limits>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

namespace ploven::plovenManagedMediaVerifierTests {

namespace {

namespace fs = std::filesystem;
namespace Verifier = PLOVENManagedMediaVerifier;
using HashCode = PLOVENBoundedFileHashError::Code;
using VerificationCode = PLOVENManagedMediaVerificationError::Code;

using testing::MiB;

// A type of its own, so that catching it proves the callback's error came out of the verifier
// unconverted.
struct CallbackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Records every call of both callbacks; either may be told to act at a given call.
struct Recorder {
    std::vector<std::uint64_t> allocations;
    std::vector<std::uint64_t> checks;
    // The default does nothing, since calling an empty std::function would throw
    // std::bad_function_call.
    std::function<void(std::uint64_t)> onCheck = [](std::uint64_t) {};

    // The returned callbacks capture this Recorder by pointer, so it must stay in place until the
    // verification using them has ended.
    Verifier::BeforeAllocation beforeAllocation() {
        return [this](std::uint64_t bytes) { allocations.push_back(bytes); };
    }
    Verifier::CheckBetweenChunks checkBetweenChunks() {
        return [this](std::uint64_t bytesRead) {
            checks.push_back(bytesRead);
            // Runs after the entry is stored, so a check that throws or cancels still appears in
            // the list.
            onCheck(bytesRead);
        };
    }
};

class PLOVENManagedMediaVerifierTests : public ::testing::Test {
protected:
    // A managed copy under the attachment folder and the reference that names it.
    RuntimeMediaReference store(const std::string& contents, const std::string& name = "clip.bin") {
        // A fresh identifier gives each stored file a directory of its own. Size and digest are
        // taken from the contents, so the reference verifies unless a test alters it or the file.
        const UUID id = UUID::random();
        const std::string relative = id.uuidString() + "/" + name;
        folder_.write(fs::path("Attachments") / relative, contents);
        return {id, PLOVENMediaKind::image, relative, "image/png", contents.size(), SHA256::hex(contents), {}, {}};
    }

    Verifier::VerifiedFile verify(const RuntimeMediaReference& reference, Recorder& recorder, std::stop_token stop = {},
                                  Verifier::HandedOn handedOn = Verifier::HandedOn::openFile) {
        return Verifier::verify(attachments(), reference, recorder.beforeAllocation(), recorder.checkBetweenChunks(),
                                handedOn, std::move(stop));
    }

    fs::path attachments() const { return folder_.path() / "Attachments"; }

    testing::TemporaryFolder folder_{"PLOVENManagedMediaVerifierTests"};
};

// Gives a copy of the error, or nothing if the step completes. An exception of an unrelated type
// is not caught here, so it leaves the test body and fails the test.
template <class Error>
std::optional<Error> errorOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

}  // namespace

TEST_F(PLOVENManagedMediaVerifierTests, AOneByteFileIsCheckedOnceOpenedAndAfterEachRead) {
    const RuntimeMediaReference reference = store("x");
    Recorder recorder;
    const PLOVENBoundedFileHashSession::Identity identity = verify(reference, recorder).identity;
    EXPECT_EQ(identity.sizeBytes, 1u);
    // The first 0 comes before the buffer is announced and the second after it. Then one check
    // follows the read that returns the byte and one follows the read that finds the end.
    EXPECT_EQ(recorder.checks, (std::vector<std::uint64_t>{0, 0, 1, 1}));
    EXPECT_EQ(recorder.allocations, (std::vector<std::uint64_t>{MiB}));
}

TEST_F(PLOVENManagedMediaVerifierTests, ASixteenMebibyteFileYieldsOnceBeforeTheFinalRead) {
    const RuntimeMediaReference reference = store(std::string(16 * MiB, 'v'));
    Recorder recorder;
    const PLOVENBoundedFileHashSession::Identity identity = verify(reference, recorder).identity;
    EXPECT_EQ(identity.sizeBytes, 16 * MiB);

    std::vector<std::uint64_t> expected{0, 0};
    for (std::uint64_t chunk = 1; chunk <= 16; ++chunk) expected.push_back(chunk * MiB);
    expected.push_back(16 * MiB);  // the yield
    expected.push_back(16 * MiB);  // the read that finds the end
    EXPECT_EQ(recorder.checks, expected);
    // The second entry belongs to the yield: the 1 MiB buffer is announced again before the last
    // read.
    EXPECT_EQ(recorder.allocations, (std::vector<std::uint64_t>{MiB, MiB}));
}

TEST_F(PLOVENManagedMediaVerifierTests, TheFileHandedOnIsTheOneProvedEvenOnceThePathNamesAnother) {
    const std::string contents = "proved bytes";
    const RuntimeMediaReference reference = store(contents);
    Recorder recorder;
    Verifier::VerifiedFile verified = verify(reference, recorder);
    ASSERT_GE(verified.file.get(), 0);

    const fs::path path = attachments() / reference.managedRelativePath;
    folder_.write("replacement.bin", "other bytes!");
    // The rename replaces the directory entry, while the open descriptor keeps referring to the
    // old inode. Both texts are 12 bytes long, so size alone could not tell them apart.
    fs::rename(folder_.path() / "replacement.bin", path);

    // One spare byte lets a file that is longer than expected show up in the count. A plain read
    // begins at the descriptor's own offset, so getting all the contents also shows it was handed
    // on at the start.
    std::string read(contents.size() + 1, '\0');
    const ssize_t count = ::read(verified.file.get(), read.data(), read.size());
    ASSERT_EQ(count, static_cast<ssize_t>(contents.size()));
    read.resize(static_cast<std::size_t>(count));
    EXPECT_EQ(read, contents);
}

// Rewritten in place after the check (same inode, same size), the file no longer holds the proved bytes;
// its sealed copy does, and the memory it takes is announced before it is written.
TEST_F(PLOVENManagedMediaVerifierTests, ASealedCopyKeepsTheProvedBytesWhenTheFileIsRewrittenInPlace) {
    // One chunk beyond 16 MiB, so the copy has to continue across the yield. The differing last
    // byte shows that the tail arrived too.
    std::string contents(17 * MiB, 'p');
    contents.back() = 'q';
    const RuntimeMediaReference reference = store(contents);
    Recorder recorder;
    Verifier::VerifiedFile verified = verify(reference, recorder, {}, Verifier::HandedOn::sealedCopy);
    ASSERT_GE(verified.file.get(), 0);
    // At the start, 1 MiB of buffer plus 17 MiB of copy makes 18 MiB. At the yield 16 MiB are
    // written, leaving 1 MiB of buffer plus 1 MiB of copy.
    EXPECT_EQ(recorder.allocations, (std::vector<std::uint64_t>{MiB + 17 * MiB, MiB + MiB}))
        << "the buffer and the copy still to be written, at the start and at the yield";
    EXPECT_EQ(::fcntl(verified.file.get(), F_GET_SEALS), F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);

    const fs::path path = attachments() / reference.managedRelativePath;
    {
        // Opened without O_TRUNC, so the inode and the size stay as they were and only the first 1
        // MiB changes.
        const FileDescriptor inPlace(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_GE(inPlace.get(), 0);
        const std::string changed(MiB, 'X');
        ASSERT_EQ(::pwrite(inPlace.get(), changed.data(), changed.size(), 0), static_cast<ssize_t>(changed.size()));
    }
    EXPECT_EQ(fs::file_size(path), contents.size());
    EXPECT_EQ(testing::readFile(path).substr(0, 1), "X");
    EXPECT_EQ(testing::readFile("/proc/self/fd/" + std::to_string(verified.file.get())), contents);
}

TEST_F(PLOVENManagedMediaVerifierTests, ExpectationsOfInvalidFormAreRefusedBeforeAnyFileAccess) {
    const std::string digest(64, 'a');
    std::string upper = digest;
    upper[10] = 'A';
    std::string spaced = digest;
    spaced[0] = ' ';
    struct Case {
        std::uint64_t byteCount;
        std::string sha256;
    };
    // One fault per row. The digest must be 64 lowercase hexadecimal characters; the row with the
    // two-byte character is still 64 bytes long, so a length test alone would let it through. The
    // size must be above 0 and fit a signed 64-bit integer.
    const Case cases[] = {
        {10, upper},
        {10, digest.substr(0, 63)},
        {10, digest + "a"},
        {10, spaced},
        {10, "\xC3\xA9" + digest.substr(0, 62)},
        {0, digest},
        {static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1, digest},
    };
    for (const Case& c : cases) {
        // The path names nothing: had it been opened, the error would be `openFailed`.
        const RuntimeMediaReference reference{UUID::random(), PLOVENMediaKind::image, "missing/file.bin", "image/png",
                                              c.byteCount, c.sha256, {}, {}};
        Recorder recorder;
        const auto error = errorOf<PLOVENManagedMediaVerificationError>([&] { verify(reference, recorder); });
        EXPECT_EQ(error, PLOVENManagedMediaVerificationError(VerificationCode::invalidReference)) << c.sha256;
        EXPECT_TRUE(recorder.allocations.empty());
        EXPECT_TRUE(recorder.checks.empty());
    }
}

TEST_F(PLOVENManagedMediaVerifierTests, DifferentContentOfTheRightSizeFailsAfterTheWholeRead) {
    const std::string contents(2 * MiB + 5, 'a');
    RuntimeMediaReference reference = store(contents);
    // Same length, other letters: the size agrees, so only the digest can give the mismatch away.
    reference.sha256 = SHA256::hex(std::string(contents.size(), 'b'));
    Recorder recorder;
    const auto error = errorOf<PLOVENManagedMediaVerificationError>([&] { verify(reference, recorder); });
    EXPECT_EQ(error, PLOVENManagedMediaVerificationError(VerificationCode::digestMismatch));
    EXPECT_EQ(recorder.checks.back(), contents.size());
}

TEST_F(PLOVENManagedMediaVerifierTests, AReferenceCanNeverLeadOutOfTheAttachmentFolder) {
    const std::string contents = "secret bytes";
    // The outside file has the same bytes as the stored one, so size and digest would match, and a
    // path that got out would verify and be noticed.
    const fs::path outside = folder_.write("outside/secret.bin", contents);
    const RuntimeMediaReference inside = store(contents, "photo.png");
    const std::string id = inside.attachmentID.uuidString();
    // This link points to a valid file inside the folder and must still be refused with ELOOP, not
    // followed.
    fs::create_symlink(attachments() / inside.managedRelativePath, attachments() / id / "link.png");
    const UUID linkedID = UUID::random();
    fs::create_directory_symlink(folder_.path() / "outside", attachments() / linkedID.uuidString());
    fs::create_directory(attachments() / id / "folder.png");

    struct Case {
        std::string path;
        PLOVENBoundedFileHashError::Code code;
        std::vector<int> errors;
    };
    // Absolute paths and paths that climb out with .. give EXDEV. A link as the last part gives
    // ELOOP, while a link used as a directory may give ELOOP or ENOTDIR. A real directory is
    // refused by its type, so the error number is 0.
    const Case cases[] = {
        {outside.string(), HashCode::openFailed, {EXDEV}},
        {"../outside/secret.bin", HashCode::openFailed, {EXDEV}},
        {id + "/../../outside/secret.bin", HashCode::openFailed, {EXDEV}},
        {linkedID.uuidString() + "/secret.bin", HashCode::openFailed, {ELOOP, ENOTDIR}},
        {id + "/link.png", HashCode::openFailed, {ELOOP}},
        {id + "/folder.png", HashCode::notRegularFile, {0}},
    };
    for (const Case& c : cases) {
        RuntimeMediaReference reference = inside;
        reference.managedRelativePath = c.path;
        Recorder recorder;
        const auto error = errorOf<PLOVENBoundedFileHashError>([&] { verify(reference, recorder); });
        ASSERT_TRUE(error) << c.path << " was verified";
        EXPECT_EQ(error->code(), c.code) << c.path << ": " << error->what();
        EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), error->errorNumber()), c.errors.end())
            << c.path << ": errno " << error->errorNumber();
    }
    // The unaltered reference still verifies, so the refusals above come from the paths alone.
    Recorder recorder;
    EXPECT_EQ(verify(inside, recorder).identity.sizeBytes, contents.size());
}

TEST_F(PLOVENManagedMediaVerifierTests, HashSessionFailuresPassThroughUnchanged) {
    RuntimeMediaReference wrongSize = store("12345");
    wrongSize.byteCount = 6;
    Recorder recorder;
    EXPECT_EQ(errorOf<PLOVENBoundedFileHashError>([&] { verify(wrongSize, recorder); }),
              PLOVENBoundedFileHashError(HashCode::fileChanged));

    // Grown between two chunks.
    const RuntimeMediaReference growing = store(std::string(3 * MiB, 'g'));
    Recorder appending;
    // The 1 MiB total is reported once in this run, so the file grows by 4 bytes once, with two
    // chunks still unread.
    appending.onCheck = [&](std::uint64_t bytesRead) {
        if (bytesRead == MiB) testing::appendTo(attachments() / growing.managedRelativePath, "more");
    };
    EXPECT_EQ(errorOf<PLOVENBoundedFileHashError>([&] { verify(growing, appending); }),
              PLOVENBoundedFileHashError(HashCode::fileChanged));
}

TEST_F(PLOVENManagedMediaVerifierTests, CancellationAndCallbackErrorsEndTheVerificationBetweenChunks) {
    const RuntimeMediaReference reference = store(std::string(4 * MiB, 'c'));

    // A stop requested beforehand is noticed before the first check and before any buffer is
    // announced.
    std::stop_source stopped;
    stopped.request_stop();
    Recorder early;
    const auto cancelledEarly = errorOf<std::system_error>([&] { verify(reference, early, stopped.get_token()); });
    ASSERT_TRUE(cancelledEarly);
    EXPECT_EQ(cancelledEarly->code(), std::errc::operation_canceled);
    EXPECT_TRUE(early.checks.empty());
    EXPECT_TRUE(early.allocations.empty());

    std::stop_source midway;
    Recorder cancelling;
    // The check itself returns normally; the stop it requested is seen before the next chunk is
    // reported, so no 2 MiB entry follows.
    cancelling.onCheck = [&](std::uint64_t bytesRead) {
        if (bytesRead == MiB) midway.request_stop();
    };
    const auto cancelledMidway = errorOf<std::system_error>([&] { verify(reference, cancelling, midway.get_token()); });
    ASSERT_TRUE(cancelledMidway);
    EXPECT_EQ(cancelledMidway->code(), std::errc::operation_canceled);
    EXPECT_EQ(cancelling.checks, (std::vector<std::uint64_t>{0, 0, MiB}));

    Recorder refusing;
    refusing.onCheck = [](std::uint64_t bytesRead) {
        if (bytesRead == 2 * MiB) throw CallbackError("over the memory limit");
    };
    const auto refused = errorOf<CallbackError>([&] { verify(reference, refusing); });
    ASSERT_TRUE(refused);
    EXPECT_STREQ(refused->what(), "over the memory limit");

    Recorder noBuffer;
    const auto allocationRefused = errorOf<CallbackError>([&] {
        Verifier::verify(attachments(), reference, [](std::uint64_t) { throw CallbackError("no buffer"); },
                         noBuffer.checkBetweenChunks());
    });
    ASSERT_TRUE(allocationRefused);
    // The one entry is the check made before the buffer is announced; the refusal ends the run
    // before the second check.
    EXPECT_EQ(noBuffer.checks, (std::vector<std::uint64_t>{0}));
}

}  // namespace ploven::plovenManagedMediaVerifierTests
