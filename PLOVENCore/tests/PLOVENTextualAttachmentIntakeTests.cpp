/*
 * Checks how selected files become attachments or refusals, using real files, links, pipes and
 * folders on disk. The limits left for a session come from the attachments it already has;
 * admission then takes the files in order, and a file that is refused does not stop the ones after
 * it. Most tests pair a refusal with its exact reason and message, and arrange the input so that
 * reading a file which should have been refused earlier would give a different result or hang.
 */
#include "PLOVENCore/RequestAssembly/PLOVENTextualAttachmentIntake.hpp"

#include "AttachmentFileTestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

namespace ploven::plovenTextualAttachmentIntakeTests {

namespace {

using Reason = PLOVENAttachmentReason;
namespace Intake = PLOVENTextualAttachmentIntake;

// The two counts are free arguments and need not match the seven characters of text, so a test can
// use up a total without building large content.
PLOVENAcceptedAttachment existingText(std::int64_t bytes, std::int64_t characters) {
    return {.id = UUID::random(),
            .displayName = "earlier.txt",
            .format = PLOVENAttachmentFormat::plainText,
            .byteCount = bytes,
            .extractedCharacterCount = characters,
            .contentSHA256 = std::string(64, '0'),
            .extractedText = "earlier"};
}

// One attachment is built and then copied, so all the elements share an id. That is enough for
// tests that depend on the number of attachments.
std::vector<PLOVENAcceptedAttachment> existingAttachments(std::size_t count) {
    return std::vector<PLOVENAcceptedAttachment>(count, existingText(10, 10));
}

class PLOVENTextualAttachmentIntakeTests : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so files written by one test are not
    // seen through the folder of another.
    testing::TemporaryFolder folder_{"PLOVENTextualAttachmentIntakeTests"};
};

}  // namespace

TEST_F(PLOVENTextualAttachmentIntakeTests, LimitsLeaveTheRestOfTheSessionsAllowance) {
    // With nothing attached the full allowance is returned: 8 files, and the same maximum for
    // total bytes and total characters.
    const PLOVENAttachmentLimits fresh = Intake::limitsAfter({});
    EXPECT_EQ(fresh, (PLOVENAttachmentLimits{8, Intake::maximumTextualFileBytes, Intake::maximumTotal, Intake::maximumTotal}));

    // Three attachments leave 8 - 3 = 5 places. Bytes drop by 100 + 50 + 1 = 151 and characters by
    // 7 + 3 + 1 = 11, each from its own total, while the per-file cap stays as it was.
    const PLOVENAttachmentLimits afterThree = Intake::limitsAfter({existingText(100, 7), existingText(50, 3), existingText(1, 1)});
    EXPECT_EQ(afterThree, (PLOVENAttachmentLimits{5, Intake::maximumTextualFileBytes, Intake::maximumTotal - 151,
                                                  Intake::maximumTotal - 11}));

    // Totals used up (or overflowing) leave 1, and a full session still gets valid limits.
    const PLOVENAttachmentLimits exhausted = Intake::limitsAfter(
        {existingText(Intake::maximumTotal, Intake::maximumTotal), existingText(std::numeric_limits<std::int64_t>::max(), 1),
         existingText(1, 1), existingText(1, 1), existingText(1, 1), existingText(1, 1), existingText(1, 1),
         existingText(1, 1), existingText(1, 1)});
    // Nine attachments would leave 8 - 9 = -1 places, and the byte sum goes past the 64-bit range,
    // so the sum must be guarded before it is subtracted. Each limit stops at 1, because the
    // result has to pass isValid.
    EXPECT_EQ(exhausted, (PLOVENAttachmentLimits{1, 1, 1, 1}));
    EXPECT_TRUE(exhausted.isValid());
}

