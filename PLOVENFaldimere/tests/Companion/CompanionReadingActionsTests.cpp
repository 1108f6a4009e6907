/*
 * Checks when a companion reply may be read aloud and when a reading may be stopped. Most tests
 * take a CompanionPresentation snapshot with now(), change the sessions, the selection or the
 * reader behind it, and then hand the old snapshot to an action. The action must refuse when the
 * snapshot no longer fits the live state. Results are judged twice, by the returned bool and by
 * what the reader is doing or its scripted driver has spoken. Later tests drive the same rules
 * through CompanionPresentationModel and through the readLatest overload that takes its session
 * directly.
 */
#include "PLOVENFaldimere/Companion/CompanionReadingActions.hpp"

#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/CompanionDesktop/CompanionPresentationModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include "PLOVENFaldimere/tests/Reader/ReaderTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ploven::companionReadingActionsTests {
namespace {

using namespace ploven::workspaceTesting;
using namespace ploven::catalogueTest;

// The text is handed over unmoved first and moved into the turn only at the end, so both uses see
// the full string. The fresh random id matters because the reader's source id is the turn id as a
// string: two turns with equal text, such as "Reply." in the last test, still count as different
// replies.
PLOVENTurn readingTurn(PLOVENTurnRole role, std::string text, PLOVENTurnState state = PLOVENTurnState::completed) {
    PLOVENTurn turn = testing::storeTestTurn(text, 0);
    turn.id = UUID::random();
    turn.role = role;
    turn.state = state;
    turn.text = std::move(text);
    return turn;
}

// Both dates come from one clock reading, so a new session has equal creation and update times.
PLOVENSession readingSession(std::vector<PLOVENTurn> turns) {
    PLOVENSession session;
    session.id = UUID::random();
    session.title = "Companion chat";
    session.createdAt = Date::now();
    session.updatedAt = session.createdAt;
    session.companionCharacter = PLOVENCompanionCharacter::ploven;
    session.turns = std::move(turns);
    return session;
}

// A workspace with reading on, a model installed and two companion sessions, the first selected in the panel, and a
// reader that speaks nothing.
class CompanionReadingActionsTest : public ::testing::Test {
protected:
    // Members with initialisers, such as state_ and reader_, already exist when this body runs,
    // while model_ and the two sessions are filled in here. The catalogue and profile are written
    // first, because makeLoadedModel builds the model from the same fixture.
    CompanionReadingActionsTest() {
        fixture_.write(PublicBuildConfigurationLoader::featureCatalogueFileName,
                       documentText(featureCatalogueOf({featureRecord("session.create"), featureRecord("provider.localMLX", {}, {"mlx"}),
                                                        featureRecord("session.companion"), featureRecord("session.voiceInput"),
                                                        featureRecord("session.reader")})
                                        .toJSON()));
        fixture_.writeProfile();
        auto library = std::make_shared<LocalModelLibrary>(catalogueOf({installableModel()}));
        // The call test later chooses this same model id for the companion, so it has to be
        // present and installed for beginCall to succeed there.
        library->setState("CM-TINY-1B-4B", LocalModelState::installed);
        WorkspaceModel::Dependencies dependencies;
        dependencies.localModels = std::move(library);
        model_ = fixture_.makeLoadedModel(nullptr, std::move(dependencies));
        shown_ = readingSession({readingTurn(PLOVENTurnRole::user, "Hi"), readingTurn(PLOVENTurnRole::assistant, "Hello there.")});
        other_ = readingSession({readingTurn(PLOVENTurnRole::assistant, "Elsewhere.")});
        model_->setSessions({shown_, other_});
        state_.windowState().setSelectedSessionID(shown_.id);
    }

    // Builds a new snapshot on each call. A stored result keeps describing the moment it was
    // taken, which is what the stale-menu tests rely on.
    CompanionPresentation now() const { return CompanionPresentation::ofPanel(*model_, *reader_, state_); }
    // Follows shown_, so after replaceShown it names the new last turn. The session must hold at
    // least one turn, because back() is called unchecked.
    std::string replySource() const { return shown_.turns.back().id.uuidString(); }
    // setSessions receives the whole list, so other_ is passed again to keep it in the workspace.
    // Updating shown_ as well keeps replySource() and the later comparisons in step with the
    // model.
    void replaceShown(PLOVENSession session) {
        shown_ = std::move(session);
        model_->setSessions({shown_, other_});
    }

