// The rules of the inspector's stored attachments: status lines, the checks "Attach Again to Next
// Message" makes before it reads a copy (the composer's own limits among them) and its notices, and
// the storage audit's summary.
#include "PLOVENFaldimere/Inspector/StoredAttachmentInspection.hpp"

#include <gtest/gtest.h>

namespace ploven::storedAttachmentInspectionTests {
namespace {

namespace S = StoredAttachmentInspection;
using Verification = PLOVENManagedAttachmentVerification;

// Each call gives a new random id, while the byte count and the 64-character digest are the same
// for every attachment built here. No media reference is set, and the image case of the reuse test
// depends on that. A field added here reaches every case that uses the helper.
PLOVENAcceptedAttachment attachmentOf(std::string name, PLOVENAttachmentFormat format) {
    PLOVENAcceptedAttachment attachment;
    attachment.id = UUID::random();
    attachment.displayName = std::move(name);
    attachment.format = format;
    attachment.byteCount = 4096;
    attachment.contentSHA256 = std::string(64, 'c');
    return attachment;
}

// An empty optional means that the model declares no modalities, which is not the same as
// declaring text only. In the cases below such a model takes text and a searchable PDF but refuses
// an image, whereas a model that lists just text refuses the searchable PDF too.
CuratedModel modelWith(std::optional<std::vector<PLOVENModelInputModality>> modalities) {
    CuratedModel model;
    model.id = "CM-A";
    model.revision = "rev-a";
    model.displayName = "Model A";
    model.inputModalities = std::move(modalities);
    return model;
}

}  // namespace

TEST(StoredAttachmentStatus, QueuedThenTheLatestResultInItsColour) {
    // With nothing queued and no result there is no line at all, not a line with empty text.
    EXPECT_EQ(S::verificationStatus(false, std::nullopt), std::nullopt);
    EXPECT_EQ(S::verificationStatus(true, Verification(Verification::Missing{}))->text, "Verifying managed file\u2026")
        << "a queued check hides the earlier result";
    struct Case {
        Verification result;
        std::string text;
        bool isWarning;
    };
    // The size in the first text comes from the result, not from an attachment: 2048 bytes divided
    // by 1024 is "2.0 KiB". The mismatch text leaves out the digest that was found, while the
    // unavailable text ends with the reason it was given.
    const std::vector<Case> cases{
        {Verification::Verified{2048}, "Managed file verified \u00B7 2.0 KiB", false},
        {Verification::DigestMismatch{std::string(64, 'f')}, "Managed file no longer matches its recorded SHA-256.", true},
        {Verification::Unavailable{"Permission denied"}, "Managed file could not be verified: Permission denied", true},
        {Verification::Missing{}, "Managed file is missing.", true},
    };
    for (const Case& c : cases) {
        const auto line = S::verificationStatus(false, c.result);
        // This stops the test on an empty optional, because the lines after it dereference the
        // result.
        ASSERT_TRUE(line);
        EXPECT_EQ(line->text, c.text);
        EXPECT_EQ(line->isWarning, c.isWarning) << c.text;
        // The icon follows the warning flag, so the three failures share one icon and only the
        // verified result gets the check mark.
        EXPECT_EQ(line->icon, c.isWarning ? "warning-triangle" : "checkmark-circle");
    }
}

// The order shows where an attachment breaks several rules at once. The photo has no media
// reference, yet without a model it gets the no-model notice, and with a text model the image
// refusal. Only a model that reads images lets it get as far as the media reference.
TEST(StoredAttachmentReuse, ChecksTheModelTheFormatTheMediaReferenceAndTheRequestLimitInThatOrder) {
    using M = PLOVENModelInputModality;
    const auto notes = attachmentOf("notes.txt", PLOVENAttachmentFormat::plainText);
    const auto photo = attachmentOf("photo.png", PLOVENAttachmentFormat::image);
    const auto scan = attachmentOf("scan.pdf", PLOVENAttachmentFormat::scannedPDF);
    const auto paper = attachmentOf("paper.pdf", PLOVENAttachmentFormat::searchablePDF);
    // Eight is exactly the limit the refusal text names. All eight carry the same digest and size
    // as the notes file, so the full-request refusal also shows that equal content does not count
    // as already being in the request.
    std::vector<PLOVENAcceptedAttachment> eight;
    for (int i = 0; i < 8; ++i) eight.push_back(attachmentOf("pending-" + std::to_string(i) + ".txt", PLOVENAttachmentFormat::plainText));
    // Seven of the eight plus the notes attachment itself, same id included. The list is still
    // full, but adding the notes again would not make it longer, so that case expects no refusal.
    std::vector<PLOVENAcceptedAttachment> eightWithNotes(eight.begin(), eight.end() - 1);
    eightWithNotes.push_back(notes);

    struct Case {
        std::string name;
        PLOVENAcceptedAttachment attachment;
        std::optional<CuratedModel> model;
        std::vector<PLOVENAcceptedAttachment> pending;
        // Empty when the attachment may be reused, otherwise the whole sentence shown to the user.
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases{
        {"no model comes before every other check", photo, std::nullopt, {}, std::string(S::noModelNotice)},
        {"text with a default model", notes, modelWith(std::nullopt), {}, std::nullopt},
        {"an image with a text model", photo, modelWith(std::nullopt), {}, "Model A does not support image input in PLOVEN."},
        {"audio with a text model", attachmentOf("a.wav", PLOVENAttachmentFormat::audio), modelWith({{M::text}}), {},
         "Model A does not support audio input in PLOVEN."},
        {"a searchable PDF needs no media reference", paper, modelWith(std::nullopt), {}, std::nullopt},
        {"a document with a text-only model", paper, modelWith({{M::text}}), {}, "Model A does not support document input in PLOVEN."},
        // The import reads a PDF as a visual document only for the pinned Qwen4 model, and the
        // composer refuses a visual PDF for every other one.
        {"a visual PDF with a model that reads documents but not visual PDFs", scan, modelWith(std::nullopt), {},
         "Model A does not support visual PDF input in PLOVEN."},
        {"an image without a media reference", photo, modelWith({{M::text, M::image}}), {},
         "photo.png has an invalid managed media reference and cannot be reused."},
        {"a full request", notes, modelWith(std::nullopt), eight,
         "notes.txt could not be added: No more than 8 attachments may be selected for one request."},
        {"a full request that already holds it", notes, modelWith(std::nullopt), eightWithNotes, std::nullopt},
        {"seven pending leave room for one", notes, modelWith(std::nullopt),
         std::vector<PLOVENAcceptedAttachment>(eight.begin(), eight.end() - 1), std::nullopt},
    };
    for (const Case& c : cases) {
        // Comparing the optionals themselves catches both a refusal that should not be there and
        // one that is missing.
        EXPECT_EQ(S::reuseRefusal(c.attachment, c.model, c.pending), c.refusal) << c.name;
    }
}

TEST(StoredAttachmentReuse, TheNoticeOnceTheCopyWasRead) {
    const auto notes = attachmentOf("notes.txt", PLOVENAttachmentFormat::plainText);
    // The last argument decides the wording only after a successful verification: true says that
    // the file was added, false that the Session no longer stores it. A failed verification gives
    // its own reason whichever value is passed.
    EXPECT_EQ(S::reuseNotice(notes, Verification::Verified{12}, true), "notes.txt was verified and added to the next request.");
    EXPECT_EQ(S::reuseNotice(notes, Verification::Verified{12}, false), "notes.txt is no longer stored in this Session.");
    // The reason after the colon is the same sentence the status line shows for this result, so
    // the two places have to change together.
    EXPECT_EQ(S::reuseNotice(notes, Verification::DigestMismatch{"ab"}, true),
              "notes.txt could not be added: Managed file no longer matches its recorded SHA-256.");
    EXPECT_EQ(S::reuseNotice(notes, Verification::Missing{}, false), "notes.txt could not be added: Managed file is missing.")
        << "a copy that failed says so even when the attachment is gone";
}

TEST(AttachmentStorageAuditStatus, RunningHealthyOrFoundWithTheIssueCount) {
    EXPECT_EQ(S::auditStatus(false, std::nullopt), std::nullopt);
    // An audit result is passed along with the running flag, and the progress text still wins over
    // it.
    EXPECT_EQ(S::auditStatus(true, PLOVENAttachmentStorageAudit{})->text, "Auditing Session attachment storage\u2026");

    // Only the id varies, because the summary counts the issues and quotes nothing from them.
    const auto issue = [](std::string id) {
        return PLOVENAttachmentStorageIssue{std::move(id), PLOVENAttachmentStorageIssue::Kind::invalidManagedEntry, std::nullopt,
                                            "stray.txt", "An unexpected managed-storage entry was found. PLOVEN preserved it."};
    };
    struct Case {
        PLOVENAttachmentStorageAudit audit;
        std::string text;
        bool isWarning;
    };
    // The first two numbers are the recorded and the verified files. An empty storage counts as
    // healthy, and one listed issue is enough for a warning even when 3 of 3 files verified. The
    // number in the warning is the length of the issue list, not the shortfall: 3 recorded and 1
    // verified with two issues reads "2 issues".
    const std::vector<Case> cases{
        {{0, 0, {}, {}}, "Storage audit healthy \u00B7 0 of 0 recorded files verified \u00B7 no unreferenced entries", false},
        {{3, 3, {}, {}}, "Storage audit healthy \u00B7 3 of 3 recorded files verified \u00B7 no unreferenced entries", false},
        {{3, 3, {}, {issue("invalid-stray.txt")}}, "Storage audit found 1 issue. Nothing was deleted or repaired.", true},
        {{3, 1, {}, {issue("a"), issue("b")}}, "Storage audit found 2 issues. Nothing was deleted or repaired.", true},
        // Fewer verified than recorded is never healthy, even without a listed issue.
        {{2, 1, {}, {}}, "Storage audit found 0 issues. Nothing was deleted or repaired.", true},
    };
    for (const Case& c : cases) {
        const auto line = S::auditStatus(false, c.audit);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->text, c.text);
        EXPECT_EQ(line->isWarning, c.isWarning);
    }
}

}  // namespace ploven::storedAttachmentInspectionTests
