/*
 * Checks managed attachment copies against what was recorded about them, first one at a time and
 * then as an audit of a whole session. The fixture writes a copy to disk and derives the reference
 * from the same bytes, so a new pair agrees until a test alters one side. Verification looks at
 * the folder named after the attachment's id and answers verified, missing, mismatched or
 * unavailable. The audit combines those answers with the journal's records and the folders found
 * on disk, and reports leftovers without touching them. The last test removes a session's storage
 * altogether.
 */
#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/tests/AttachmentFileTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace ploven::attachmentStorageVerificationTests {
namespace {

namespace fs = std::filesystem;
using Verification = PLOVENManagedAttachmentVerification;
using Kind = PLOVENAttachmentStorageIssue::Kind;

class ManagedCopyVerification : public ::testing::Test {
protected:
    // A recorded attachment whose copy holds `bytes`.
    PLOVENAttachmentReference stored(const std::string& name, const std::string& bytes) const {
        PLOVENAcceptedAttachment attachment;
        attachment.id = UUID::random();
        attachment.displayName = name;
        attachment.byteCount = static_cast<std::int64_t>(bytes.size());
        attachment.contentSHA256 = SHA256::hex(bytes);
        // The size and digest above come from the bytes written here, so the returned reference
        // describes this copy exactly.
        root_.write(folderOf(attachment.id) / name, bytes);
        return storedAttachmentReference(attachment);
    }
    fs::path folderOf(const UUID& id) const {
        // Relative to the storage root, as root_.write() expects. Code that calls the file system
        // directly has to put root_.path() in front.
        return fs::path("Sessions") / sessionID_.uuidString() / "Attachments" / id.uuidString();
    }
    Verification verify(const PLOVENAttachmentReference& reference) const {
        return AttachmentImportService::verifyManagedCopy(reference, sessionID_, root_.path());
    }

    const testing::TemporaryFolder root_{"ManagedCopyVerification"};
    const UUID sessionID_ = UUID::random();
};

}  // namespace