    // Declaration order matters from here on: preferences_ and state_ take their file path from
    // fixture_ in their initialisers, and state_ also takes preferences_. Likewise readerFixture_
    // must come before the reader it makes.
    WorkspaceFixture fixture_;
    std::unique_ptr<WorkspaceModel> model_;
    CompanionPreferences preferences_{UserDefaults(fixture_.configurationFolder() / "companion.conf")};
    CompanionDesktopState state_{UserDefaults(fixture_.configurationFolder() / "companion.conf"), preferences_};
    readerTesting::ReaderFixture readerFixture_;
    std::unique_ptr<ReaderService> reader_ = readerFixture_.makeReader();
    PLOVENSession shown_;
    PLOVENSession other_;
};

}  // namespace

TEST_F(CompanionReadingActionsTest, ThePanelPresentsItsSelectedSessionWithReadingOn) {
    const CompanionPresentation presentation = now();
    EXPECT_EQ(presentation.sessionID, shown_.id);
    EXPECT_EQ(presentation.latestAssistantID, shown_.turns.back().id);
    EXPECT_TRUE(presentation.canRead);
    EXPECT_EQ(presentation.status, "Response ready");
    // With no session selected the status becomes an invitation to start rather than an error or a
    // leftover "Response ready".
    state_.windowState().setSelectedSessionID(std::nullopt);
    EXPECT_EQ(now().status, "Open Companion Mode to start a conversation");

    // In call mode the call's session, whatever the window selects.
    state_.windowState().setSelectedSessionID(shown_.id);
    preferences_.setModelChoice(CompanionModelChoice{"CM-TINY-1B-4B", revisionA}, CompanionCharacter::ploven);
    // Asserted rather than expected, because the call below can only begin once the mode has been
    // accepted.
    ASSERT_TRUE(state_.selectInteractionMode(CompanionDesktopState::InteractionMode::call));
    const auto call = state_.beginCall(*model_);
    ASSERT_TRUE(call);
    EXPECT_EQ(now().sessionID, call);
    // shown_ is still selected and has a reply, yet the status is "Ready" and not "Response
    // ready": the selection no longer decides what is presented.
    EXPECT_EQ(now().status, "Ready");
}

TEST_F(CompanionReadingActionsTest, ReadLatestReadsTheReplyTheMenuOffered) {
    const CompanionPresentation displayed = now();
    EXPECT_TRUE(CompanionReadingActions::canReadLatest(displayed, state_));
    EXPECT_TRUE(CompanionReadingActions::readLatest(displayed, *model_, *reader_, state_));
    EXPECT_TRUE(reader_->activity().isReading(replySource()));
    EXPECT_EQ(readerFixture_.driver->spokenTexts(), std::vector<std::string>{"Hello there."});
    EXPECT_EQ(now().status, "Reading aloud");

    // The menu then offers to stop that reading.
    const CompanionPresentation whileReading = now();
    // This second snapshot is needed because displayed was taken before the reading began; a stop
    // is matched against the source id recorded in the snapshot.
    EXPECT_EQ(whileReading.readingSourceID, replySource());
    EXPECT_TRUE(CompanionReadingActions::stopReading(whileReading, *model_, *reader_, state_));
    EXPECT_TRUE(reader_->activity().isIdle());
    ASSERT_TRUE(reader_->lastPlaybackCompletion());
    EXPECT_EQ(reader_->lastPlaybackCompletion()->outcome, ReaderPlaybackCompletion::Outcome::interrupted);
    EXPECT_EQ(reader_->lastPlaybackCompletion()->sourceID, replySource());
    // The snapshot still names the source, but the reader is idle now, so the live reader decides
    // and the second stop reports false.
    EXPECT_FALSE(CompanionReadingActions::stopReading(whileReading, *model_, *reader_, state_)) << "already stopped";
}

TEST_F(CompanionReadingActionsTest, AStreamingReplyIsFollowedAsItGrows) {
    PLOVENSession streaming = shown_;
    streaming.turns.back().state = PLOVENTurnState::streaming;
    streaming.turns.back().text = "Part";
    replaceShown(streaming);
    EXPECT_TRUE(CompanionReadingActions::readLatest(now(), *model_, *reader_, state_));
    // The update carries the same source id with longer text, so it extends the current reading
    // instead of starting another.
    reader_->observeMessageUpdate(replySource(), "Part of the answer.", true);
    EXPECT_TRUE(reader_->activity().isReading(replySource()));
    // Whether the reader is already speaking or still waiting depends on how it splits the text,
    // so either state passes; the fixed point is that the source stays the same.
    EXPECT_TRUE(reader_->activity().isWaitingForMoreText() || reader_->activity().speakingState());
}

