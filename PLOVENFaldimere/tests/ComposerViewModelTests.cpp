/*
 * Drives one composer from dropped files, through import into the window's pending attachments, to
 * a submitted request. Import and submission both end asynchronously, so the tests spin the event
 * loop until a signal or a flag reports the end, and only then look at the results. Pending
 * attachments are kept in the window state under the session's ID, and the tests compare them with
 * the session record, the composer's list models and the notice text. Whether a submission is
 * accepted decides if the draft and pending files are cleared or kept.
 */
#include "PLOVENFaldimere/Composer/ComposerViewModel.hpp"

#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"
#include "PLOVENFaldimere/Composer/AttachmentRejectionListModel.hpp"
#include "PLOVENFaldimere/Composer/FileToSendListModel.hpp"
#include "PLOVENFaldimere/Shell/WorkspaceWindowState.hpp"
#include "PLOVENCore/tests/AttachmentFileTestSupport.hpp"
#include "PLOVENFaldimere/tests/AttachmentFixtures.hpp"
#include "PLOVENFaldimere/tests/ListModelTestSupport.hpp"
#include "PLOVENFaldimere/tests/WorkspaceSendingTesting.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace ploven::composerViewModelTests {
namespace {

namespace fs = std::filesystem;
using namespace workspaceTesting;
using namespace attachmentFixtures;

// GoogleTest builds a new fixture for each test, so drafts, pending attachments and notices don't
// carry over from one test to the next.
class ComposerViewModelTest : public ::testing::Test {
protected:
    ComposerViewModelTest() { composer_.setSessionID(w_.sessionID); }

    fs::path file(const std::string& name, const std::string& bytes) const { return files_.write(name, bytes); }
    // Builds file URLs, the form that a drop of local files takes; the https URLs in the last test
    // are the contrast.
    QList<QUrl> urls(const std::vector<fs::path>& paths) const {
        QList<QUrl> list;
        for (const auto& path : paths) list.push_back(QUrl::fromLocalFile(QString::fromStdString(path.string())));
        return list;
    }
    // Imports the files as a drop and waits for the import to end.
    void drop(const std::vector<fs::path>& paths) {
        // The connection is made before the drop so that the end of the import can't be missed. It
        // captures a local by reference, hence the disconnect before returning. ASSERT_TRUE
        // returns from the enclosing function, which is why this helper has to be void.
        bool ended = false;
        const auto connection = QObject::connect(&composer_, &ComposerViewModel::importEnded, [&] { ended = true; });
        ASSERT_TRUE(composer_.dropFiles(urls(paths)));
        ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return ended; }));
        QObject::disconnect(connection);
    }
    // Submits and waits for the submission to end; whether it was accepted.
    bool submit() {
        // Empty means that no end has been signalled yet, which is different from an end with a
        // refusal. The return value merges the two: a wait that runs out also gives false, so a
        // test expecting false should check the notice as well.
        std::optional<bool> accepted;
        const auto connection = QObject::connect(&composer_, &ComposerViewModel::submissionEnded, [&](bool a) { accepted = a; });
        composer_.submitCurrentRequest();
        eventLoopTesting::spinUntil([&] { return accepted.has_value(); });
        QObject::disconnect(connection);
        return accepted.value_or(false);
    }
    std::string notice() const { return windowState_.attachmentNotice().value_or(""); }

    // Order matters here: members are constructed from top to bottom, and composer_ is built from
    // w_, windowState_ and a lambda reading maximumOutputTokens_. The lambda reads the field when
    // it is called, so a test can change the limit after construction.
    SendingWorkspace w_;
    WorkspaceWindowState windowState_{std::nullopt, false, nullptr};
    std::int64_t maximumOutputTokens_ = 0;
    ComposerViewModel composer_{*w_.model, windowState_, [this] { return maximumOutputTokens_; }};
    const testing::TemporaryFolder files_{"ComposerFiles"};
};

}  // namespace

