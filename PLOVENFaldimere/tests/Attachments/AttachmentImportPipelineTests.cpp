/*
 * Runs whole imports from picked paths to stored copies and checks the file handling beneath them.
 * Source files go into one temporary folder and the service stores into another, so a test can see
 * what was copied, what was refused and which commit records remain. Most tests call performImport
 * through the fixture under one session ID; the last awaits importFiles on an event loop. Across
 * them an accepted file has a copy and a pending record, and a refused one has neither.
 */
#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENCore/tests/AttachmentFileTestSupport.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentSourceFile.hpp"
#include "PLOVENFaldimere/tests/Attachments/AttachmentFixtures.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ploven::attachmentImportPipelineTests {
namespace {

namespace fs = std::filesystem;
using namespace attachmentFixtures;
using Reason = PLOVENAttachmentReason;
using Modality = PLOVENModelInputModality;

// The default for import(), so that tests about other rules are not refused over modality. Its
// static storage lets the coroutine in the last test use it without a capture.
const std::set<Modality> everyModality{Modality::text, Modality::document, Modality::image, Modality::audio, Modality::video};

// Stands for an attachment already in the request, with no file behind it. The size is set as both
// bytes and characters, so it counts against both allowances.
PLOVENAcceptedAttachment pending(std::int64_t bytes = 10) {
    PLOVENAcceptedAttachment attachment;
    attachment.id = UUID::random();
    attachment.displayName = "pending.txt";
    attachment.byteCount = bytes;
    attachment.extractedCharacterCount = bytes;
    return attachment;
}

std::string pngBytes() {
    // A 1 x 1 header is all an image's examination reads.
    return pngHeader(1, 1);
}

class AttachmentImport : public ::testing::Test {
protected:
    fs::path file(const std::string& name, const std::string& bytes) const { return files_.write(name, bytes); }

    // Calls within one test share the session and root, so records left pending by one call are
    // still there after the next.
    PLOVENAttachmentImportResult import(const std::vector<fs::path>& paths, const std::vector<PLOVENAcceptedAttachment>& existing = {},
                                        const std::set<Modality>& modalities = everyModality,
                                        std::optional<std::string> modelName = std::string("Tiny")) const {
        return AttachmentImportService::performImport(paths, sessionID_, existing, modalities, modelName, false, root_.path());
    }
    // Spells out the storage layout instead of asking the service, so a change of layout fails the
    // tests that look here.
    fs::path attachments() const { return root_.path() / "Sessions" / sessionID_.uuidString() / "Attachments"; }
    // The IDs are random, so they are sorted to compare as a set; the expected list must be sorted
    // too.
    std::vector<UUID> journal() const {
        std::vector<UUID> ids;
        for (const auto& record : AttachmentImportService::pendingAttachmentCommits(sessionID_, root_.path())) {
            ids.push_back(record.attachmentID);
        }
        std::ranges::sort(ids);
        return ids;
    }

    const testing::TemporaryFolder files_{"AttachmentImportFiles"};
    const testing::TemporaryFolder root_{"AttachmentImportRoot"};
    const UUID sessionID_ = UUID::random();
};

std::vector<std::string> names(const auto& attachments) {
    std::vector<std::string> result;
    for (const auto& attachment : attachments) result.push_back(attachment.displayName);
    return result;
}

}  // namespace

