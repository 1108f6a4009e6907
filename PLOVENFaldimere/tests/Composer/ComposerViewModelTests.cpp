/*
 * Drives the composer as a window would: files are dropped or picked, imported into the session,
 * listed as files to send, verified again at the send and then carried by the request. Imports and
 * submissions end later, through signals, so the tests spin the event loop and look at the window
 * state, the session and the notices afterwards. One fixture holds a workspace composer. A second
 * adds the companion's panel, whose sends also depend on the companion's preferences, window state
 * and voice state.
 */
#include "PLOVENFaldimere/Composer/ComposerViewModel.hpp"

#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Companion/CompanionModelSelection.hpp"

#include "PLOVENCore/tests/AttachmentFileTestSupport.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"
#include "PLOVENFaldimere/Composer/AttachmentRejectionListModel.hpp"
#include "PLOVENFaldimere/Composer/FileToSendListModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"
#include "PLOVENFaldimere/tests/Attachments/AttachmentFixtures.hpp"
#include "PLOVENFaldimere/tests/ListModelTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceSendingTestSupport.hpp"

#include <QDir>

#include <gtest/gtest.h>

#include <fstream>

namespace ploven::composerViewModelTests {
namespace {

namespace fs = std::filesystem;
using namespace workspaceTesting;
using namespace attachmentFixtures;

class ComposerViewModelTest : public ::testing::Test {
protected:
    // The body runs after the members below are built, so the workspace's session exists by the
    // time it is given to the composer.
    ComposerViewModelTest() { composer_.setSessionID(w_.sessionID); }

    fs::path file(const std::string& name, const std::string& bytes) const { return files_.write(name, bytes); }
    QList<QUrl> urls(const std::vector<fs::path>& paths) const {
        QList<QUrl> list;
        for (const auto& path : paths) list.push_back(QUrl::fromLocalFile(QString::fromStdString(path.string())));
        return list;
    }
    // Imports the files as a drop and waits for the import to end.
    void drop(const std::vector<fs::path>& paths) {
        bool ended = false;
        // Connected before the drop, so that an end told early is not missed. It is disconnected
        // afterwards because the lambda refers to the local `ended`, which is gone once this
        // helper returns, while the composer lives on.
        const auto connection = QObject::connect(&composer_, &ComposerViewModel::importEnded, [&] { ended = true; });
        // A failed ASSERT leaves this helper and not the test, so callers check the number of
        // pending files themselves.
        ASSERT_TRUE(composer_.dropFiles(urls(paths)));
        ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return ended; }));
        QObject::disconnect(connection);
    }
    // Submits and waits for the submission to end; whether it was accepted.
    bool submit() {
        // Empty means that no end was told yet, which is different from an end that refused. If
        // the wait runs out, the result counts as not accepted.
        std::optional<bool> accepted;
        const auto connection = QObject::connect(&composer_, &ComposerViewModel::submissionEnded, [&](bool a) { accepted = a; });
        composer_.submitCurrentRequest();
        eventLoopTesting::spinUntil([&] { return accepted.has_value(); });
        QObject::disconnect(connection);
        return accepted.value_or(false);
    }
    std::string notice() const { return windowState_.attachmentNotice().value_or(""); }

    // The order of these members is needed: the composer refers to the workspace's model, the
    // window state and the token limit, so it comes after them and is destroyed before them.
    SendingWorkspace w_;
    WorkspaceWindowState windowState_{std::nullopt, false, nullptr};
    std::int64_t maximumOutputTokens_ = 0;
    // The limit is handed over as a function, so a test can change `maximumOutputTokens_` at any
    // point and see which moment the composer reads it at.
    ComposerViewModel composer_{*w_.model, windowState_, [this] { return maximumOutputTokens_; }};
    const testing::TemporaryFolder files_{"ComposerFiles"};
};

}  // namespace

