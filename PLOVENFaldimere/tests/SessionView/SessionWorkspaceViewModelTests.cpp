// The session view's work beside its transcript: the model selection it reconciles when shown and on
// every change of what the selection depends on, the stored-attachment checks it runs for the
// inspector, and read-aloud of its turns.
#include "PLOVENFaldimere/SessionView/SessionWorkspaceViewModel.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/Reader/ReaderTestSupport.hpp"
#include "PLOVENFaldimere/tests/SessionView/SessionViewTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceSendingTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/SessionWindowTestContext.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace ploven::sessionWorkspaceViewModelTests {
namespace {

namespace fs = std::filesystem;
using namespace ploven::workspaceTesting;
using eventLoopTesting::spinUntil;

// Wires a view model to a loaded workspace whose library the tests can change through the runtime.
// Reconciliation is queued, so tests call settle() between a change and the check of its effect.
class SessionWorkspaceViewModelTest : public ::testing::Test {
protected:
    SessionWorkspaceViewModelTest() { model_->setRuntimeStatus(WorkspaceModel::RuntimeStatus::available); }

    // The session must exist in the model: the search result is dereferenced directly.
    std::optional<std::string> selectedModelID(const UUID& sessionID) const {
        return std::ranges::find(model_->sessions(), sessionID, &PLOVENSession::id)->selectedModelID;
    }
    // Lets a queued reconciliation run.
    static void settle() { spinUntil([] { return false; }, std::chrono::milliseconds(20)); }

    // A managed copy of `bytes` for the session, and the reference the session recorded for it.
    static PLOVENAttachmentReference storedCopy(const UUID& sessionID, const std::string& name, const std::string& bytes) {
        // Size and digest are taken from the same bytes that are written, so the reference matches
        // its file until a test alters one of them. The file lies in a folder named after the
        // reference's ID, which is how a check finds it.
        PLOVENAttachmentReference reference;
        reference.id = UUID::random();
        reference.displayName = name;
        reference.byteCount = static_cast<std::int64_t>(bytes.size());
        reference.contentSHA256 = SHA256::hex(bytes);
        const fs::path folder = *AttachmentImportService::managedAttachmentsDirectory(sessionID) / reference.id.uuidString();
        fs::create_directories(folder);
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the reference is returned. Binary mode keeps line ends as they are, and with them the
        // digest.
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return reference;
    }

    // Declaration order matters: the model is built from the fixture and the runtime, and the view
    // model refers to the model and the window. Destruction runs the other way, so the view model
    // goes first.
    WorkspaceFixture fixture_;
    WorkspaceRuntime runtime_;
    std::unique_ptr<WorkspaceModel> model_ = fixture_.makeLoadedModel(nullptr, runtime_.dependencies());
    viewtest::SessionWindowTestContext window_;
    SessionWorkspaceViewModel viewModel_{*model_, window_};
};

}  // namespace

TEST_F(SessionWorkspaceViewModelTest, TheModelSelectionIsReconciledWhenShownAndWhenTheLibraryChanges) {
    const UUID sessionID = sessionUsing(*model_, std::nullopt);
    runtime_.library->setPreferredSessionModelID("CM-B");
    EXPECT_EQ(selectedModelID(sessionID), std::nullopt) << "nothing reconciles before a view shows the session";

    // Showing a session is what starts reconciliation; the preferred model set above had no effect
    // on it until now.
    viewModel_.setSessionID(toQString(sessionID));
    const std::string revision(catalogueTest::revisionA);
    // Condenses what the selection depends on into one text. The third field is the preferred
    // model, and the tail lists the library's models with their revisions, so a change in either
    // gives a different text.
    EXPECT_EQ(viewModel_.modelSelectionReconciliationRevision().toStdString(),
              "none|none|CM-B|automatic|CM-A@" + revision + ",CM-B@" + revision + ",CM-C@" + revision);
    settle();
    EXPECT_EQ(selectedModelID(sessionID), "CM-B");

    // The library takes the chosen model away: the session keeps its choice as data, and a session
    // without one takes the new Default.
    runtime_.library->setPreferredSessionModelID("CM-A");
    // Only CM-B's state changes, after the Default has moved to CM-A. A session that followed the
    // Default would now switch, so the unchanged choice below shows that the session keeps its
    // own.
    runtime_.library->setState("CM-B", LocalModelState::notInstalled);
    settle();
    EXPECT_EQ(selectedModelID(sessionID), "CM-B");
    const UUID fresh = sessionUsing(*model_, std::nullopt);
    viewModel_.setSessionID(toQString(fresh));
    settle();
    EXPECT_EQ(selectedModelID(fresh), "CM-A");

    // A companion view leaves the model to the companion's own choice.
    const UUID companion = sessionUsing(*model_, WorkspaceRuntime::model("CM-B"));
    // Set before the companion's session is shown, so that session is at no time reconciled under
    // the ordinary presentation.
    viewModel_.setPresentation(SessionWorkspaceViewModel::Presentation::Companion);
    viewModel_.setSessionID(toQString(companion));
    settle();
    EXPECT_EQ(selectedModelID(companion), "CM-B");
    drain(*model_);
}