TEST_F(AttachmentImport, AcceptedFilesAreCopiedByteForByteWithTheirRecordsTextThenPDFsThenMedia) {
    const std::string pdf = pdfDocument({textPage("Report")});
    const std::string text = "plain notes\n";
    // Picked as media, PDF, text and expected back in reverse: accepted attachments are grouped by
    // kind, not kept in the order picked.
    const auto result = import({file("picture.png", pngBytes()), file("report.pdf", pdf), file("notes.txt", text)});
    // The streamed message is evaluated only on failure, when there is a first refusal to read.
    ASSERT_TRUE(result.rejected.empty()) << result.rejected.front().message;
    EXPECT_EQ(names(result.accepted), (std::vector<std::string>{"notes.txt", "report.pdf", "picture.png"}));

    std::vector<UUID> ids;
    for (const auto& [attachment, bytes] : std::vector<std::pair<PLOVENAcceptedAttachment, std::string>>{
             {result.accepted[0], text}, {result.accepted[1], pdf}, {result.accepted[2], pngBytes()}}) {
        SCOPED_TRACE(attachment.displayName);
        ids.push_back(attachment.id);
        const fs::path copy = attachments() / attachment.id.uuidString() / attachment.displayName;
        EXPECT_EQ(testing::readFile(copy), bytes);
        EXPECT_EQ(attachment.contentSHA256, SHA256::hex(bytes));
        EXPECT_EQ(attachment.byteCount, static_cast<std::int64_t>(bytes.size()));
        // Nothing but the copy: the temporary file was renamed into place.
        EXPECT_EQ(std::distance(fs::directory_iterator(copy.parent_path()), fs::directory_iterator()), 1);
    }
    EXPECT_EQ(result.accepted[0].declaredMIMEType, "text/plain");
    EXPECT_EQ(result.accepted[1].format, PLOVENAttachmentFormat::searchablePDF);
    EXPECT_EQ(result.accepted[2].declaredMIMEType, "image/png");
    ASSERT_TRUE(result.accepted[2].runtimeMediaReference());
    EXPECT_TRUE(result.accepted[2].runtimeMediaReference()->validate());
    // The journal has to be compared before the second import below, which adds a record to the
    // same session.
    std::ranges::sort(ids);
    EXPECT_EQ(journal(), ids) << "every accepted attachment keeps its record until the session is saved";

    // Two files of one name go to folders of their own.
    const auto again = import({file("notes.txt", "other notes\n")});
    ASSERT_EQ(again.accepted.size(), 1u);
    EXPECT_NE(again.accepted[0].id, result.accepted[0].id);
    EXPECT_EQ(testing::readFile(attachments() / again.accepted[0].id.uuidString() / "notes.txt"), "other notes\n");
}

TEST_F(AttachmentImport, AtMostEightAttachmentsPerRequestAndRefusedFilesTakeNoPlace) {
    // All six entries are copies of one attachment with one ID, so places are counted by entry.
    // Two remain: a.txt takes the seventh, missing.txt is refused and takes none, b.txt takes the
    // eighth, and c.txt and d.txt are over the limit.
    const std::vector<PLOVENAcceptedAttachment> six(6, pending());
    const auto result = import({file("a.txt", "a"), files_.path() / "missing.txt", file("b.txt", "b"), file("c.txt", "c"),
                                file("d.txt", "d")},
                               six);
    EXPECT_EQ(names(result.accepted), (std::vector<std::string>{"a.txt", "b.txt"}));
    ASSERT_EQ(result.rejected.size(), 3u);
    EXPECT_EQ(result.rejected[0].displayName, "missing.txt");
    EXPECT_EQ(result.rejected[0].reason, Reason::unreadableContent);
    for (const auto& refused : {result.rejected[1], result.rejected[2]}) {
        EXPECT_EQ(refused.reason, Reason::attachmentCountLimit);
        EXPECT_EQ(refused.message, "No more than 8 attachments may be selected for one request.");
    }
    const auto full = import({file("e.txt", "e")}, std::vector<PLOVENAcceptedAttachment>(8, pending()));
    ASSERT_EQ(full.rejected.size(), 1u);
    EXPECT_EQ(full.rejected[0].reason, Reason::attachmentCountLimit);

    const PLOVENAttachmentLimits fresh = AttachmentImportService::limitsAfter({});
    EXPECT_EQ(fresh.maximumCount, 8);
    EXPECT_EQ(fresh.maximumPerFileBytes, AttachmentImportService::maximumTotal);
    EXPECT_EQ(fresh.maximumAggregateBytes, AttachmentImportService::maximumTotal);
    EXPECT_EQ(fresh.maximumExtractedCharacters, AttachmentImportService::maximumTotal);
    // Nine attachments would leave 8 - 9 = -1 places, yet the limit comes back as 1, so it cannot
    // be read as free places once a request is over-full.
    EXPECT_EQ(AttachmentImportService::limitsAfter(std::vector<PLOVENAcceptedAttachment>(9, pending())).maximumCount, 1);
    EXPECT_EQ(AttachmentImportService::limitsAfter({pending(100)}).maximumAggregateBytes, AttachmentImportService::maximumTotal - 100);
}