TEST_F(ComposerViewModelTest, DroppedFilesBecomeFilesToSendAndTheRequestCarriesThemWithTheSettingsOfTheClick) {
    // Both checks stand before the first file arrives and last to the end of the test, so they
    // cover rows coming and going.
    const listModelTesting::ModelContractCheck filesContract(composer_.filesToSendModel());
    const listModelTesting::ModelContractCheck rejectionsContract(composer_.rejectionsModel());
    EXPECT_EQ(composer_.attachStatusText(), "Supported input: text, document");
    // Two of the three are accepted and `tool.exe` is refused, which gives the counts of 2 and 1
    // below. Its content is built with an explicit length of 4, as a plain C string would end at
    // the zero byte.
    drop({file("notes.txt", "Remember the milk.\n"), file("paper.pdf", pdfDocument({textPage("Findings")})),
          file("tool.exe", std::string("MZ\x90\0", 4))});

    ASSERT_EQ(windowState_.pendingAttachments(w_.sessionID).size(), 2u);
    EXPECT_EQ(w_.session().attachments.size(), 2u) << "recorded on the session before they become pending";
    EXPECT_TRUE(AttachmentImportService::pendingAttachmentCommits(w_.sessionID).empty()) << "the save took the records";
    EXPECT_EQ(composer_.filesToSendModel()->rowCount(), 2);
    const QModelIndex first = composer_.filesToSendModel()->index(0);
    EXPECT_EQ(first.data(FileToSendListModel::displayNameRole).toString(), "notes.txt");
    EXPECT_EQ(first.data(FileToSendListModel::originCaptionRole).toString(), "Added manually");
    // The refused file is told beside Attach Files, before the files that are ready.
    EXPECT_EQ(composer_.attachStatusText(), "Not added: tool.exe \u00B7 2 attachments ready");
    EXPECT_TRUE(composer_.attachStatusWarns());
    EXPECT_EQ(composer_.rejectionsModel()->rowCount(), 1);
    EXPECT_TRUE(composer_.rejectionsModel()->index(0).data(AttachmentRejectionListModel::reasonTextRole).toString().startsWith("Reason: "));

    // Without a prompt the files do not send.
    EXPECT_FALSE(composer_.isSendEnabled());
    composer_.setDraft(QStringLiteral("Summarise these"));
    ASSERT_TRUE(composer_.isSendEnabled()) << composer_.sendHelp().toStdString();
    ASSERT_TRUE(composer_.selectContextStrategy(QStringLiteral("recentTurns")));
    // An unknown strategy is answered with false, and `recentTurns` stays chosen, as the snapshot
    // of the request shows later.
    EXPECT_FALSE(composer_.selectContextStrategy(QStringLiteral("everything")));
    std::optional<std::int64_t> requestedTokens;
    // Stands in for the runtime's own check in order to record the limit that reaches it. It runs
    // after the click, during the spin below, so what it records does not depend on the order of
    // the lines here.
    w_.preflight = [&](const RuntimeGenerationArguments& arguments) -> QCoro::Task<RuntimePreflightOutcome> {
        requestedTokens = arguments.maxTokens;
        co_return RuntimePreflightOutcome::admitted(admittedBudget());
    };
    // 48 is the limit at the click and 0 the limit right after it. The recorded 48 therefore shows
    // that the value was taken when the submission began, not when the request was finally made.
    maximumOutputTokens_ = 48;
    composer_.submitCurrentRequest();
    // Settings changed while the copies are verified do not reach this request.
    composer_.selectContextStrategy(QStringLiteral("noMemory"));
    maximumOutputTokens_ = 0;
    // Still preparing after the call has returned: the copies are verified in the background, and
    // that is the span in which the settings above were changed.
    EXPECT_TRUE(composer_.isPreparingAttachmentsForSend());
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return !composer_.isPreparingAttachmentsForSend(); }));
    ASSERT_TRUE(w_.model->isRequestActive(w_.sessionID)) << w_.model->errorMessage().value_or("");

    // The draft and the pending files are cleared because the send was accepted. A refused send
    // keeps both.
    EXPECT_TRUE(composer_.draft().isEmpty());
    EXPECT_TRUE(windowState_.pendingAttachments(w_.sessionID).empty());
    EXPECT_EQ(composer_.attachmentVerifications().size(), 2u);
    for (const auto& [id, verification] : composer_.attachmentVerifications()) EXPECT_TRUE(verification.isVerified());
    w_.generation();
    const PLOVENSession session = w_.session();
    // Refers into `session`, so the session has to stay in a named variable for as long as the
    // snapshot is read.
    const PLOVENRequestSnapshot& snapshot = *session.turns.front().requestSnapshot;
    EXPECT_EQ(snapshot.contextStrategy, PLOVENContextStrategy::recentTurns);
    EXPECT_EQ(requestedTokens, 48);
    EXPECT_EQ(snapshot.attachmentReferences.size(), 2u);
    // Sent, the message takes the refusal's note beside Attach Files with it; the refusal itself stays
    // listed until it is dismissed. Another window (as after a restart) has no note of it either.
    EXPECT_FALSE(composer_.attachStatusText().contains("Not added")) << composer_.attachStatusText().toStdString();
    EXPECT_FALSE(composer_.attachStatusWarns());
    EXPECT_EQ(composer_.rejectionsModel()->rowCount(), 1);
    WorkspaceWindowState reopened{std::nullopt, false, nullptr};
    ComposerViewModel reopenedComposer{*w_.model, reopened, [] { return std::int64_t{0}; }};
    reopenedComposer.setSessionID(w_.sessionID);
    EXPECT_FALSE(reopenedComposer.attachStatusText().contains("Not added"))
        << reopenedComposer.attachStatusText().toStdString();
    // Sent, the files belong to the conversation: the context sends them again, and the row says so.
    composer_.dismissAllRejections();
    // `noMemory` has been in force since just after the click. The earlier files count as included
    // again only once the strategy takes recent turns.
    ASSERT_TRUE(composer_.selectContextStrategy(QStringLiteral("recentTurns")));
    EXPECT_EQ(composer_.attachStatusText(), "2 files from this conversation included");
    EXPECT_FALSE(composer_.attachStatusWarns());
}