TEST_F(SessionWorkspaceViewModelTest, TheEmptyStateAsksForAModelOnlyWhenTheSessionHasNone) {
    const UUID sessionID = sessionUsing(*model_, WorkspaceRuntime::model("CM-A"));
    viewModel_.setSessionID(toQString(sessionID));
    settle();
    // The descriptions below matter only while the empty state shows, so the test stops here if it
    // doesn't.
    ASSERT_TRUE(viewModel_.showsEmptyState());
    EXPECT_EQ(viewModel_.emptyStateDescription(), "Write a message below to start this Session.");

    // With every model gone from the library, the session's recorded CM-A is no longer enough and
    // the text asks for a model.
    for (const char* id : {"CM-A", "CM-B", "CM-C"}) runtime_.library->setState(id, LocalModelState::notInstalled);
    settle();
    EXPECT_EQ(viewModel_.emptyStateDescription(), "Install or select a compatible Local model before sending a message.");

    // The models are still not installed at this point, so the archived text must win over the
    // request to install one.
    model_->archive(sessionID);
    settle();
    EXPECT_EQ(viewModel_.emptyStateDescription(), "This Session is archived. Restore it to select a model or send a message.");
    drain(*model_);
}

TEST_F(SessionWorkspaceViewModelTest, VerifyingMarksEveryAttachmentAtOnceAndRecordsEachOutcomeInTurn) {
    const UUID sessionID = sessionUsing(*model_, WorkspaceRuntime::model("CM-A"));
    viewModel_.setSessionID(toQString(sessionID));
    const auto intact = storedCopy(sessionID, "notes.txt", "Remember the milk.");
    auto changed = storedCopy(sessionID, "plan.md", "# Plan");
    const std::string changedDigest = *changed.contentSHA256;
    // The file still holds "# Plan" while the reference now records the digest of another text.
    // The real digest was kept above, because the mismatch outcome carries the digest found on
    // disk, not the recorded one.
    changed.contentSHA256 = SHA256::hex("# Another plan");
    // Same name, size and digest as the intact file but a new ID, hence a folder that was not
    // created: the check finds no file.
    PLOVENAttachmentReference gone = intact;
    gone.id = UUID::random();

    // What the inspector sees at each change: the checks under way and the outcomes so far.
    std::vector<std::pair<std::set<UUID>, std::size_t>> seen;
    QObject::connect(&viewModel_, &SessionWorkspaceViewModel::attachmentVerificationsChanged, [&] {
        seen.emplace_back(viewModel_.state().verifyingAttachmentIDs, viewModel_.state().attachmentVerifications.size());
    });
    viewModel_.verifyAttachments({intact, changed, gone});
    ASSERT_TRUE(spinUntil([&] { return viewModel_.state().verifyingAttachmentIDs.empty(); }));

    // One signal marks all three with no outcome yet; each later one takes an ID out and adds an
    // outcome together. The inspector therefore sees pending checks and outcomes that add up to 3
    // at every step.
    const std::vector<std::pair<std::set<UUID>, std::size_t>> expected{
        {{intact.id, changed.id, gone.id}, 0}, {{changed.id, gone.id}, 1}, {{gone.id}, 2}, {{}, 3}};
    EXPECT_EQ(seen, expected);
    const auto& outcomes = viewModel_.state().attachmentVerifications;
    // 18 is the byte count of "Remember the milk.", as read from the stored file.
    EXPECT_EQ(outcomes.at(intact.id), PLOVENManagedAttachmentVerification(PLOVENManagedAttachmentVerification::Verified{18}));
    EXPECT_EQ(outcomes.at(changed.id),
              PLOVENManagedAttachmentVerification(PLOVENManagedAttachmentVerification::DigestMismatch{changedDigest}));
    EXPECT_EQ(outcomes.at(gone.id), PLOVENManagedAttachmentVerification(PLOVENManagedAttachmentVerification::Missing{}));
    EXPECT_TRUE(fs::exists(*AttachmentImportService::managedAttachmentsDirectory(sessionID) / changed.id.uuidString() / "plan.md"))
        << "a failed check removes nothing";

    // Checking again replaces the earlier outcome.
    std::ofstream(*AttachmentImportService::managedAttachmentsDirectory(sessionID) / intact.id.uuidString() / "notes.txt")
        << "Something else entirely.";
    viewModel_.verifyAttachments({intact});
    // The mark is set before the call returns, so the wait below can't end early on a set that was
    // still empty from the first round.
    EXPECT_TRUE(viewModel_.state().verifyingAttachmentIDs.contains(intact.id));
    ASSERT_TRUE(spinUntil([&] { return viewModel_.state().verifyingAttachmentIDs.empty(); }));
    EXPECT_FALSE(viewModel_.state().attachmentVerifications.at(intact.id).isVerified());
    // The new outcome takes the place of the old one under the same ID; the other two stay, so the
    // count remains 3.
    EXPECT_EQ(viewModel_.state().attachmentVerifications.size(), 3u);
}