TEST_F(ComposerViewModelTest, DroppedFilesBecomeFilesToSendAndTheRequestCarriesThemWithTheSettingsOfTheClick) {
    const listModelTesting::ModelContractCheck filesContract(composer_.filesToSendModel());
    const listModelTesting::ModelContractCheck rejectionsContract(composer_.rejectionsModel());
    EXPECT_EQ(composer_.attachStatusText(), "Supported input: text, document");
    // Three files go in: two of supported kinds and one that is rejected. The explicit length 4
    // keeps the trailing zero byte of the executable's content; without it the string would end at
    // three bytes.
    drop({file("notes.txt", "Remember the milk.\n"), file("paper.pdf", pdfDocument({textPage("Findings")})),
          file("tool.exe", std::string("MZ\x90\0", 4))});

    ASSERT_EQ(windowState_.pendingAttachments(w_.sessionID).size(), 2u);
    EXPECT_EQ(w_.session().attachments.size(), 2u) << "recorded on the session before they become pending";
    EXPECT_TRUE(AttachmentImportService::pendingAttachmentCommits(w_.sessionID).empty()) << "the save took the records";
    EXPECT_EQ(composer_.filesToSendModel()->rowCount(), 2);
    const QModelIndex first = composer_.filesToSendModel()->index(0);
    EXPECT_EQ(first.data(FileToSendListModel::displayNameRole).toString(), "notes.txt");
    EXPECT_EQ(first.data(FileToSendListModel::originCaptionRole).toString(), "Added manually");
    EXPECT_EQ(composer_.attachStatusText(), "2 attachments ready");
    EXPECT_EQ(composer_.rejectionsModel()->rowCount(), 1);
    EXPECT_TRUE(composer_.rejectionsModel()->index(0).data(AttachmentRejectionListModel::reasonTextRole).toString().startsWith("Reason: "));

    // Without a prompt the files do not send.
    EXPECT_FALSE(composer_.isSendEnabled());
    composer_.setDraft(QStringLiteral("Summarise these"));
    ASSERT_TRUE(composer_.isSendEnabled()) << composer_.sendHelp().toStdString();
    ASSERT_TRUE(composer_.selectContextStrategy(QStringLiteral("recentTurns")));
    // An unknown strategy name is refused and leaves the earlier choice in place, as the
    // recentTurns check on the snapshot shows later.
    EXPECT_FALSE(composer_.selectContextStrategy(QStringLiteral("everything")));
    std::optional<std::int64_t> requestedTokens;
    // Takes the place of the runtime's preflight: it notes the token limit it was handed and
    // admits the request, so that the request can go on to become active.
    w_.preflight = [&](const RuntimeGenerationArguments& arguments) -> QCoro::Task<RuntimePreflightOutcome> {
        requestedTokens = arguments.maxTokens;
        co_return RuntimePreflightOutcome::admitted(admittedBudget());
    };
    // Calls the composer directly instead of submit(), which would spin until the submission had
    // ended and leave no moment in which to change the settings.
    maximumOutputTokens_ = 48;
    composer_.submitCurrentRequest();
    // Settings changed while the copies are verified do not reach this request.
    composer_.selectContextStrategy(QStringLiteral("noMemory"));
    // The limit was 48 at the click and is 0 from here on. The preflight must still see 48, so the
    // value has to be read at the click and not when verification ends.
    maximumOutputTokens_ = 0;
    EXPECT_TRUE(composer_.isPreparingAttachmentsForSend());
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return !composer_.isPreparingAttachmentsForSend(); }));
    ASSERT_TRUE(w_.model->isRequestActive(w_.sessionID)) << w_.model->errorMessage().value_or("");

    EXPECT_TRUE(composer_.draft().isEmpty());
    EXPECT_TRUE(windowState_.pendingAttachments(w_.sessionID).empty());
    EXPECT_EQ(composer_.attachmentVerifications().size(), 2u);
    for (const auto& [id, verification] : composer_.attachmentVerifications()) EXPECT_TRUE(verification.isVerified());
    w_.generation();
    // Kept in a named object because the snapshot reference below points into it.
    const PLOVENSession session = w_.session();
    const PLOVENRequestSnapshot& snapshot = *session.turns.front().requestSnapshot;
    EXPECT_EQ(snapshot.contextStrategy, PLOVENContextStrategy::recentTurns);
    // An empty optional is unequal to 48, so this also fails if the preflight never ran.
    EXPECT_EQ(requestedTokens, 48);
    EXPECT_EQ(snapshot.attachmentReferences.size(), 2u);
}