TEST_F(ComposerViewModelTest, ThePickerFollowsTheLibraryButNotItsDownloadProgress) {
    int changes = 0;
    // Counts notifications. The checks ask for at least one or for none, as the number sent for
    // one change is not part of the contract.
    QObject::connect(&composer_, &ComposerViewModel::changed, [&] { ++changes; });
    LocalModelLibrary& library = *w_.runtime.library;
    ASSERT_EQ(composer_.selectedModelID(), "CM-A");

    // A disabled session model: the send refuses it, and the picker keeps the session's choice as
    // unavailable, under an id that choosing does nothing with.
    library.setDisabledModelIDs({"CM-A"});
    EXPECT_GE(changes, 1);
    const QVariantList options = composer_.modelOptions();
    // Two models still on offer, and the session's choice as an unavailable row at the end.
    ASSERT_EQ(options.size(), 3);
    EXPECT_EQ(options.back().toMap().value("title").toString(), QString::fromUtf8("Unavailable \u00b7 Tiny CM-A"));
    // The picker's selected id is now that of the unavailable row and not a plain CM-A. Choosing
    // it returns false, while the session below keeps CM-A as its model, so enabling the model
    // again needs no new choice.
    EXPECT_EQ(composer_.selectedModelID(), options.back().toMap().value("id").toString());
    EXPECT_FALSE(composer_.selectModel(composer_.selectedModelID()));
    EXPECT_FALSE(w_.model->canSend(w_.sessionID));
    EXPECT_EQ(w_.session().selectedModelID, "CM-A");

    changes = 0;
    // From installed to downloading the model leaves the list, so three rows become two. From 0.5
    // to 0.6 the state stays the same in kind, and no notification may follow.
    library.setState("CM-C", LocalModelState::downloading(0.5));
    EXPECT_GE(changes, 1) << "a model no longer installed leaves the list";
    EXPECT_EQ(composer_.modelOptions().size(), 2);
    changes = 0;
    library.setState("CM-C", LocalModelState::downloading(0.6));
    EXPECT_EQ(changes, 0) << "progress alone changes nothing the composer shows";
}