TEST_F(SessionWorkspaceViewModelTest, ReadAloudStaysDisabledWhileTheFeatureIsOff) {
    PLOVENSession session = sessionViewTesting::sessionWith({sessionViewTesting::userTurn("Question")});
    model_->setSessions({session});
    viewModel_.setSessionID(toQString(session.id));
    readerTesting::ReaderFixture readerFixture;
    const auto reader = readerFixture.makeReader();
    // A reader is attached, so it is the feature alone that keeps read-aloud off in this
    // workspace.
    viewModel_.setReader(reader.get());
    EXPECT_FALSE(viewModel_.readerEnabled());
    viewModel_.toggleReadAloud(toQString(session.turns[0].id));
    // The driver records what it is asked to speak. An empty list shows that the toggle stopped
    // before the reader, not merely that the button looked disabled.
    EXPECT_TRUE(readerFixture.driver->requests.empty());
}

TEST(SessionWorkspaceViewModelReadAloud, TogglesTheTurnsAnswerThroughTheReader) {
    SendingWorkspace w;
    viewtest::SessionWindowTestContext window;
    SessionWorkspaceViewModel viewModel{*w.model, window};
    // Later steps use these by index: 0 is the prompt, 1 the answer to read, 2 a reply of white
    // space.
    PLOVENSession session = sessionViewTesting::sessionWith(
        {sessionViewTesting::userTurn("Question"), sessionViewTesting::reply(PLOVENTurnState::completed, "The answer."),
         sessionViewTesting::reply(PLOVENTurnState::completed, " \n ")});
    w.model->setSessions({session});
    viewModel.setSessionID(toQString(session.id));
    const QString answer = toQString(session.turns[1].id);
    // Finds the item by its action, not its place in the menu, and returns "none" when there is
    // none, so a missing item can't pass for a disabled one.
    const auto readAloudTitle = [&](const QString& turnID) {
        for (const QVariant& item : viewModel.messageActions(turnID)) {
            const QVariantMap map = item.toMap();
            if (map["action"].toInt() == static_cast<int>(SessionWorkspaceViewModel::MessageAction::ReadAloud)) {
                return map["title"].toString().toStdString() + (map["enabled"].toBool() ? "" : " (disabled)");
            }
        }
        return std::string("none");
    };
    // No reader has been attached yet, so the item is present but disabled.
    EXPECT_FALSE(viewModel.readerEnabled());
    EXPECT_EQ(readAloudTitle(answer), "Read Aloud (disabled)");

    readerTesting::ReaderFixture readerFixture;
    auto reader = readerFixture.makeReader();
    // Created before the reader is attached, so that the signals of attaching it are counted as
    // well.
    QSignalSpy readerChanges(&viewModel, &SessionWorkspaceViewModel::readerStateChanged);
    viewModel.setReader(reader.get());
    ASSERT_TRUE(viewModel.readerEnabled());
    EXPECT_EQ(readAloudTitle(toQString(session.turns[2].id)), "Read Aloud (disabled)") << "a blank answer has nothing to read";
    viewModel.toggleReadAloud(toQString(session.turns[2].id));
    EXPECT_TRUE(readerFixture.driver->requests.empty());

    // The menu action must reach the same reading as the direct toggle used below.
    viewModel.triggerMessageAction(answer, SessionWorkspaceViewModel::MessageAction::ReadAloud);
    EXPECT_EQ(readerFixture.driver->spokenTexts(), (std::vector<std::string>{"The answer."}));
    EXPECT_EQ(viewModel.readingSourceID(), answer);
    EXPECT_EQ(viewModel.readerProgressLabel(), "Speaking 1 of 1");
    EXPECT_EQ(readAloudTitle(answer), "Stop Reading");
    // A lower bound: attaching the reader and starting to read must both be announced, and extra
    // signals do no harm.
    EXPECT_GE(readerChanges.count(), 2);

    // Reading another turn replaces the answer's reading; toggling the one being read stops it.
    viewModel.toggleReadAloud(toQString(session.turns[0].id));
    // The completed playback still names the answer, which shows that the prompt's reading ended
    // it and didn't wait behind it.
    EXPECT_EQ(reader->lastPlaybackCompletion()->sourceID, session.turns[1].id.uuidString());
    viewModel.toggleReadAloud(toQString(session.turns[0].id));
    EXPECT_TRUE(reader->activity().isIdle());
    EXPECT_EQ(viewModel.readingSourceID(), "");

    // Destroys the reader while the view model still lives. The view model was given a plain
    // pointer and must notice the loss by itself.
    reader.reset();
    EXPECT_FALSE(viewModel.readerEnabled()) << "a reader that goes away leaves read-aloud disabled";
}

}  // namespace ploven::sessionWorkspaceViewModelTests