TEST_F(ComposerViewModelTest, AManagedCopyThatChangedStopsTheSendAndKeepsTheDraft) {
    drop({file("a.txt", "first"), file("b.txt", "second")});
    ASSERT_EQ(windowState_.pendingAttachments(w_.sessionID).size(), 2u);
    // Pending attachments keep the order of the drop, so index 1 is b.txt.
    const auto changed = windowState_.pendingAttachments(w_.sessionID)[1];
    // Overwrites the managed copy, not the source file in the temporary folder. The copy sits in a
    // folder named after the attachment's ID. The temporary stream closes at the end of the
    // statement, so the new bytes are written out before the submission reads them.
    std::ofstream(*AttachmentImportService::managedAttachmentsDirectory(w_.sessionID) / changed.id.uuidString() / "b.txt")
        << "tampered";
    composer_.setDraft(QStringLiteral("Compare them"));
    EXPECT_FALSE(submit());
    EXPECT_EQ(notice(), "b.txt was not sent: Managed file no longer matches its recorded SHA-256.");
    EXPECT_EQ(composer_.draft(), "Compare them");
    // One changed file holds back the whole request: a.txt isn't sent alone, and both files stay
    // pending. Both also get a verification result, so checking doesn't leave out either file.
    EXPECT_EQ(windowState_.pendingAttachments(w_.sessionID).size(), 2u);
    EXPECT_EQ(composer_.attachmentVerifications().size(), 2u);
    EXPECT_FALSE(composer_.attachmentVerifications().at(changed.id).isVerified());
    EXPECT_FALSE(w_.model->pendingSubmission(w_.sessionID));
}

TEST_F(ComposerViewModelTest, DropsAndRemovalsTellTheWindowsNotice) {
    EXPECT_FALSE(composer_.dropFiles({QUrl(QStringLiteral("https://example.com/a.txt"))}));
    EXPECT_EQ(notice(), "PLOVEN can attach files dropped from the file manager. This drop did not contain a readable file URL.");
    // The same kind of URL through the other entry point gives a different notice, because this
    // one doesn't speak of a drop.
    composer_.importAttachmentURLs({QUrl(QStringLiteral("https://example.com/a.txt"))});
    EXPECT_EQ(notice(), "PLOVEN did not receive a readable file URL to attach.");

    // A second drop while the first import runs is refused, and the first still lands.
    bool ended = false;
    QObject::connect(&composer_, &ComposerViewModel::importEnded, [&] { ended = true; });
    composer_.importAttachmentURLs(urls({file("one.txt", "1")}));
    EXPECT_TRUE(composer_.isImportingAttachments());
    // The event loop hasn't run since the first call, so that import is still under way. The
    // refused file isn't queued: only one.txt is pending at the end.
    composer_.importAttachmentURLs(urls({file("two.txt", "2")}));
    EXPECT_EQ(notice(),
              "PLOVEN is already importing attachments. Wait for that import to finish, then drop the remaining files again.");
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return ended; }));
    ASSERT_EQ(windowState_.pendingAttachments(w_.sessionID).size(), 1u);

    // Copied, because the removal below empties the list while the name, ID and stored reference
    // are still needed.
    const auto one = windowState_.pendingAttachments(w_.sessionID).front();
    composer_.removeFileToSend(QString::fromStdString(one.id.uuidString()));
    EXPECT_TRUE(windowState_.pendingAttachments(w_.sessionID).empty());
    EXPECT_EQ(notice(), "one.txt was removed from the next request. Its managed Session copy was retained.");
    // Removal takes the file out of the next request only; the copy on disk still matches its
    // record.
    EXPECT_TRUE(AttachmentImportService::verifyManagedCopy(storedAttachmentReference(one), w_.sessionID).isVerified());
}

}  // namespace ploven::composerViewModelTests