TEST_F(CompanionReadingActionsTest, ReadLatestDoesNothingOnceThePanelMovedOn) {
    // Taken once, before any change, and reused in each case below as the outdated menu.
    const CompanionPresentation displayed = now();

    // A copy keeps the session id and the old reply, so the newest assistant turn is the only
    // thing that differs.
    PLOVENSession newer = shown_;
    newer.turns.push_back(readingTurn(PLOVENTurnRole::assistant, "A newer reply."));
    PLOVENSession emptyNewest = shown_;
    emptyNewest.turns.push_back(readingTurn(PLOVENTurnRole::assistant, ""));

    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"another session selected", [&] { state_.windowState().setSelectedSessionID(other_.id); }},
        {"a newer reply", [&] { replaceShown(newer); }},
        {"the session deleted", [&] { model_->setSessions({other_}); }},
    };
    for (const auto& c : cases) {
        // Saved before the change because a case may overwrite shown_ through replaceShown.
        const PLOVENSession original = shown_;
        c.change();
        EXPECT_FALSE(CompanionReadingActions::readLatest(displayed, *model_, *reader_, state_)) << c.name;
        EXPECT_TRUE(reader_->activity().isIdle()) << c.name;
        // A case can alter either the session list or the selection, so both are put back before
        // the next one; otherwise a later refusal could stem from an earlier change.
        replaceShown(original);
        state_.windowState().setSelectedSessionID(shown_.id);
    }

    // Only the newest reply is ever read: an empty one is not replaced by an older one with text.
    replaceShown(emptyNewest);
    const CompanionPresentation empty = now();
    EXPECT_FALSE(empty.canRead);
    EXPECT_FALSE(CompanionReadingActions::canReadLatest(empty, state_));
    EXPECT_FALSE(CompanionReadingActions::readLatest(empty, *model_, *reader_, state_));
    // Covers the whole test: none of the refused reads reached the speech driver, not even
    // briefly.
    EXPECT_TRUE(readerFixture_.driver->requests.empty());
}

TEST_F(CompanionReadingActionsTest, TheReplyThatWasThereWhenThePresentationBeganIsNotOffered) {
    state_.beginPresentation(*model_);
    ASSERT_EQ(state_.assistantTurnIDBeforePresentation(), shown_.turns.back().id);
    const CompanionPresentation displayed = now();
    // canRead and canReadLatest differ here. The reply is readable in itself, but state_ remembers
    // its id from the start of the presentation, so it is not offered.
    EXPECT_TRUE(displayed.canRead);
    EXPECT_FALSE(CompanionReadingActions::canReadLatest(displayed, state_));
    EXPECT_FALSE(CompanionReadingActions::readLatest(displayed, *model_, *reader_, state_));
    EXPECT_TRUE(reader_->activity().isIdle());

    PLOVENSession answered = shown_;
    answered.turns.push_back(readingTurn(PLOVENTurnRole::user, "And?"));
    // The newest assistant id now differs from the remembered one, which makes the reply eligible
    // again.
    answered.turns.push_back(readingTurn(PLOVENTurnRole::assistant, "And more."));
    replaceShown(answered);
    EXPECT_TRUE(CompanionReadingActions::readLatest(now(), *model_, *reader_, state_));
    EXPECT_EQ(readerFixture_.driver->spokenTexts(), std::vector<std::string>{"And more."});
}

TEST_F(CompanionReadingActionsTest, StopReadingLeavesAnotherReadingAlone) {
    // The reader is idle, so toggling starts the reading; no action is involved, which shows that
    // the snapshot picks up a reading begun elsewhere.
    reader_->toggleMessage(replySource(), "Hello there.", false, std::nullopt);
    const CompanionPresentation displayed = now();
    ASSERT_EQ(displayed.readingSourceID, replySource());

    // The reader moved on to the prompt of the same session.
    const std::string promptSource = shown_.turns.front().id.uuidString();
    reader_->toggleMessage(promptSource, "Hi", false, std::nullopt);
    // displayed names the reply while the reader is on the prompt. Both belong to one session, so
    // a match on the session alone would wrongly stop the prompt.
    EXPECT_FALSE(CompanionReadingActions::stopReading(displayed, *model_, *reader_, state_));
    EXPECT_TRUE(reader_->activity().isReading(promptSource));

    // A menu drawn while nothing was read offers no stop.
    reader_->stop(ReaderPlaybackCompletion::Outcome::interrupted);
    EXPECT_FALSE(CompanionReadingActions::stopReading(now(), *model_, *reader_, state_));
}