TEST_F(ComposerViewModelTest, AManagedCopyThatChangedStopsTheSendAndKeepsTheDraft) {
    drop({file("a.txt", "first"), file("b.txt", "second")});
    ASSERT_EQ(windowState_.pendingAttachments(w_.sessionID).size(), 2u);
    // A copy of the second pending file, so its id is still at hand after the send has been
    // refused.
    const auto changed = windowState_.pendingAttachments(w_.sessionID)[1];
    // Overwrites the copy the session keeps, not the file that was dropped. The unnamed stream
    // closes with the statement, so the new bytes are on disk before the send reads them.
    std::ofstream(*AttachmentImportService::managedAttachmentsDirectory(w_.sessionID) / changed.id.uuidString() / "b.txt")
        << "tampered";
    composer_.setDraft(QStringLiteral("Compare them"));
    EXPECT_FALSE(submit());
    EXPECT_EQ(notice(), "b.txt was not sent: Managed file no longer matches its recorded SHA-256.");
    EXPECT_EQ(composer_.draft(), "Compare them");
    EXPECT_EQ(windowState_.pendingAttachments(w_.sessionID).size(), 2u);
    // Both files have a verdict: the good one is verified along with the changed one, and the
    // single failure is enough to hold back the whole message.
    EXPECT_EQ(composer_.attachmentVerifications().size(), 2u);
    EXPECT_FALSE(composer_.attachmentVerifications().at(changed.id).isVerified());
    // A refused send leaves nothing waiting in the workspace, so the user can send again with the
    // draft and files still in place.
    EXPECT_FALSE(w_.model->pendingSubmission(w_.sessionID));
}

TEST_F(ComposerViewModelTest, DropsAndRemovalsTellTheWindowsNotice) {
    // The same web address is refused by both ways in, but each has its own wording: a drop is
    // told about the file manager, a direct import is not.
    EXPECT_FALSE(composer_.dropFiles({QUrl(QStringLiteral("https://example.com/a.txt"))}));
    EXPECT_EQ(notice(), "PLOVEN can attach files dropped from the file manager. This drop did not contain a readable file URL.");
    composer_.importAttachmentURLs({QUrl(QStringLiteral("https://example.com/a.txt"))});
    EXPECT_EQ(notice(), "PLOVEN did not receive a readable file URL to attach.");

    // A second drop while the first import runs is refused, and the first still lands.
    bool ended = false;
    QObject::connect(&composer_, &ComposerViewModel::importEnded, [&] { ended = true; });
    composer_.importAttachmentURLs(urls({file("one.txt", "1")}));
    // The flag is up as soon as the call returns, before the event loop has turned, and this is
    // what the second import runs into.
    EXPECT_TRUE(composer_.isImportingAttachments());
    composer_.importAttachmentURLs(urls({file("two.txt", "2")}));
    EXPECT_EQ(notice(),
              "PLOVEN is already importing attachments. Wait for that import to finish, then drop the remaining files again.");
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return ended; }));
    // One file and not two: the refused import is dropped and does not wait its turn.
    ASSERT_EQ(windowState_.pendingAttachments(w_.sessionID).size(), 1u);

    const auto one = windowState_.pendingAttachments(w_.sessionID).front();
    // Removal takes the id in text form. It empties the list for the next request, while the
    // managed copy stays in the session and still verifies below.
    composer_.removeFileToSend(QString::fromStdString(one.id.uuidString()));
    EXPECT_TRUE(windowState_.pendingAttachments(w_.sessionID).empty());
    EXPECT_EQ(notice(), "one.txt was removed from the next request. Its managed Session copy was retained.");
    EXPECT_TRUE(AttachmentImportService::verifyManagedCopy(storedAttachmentReference(one), w_.sessionID).isVerified());
}