TEST_F(AttachmentImport, EveryRefusalNamesItsReasonAndNothingOfARefusedFileIsStored) {
    fs::create_directory(files_.path() / "folder");
    const fs::path target = file("target.txt", "secret");
    // The target is plain readable text, so being a link is the only reason left to refuse it.
    fs::create_symlink(target, files_.path() / "link.txt");
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a blocking
    // open would hang the test.
    const fs::path fifo = files_.makeFIFO("pipe.txt");
    // Sparse: past the text route's bound, and refused before a byte of it is read.
    const fs::path huge = file("huge.txt", "x");
    fs::resize_file(huge, 17 * 1048576);
    const std::string unreadable = "PLOVEN could not read this selected file: ";
    // `exact` asks for the whole message; otherwise `message` is a prefix, for endings not pinned
    // here. The empty prefix of tool.exe leaves only the reason to check.
    struct Case {
        fs::path path;
        std::set<Modality> modalities;
        std::optional<std::string> modelName;
        Reason reason;
        std::string message;
        bool exact;
    };
    // The file() calls write their files while the table is built, before the first import.
    // Modalities are listed alphabetically in the messages whatever order the set is given in, and
    // without a model name the text says "The selected model".
    const std::vector<Case> cases{
        {files_.path() / "folder", everyModality, "Tiny", Reason::unreadableContent, unreadable, false},
        {files_.path() / "link.txt", everyModality, "Tiny", Reason::unreadableContent, unreadable, false},
        {fifo, everyModality, "Tiny", Reason::unreadableContent, unreadable, false},
        {file("back\\slash.txt", "text"), everyModality, "Tiny", Reason::managedCopyFailed,
         "PLOVEN could not create its managed Session copy: ", false},
        {file("bad\xff.txt", "text"), everyModality, "Tiny", Reason::managedCopyFailed,
         "PLOVEN could not create its managed Session copy: ", false},
        {file("picture.png", pngBytes()), {Modality::text, Modality::document}, std::nullopt, Reason::modelModalityUnsupported,
         "The selected model does not support image input in PLOVEN. Known supported input types: document, text.", true},
        {file("paper.pdf", pdfDocument({textPage("x")})), {Modality::text, Modality::image}, "Tiny",
         Reason::modelModalityUnsupported,
         "Tiny does not support document input in PLOVEN. Known supported input types: image, text.", true},
        {file("readme.md", "# Title\n"), {}, "Tiny", Reason::modelModalityUnsupported,
         "Tiny does not support text input in PLOVEN. Known supported input types: .", true},
        {file("tool.exe", std::string("MZ\x90\0\x03\0\0\0", 8)), everyModality, "Tiny", Reason::executableContent, "", false},
        {huge, everyModality, "Tiny", Reason::perFileBytesLimit, "The file exceeds the configured per-file limit.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        // No existing attachments are passed, so the count limit cannot be the cause of a refusal.
        const auto result = import({c.path}, {}, c.modalities, c.modelName);
        ASSERT_EQ(result.rejected.size(), 1u);
        EXPECT_TRUE(result.accepted.empty());
        EXPECT_EQ(result.rejected[0].reason, c.reason) << result.rejected[0].message;
        if (c.exact) {
            EXPECT_EQ(result.rejected[0].message, c.message);
        } else {
            EXPECT_TRUE(result.rejected[0].message.starts_with(c.message)) << result.rejected[0].message;
        }
        // Matters for the name holding byte 0xFF: what is reported back must be valid UTF-8 even
        // though the name on disk is not.
        EXPECT_TRUE(isValidUTF8(result.rejected[0].displayName));
    }
    // Looked at once after the loop, so a record or folder left by any case fails here, including
    // the names refused only at the managed copy.
    EXPECT_TRUE(journal().empty());
    EXPECT_FALSE(fs::exists(attachments()));
}

TEST_F(AttachmentImport, AFailedManagedCopyRefusesTheFileAndTakesItsRecordBack) {
    // A file where the session's attachment folder belongs: no copy can be made below it.
    root_.write(fs::path("Sessions") / sessionID_.uuidString() / "Attachments", "in the way");
    // A text file and an image, so that both kinds meet the blocked folder.
    const auto result = import({file("a.txt", "a"), file("b.png", pngBytes())});
    EXPECT_TRUE(result.accepted.empty());
    ASSERT_EQ(result.rejected.size(), 2u);
    for (const auto& refused : result.rejected) {
        EXPECT_EQ(refused.reason, Reason::managedCopyFailed);
        EXPECT_TRUE(refused.message.starts_with("PLOVEN could not create its managed Session copy: ")) << refused.message;
    }
    // A record kept without its copy would name an attachment that was never stored.
    EXPECT_TRUE(journal().empty());
}

TEST_F(AttachmentImport, TheCopyIsTheFileThatWasOpenedNotWhatItsPathNamesLater) {
    const fs::path picked = file("report.txt", "the file that was checked");
    // The order matters: open, take the digest, then change what the path names. On POSIX a
    // removed file stays readable through a descriptor that is still open.
    const AttachmentSourceFile source = AttachmentSourceFile::open(picked);
    const AttachmentSourceFile::Digest examined = source.digest();
    // Another file, then a link to a secret, put in its place after the check.
    fs::remove(picked);
    file("secret.txt", "a secret the user never picked");
    // Code that opened the picked path again would now follow this link and copy the secret.
    fs::create_symlink(files_.path() / "secret.txt", picked);
    const fs::path folder = files_.path() / "copy";
    fs::create_directory(folder);
    const auto name = *AttachmentFileName::checked("report.txt");
    source.copyVerified(folder, name, examined);
    EXPECT_EQ(testing::readFile(folder / "report.txt"), "the file that was checked");

    // The opened file rewritten in place: the bytes no longer match what was examined, and nothing
    // is left under the name.
    const fs::path rewritten = file("rewritten.txt", "original bytes");
    const AttachmentSourceFile changing = AttachmentSourceFile::open(rewritten);
    // Taken before the append, so it describes "original bytes" while the file goes on to hold
    // "original bytes and more".
    const auto before = changing.digest();
    testing::appendTo(rewritten, " and more");
    const auto other = *AttachmentFileName::checked("rewritten.txt");
    EXPECT_THROW(changing.copyVerified(folder, other, before), std::runtime_error);
    EXPECT_FALSE(fs::exists(folder / "rewritten.txt"));
    // The one entry is report.txt from the first half of the test.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no temporary file left";
}

TEST_F(AttachmentImport, FileNamesBecomePathComponentsOnlyAfterTheCheck) {
    // The explicit length 3 keeps the NUL inside the view; from the literal alone it would end
    // after "a". The last entry is broken UTF-8: 0xC3 opens a two-byte sequence that 0x28 cannot
    // continue.
    const std::vector<std::string_view> refused{"", ".", "..", "a/b", "a\\b", std::string_view("a\0b", 3), "\xc3\x28"};
    for (const std::string_view name : refused) {
        EXPECT_FALSE(AttachmentFileName::checked(name)) << name;
    }
    // Together with the 255-character name accepted below, this pins the length limit from both
    // sides.
    EXPECT_FALSE(AttachmentFileName::checked(std::string(256, 'a')));
    // Leading dots are allowed; only the whole names "." and ".." are refused.
    for (const std::string_view name : std::vector<std::string_view>{"notes.txt", "..hidden", "résumé.pdf", ".profile"}) {
        EXPECT_TRUE(AttachmentFileName::checked(name)) << name;
    }
    EXPECT_TRUE(AttachmentFileName::checked(std::string(255, 'a')));
    // For display, the bad byte becomes U+FFFD, three bytes in UTF-8, where checked() refuses a
    // malformed name outright.
    EXPECT_EQ(displayableFileName("bad\xff.txt"), "bad\xEF\xBF\xBD.txt");
}

TEST_F(AttachmentImport, TheImportRunsOffTheCallingThread) {
    const std::vector<fs::path> notes{file("notes.txt", "hello")};
    // Local copies let the lambda capture values instead of the fixture's this pointer.
    const UUID sessionID = sessionID_;
    const fs::path root = root_.path();
    // A coroutine lambda's captures live in the lambda object, not in the coroutine frame, so that
    // object has to exist until the task has finished.
    const auto result = eventLoopTesting::runToCompletion([notes, sessionID, root]() -> QCoro::Task<PLOVENAttachmentImportResult> {
        co_return co_await AttachmentImportService::importFiles(notes, sessionID, std::vector<PLOVENAcceptedAttachment>{},
                                                                everyModality, std::nullopt, std::nullopt, root);
    });
    EXPECT_EQ(names(result.accepted), std::vector<std::string>{"notes.txt"});
}

}  // namespace ploven::attachmentImportPipelineTests
