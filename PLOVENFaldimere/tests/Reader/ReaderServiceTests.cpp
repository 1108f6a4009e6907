/*
 * Drives a ReaderService through a scripted speech driver and checks what it reports about
 * activity, progress, pauses, completions and playback issues. No test waits for time to pass: an
 * utterance ends when the test calls finishLast() or report(), and the service reacts inside that
 * call, so the next line can check the result. Plain readings split a whole text into chunks,
 * while followed replies grow through observeMessageUpdate() and speak the pieces that are ready.
 * Reports are matched by utterance ID, so one for an utterance no longer current must change
 * nothing.
 */
#include "PLOVENFaldimere/tests/Reader/ReaderTestSupport.hpp"

#include "PLOVENCore/Foundation/Text.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ploven::readerServiceTests {
namespace {

using readerTesting::FakeReaderSpeechDriver;
using readerTesting::ReaderFixture;
using Outcome = ReaderPlaybackCompletion::Outcome;

// Returns exactly the asked number of characters, with no sentence end among them: 1700 is 170
// copies of the ten-character phrase, 25 is three copies cut back from 30. Several tests count on
// 1700 being read as three chunks.
std::string prose(std::size_t characters) {
    std::string text;
    while (text.size() < characters) text += "tiny word ";
    text.resize(characters);
    return text;
}

struct ReaderServiceTest : ::testing::Test {
    ReaderFixture fixture;
    // Built after the fixture and destroyed before it, so the reader never outlives the temporary
    // folder with its defaults file.
    std::unique_ptr<ReaderService> reader = fixture.makeReader();
    FakeReaderSpeechDriver& driver = *fixture.driver;

    // Falls back to a default value while nothing has ended, so a wrong expectation fails as a
    // mismatch instead of reading an empty optional. Tests for absence ask
    // lastPlaybackCompletion() itself.
    ReaderPlaybackCompletion completion() const { return reader->lastPlaybackCompletion().value_or(ReaderPlaybackCompletion{}); }
};

}  // namespace