// The file dialog opens where the last picked files were, in any window, and in the home folder before.
TEST_F(ComposerViewModelTest, TheFileDialogOpensInTheFolderOfTheLastPickedFiles) {
    // The folder is asked of the class, not of one composer, so this first check expects no more
    // than a local URL.
    const QUrl before = ComposerViewModel::attachmentDialogFolder();
    EXPECT_TRUE(before.isLocalFile()) << before.toString().toStdString();
    const fs::path picked = file("report.txt", "Quarterly figures.");
    bool ended = false;
    QObject::connect(&composer_, &ComposerViewModel::importEnded, [&] { ended = true; });
    // The folder is remembered when the dialog closes, not when the import ends: the next check
    // runs before the event loop has turned.
    composer_.attachmentPickerFinished(urls({picked}));
    EXPECT_EQ(ComposerViewModel::attachmentDialogFolder(),
              QUrl::fromLocalFile(QString::fromStdString(picked.parent_path().string())));
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return ended; }));
    // An empty list is how a cancelled dialog reports. It may not replace the remembered folder.
    composer_.attachmentPickerFinished({});
    EXPECT_EQ(ComposerViewModel::attachmentDialogFolder(),
              QUrl::fromLocalFile(QString::fromStdString(picked.parent_path().string())))
        << "a cancelled pick keeps the folder";
    // Removes the whole folder the file was picked from. The remembered path is then passed over
    // and the home folder takes its place.
    fs::remove_all(picked.parent_path());
    EXPECT_EQ(ComposerViewModel::attachmentDialogFolder(), QUrl::fromLocalFile(QDir::homePath())) << "a folder since removed";
}

}  // namespace ploven::composerViewModelTests

namespace ploven::composerViewModelTests {
namespace {

// Both choices carry the same revision and differ in the id alone, so switching between them is a
// change of model and not of version.
const CompanionModelChoice choiceA{"CM-A", catalogueTest::revisionA};
const CompanionModelChoice choiceB{"CM-B", catalogueTest::revisionA};

// The composer of the companion's panel (beside the fixture's workspace composer): its session is the
// companion's conversation on CM-A, and its window state is the companion's own.
class ComposerCompanionTest : public ComposerViewModelTest {
protected:
    // Runs after the base fixture has set up its workspace composer. The model is chosen before
    // the conversation is made, so that the conversation starts on CM-A. With the session, the
    // state and a draft in place the panel can send, and each test departs from that state.
    ComposerCompanionTest() {
        preferences_.setModelChoice(choiceA, CompanionCharacter::ploven);
        conversation_ = *state_.ensureConversation(*w_.model);
        panel_.setSessionID(conversation_);
        panel_.setPresentation(ComposerViewModel::Presentation::Companion, &state_);
        panel_.setCompanionShowResponses([this] { ++responsesShown_; });
        panel_.setDraft(QStringLiteral("Hello"));
    }

    // Reads the companion's own window state. The `notice` of the base fixture reads the workspace
    // window's and would miss these messages.
    std::string companionNotice() const { return state_.windowState().attachmentNotice().value_or(""); }

