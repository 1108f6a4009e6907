/*
 * Exercises the verification of a model folder against a record of paths, sizes and digests, and
 * the later opens that rely on its result. A fixture writes two small files with a matching
 * record; tests then alter the disk or the record, run the check, and compare the error code and
 * the last progress text. A successful check returns the identities of the files, and opening
 * through that result must fail once a file has changed. The last test hands such an open to the
 * checkpoint loader.
 */
#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENBoundedFileHashError.hpp"
#include "PLOVENCore/tests/AttachmentFileTestSupport.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENQwen4Integrity.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashRequestSupport.hpp"
#include "PLOVENDORUravuza/HybridModel/tests/GlobalCheckpointTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <system_error>

namespace ploven::qwen4IntegrityTests {

using flashrequest::outcome;
using testing::TemporaryFolder;

// Both hooks agree to everything, which lets the tests use tiny made-up files; the default policy
// refuses those with unexpected_model_files.
PLOVENQwen4Integrity::Policy accepting() {
    return {[](const CuratedModel&) { return true; }, [](const std::filesystem::path&) { return true; }};
}

std::string digestOf(std::string_view contents) { return SHA256().update(contents).finalizeHex(); }

// Size and digest come from the given text, not from the disk, so a test can change either side
// afterwards and make the two disagree.
CuratedModelFile listed(std::string path, std::string_view contents) {
    return {std::move(path), static_cast<std::int64_t>(contents.size()), digestOf(contents)};
}

// Files of 1 and 3 bytes keep the progress easy to work out: after a.bin it is 1 of 4 bytes, or
// 25%. The status is a member, so its last text can still be read after a check that threw.
struct Folder {
    TemporaryFolder folder{"qwen4-integrity"};
    CuratedModel model;
    PLOVENFlashLoadStatus status;

    Folder() {
        folder.write("a.bin", "a");
        folder.write("b.bin", "bcd");
        model.files = {listed("a.bin", "a"), listed("b.bin", "bcd")};
    }