TEST_F(ReaderServiceTest, ReadsAWholeTextChunkByChunkAndFinishes) {
    QSignalSpy activityChanges(reader.get(), &ReaderService::activityChanged);
    reader->start("A", prose(1700), false);
    std::vector<std::string> labels;
    // finishLast() makes the service hand over the next chunk before it returns, so each pass sees
    // a new label. The third report leaves no speaking state and ends the loop.
    while (reader->activity().speakingState() != nullptr) {
        labels.push_back(reader->progressLabel("A").value_or(""));
        driver.finishLast();
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Speaking 1 of 3", "Speaking 2 of 3", "Speaking 3 of 3"}));
    EXPECT_EQ(driver.requests.size(), 3U);
    EXPECT_EQ(driver.requests[0].rate, 0.5F);
    EXPECT_FALSE(driver.requests[0].requiresExactVoice);
    EXPECT_TRUE(reader->activity().isIdle());
    EXPECT_EQ(completion(), (ReaderPlaybackCompletion{1, "A", Outcome::finished}));
    // One signal for each of the three chunks and one for the return to idle.
    EXPECT_EQ(activityChanges.count(), 4);
    EXPECT_FALSE(reader->progressLabel("A"));
}

TEST_F(ReaderServiceTest, ReadsSettingsAnewForEachChunkOfAPlainReading) {
    reader->start("A", prose(1700), true);
    // The first request is already recorded with 0.5, so the new rate can show from the second
    // chunk on.
    reader->setRate(0.8F);
    driver.finishLast();
    EXPECT_EQ(driver.requests[0].rate, 0.5F);
    EXPECT_EQ(driver.requests[1].rate, 0.8F);
    // A preview reports itself through every chunk.
    ASSERT_NE(reader->activity().speakingState(), nullptr);
    EXPECT_EQ(*reader->activity().speakingState(), (ReaderActivity::Speaking{"A", 2, 3, true}));
}

TEST_F(ReaderServiceTest, ABlankTextChangesNothing) {
    reader->start("A", "Hello there.", false);
    // The blank check has to come before the current reading is interrupted, or A would be stopped
    // for a text that cannot replace it.
    reader->start("B", " \n\t ", false);
    EXPECT_TRUE(reader->activity().isReading("A"));
    EXPECT_FALSE(reader->lastPlaybackCompletion());
    EXPECT_EQ(driver.requests.size(), 1U);
}

TEST_F(ReaderServiceTest, WithNothingToHearItOnTheReadingNamesTheSourceAndWhyInsteadOfStarting) {
    QSignalSpy issues(reader.get(), &ReaderService::playbackIssueChanged);
    std::vector<std::string> hooked;
    reader->setWillStartPlayback([&hooked](const std::string& source) { hooked.push_back(source); });
    driver.unavailable = "There is no audio output device to read aloud on.";
    reader->start("settings-reader-preview", "Hello there.", true);
    reader->toggleMessage("B", "A reply.", std::nullopt);
    reader->toggleMessage("C", "Streaming so far", true, std::nullopt);
    EXPECT_TRUE(reader->activity().isIdle());
    EXPECT_TRUE(driver.requests.empty());
    EXPECT_TRUE(hooked.empty()) << "nothing was about to start";
    EXPECT_FALSE(reader->lastPlaybackCompletion());
    // Each refused attempt replaces the issue and signals, so after three of them the last source,
    // C, remains.
    EXPECT_EQ(reader->playbackIssue(), (ReaderService::PlaybackIssue{"C", "There is no audio output device to read aloud on."}));
    EXPECT_EQ(issues.count(), 3);
    // A blank text is still nothing to report.
    reader->start("D", "  ", false);
    EXPECT_EQ(reader->playbackIssue()->sourceID, "C");

    driver.unavailable.reset();
    // A start that goes through clears the old issue, and the hook runs here for the first time.
    reader->start("B", "A reply.", false);
    EXPECT_FALSE(reader->playbackIssue());
    EXPECT_TRUE(reader->activity().isReading("B"));
    EXPECT_EQ(hooked, std::vector<std::string>{"B"});
}

TEST_F(ReaderServiceTest, ANewSourceInterruptsTheCurrentOneAfterTheHook) {
    std::vector<std::string> events;
    reader->setWillStartPlayback([&](const std::string& source) {
        events.push_back("will start " + source);
        // The hook for B must run while A is still being read. The second half lets the hook for A
        // itself pass, when nothing is being read yet.
        EXPECT_TRUE(reader->activity().isReading("A") || source == "A");
    });
    QObject::connect(reader.get(), &ReaderService::lastPlaybackCompletionChanged, [&] {
        events.push_back("completed " + reader->lastPlaybackCompletion()->sourceID + " " +
                         std::string(toString(reader->lastPlaybackCompletion()->outcome)));
    });
    reader->start("A", "First text.", false);
    // Taken as a copy, since the next start() grows the request list and could leave a reference
    // into it dangling.
    const UUID first = driver.requests.back().utteranceID;
    reader->start("B", "Second text.", false);
    EXPECT_EQ(events, (std::vector<std::string>{"will start A", "will start B", "completed A interrupted"}));
    EXPECT_EQ(completion().revision, 1U);
    // The one stop belongs to A's interruption; starting from idle needs none.
    EXPECT_EQ(driver.stops, 1);
    EXPECT_EQ(driver.requests.back().text, "Second text.");
    // The stopped utterance's late report changes nothing.
    driver.report(first, true);
    EXPECT_TRUE(reader->activity().isReading("B"));
}

TEST_F(ReaderServiceTest, StoppingAnIdleReaderRecordsNothing) {
    reader->stop(Outcome::interrupted);
    EXPECT_FALSE(reader->lastPlaybackCompletion());
    EXPECT_EQ(driver.stops, 0);
}

TEST_F(ReaderServiceTest, TogglingStopsTheSourceBeingReadAndReplacesAnother) {
    reader->toggleMessage("A", "Reply one.", false, std::nullopt);
    EXPECT_TRUE(reader->activity().isReading("A"));
    reader->toggleMessage("A", "Reply one.", false, std::nullopt);
    EXPECT_TRUE(reader->activity().isIdle());
    EXPECT_EQ(completion(), (ReaderPlaybackCompletion{1, "A", Outcome::interrupted}));

    int hookCalls = 0;
    reader->setWillStartPlayback([&](const std::string&) { ++hookCalls; });
    // The hook runs as soon as the reply is followed, although no piece is ready to be spoken.
    reader->toggleMessage("A", "Still streaming", true, std::nullopt);
    EXPECT_TRUE(reader->activity().isWaitingForMoreText());
    reader->toggleMessage("A", "Still streaming", true, std::nullopt);
    EXPECT_TRUE(reader->activity().isIdle());
    EXPECT_EQ(hookCalls, 1) << "a toggle that only stops starts nothing";

    reader->toggleMessage("A", "Reply one.", false, std::nullopt);
    reader->toggleMessage("B", "Reply two.", false, std::nullopt);
    ASSERT_NE(reader->activity().speakingState(), nullptr);
    EXPECT_EQ(*reader->activity().speakingState(), (ReaderActivity::Speaking{"B", 1, 1, false}));
}

TEST_F(ReaderServiceTest, ToggledSettingsHoldForTheWholeReading) {
    const ReaderService::PlaybackSettings fixed{.voiceIdentifier = "v", .rate = 0.3F, .pitch = 1.5F, .volume = 0.4F};
    reader->toggleMessage("A", prose(1700), false, fixed);
    // Without settings of its own the reading would pick this up at its second chunk, as a plain
    // start() does.
    reader->setRate(0.9F);
    driver.finishLast();
    // Compares one request from before setRate() with one from after it.
    for (const auto& request : driver.requests) {
        EXPECT_EQ(request.voiceIdentifier, "v");
        EXPECT_EQ(request.rate, 0.3F);
        EXPECT_EQ(request.pitch, 1.5F);
        EXPECT_EQ(request.volume, 0.4F);
    }
}

TEST_F(ReaderServiceTest, FollowsAGrowingReplyPieceByPiece) {
    reader->toggleMessage("R", "Hello wor", true, std::nullopt);
    EXPECT_TRUE(reader->activity().isWaitingForMoreText());
    EXPECT_EQ(reader->progressLabel("R"), "Waiting for more text");
    EXPECT_TRUE(driver.requests.empty());

    // "Hello world." is complete and is spoken; "How" stays back because the word or sentence may
    // still grow.
    reader->observeMessageUpdate("R", "Hello world. How", true);
    ASSERT_EQ(driver.spokenTexts(), (std::vector<std::string>{"Hello world."}));
    EXPECT_EQ(reader->progressLabel("R"), "Reading as response arrives");
    // More text while speaking waits for the utterance's end.
    reader->observeMessageUpdate("R", "Hello world. How are", true);
    EXPECT_EQ(driver.requests.size(), 1U);
    driver.finishLast();
    EXPECT_TRUE(reader->activity().isWaitingForMoreText());

    // The false flag marks the reply as complete, so the rest is spoken without a sentence end and
    // without the space before it.
    reader->observeMessageUpdate("R", "Hello world. How are you", false);
    EXPECT_EQ(driver.spokenTexts().back(), "How are you");
    driver.finishLast();
    EXPECT_TRUE(reader->activity().isIdle());
    EXPECT_EQ(completion(), (ReaderPlaybackCompletion{1, "R", Outcome::finished}));
}

TEST_F(ReaderServiceTest, AFollowedReplyFlushesItsRestAndStopsWhenRewritten) {
    reader->toggleMessage("R", "Partial answer", true, std::nullopt);
    // The text is the same as before; the changed flag alone is enough to flush it.
    reader->observeMessageUpdate("R", "Partial answer", false);
    EXPECT_EQ(driver.spokenTexts(), (std::vector<std::string>{"Partial answer"}));
    driver.finishLast();
    EXPECT_EQ(completion().outcome, Outcome::finished);

    reader->toggleMessage("S", "First draft", true, std::nullopt);
    // A followed reply may only grow. "Second draft" does not begin with "First draft", so the
    // reading ends as interrupted, even though nothing had been spoken yet.
    reader->observeMessageUpdate("S", "Second draft", true);
    EXPECT_TRUE(reader->activity().isIdle());
    EXPECT_EQ(completion(), (ReaderPlaybackCompletion{2, "S", Outcome::interrupted}));
}

TEST_F(ReaderServiceTest, UpdatesOfOtherSourcesChangeNothing) {
    reader->start("A", "Whole text.", false);
    const ReaderActivity before = reader->activity();
    // The source matches, but A was started with its whole text and is not followed, so the added
    // "More" is not read.
    reader->observeMessageUpdate("A", "Whole text. More", false);
    reader->observeMessageUpdate("B", "Other", false);
    EXPECT_EQ(reader->activity(), before);
    EXPECT_EQ(driver.requests.size(), 1U);
}

TEST_F(ReaderServiceTest, AFollowingReadingSkipsBlankPiecesAndFixesItsSettings) {
    reader->setRate(0.7F);
    reader->toggleMessage("R", "\n\n\nFirst.", true, std::nullopt);
    EXPECT_EQ(driver.spokenTexts(), (std::vector<std::string>{"First."}));
    // A followed reading takes its settings once, when it begins, so "Second." still gets 0.7.
    reader->setRate(0.2F);
    reader->observeMessageUpdate("R", "\n\n\nFirst. Second.", false);
    driver.finishLast();
    EXPECT_EQ(driver.spokenTexts().back(), "Second.");
    EXPECT_EQ(driver.requests.back().rate, 0.7F);
    // A reply that has produced nothing yet starts nothing.
    driver.finishLast();
    reader->toggleMessage("Q", "  ", true, std::nullopt);
    EXPECT_TRUE(reader->activity().isIdle());
}

TEST_F(ReaderServiceTest, PausesAndResumesThroughTheDriver) {
    reader->start("A", prose(1700), false);
    EXPECT_FALSE(reader->pause("B"));
    EXPECT_FALSE(reader->resume("A")) << "not paused";
    EXPECT_TRUE(reader->pause("A"));
    // Pausing again succeeds without reaching the driver, so its count stays at one.
    EXPECT_TRUE(reader->pause("A"));
    EXPECT_EQ(driver.pauses, 1);
    EXPECT_EQ(reader->pausedSourceID(), "A");
    EXPECT_EQ(reader->progressLabel("A"), "Paused");
    EXPECT_TRUE(reader->activity().speakingState() != nullptr) << "a paused reading keeps its case";

    // The pause is lifted only once the driver agrees; a refusal leaves the reading paused.
    driver.resumeAnswer = false;
    EXPECT_FALSE(reader->resume("A"));
    EXPECT_EQ(reader->pausedSourceID(), "A");
    driver.resumeAnswer = true;
    EXPECT_TRUE(reader->resume("A"));
    EXPECT_FALSE(reader->pausedSourceID());
    EXPECT_EQ(driver.requests.size(), 1U) << "the synthesizer continues the utterance";

    driver.pauseAnswer = false;
    EXPECT_FALSE(reader->pause("A"));
    EXPECT_FALSE(reader->pausedSourceID());
}

TEST_F(ReaderServiceTest, PausingWhileWaitingHoldsThePiecesBack) {
    reader->toggleMessage("R", "Hello", true, std::nullopt);
    // There is no utterance to pause while waiting, so the service keeps the pause itself and
    // leaves the driver out of it.
    EXPECT_TRUE(reader->pause("R"));
    EXPECT_EQ(driver.pauses, 0);
    reader->observeMessageUpdate("R", "Hello there. And", true);
    EXPECT_TRUE(driver.requests.empty());
    EXPECT_EQ(reader->progressLabel("R"), "Paused");
    // Resuming turns to the text gathered during the pause and speaks "Hello there." as a new
    // request.
    EXPECT_TRUE(reader->resume("R"));
    EXPECT_EQ(driver.resumes, 0);
    EXPECT_EQ(driver.spokenTexts(), (std::vector<std::string>{"Hello there."}));
}

TEST_F(ReaderServiceTest, TheLastChunkOfAPausedReadingEndsThePause) {
    reader->start("A", "Short.", false);
    ASSERT_TRUE(reader->pause("A"));
    // An utterance can still end after its pause was accepted.
    driver.finishLast();
    EXPECT_TRUE(reader->activity().isIdle());
    EXPECT_FALSE(reader->pausedSourceID());
    EXPECT_EQ(driver.stops, 1) << "the pending pause is dropped with the driver";
    EXPECT_EQ(completion().outcome, Outcome::finished);
}

TEST_F(ReaderServiceTest, ADriverFailureEndsTheReadingAsFailed) {
    reader->start("A", prose(1700), false);
    // The first of three chunks fails, and the reading ends there instead of going on to the
    // second.
    driver.finishLast(false);
    EXPECT_TRUE(reader->activity().isIdle());
    EXPECT_EQ(completion(), (ReaderPlaybackCompletion{1, "A", Outcome::failed}));

    // Reported from inside speak(): the state is complete before the driver is called.
    driver.failInsideSpeak = true;
    // The report comes before speak() returns, so it counts only if the utterance ID is already
    // stored. Taken for a stale one, it would leave B being read with no further report to end it.
    reader->start("B", "Text.", false);
    EXPECT_TRUE(reader->activity().isIdle());
    EXPECT_EQ(completion(), (ReaderPlaybackCompletion{2, "B", Outcome::failed}));
}

TEST_F(ReaderServiceTest, StaleReportsChangeNothing) {
    reader->start("A", prose(1700), false);
    driver.report(UUID::random(), true);
    driver.report(UUID::random(), false);
    // Neither a success nor a failure under an unknown ID may move the reading past its first
    // chunk or end it.
    EXPECT_EQ(*reader->activity().speakingState(), (ReaderActivity::Speaking{"A", 1, 3, false}));
    EXPECT_FALSE(reader->lastPlaybackCompletion());
}

TEST_F(ReaderServiceTest, RecoveryEndsAReadingWhoseUtteranceWasLost) {
    reader->start("A", "Text.", false);
    driver.speaking = true;
    reader->recoverAfterApplicationActivation();
    EXPECT_TRUE(reader->activity().isReading("A"));
    ASSERT_TRUE(reader->pause("A"));
    // Silences the driver without any report, which is how a lost utterance looks to the service.
    driver.speaking = false;
    reader->recoverAfterApplicationActivation();
    EXPECT_TRUE(reader->activity().isReading("A")) << "a paused reading is left alone";
    ASSERT_TRUE(reader->resume("A"));
    // The fake's resume() does not set speaking again, so the driver is still silent, and with the
    // pause over recovery ends the reading.
    reader->recoverAfterApplicationActivation();
    EXPECT_TRUE(reader->activity().isIdle());
    EXPECT_EQ(completion().outcome, Outcome::interrupted);
}

TEST(ReaderActivityTest, ComparesEveryPayloadAndNamesItsOutcomes) {
    EXPECT_EQ(ReaderActivity::speaking("A", 1, 2, false), ReaderActivity::speaking("A", 1, 2, false));
    EXPECT_NE(ReaderActivity::speaking("A", 1, 2, false), ReaderActivity::speaking("A", 1, 2, true));
    EXPECT_NE(ReaderActivity::waitingForMoreText("A"), ReaderActivity::waitingForMoreText("B"));
    EXPECT_EQ(ReaderActivity::idle(), ReaderActivity{});
    EXPECT_FALSE(ReaderActivity::idle().sourceID());
    // The round trip keeps the names and their parser in step; an unknown word must give an empty
    // result instead of some default outcome.
    for (const auto outcome : {Outcome::finished, Outcome::interrupted, Outcome::failed}) {
        EXPECT_EQ(readerPlaybackOutcomeFromString(toString(outcome)), outcome);
    }
    EXPECT_FALSE(readerPlaybackOutcomeFromString("cancelled"));
}

}  // namespace ploven::readerServiceTests