    // The order matters here too: the state takes the preferences, and the panel takes the state's
    // window state, so each must be built before the next. Preferences and state are given the
    // same configuration file.
    CompanionPreferences preferences_{UserDefaults(w_.fixture.configurationFolder() / "companion.conf")};
    CompanionDesktopState state_{UserDefaults(w_.fixture.configurationFolder() / "companion.conf"), preferences_};
    ComposerViewModel panel_{*w_.model, state_.windowState(), [] { return std::int64_t(0); }};
    UUID conversation_;
    int responsesShown_ = 0;
};

}  // namespace

TEST_F(ComposerCompanionTest, TheCompanionMaySendOnlyInItsOwnReadyConversation) {
    // The panel has to be ready before the table starts, or each refusal below could have another
    // cause than the one its row names.
    ASSERT_TRUE(companionModelIsApplied(*w_.model, state_));
    ASSERT_TRUE(panel_.canSubmitCurrentRequest()) << panel_.sendHelp().toStdString();
    EXPECT_EQ(panel_.sendHelp(), "Send message");
    // Lives outside the table because one lambda stores the token and another gives it back.
    std::optional<UUID> token;
    // Each row breaks one condition and then restores it. The check after `undo` shows that this
    // condition alone was in the way and that nothing is left over for the next row.
    const struct {
        const char* name;
        std::function<void()> apply;
        std::function<void()> undo;
    } cases[] = {
        {"the window shows another session", [&] { state_.windowState().setSelectedSessionID(w_.sessionID); },
         [&] { state_.windowState().setSelectedSessionID(conversation_); }},
        {"attachments are being prepared", [&] { token = state_.beginAttachmentPreparation(conversation_); },
         [&] { state_.finishAttachmentPreparation(*token); }},
        {"a dictation is recording",
         [&] { state_.voice().setCapture(CompanionVoiceConversation::Capture{UUID::random(), {conversation_}, "", {}}); },
         [&] { state_.voice().setCapture(std::nullopt); }},
        {"the chosen model is not the conversation's", [&] { preferences_.setModelChoice(choiceB, CompanionCharacter::ploven); },
         [&] { preferences_.setModelChoice(choiceA, CompanionCharacter::ploven); }},
        {"the panel lost its companion state",
         [&] { panel_.setPresentation(ComposerViewModel::Presentation::Companion, nullptr); },
         [&] { panel_.setPresentation(ComposerViewModel::Presentation::Companion, &state_); }},
        {"the draft is blank", [&] { panel_.setDraft(QStringLiteral(" \n")); }, [&] { panel_.setDraft(QStringLiteral("Hello")); }},
    };
    for (const auto& c : cases) {
        c.apply();
        EXPECT_FALSE(panel_.canSubmitCurrentRequest()) << c.name;
        EXPECT_FALSE(panel_.isSendEnabled()) << c.name;
        c.undo();
        EXPECT_TRUE(panel_.canSubmitCurrentRequest()) << "after " << c.name;
    }
    // Without its state the panel cannot name a conversation, so the help asks for Companion Mode
    // to be opened again. As a workspace composer it has no companion model to report on, even
    // though the state is still null.
    panel_.setPresentation(ComposerViewModel::Presentation::Companion, nullptr);
    EXPECT_EQ(panel_.sendHelp(), "Open Companion Mode again to start a conversation.");
    panel_.setPresentation(ComposerViewModel::Presentation::Workspace, nullptr);
    EXPECT_TRUE(panel_.companionModelIssue() == std::nullopt);
}

TEST_F(ComposerCompanionTest, FilesAreChosenOnlyOnceTheCompanionsModelIsInPlace) {
    // Not the companion's session: the notice says so and no import starts.
    state_.windowState().setSelectedSessionID(w_.sessionID);
    panel_.importAttachmentURLs(urls({file("one.txt", "1")}));
    EXPECT_FALSE(panel_.isImportingAttachments());
    EXPECT_EQ(companionNotice(), "The companion model is busy or unavailable. Review the model in PLOVEN’s Model and message "
                                 "options before sending.");
    state_.windowState().setSelectedSessionID(conversation_);
    // Without a choice the model's own issue is the notice, and the pop-over stays.
    preferences_.setModelChoice(std::nullopt, CompanionCharacter::ploven);
    int dismissals = 0;
    // The check inside the handler fixes the order: it runs at the moment of the signal, when the
    // request for the dialog may not be set yet. Looking afterwards would show both done and say
    // nothing about which came first.
    QObject::connect(&panel_, &ComposerViewModel::companionDetailsDismissRequested, [&] {
        EXPECT_FALSE(state_.windowState().showsAttachmentImporter()) << "the pop-over closes before the dialog opens";
        ++dismissals;
    });
    // The same call is made twice. Without a model it leaves a notice and neither signal nor
    // dialog; with CM-A chosen it dismisses the pop-over and then asks for the dialog.
    panel_.requestAttachmentPickerFromCompanionDetails();
    EXPECT_EQ(companionNotice(), "Choose a model in the Companion’s Model and message options or Settings → Companion.");
    EXPECT_EQ(dismissals, 0);
    EXPECT_FALSE(state_.windowState().showsAttachmentImporter());
    preferences_.setModelChoice(choiceA, CompanionCharacter::ploven);
    panel_.requestAttachmentPickerFromCompanionDetails();
    EXPECT_EQ(dismissals, 1);
    EXPECT_TRUE(state_.windowState().showsAttachmentImporter());
    panel_.attachmentPickerFinished({});

    // An import marks the companion as preparing until it ends.
    bool ended = false;
    // Checked inside the handler because a listener may want to send at once, and an outstanding
    // token would refuse that send.
    QObject::connect(&panel_, &ComposerViewModel::importEnded, [&] {
        ended = true;
        EXPECT_FALSE(state_.isPreparingAttachments()) << "the token is returned before the end is told";
    });
    panel_.importAttachmentURLs(urls({file("two.txt", "2")}));
    ASSERT_TRUE(panel_.isImportingAttachments());
    // One token for one import. While it is held the panel cannot send, the same condition as in
    // the table of the test above.
    EXPECT_EQ(state_.attachmentPreparationSessions().size(), 1u);
    EXPECT_TRUE(state_.isPreparingAttachments());
    EXPECT_FALSE(panel_.canSubmitCurrentRequest());
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return ended; }));
    EXPECT_TRUE(state_.attachmentPreparationSessions().empty());
    EXPECT_EQ(state_.windowState().pendingAttachments(conversation_).size(), 1u);
}

