/*
 * Checks how a session, a request phase, the stop flags and the reader's activity are condensed
 * into one CompanionPresentation, and how a sprite is derived from it. Inputs holds those values
 * with neutral defaults, so a test names only what it is about, and make() builds the presentation
 * whose caption, animation, reaction and permissions are compared, usually row by row from a
 * table. Turn ids are random, so reading cases take their source from the session itself. The
 * sprite tests pass finished presentations to the panel factory, then compare sprites built by
 * hand.
 */
#include "PLOVENFaldimere/Companion/CompanionPresentation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::companionPresentationTests {
namespace {

using Phase = WorkspaceSessionRequestPhase;
using Animation = CompanionAnimation;

// Gives each turn a new random id, so turns of different sessions never match by accident. The
// default text is not empty, which matters because a reply without text cannot be read aloud; pass
// "" to get that case.
PLOVENTurn presentationTurn(PLOVENTurnRole role, PLOVENTurnState state, std::string text = "An answer.") {
    PLOVENTurn turn;
    turn.id = UUID::random();
    turn.role = role;
    turn.state = state;
    turn.text = std::move(text);
    return turn;
}

// Turns keep the order given, and that order decides which reply is the latest.
PLOVENSession presentationSession(std::vector<PLOVENTurn> turns, bool archived = false) {
    PLOVENSession session;
    session.id = UUID::random();
    session.title = "Companion chat";
    session.isArchived = archived;
    session.turns = std::move(turns);
    return session;
}

// A finished prompt followed by a reply in the given state. The reply is the last turn, which
// sourceOf() relies on.
PLOVENSession answered(PLOVENTurnState replyState) {
    return presentationSession({presentationTurn(PLOVENTurnRole::user, PLOVENTurnState::completed, "Hi"),
                                presentationTurn(PLOVENTurnRole::assistant, replyState)});
}

// Needs a session with at least one turn, as back() on an empty vector is undefined. The result is
// the id text by which the reader names what it speaks.
std::string sourceOf(const PLOVENSession& session) { return session.turns.back().id.uuidString(); }

// Field order matters: designated initialisers must follow it, and so must the list returned by
// make().
struct Inputs {
    std::optional<PLOVENSession> session;
    Phase phase;
    bool hasRequest = false;
    bool isStopping = false;
    bool offersHardStop = false;
    ReaderActivity reader;
    bool readerEnabled = true;