TEST_F(PLOVENTextualAttachmentIntakeTests, AFullSessionRefusesEveryFileByCountWithoutReadingIt) {
    const auto notes = folder_.write("notes.txt", "hello");
    // A path that does not exist would be refused as unreadable if it were opened.
    const auto missing = folder_.path() / "missing.txt";
    // Eight is exactly full and nine is beyond it. The computed limits say 1 in both cases, so
    // admission cannot rely on them to notice a full session and has to check the count itself.
    for (const std::size_t existing : {8u, 9u}) {
        const PLOVENAttachmentAdmission admission =
            Intake::admitFiles({{notes, "text/plain"}, {missing, std::nullopt}}, existingAttachments(existing));
        EXPECT_TRUE(admission.accepted.empty());
        ASSERT_EQ(admission.rejected.size(), 2u);
        for (const PLOVENRejectedAttachment& rejection : admission.rejected) {
            EXPECT_EQ(rejection.reason, Reason::attachmentCountLimit);
            EXPECT_EQ(rejection.message, "The configured attachment-count limit was reached.");
        }
        EXPECT_EQ(admission.rejected[0].displayName, "notes.txt");
        // The existing attachments hold 10 bytes apiece, yet the sum is 0: it covers what this
        // call accepted, not the whole session.
        EXPECT_EQ(admission.aggregateBytes, 0);
    }
}

TEST_F(PLOVENTextualAttachmentIntakeTests, FilesPastTheCountLeftAreRefusedUnreadAndUnreadableOnesDoNotCount) {
    const auto a = folder_.write("a.txt", "a");
    const auto b = folder_.write("b.md", "b");
    const auto missing = folder_.path() / "missing.txt";
    // Six existing attachments leave two places. The first file takes one, the missing file is
    // refused without using any, and the third takes the last.
    const PLOVENAttachmentAdmission admission =
        Intake::admitFiles({{a, std::nullopt}, {missing, std::nullopt}, {b, std::nullopt}, {missing, std::nullopt}},
                           existingAttachments(6));
    ASSERT_EQ(admission.accepted.size(), 2u);
    EXPECT_EQ(admission.accepted[0].displayName, "a.txt");
    EXPECT_EQ(admission.accepted[1].displayName, "b.md");
    ASSERT_EQ(admission.rejected.size(), 2u);
    EXPECT_EQ(admission.rejected[0].reason, Reason::unreadableContent);
    EXPECT_EQ(admission.rejected[0].message, "PLOVEN could not read this selected file: No such file or directory");
    // The same missing path now gets the count reason instead of the unreadable one, which shows
    // that it was not opened once the places were gone.
    EXPECT_EQ(admission.rejected[1].reason, Reason::attachmentCountLimit);
    EXPECT_NE(admission.accepted[0].id, admission.accepted[1].id);
}

TEST_F(PLOVENTextualAttachmentIntakeTests, TheSizeCapIsCheckedOnTheOpenedFileBeforeAnyByteIsRead) {
    // The cap is inclusive: a file of exactly this size is accepted, and one byte more is refused.
    const std::string atCap(static_cast<std::size_t>(Intake::maximumTextualFileBytes), 'a');
    const auto exact = folder_.write("exact.txt", atCap);
    const auto over = folder_.write("over.txt", atCap + "a");
    // A sparse file of 64 GiB: reading it would take minutes and its memory.
    const auto huge = folder_.write("huge.txt", "");
    // Growing the file by truncation sets its length without writing data. The shift is done in
    // off_t because 64 << 30 does not fit in a 32-bit int.
    ASSERT_EQ(::truncate(huge.c_str(), off_t{64} << 30), 0);

    const PLOVENAttachmentAdmission admission =
        Intake::admitFiles({{huge, std::nullopt}, {over, std::nullopt}, {exact, std::nullopt}}, {});
    ASSERT_EQ(admission.accepted.size(), 1u);
    // The accepted file is offered last, after two refusals, so an oversized file must not end the
    // loop.
    EXPECT_EQ(admission.accepted[0].displayName, "exact.txt");
    EXPECT_EQ(admission.accepted[0].byteCount, Intake::maximumTextualFileBytes);
    ASSERT_EQ(admission.rejected.size(), 2u);
    for (const PLOVENRejectedAttachment& rejection : admission.rejected) {
        EXPECT_EQ(rejection.reason, Reason::perFileBytesLimit);
        EXPECT_EQ(rejection.message, "The file exceeds the configured per-file byte limit.");
    }
}