TEST_F(ManagedCopyVerification, OnlyTheRecordedFileOfTheRecordedNameSizeAndDigestIsVerified) {
    const auto notes = stored("notes.txt", "twelve bytes");
    // "twelve bytes" is 12 characters long, and the verified result carries that size.
    EXPECT_EQ(verify(notes), Verification(Verification::Verified{12}));
    EXPECT_EQ(notes.transmissionState, "stored");
    root_.write(folderOf(notes.id) / ".DS_Store", "hidden");
    EXPECT_TRUE(verify(notes).isVerified()) << "hidden entries do not count";

    // Each change gets a reference with a fresh copy behind it, and may alter the record, the disk
    // or both before verification runs.
    struct Case {
        std::string name;
        std::function<void(PLOVENAttachmentReference&)> change;
        Verification expected;
    };
    const std::string realDigest = SHA256::hex(std::string("twelve bytes"));
    std::string upper = realDigest;
    // Both spellings name the same digest, but the comparison is by exact text. The upper-case
    // record is therefore a mismatch, reported with the lower-case digest of the file.
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // A visible extra file, a renamed copy, a link and an absent folder all count as missing,
    // although the first still has the right file in place. A wrong size is reported as a digest
    // mismatch even when the digest agrees: 13 is recorded, 12 bytes are there, and the result
    // names the real digest. "twelve bytez" keeps the length of 12, so that change shows in the
    // digest alone.
    const std::vector<Case> cases{
        {"a second visible file", [&](auto& r) { root_.write(folderOf(r.id) / "extra.txt", "x"); }, Verification::Missing{}},
        {"the copy under another name",
         [&](auto& r) { fs::rename(root_.path() / folderOf(r.id) / "notes.txt", root_.path() / folderOf(r.id) / "other.txt"); },
         Verification::Missing{}},
        {"a link in the copy's place",
         [&](auto& r) {
             // The link leads to the very bytes that were recorded, so following it would verify.
             // The copy itself has to be a regular file.
             const fs::path copy = root_.path() / folderOf(r.id) / "notes.txt";
             fs::rename(copy, root_.path() / "elsewhere.txt");
             fs::create_symlink(root_.path() / "elsewhere.txt", copy);
         },
         Verification::Missing{}},
        {"no folder", [&](auto& r) { fs::remove_all(root_.path() / folderOf(r.id)); }, Verification::Missing{}},
        {"no recorded digest", [](auto& r) { r.contentSHA256.reset(); },
         Verification::Unavailable{"The attachment has no recorded SHA-256 to compare its managed file with."}},
        {"an upper-case digest", [&](auto& r) { r.contentSHA256 = upper; }, Verification::DigestMismatch{realDigest}},
        {"another recorded size", [](auto& r) { r.byteCount = 13; }, Verification::DigestMismatch{realDigest}},
        {"a changed copy", [&](auto& r) { root_.write(folderOf(r.id) / "notes.txt", "twelve bytez"); },
         Verification::DigestMismatch{SHA256::hex(std::string("twelve bytez"))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new attachment id each time gives every case its own folder, so damage done by one
        // case cannot reach the next.
        auto reference = stored("notes.txt", "twelve bytes");
        c.change(reference);
        EXPECT_EQ(verify(reference), c.expected);
    }
}

TEST(ManagedAttachmentVerification, DisplayTexts) {
    // Sizes are shown in units of 1024 with one decimal: 2048 / 1024 gives 2.0 KiB.
    EXPECT_EQ(Verification(Verification::Verified{2048}).displayText(), "Managed file verified · 2.0 KiB");
    const std::string digest(64, 'f');
    // The digest found is part of the value but not of the text shown to the user. The reason of
    // an unavailable file, by contrast, is passed through as it stands.
    EXPECT_EQ(Verification(Verification::DigestMismatch{digest}).displayText(),
              "Managed file no longer matches its recorded SHA-256.");
    EXPECT_EQ(Verification(Verification::Unavailable{"disk gone"}).displayText(), "Managed file could not be verified: disk gone");
    EXPECT_EQ(Verification(Verification::Missing{}).displayText(), "Managed file is missing.");
}

TEST_F(ManagedCopyVerification, TheAuditReportsEveryLeftoverAndChangesNothing) {
    const auto good = stored("good.txt", "fine");
    auto changed = stored("changed.txt", "before");
    // "before" and "after!" are both six bytes long, so the size still fits the record and the
    // digest has to reveal the change.
    root_.write(folderOf(changed.id) / "changed.txt", "after!");
    PLOVENAttachmentReference missing = stored("missing.txt", "gone");
    fs::remove_all(root_.path() / folderOf(missing.id));

    // A recorded attachment whose journal record stayed, and a staged copy no session recorded.
    PLOVENAcceptedAttachment stale;
    // The audit tells the two journal records apart by attachment id. This one belongs to a
    // reference passed to the audit, so the record is stale; the staged one below belongs to none,
    // so its commit was interrupted.
    stale.id = good.id;
    stale.displayName = "good.txt";
    AttachmentImportService::writePendingAttachmentCommit(stale, sessionID_, root_.path());
    PLOVENAcceptedAttachment staged;
    staged.id = UUID::random();
    staged.displayName = "staged.txt";
    AttachmentImportService::writePendingAttachmentCommit(staged, sessionID_, root_.path());
    // This folder belongs to no recorded attachment either, yet the expected issues hold no orphan
    // for it: its journal record already accounts for it.
    root_.write(folderOf(staged.id) / "staged.txt", "staged");
    // An orphan folder named in lower case, a stray file and a folder that is no UUID.
    const UUID orphan = UUID::random();
    // The folder on disk keeps the lower-case name, while the expected issue id carries the
    // upper-case form of the same UUID. Folder names are thus read as UUIDs whatever their case.
    std::string lowerOrphan = orphan.uuidString();
    std::ranges::transform(lowerOrphan, lowerOrphan.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const fs::path attachments = fs::path("Sessions") / sessionID_.uuidString() / "Attachments";
    root_.write(attachments / lowerOrphan / "lost.txt", "lost");
    root_.write(attachments / "stray.txt", "stray");
    fs::create_directories(root_.path() / attachments / "not-a-uuid");

    const auto audit =
        AttachmentImportService::auditManagedSessionStorage({good, changed, missing}, sessionID_, root_.path());
    // All three references are counted and verified, but just good.txt passes. Its stale journal
    // record does not cost it the verified state.
    EXPECT_EQ(audit.recordedAttachmentCount, 3);
    EXPECT_EQ(audit.verifiedAttachmentCount, 1);
    EXPECT_EQ(audit.verifications.size(), 3u);

    std::vector<std::pair<Kind, std::string>> issues;
    for (const auto& issue : audit.issues) issues.emplace_back(issue.kind, issue.id);
    // Verification issues in the order of the references' ids, then the journal's, then the folders'.
    std::vector<std::pair<Kind, std::string>> verificationIssues{
        {Kind::changedRecordedCopy, "changed-" + changed.id.uuidString()},
        {Kind::missingRecordedCopy, "missing-" + missing.id.uuidString()}};
    // The key is the text after the first hyphen, which is the attachment id: "changed-5B1F..."
    // sorts as "5B1F...". Sorting by the whole issue id would always put "changed" before
    // "missing", whatever the random ids are.
    std::ranges::sort(verificationIssues, {}, [](const auto& issue) { return issue.second.substr(issue.second.find('-') + 1); });
    std::vector<std::pair<Kind, std::string>> journalIssues{
        {Kind::staleCommitJournal, "stale-journal-" + good.id.uuidString()},
        {Kind::interruptedMetadataCommit, "interrupted-journal-" + staged.id.uuidString()}};
    // The two prefixes differ in length, so the key starts after "journal-", which is 8 characters
    // long. Both "stale-journal-X" and "interrupted-journal-X" sort as X.
    std::ranges::sort(journalIssues, {}, [](const auto& issue) { return issue.second.substr(issue.second.rfind("journal-") + 8); });
    std::vector<std::pair<Kind, std::string>> folderIssues{{Kind::orphanedManagedCopy, "orphan-" + orphan.uuidString()},
                                                           {Kind::invalidManagedEntry, "invalid-not-a-uuid"},
                                                           {Kind::invalidManagedEntry, "invalid-stray.txt"}};
    // Folder entries are ordered by their names on disk, so the orphan sorts by its lower-case
    // name and the others by what follows "invalid-", also 8 characters. Hexadecimal digits come
    // before "n" and "s", which puts the orphan first, then "not-a-uuid", then "stray.txt".
    std::ranges::sort(folderIssues, {}, [&](const auto& issue) {
        return issue.first == Kind::orphanedManagedCopy ? lowerOrphan : issue.second.substr(8);
    });
    std::vector<std::pair<Kind, std::string>> expected = verificationIssues;
    expected.insert(expected.end(), journalIssues.begin(), journalIssues.end());
    expected.insert(expected.end(), folderIssues.begin(), folderIssues.end());
    EXPECT_EQ(issues, expected);
    const auto stray = std::ranges::find(audit.issues, std::string("invalid-stray.txt"), &PLOVENAttachmentStorageIssue::id);
    // A stray entry has no id to be matched with an attachment, so that field stays empty and the
    // entry is known by its name.
    EXPECT_FALSE(stray->attachmentID);
    EXPECT_EQ(stray->message, "An unexpected managed-storage entry was found. PLOVEN preserved it.");

    // Read-only: the same storage audited again gives the same findings.
    EXPECT_EQ(AttachmentImportService::auditManagedSessionStorage({good, changed, missing}, sessionID_, root_.path()), audit);
    // Neither the stale nor the interrupted record was cleared by the two audits.
    EXPECT_EQ(AttachmentImportService::pendingAttachmentCommits(sessionID_, root_.path()).size(), 2u);

    const auto empty = AttachmentImportService::auditManagedSessionStorage({}, UUID::random(), root_.path());
    // With no references and no folder on disk, the audit equals a default-constructed one: zero
    // counts and no issues.
    EXPECT_EQ(empty, PLOVENAttachmentStorageAudit{});
}

TEST_F(ManagedCopyVerification, RemovingASessionsStorageTakesEverythingAndNothingIsNoFailure) {
    const auto notes = stored("notes.txt", "bytes");
    // The journal record makes sure that the session has both kinds of storage, so removal has to
    // take the session's whole folder and not just the copies.
    AttachmentImportService::writePendingAttachmentCommit(PLOVENAcceptedAttachment{.id = notes.id, .displayName = "notes.txt"},
                                                          sessionID_, root_.path());
    AttachmentImportService::removeManagedSessionCopies(sessionID_, root_.path());
    EXPECT_FALSE(fs::exists(root_.path() / "Sessions" / sessionID_.uuidString()));
    // The folder is already gone at this point, so a repeated removal has to pass quietly.
    EXPECT_NO_THROW(AttachmentImportService::removeManagedSessionCopies(sessionID_, root_.path()));
}

}  // namespace ploven::attachmentStorageVerificationTests