    // Passes a pointer to this object's own session, or null when there is none. Several tests
    // call make() on a temporary Inputs and look at the result afterwards, so a presentation has
    // to keep its own copies of what it shows. The request id is random on each call; only whether
    // there is one counts.
    CompanionPresentation make() const {
        return {session ? &*session : nullptr, phase, hasRequest ? std::optional<UUID>(UUID::random()) : std::nullopt,
                isStopping, offersHardStop, reader, readerEnabled};
    }
};

// Sets phase and request together, since a phase is shown only while a request is active.
Inputs withRequest(PLOVENSession session, Phase phase) { return {.session = std::move(session), .phase = std::move(phase), .hasRequest = true}; }

Inputs reading(PLOVENSession session, bool waiting, bool withActiveRequest = false) {
    // Taken before the return statement moves the session away, after which its turns can no
    // longer be relied on.
    const std::string source = sourceOf(session);
    return {.session = std::move(session),
            .phase = {Phase::Generating{}},
            .hasRequest = withActiveRequest,
            .reader = waiting ? ReaderActivity::waitingForMoreText(source) : ReaderActivity::speaking(source, 1, 2, false)};
}

// Several conditions can hold at once, so the rows combine them to fix which one wins.
TEST(CompanionPresentation, CaptionAndAnimationFollowTheFirstRuleThatHolds) {
    // The reply is still streaming. With no request, reader or stop to report, this session reads
    // "Ready", so any other caption in the table comes from the inputs a row adds.
    const PLOVENSession generating = answered(PLOVENTurnState::streaming);
    // A missing session beats stopping, stopping beats a request, the reader beats a request, and
    // a request's phase beats the archived caption. Only when none of these apply does the latest
    // reply decide, as in completed giving "Response ready" with the review animation. A hard stop
    // is announced only together with a request; without one the same flags read "Stopping…".
    const struct {
        const char* name;
        Inputs inputs;
        std::string_view status;
        Animation animation;
    } cases[] = {
        {"no session, even while stopping", {.isStopping = true}, "Open Companion Mode to start a conversation", Animation::idle},
        {"stopping with a hard stop",
         {.session = generating, .hasRequest = true, .isStopping = true, .offersHardStop = true},
         "Hard Stop available", Animation::waiting},
        {"stopping", {.session = generating, .hasRequest = true, .isStopping = true}, "Stopping\u2026", Animation::waiting},
        {"a hard stop without a request is not offered",
         {.session = generating, .isStopping = true, .offersHardStop = true}, "Stopping\u2026", Animation::waiting},
        {"reader waiting for more text outranks the request", reading(generating, true, true), "Waiting for more text",
         Animation::waiting},
        {"reader speaking outranks the request", reading(generating, false, true), "Reading aloud", Animation::working},
        {"queued", withRequest(generating, {Phase::Waiting{}}), "Waiting for capacity", Animation::waiting},
        {"releasing", withRequest(generating, {Phase::ReleasingModel{}}), "Releasing model", Animation::waiting},
        {"preparing the model", withRequest(generating, {Phase::PreparingModel{}}), "Preparing model", Animation::working},
        {"accepted, not yet preparing", withRequest(generating, {Phase::Idle{}}), "Preparing request", Animation::working},
        {"preflighting", withRequest(generating, {Phase::Preflighting{}}), "Preparing request", Animation::working},
        {"generating", withRequest(generating, {Phase::Generating{}}), "Generating response", Animation::working},
        {"archived", {.session = presentationSession({}, true)}, "Archived Session", Animation::idle},
        {"archived with a request shows the phase", withRequest(presentationSession({}, true), {Phase::Generating{}}),
         "Generating response", Animation::working},
        {"only user turns",
         {.session = presentationSession({presentationTurn(PLOVENTurnRole::user, PLOVENTurnState::completed)})}, "Ready",
         Animation::idle},
        {"completed", {.session = answered(PLOVENTurnState::completed)}, "Response ready", Animation::review},
        {"cancelled", {.session = answered(PLOVENTurnState::cancelled)}, "Response stopped", Animation::idle},
        {"failed", {.session = answered(PLOVENTurnState::failed)}, "Response needs attention", Animation::failed},
        {"streaming without a request", {.session = generating}, "Ready", Animation::idle},
    };
    for (const auto& c : cases) {
        const CompanionPresentation presentation = c.inputs.make();
        EXPECT_EQ(presentation.status, c.status) << c.name;
        EXPECT_EQ(presentation.animation, c.animation) << c.name;
    }
}

TEST(CompanionPresentation, WithoutASessionNothingCanBeDone) {
    // Stopping and reading are both set on purpose, to show that neither makes anything available
    // without a session.
    const CompanionPresentation presentation =
        Inputs{.isStopping = true, .reader = ReaderActivity::speaking("A", 1, 1, false)}.make();
    EXPECT_EQ(presentation.sessionTitle, "No Session selected");
    EXPECT_FALSE(presentation.sessionID);
    EXPECT_FALSE(presentation.latestAssistantID);
    // The reader is speaking, but its source belongs to no turn here, so no reading is reported.
    EXPECT_FALSE(presentation.readingSourceID);
    EXPECT_FALSE(presentation.terminalReaction);
    EXPECT_FALSE(presentation.canRead);
    EXPECT_FALSE(presentation.canFocusComposer);
    // The flag is passed on as given, although the caption for a missing session does not mention
    // it.
    EXPECT_TRUE(presentation.isStopping);
}

TEST(CompanionPresentation, TheLatestReplyDecidesReactionAndReading) {
    // Reaction and reading follow different rules. A reaction needs a completed or failed reply
    // and no active request: completed gives review, but the same reply with a request gives none.
    // Reading ignores the reply's state and the request; it needs text in the latest reply and the
    // reader switched on, so even a streaming or failed reply can be read.
    const struct {
        const char* name;
        Inputs inputs;
        std::optional<Animation> reaction;
        bool canRead;
    } cases[] = {
        {"completed", {.session = answered(PLOVENTurnState::completed)}, Animation::review, true},
        {"failed", {.session = answered(PLOVENTurnState::failed)}, Animation::failed, true},
        {"cancelled", {.session = answered(PLOVENTurnState::cancelled)}, std::nullopt, true},
        {"streaming", {.session = answered(PLOVENTurnState::streaming)}, std::nullopt, true},
        {"completed with a request active", withRequest(answered(PLOVENTurnState::completed), {}), std::nullopt, true},
        {"reading switched off", {.session = answered(PLOVENTurnState::completed), .readerEnabled = false}, Animation::review,
         false},
        {"completed without answer text",
         {.session = presentationSession({presentationTurn(PLOVENTurnRole::assistant, PLOVENTurnState::completed, "")})},
         Animation::review, false},
        {"no reply", {.session = presentationSession({presentationTurn(PLOVENTurnRole::user, PLOVENTurnState::completed)})},
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        const CompanionPresentation presentation = c.inputs.make();
        EXPECT_EQ(presentation.terminalReaction, c.reaction) << c.name;
        EXPECT_EQ(presentation.canRead, c.canRead) << c.name;
    }

    // The latest assistant turn, even when a user turn follows it and an older reply has text.
    PLOVENSession session = presentationSession({presentationTurn(PLOVENTurnRole::assistant, PLOVENTurnState::completed),
                                                 presentationTurn(PLOVENTurnRole::assistant, PLOVENTurnState::completed, ""),
                                                 presentationTurn(PLOVENTurnRole::user, PLOVENTurnState::completed)});
    const CompanionPresentation presentation = Inputs{.session = session}.make();
    // The second turn is the latest reply, since the user turn after it does not count. It has no
    // text, so reading is refused instead of falling back to the first turn, which has some.
    EXPECT_EQ(presentation.latestAssistantID, session.turns[1].id);
    EXPECT_FALSE(presentation.canRead);
    EXPECT_EQ(presentation.sessionTitle, "Companion chat");
    EXPECT_TRUE(presentation.canFocusComposer);
}

TEST(CompanionPresentation, ReadingCountsOnlyForATurnOfTheSessionThatIsNoPreview) {
    const PLOVENSession session = answered(PLOVENTurnState::completed);
    // The prompt is a turn of the session too, so reading it aloud counts just as reading the
    // reply does.
    const std::string userSource = session.turns.front().id.uuidString();
    std::string lowerCase = sourceOf(session);
    // Source ids are compared as exact text, so the same id in lower case is a stranger. The cast
    // to unsigned char is needed because std::tolower is undefined for negative values other than
    // EOF.
    for (char& c : lowerCase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The preview row names the right turn and is refused by its last argument alone. Rows without
    // a valid source fall through to the caption of the completed reply, "Response ready", just as
    // if the reader were idle.
    const struct {
        const char* name;
        ReaderActivity activity;
        std::optional<std::string> source;
        std::string_view status;
    } cases[] = {
        {"speaking the reply", ReaderActivity::speaking(sourceOf(session), 2, 3, false), sourceOf(session), "Reading aloud"},
        {"speaking the prompt", ReaderActivity::speaking(userSource, 1, 1, false), userSource, "Reading aloud"},
        {"waiting for the reply", ReaderActivity::waitingForMoreText(sourceOf(session)), sourceOf(session),
         "Waiting for more text"},
        {"a voice preview", ReaderActivity::speaking(sourceOf(session), 1, 1, true), std::nullopt, "Response ready"},
        {"another source", ReaderActivity::speaking(UUID::random().uuidString(), 1, 1, false), std::nullopt, "Response ready"},
        {"the id in lower case", ReaderActivity::speaking(lowerCase, 1, 1, false), std::nullopt, "Response ready"},
        {"idle", ReaderActivity::idle(), std::nullopt, "Response ready"},
    };
    for (const auto& c : cases) {
        const CompanionPresentation presentation = Inputs{.session = session, .reader = c.activity}.make();
        EXPECT_EQ(presentation.readingSourceID, c.source) << c.name;
        EXPECT_EQ(presentation.status, c.status) << c.name;
    }
}

// Both offers depend on the request. A stop under way does not withdraw canStop, and once the
// request is gone the leftover flags offer nothing.
TEST(CompanionPresentation, StoppingIsOfferedForAnActiveRequest) {
    const PLOVENSession session = answered(PLOVENTurnState::streaming);
    const CompanionPresentation active = Inputs{.session = session, .hasRequest = true, .isStopping = true, .offersHardStop = true}.make();
    EXPECT_TRUE(active.canStop);
    EXPECT_TRUE(active.offersHardStop);
    const CompanionPresentation ended = Inputs{.session = session, .isStopping = true, .offersHardStop = true}.make();
    EXPECT_FALSE(ended.canStop);
    EXPECT_FALSE(ended.offersHardStop);
}

// A control is drawn from one presentation and may be used when another is current. The guards
// compare the two, so that an action meant for one reply or source is not applied to a different
// one.
TEST(CompanionPresentation, GuardsHoldOnlyWhileThePanelShowsWhatTheControlWasDrawnFor) {
    PLOVENSession session = answered(PLOVENTurnState::completed);
    const std::string source = sourceOf(session);
    // The starting point of all rows: a completed reply that is itself being read aloud. Each
    // variant below copies it and changes one thing.
    const Inputs base{.session = session, .reader = ReaderActivity::speaking(source, 1, 1, false)};
    const CompanionPresentation displayed = base.make();

    PLOVENSession newer = session;
    // Appending a reply changes which one is the latest, but the turn being read is still in the
    // session. Reading the latest is therefore refused while stopping the reader stays allowed.
    newer.turns.push_back(presentationTurn(PLOVENTurnRole::assistant, PLOVENTurnState::streaming));
    Inputs newerReply = base;
    newerReply.session = newer;
    Inputs readingOff = base;
    readingOff.readerEnabled = false;
    Inputs otherSession = base;
    // A new session brings new random ids, so the session differs and the old source is found in
    // none of its turns; both guards refuse.
    otherSession.session = answered(PLOVENTurnState::completed);
    Inputs otherSource = base;
    // The reader has moved to the prompt, which is still a turn of this session. Stopping is
    // refused because the source differs from the one displayed, not because it is unknown.
    otherSource.reader = ReaderActivity::speaking(session.turns.front().id.uuidString(), 1, 1, false);
    Inputs stopped = base;
    stopped.reader = ReaderActivity::idle();

    // The two results are independent: a newer reply gives false and true, a reader that moved on
    // gives true and false.
    const struct {
        const char* name;
        Inputs current;
        bool readLatest;
        bool readingStop;
    } cases[] = {
        {"unchanged", base, true, true},
        {"a newer reply", newerReply, false, true},
        {"reading switched off", readingOff, false, true},
        {"another session", otherSession, false, false},
        {"the reader moved on", otherSource, true, false},
        {"the reader stopped", stopped, true, false},
    };
    for (const auto& c : cases) {
        const CompanionPresentation current = c.current.make();
        EXPECT_EQ(displayed.permitsReadLatest(current), c.readLatest) << c.name;
        EXPECT_EQ(displayed.permitsReadingStop(current), c.readingStop) << c.name;
    }
    // Two empty presentations have equal ids, all of them absent. That equality must not count as
    // permission, so each guard also needs something to act on.
    const CompanionPresentation none = Inputs{}.make();
    EXPECT_FALSE(none.permitsReadLatest(none));
    EXPECT_FALSE(none.permitsReadingStop(none));
}

TEST(CompanionSpritePresentation, PanelSpriteStillsWhilePausedAndLeavesEndOfReplyToOneShots) {
    using SpriteInputs = CompanionSpritePresentation::PanelInputs;
    // The table below holds references to these presentations, so they have to be named variables
    // that outlive it.
    const CompanionPresentation generating = withRequest(answered(PLOVENTurnState::streaming), {Phase::Generating{}}).make();
    const CompanionPresentation completed = Inputs{.session = answered(PLOVENTurnState::completed)}.make();
    const CompanionPresentation failed = Inputs{.session = answered(PLOVENTurnState::failed)}.make();
    const SpriteInputs shown{.size = 240, .inputState = CompanionVoiceInputState::listening};
    // Review and failed are not looped by the panel: a completed reply has the review animation in
    // its presentation but gives an idle sprite. Pausing the conversation changes the animation to
    // idle as well as stilling it, and drops listening although the input still listens. Reduced
    // motion, switched-off animations, a hidden companion and an invisible panel only still the
    // sprite, which keeps the working animation.
    const struct {
        const char* name;
        const CompanionPresentation& presentation;
        SpriteInputs inputs;
        Animation animation;
        bool isAnimating;
        bool isListening;
    } cases[] = {
        {"working", generating, shown, Animation::working, true, true},
        {"review plays only as a one-shot", completed, shown, Animation::idle, true, true},
        {"failed plays only as a one-shot", failed, shown, Animation::idle, true, true},
        {"paused voice chat", generating, {.size = 240, .isConversationPaused = true, .inputState = CompanionVoiceInputState::listening},
         Animation::idle, false, false},
        {"reduce motion", generating, {.size = 240, .reduceMotion = true}, Animation::working, false, false},
        {"animations off", generating, {.size = 240, .animationsEnabled = false}, Animation::working, false, false},
        {"companion hidden", generating, {.size = 240, .enabled = false}, Animation::working, false, false},
        {"not visible", generating, {.size = 240, .isVisible = false}, Animation::working, false, false},
        {"input preparing", generating, {.size = 240, .inputState = CompanionVoiceInputState::preparing}, Animation::working, true,
         false},
    };
    for (const auto& c : cases) {
        const CompanionSpritePresentation sprite = CompanionSpritePresentation::panel(c.presentation, c.inputs);
        EXPECT_EQ(sprite.animation, c.animation) << c.name;
        EXPECT_EQ(sprite.isAnimating, c.isAnimating) << c.name;
        EXPECT_EQ(sprite.isListening, c.isListening) << c.name;
        // The panel uses the same number of look sectors in each row, whatever the animation or
        // input state.
        EXPECT_EQ(sprite.lookSectorCount, 64) << c.name;
    }
}

TEST(CompanionSpritePresentation, EqualityCoversEveryFieldAndTheFrameKeepsTheCellAspect) {
    const CompanionSpritePresentation sprite{.size = 192};
    // A cell is 192 wide and 208 high, and the height scales with the size: 240 × 208 / 192 = 260.
    // The second check allows a tiny tolerance, because the scaled result may be off by a rounding
    // error.
    EXPECT_DOUBLE_EQ(sprite.frameHeight(), 208);
    EXPECT_NEAR(CompanionSpritePresentation{.size = 240}.frameHeight(), 260, 1e-9);

    // Copies the sprite, changes one field and tells whether the copy now differs. A field left
    // out of the comparison would make its line fail; a field added to the sprite needs a line of
    // its own here.
    auto changed = [&](auto change) {
        CompanionSpritePresentation other = sprite;
        change(other);
        return other != sprite;
    };
    EXPECT_TRUE(changed([](auto& s) { s.animation = Animation::working; }));
    EXPECT_TRUE(changed([](auto& s) { s.size = 193; }));
    EXPECT_TRUE(changed([](auto& s) { s.isAnimating = true; }));
    EXPECT_TRUE(changed([](auto& s) { s.lookDirection = 3; }));
    EXPECT_TRUE(changed([](auto& s) { s.event = CompanionMotionEvent{}; }));
    EXPECT_TRUE(changed([](auto& s) { s.lookSectorCount = 8; }));
    EXPECT_TRUE(changed([](auto& s) { s.isListening = true; }));
    // An outfit counts as a change even when it is giftWrap, the preferences' default, so a sprite
    // with no outfit set is not equal to one that names it.
    EXPECT_TRUE(changed([](auto& s) { s.outfit = CompanionPlovenOutfit::giftWrap; }));
    // A repeated motion is a new event.
    EXPECT_NE((CompanionSpritePresentation{.event = CompanionMotionEvent{}}),
              (CompanionSpritePresentation{.event = CompanionMotionEvent{}}));
}

}  // namespace
}  // namespace ploven::companionPresentationTests