// The panel's half: the menu keeps what it was opened for, and the properties follow the models.
TEST_F(CompanionReadingActionsTest, ThePanelsMenuActsForWhatItWasOpenedOn) {
    CompanionPresentationModel presentation(*model_, *reader_, state_);
    QSignalSpy changes(&presentation, &CompanionPresentationModel::changed);
    EXPECT_EQ(presentation.status(), "Response ready");
    EXPECT_EQ(presentation.spriteAnimation(), "idle") << "review plays only as a one-shot";
    EXPECT_FALSE(presentation.showsStatus());
    EXPECT_TRUE(presentation.canReadLatest());

    presentation.captureForMenu();
    // Another session is selected while the menu is open: its entry does nothing.
    state_.windowState().setSelectedSessionID(other_.id);
    // One signal in total: the capture itself sent none and the selection sent exactly one.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(presentation.readLatest());
    EXPECT_TRUE(reader_->activity().isIdle());
    state_.windowState().setSelectedSessionID(shown_.id);

    presentation.captureForMenu();
    EXPECT_TRUE(presentation.readLatest());
    EXPECT_EQ(presentation.readingSourceID().toStdString(), replySource());
    EXPECT_EQ(presentation.status(), "Reading aloud");
    EXPECT_EQ(presentation.spriteAnimation(), "working");
    EXPECT_TRUE(presentation.showsStatus());

    // Captured again because the previous capture predates the reading and holds no source to
    // stop.
    presentation.captureForMenu();
    EXPECT_TRUE(presentation.stopReading());
    EXPECT_TRUE(presentation.readingSourceID().isEmpty());

    // The reply that was there when the presentation began is no longer offered.
    const int before = static_cast<int>(changes.count());
    state_.beginPresentation(*model_);
    // Only growth is checked, since beginning a presentation may touch more than one property and
    // the number of signals is not part of the rule.
    EXPECT_GT(changes.count(), before);
    EXPECT_FALSE(presentation.canReadLatest());

    // Nothing is told when nothing changed.
    const int settled = static_cast<int>(changes.count());
    model_->setSessions({shown_, other_});
    EXPECT_EQ(changes.count(), settled);
}

TEST(CompanionReadingActions, ReadLatestChecksTheSessionItIsGiven) {
    readerTesting::ReaderFixture readerFixture;
    const auto reader = readerFixture.makeReader();
    CompanionPreferences preferences{UserDefaults(readerFixture.file.parent_path() / "companion.conf")};
    const PLOVENSession session = readingSession({readingTurn(PLOVENTurnRole::assistant, "Reply.")});
    // The last argument says whether reading is on; readingOff below differs from this snapshot in
    // that argument alone.
    const CompanionPresentation displayed(&session, {}, std::nullopt, false, false, ReaderActivity::idle(), true);
    // Same text and role but another session id, so a refusal can only come from comparing
    // identities.
    const PLOVENSession other = readingSession({readingTurn(PLOVENTurnRole::assistant, "Reply.")});

    EXPECT_FALSE(CompanionReadingActions::readLatest(displayed, displayed, nullptr, *reader, preferences)) << "gone";
    EXPECT_FALSE(CompanionReadingActions::readLatest(displayed, displayed, &other, *reader, preferences)) << "another";
    const CompanionPresentation readingOff(&session, {}, std::nullopt, false, false, ReaderActivity::idle(), false);
    EXPECT_FALSE(CompanionReadingActions::readLatest(displayed, readingOff, &session, *reader, preferences)) << "off";
    EXPECT_TRUE(reader->activity().isIdle());
    // The same snapshots with the matching session succeed, which ties each refusal above to the
    // one argument that was changed.
    EXPECT_TRUE(CompanionReadingActions::readLatest(displayed, displayed, &session, *reader, preferences));
    EXPECT_TRUE(reader->activity().isReading(session.turns.back().id.uuidString()));
}

}  // namespace ploven::companionReadingActionsTests