TEST_F(ComposerCompanionTest, AnAcceptedSendIsTheCompanionsAndEndsTheVoiceReview) {
    // Puts a dictated message up for review in this conversation. The accepted send has to clear
    // both the session and the character.
    state_.voice().setReviewSessionID(conversation_);
    state_.voice().setReviewCharacter(CompanionCharacter::ploven);
    // Latches at true. The token is taken and returned within the submission, so by the time the
    // end is told `isPreparingAttachments` is false again and could no longer prove that it was
    // held.
    bool prepared = false;
    QObject::connect(&state_, &CompanionDesktopState::attachmentPreparationsChanged,
                     [&] { prepared = prepared || state_.isPreparingAttachments(); });
    std::optional<bool> accepted;
    QObject::connect(&panel_, &ComposerViewModel::submissionEnded, [&](bool a) { accepted = a; });
    panel_.submitCurrentRequest();
    // Already 1 before the event loop turns: the responses are shown at the click and do not wait
    // for the send to be accepted.
    EXPECT_EQ(responsesShown_, 1);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return accepted.has_value(); }));
    EXPECT_TRUE(prepared) << "the submission held a token";
    ASSERT_TRUE(*accepted) << w_.model->errorMessage().value_or("");
    EXPECT_FALSE(state_.isPreparingAttachments());
    EXPECT_TRUE(w_.model->isRequestActive(conversation_));
    EXPECT_TRUE(panel_.draft().isEmpty());
    EXPECT_FALSE(state_.voice().reviewSessionID());
    EXPECT_FALSE(state_.voice().reviewCharacter());
    EXPECT_FALSE(state_.voice().reply()) << "reading aloud is off: no reply is awaited";
}

TEST_F(ComposerCompanionTest, AModelChangedWhileTheFilesAreVerifiedStopsTheSend) {
    bool imported = false;
    QObject::connect(&panel_, &ComposerViewModel::importEnded, [&] { imported = true; });
    panel_.importAttachmentURLs(urls({file("notes.txt", "Remember the milk.")}));
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return imported; }));
    ASSERT_EQ(state_.windowState().pendingAttachments(conversation_).size(), 1u);
    // The pending file is what makes the send take time: its copy is verified first, and the model
    // is changed within that span.
    panel_.submitCurrentRequest();
    ASSERT_TRUE(panel_.isPreparingAttachmentsForSend());
    // The panel was ready when the send began, so the refusal can come only from a second look at
    // the model after the verification.
    preferences_.setModelChoice(choiceB, CompanionCharacter::ploven);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return !panel_.isPreparingAttachmentsForSend(); }));
    EXPECT_EQ(companionNotice(), "The companion model changed while preparing this message. Review the model in PLOVEN’s Model "
                                 "and message options and send again.");
    // Nothing is lost by the refusal: the draft and the file stay for another try, no request is
    // running, and the token is returned as it would be after an accepted send.
    EXPECT_EQ(panel_.draft(), "Hello");
    EXPECT_EQ(state_.windowState().pendingAttachments(conversation_).size(), 1u);
    EXPECT_FALSE(w_.model->isRequestActive(conversation_));
    EXPECT_TRUE(state_.attachmentPreparationSessions().empty());
}

}  // namespace ploven::composerViewModelTests