TEST_F(PLOVENTextualAttachmentIntakeTests, ItemsThatAreNotOrdinaryFilesAreUnreadableWithoutBlocking) {
    // Both items have a .txt name, so the name alone gives no ground for refusal and the kind of
    // item has to be checked.
    const auto fifo = folder_.makeFIFO("pipe.txt");
    const auto directory = folder_.path() / "folder.txt";
    std::filesystem::create_directory(directory);
    // Opening a pipe with no writer would block for ever without O_NONBLOCK.
    auto result = std::async(std::launch::async, [&] {
        return Intake::admitFiles({{fifo, std::nullopt}, {directory, std::nullopt}}, {});
    });
    // The future returned by std::async waits for its task when destroyed. Simply failing on a
    // timeout would therefore hang in that destructor while the worker is still stuck opening the
    // pipe; the writer opened here lets it go on.
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Unblock the reader so that the test can end.
        const int writer = ::open(fifo.c_str(), O_WRONLY);
        ::close(writer);
        FAIL() << "reading a named pipe blocked";
    }
    const PLOVENAttachmentAdmission admission = result.get();
    ASSERT_EQ(admission.rejected.size(), 2u);
    for (const PLOVENRejectedAttachment& rejection : admission.rejected) {
        EXPECT_EQ(rejection.reason, Reason::unreadableContent);
        EXPECT_EQ(rejection.message, "PLOVEN could not read this selected file: It is not an ordinary file.");
    }
}

TEST_F(PLOVENTextualAttachmentIntakeTests, EveryTextualFormatIsAdmittedFromDiskAfterReadRefusals) {
    struct Offered {
        std::string name;
        std::string contents;
        std::optional<std::string> mime;
        PLOVENAttachmentFormat format;
    };
    // Names, declared types and formats vary together, and the Markdown file declares no type at
    // all, so there the format has to be found without one.
    const std::vector<Offered> offered{
        {"notes.txt", "plain words", "text/plain", PLOVENAttachmentFormat::plainText},
        {"main.py", "print('hi')\n", "text/x-python", PLOVENAttachmentFormat::sourceCode},
        {"README.md", "# Title\n", std::nullopt, PLOVENAttachmentFormat::markdown},
        {"data.json", "{\"a\": [1, 2]}", "application/json", PLOVENAttachmentFormat::json},
        {"config.yml", "name: demo\n", "application/yaml", PLOVENAttachmentFormat::yaml},
        {"feed.xml", "<feed><entry/></feed>", "application/xml", PLOVENAttachmentFormat::xml},
        {"table.csv", "a,b\n1,\"two, three\"\n", "text/csv", PLOVENAttachmentFormat::csv},
    };
    std::vector<Intake::File> files;
    // The unreadable file comes first, so the accepted files keep the order of the table but not
    // the indexes of the input list.
    files.push_back({folder_.path() / "gone.txt", std::nullopt});
    for (const Offered& file : offered) files.push_back({folder_.write(file.name, file.contents), file.mime});
    // Followed like any selected file: the link's name is shown.
    const auto link = folder_.path() / "link.txt";
    std::filesystem::create_symlink(folder_.path() / "notes.txt", link);
    files.push_back({link, std::nullopt});

    // Nine files: the unreadable one does not take one of the eight places.
    const PLOVENAttachmentAdmission admission = Intake::admitFiles(files, {});
    // Seven files from the table and the link make eight, exactly the number of places.
    ASSERT_EQ(admission.accepted.size(), offered.size() + 1);
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < offered.size(); ++i) {
        EXPECT_EQ(admission.accepted[i].displayName, offered[i].name);
        EXPECT_EQ(admission.accepted[i].format, offered[i].format) << offered[i].name;
        // The text is kept as it was on disk, with final newlines and CSV quotes intact.
        EXPECT_EQ(admission.accepted[i].extractedText, offered[i].contents);
        EXPECT_EQ(admission.accepted[i].declaredMIMEType, offered[i].mime);
        bytes += static_cast<std::int64_t>(offered[i].contents.size());
    }
    EXPECT_EQ(admission.accepted.back().displayName, "link.txt");
    EXPECT_EQ(admission.accepted.back().extractedText, "plain words");
    // The link adds the 11 bytes of "plain words" again although its target was admitted too: the
    // same content under two names counts twice.
    EXPECT_EQ(admission.aggregateBytes, bytes + 11);
    ASSERT_EQ(admission.rejected.size(), 1u);
    EXPECT_EQ(admission.rejected[0].displayName, "gone.txt");
}

}  // namespace ploven::plovenTextualAttachmentIntakeTests