    PLOVENQwen4Integrity::VerifiedFiles check(const std::stop_token& stop = {}) {
        return PLOVENQwen4Integrity::check(folder.path(), model, status, stop, accepting());
    }
    // Gives an empty string on success. The hash error is caught first, so it keeps its own name
    // even if it derives from std::system_error. The bare throw rethrows the exception being
    // handled, so it must stay inside this handler.
    std::string failure() {
        try {
            check();
        } catch (const PLOVENBoundedFileHashError&) {
            return "PLOVENBoundedFileHashError";
        } catch (const std::system_error&) {
            return "cancelled";
        } catch (...) {
            return outcome([] { throw; });
        }
        return "";
    }
};

TEST(Qwen4Integrity, VerifiesEveryFileWithProgress) {
    Folder f;
    const auto verified = f.check();
    EXPECT_EQ(f.status.message(), "Verifying model · 100%");
    EXPECT_EQ(verified.identities().size(), 2U);
    EXPECT_GE(verified.open("b.bin").get(), 0);
    EXPECT_EQ(PLOVENQwen4Integrity::configurationSHA256(), PLOVENQwen4Policy::configurationSHA256);
}

TEST(Qwen4Integrity, Refusals) {
    struct Case {
        const char* name;
        std::function<void(Folder&)> change;
        std::string failure;
        std::optional<std::string> status;
    };
    // A status of std::nullopt means that the check failed before reporting progress; a percentage
    // means that a.bin had been hashed. For the short file the listed total is 1 + 4 = 5 bytes, so
    // a.bin counts for 20%.
    const Case cases[] = {
        // After the first of 1 + 3 bytes the status reads 25%; the second file cannot be opened.
        {"second file missing", [](Folder& f) { std::filesystem::remove(f.folder.path() / "b.bin"); },
         "PLOVENBoundedFileHashError", "Verifying model · 25%"},
        // Later files are not opened: the second one is missing too, yet the digest is the failure.
        {"digest differs", [](Folder& f) {
             f.folder.write("a.bin", "z");
             std::filesystem::remove(f.folder.path() / "b.bin");
         }, "model_file_integrity", "Verifying model · 25%"},
        {"size of 0", [](Folder& f) { f.model.files[0].sizeBytes = 0; }, "model_file_integrity", std::nullopt},
        {"file shorter than listed", [](Folder& f) { f.model.files[1].sizeBytes = 4; }, "PLOVENBoundedFileHashError",
         "Verifying model · 20%"},
        {"path leaving the folder", [](Folder& f) { f.model.files[0].path = "../a.bin"; }, "PLOVENBoundedFileHashError",
         std::nullopt},
        {"symbolic link", [](Folder& f) {
             std::filesystem::remove(f.folder.path() / "a.bin");
             // The target's contents would not match the record either, but the hash error is
             // expected instead of model_file_integrity: the link is refused before any digest is
             // compared.
             std::filesystem::create_symlink(f.folder.path() / "b.bin", f.folder.path() / "a.bin");
         }, "PLOVENBoundedFileHashError", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own folder, because the change alters files, record or both.
        Folder f;
        c.change(f);
        EXPECT_EQ(f.failure(), c.failure);
        EXPECT_EQ(f.status.message(), c.status);
    }
}

TEST(Qwen4Integrity, PolicyComesBeforeHashing) {
    Folder f;
    // One hook refuses at a time while the other accepts, so each is shown to be enough on its
    // own.
    for (const bool record : {false, true}) {
        PLOVENQwen4Integrity::Policy policy = accepting();
        if (record) {
            policy.hasExactInstallationLayout = [](const std::filesystem::path&) { return false; };
        } else {
            policy.validates = [](const CuratedModel&) { return false; };
        }
        EXPECT_EQ(outcome([&] { PLOVENQwen4Integrity::check(f.folder.path(), f.model, f.status, {}, policy); }),
                  "unexpected_model_files");
    }
    // Still unset after both refusals, so neither run got as far as reporting progress.
    EXPECT_EQ(f.status.message(), std::nullopt);
    // The pinned policy refuses a record that is not the pinned one.
    EXPECT_EQ(outcome([&] { PLOVENQwen4Integrity::check(f.folder.path(), f.model, f.status); }), "unexpected_model_files");

    // An empty record is accepted once the policy allows it, and with no bytes to count no
    // percentage is reported.
    Folder empty;
    empty.model.files.clear();
    EXPECT_EQ(empty.check().identities().size(), 0U);
    EXPECT_EQ(empty.status.message(), std::nullopt);

    // The stop is requested before the call, and the files are intact, so the exception can come
    // only from the token.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(f.check(stop.get_token()), std::system_error);
}

// A file swapped or rewritten after the check must not be read as verified.
TEST(Qwen4Integrity, LaterOpensSeeSwappedFiles) {
    struct Case {
        const char* name;
        std::function<void(Folder&)> change;
    };
    const Case cases[] = {
        {"replaced by rename", [](Folder& f) {
             f.folder.write("new.bin", "x");
             std::filesystem::rename(f.folder.path() / "new.bin", f.folder.path() / "a.bin");
         }},
        {"rewritten in place", [](Folder& f) { f.folder.write("a.bin", "y"); }},
        {"touched", [](Folder& f) { testing::setModificationTime(f.folder.path() / "a.bin", 1000); }},
        {"removed", [](Folder& f) { std::filesystem::remove(f.folder.path() / "a.bin"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        const auto verified = f.check();
        c.change(f);
        EXPECT_EQ(outcome([&] { verified.open("a.bin"); }), "model_file_integrity");
        // The refusal concerns the changed file alone; its neighbour still opens from the same
        // result.
        EXPECT_GE(verified.open("b.bin").get(), 0);
    }
    Folder f;
    // A name that was not in the checked record gets the same code as a changed file.
    EXPECT_EQ(outcome([&] { f.check().open("config.json"); }), "model_file_integrity");
}

TEST(Qwen4Integrity, TheGlobalLoaderRefusesAVerifiedFileChangedAfterTheCheck) {
    const checkpointTest::GlobalCheckpoint checkpoint(true);
    std::map<std::string, PLOVENBoundedFileHashSession::Identity, std::less<>> identities;
    for (const auto& entry : std::filesystem::directory_iterator(checkpoint.folder.path())) {
        struct stat status {};
        ASSERT_EQ(::stat(entry.path().c_str(), &status), 0);
        identities.emplace(entry.path().filename().string(), PLOVENBoundedFileHashSession::Identity::of(status));
    }
    // Built straight from the stat results, without hashing, since this test is about identities
    // and not digests.
    const PLOVENQwen4Integrity::VerifiedFiles verified(checkpoint.folder.path(), identities);
    // The callback holds a reference to the verified files, so they must be declared first and
    // outlive this object.
    const Qwen4ExpModelFiles files(checkpoint.folder.path(),
                                   [&](std::string_view name) { return verified.open(name); });
    EXPECT_NO_THROW(checkpoint.load({}, true, true, files));

    // The same bytes, but another file than the one that was hashed.
    const auto shard = checkpoint.folder / checkpointTest::secondShard;
    std::filesystem::copy_file(shard, checkpoint.folder / "copy");
    std::filesystem::rename(checkpoint.folder / "copy", shard);
    // Caught by hand because EXPECT_THROW would check the type but not the code.
    try {
        checkpoint.load({}, true, true, files);
        FAIL();
    } catch (const PLOVENFlashError& error) {
        EXPECT_EQ(error.code(), "model_file_integrity");
    }
}

}  // namespace ploven::qwen4IntegrityTests
