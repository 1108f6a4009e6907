/*
 * Fills the workspace with four seeded sessions and grabs the real workspace window as the
 * selection, the reader and the inspector change. SessionSeed builds the turns on a running clock,
 * and seedFor gives it a model and a fixed start time. The sessions are finished first and then
 * copied into the model in one call; after that only the window and reader state changes. The four
 * sessions stay in the model afterwards.
 */
#include "tools/WindowRenderer/SessionViewRenders.hpp"

#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Reader/ReaderService.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include <random>

namespace ploven::render {

namespace {

// A session under construction, with the model that its turns name and the time at which the next
// turn starts.
struct SessionSeed {
    PLOVENSession session;
    std::string modelID;
    std::string revision;
    double clock = 0;

    // Moves the clock on by the turn's duration plus a gap of 40 seconds. The returned reference
    // points into the turns vector, so it holds only until the next turn is added.
    PLOVENTurn& add(PLOVENTurnRole role, std::string text, const UUID& requestID, double seconds) {
        PLOVENTurn turn;
        turn.id = UUID::random();
        turn.requestID = requestID;
        turn.role = role;
        turn.text = std::move(text);
        turn.modelID = modelID;
        turn.modelRevision = revision;
        turn.createdAt = Date::fromSecondsSinceReferenceDate(clock);
        turn.completedAt = Date::fromSecondsSinceReferenceDate(clock + seconds);
        clock += seconds + 40;
        session.turns.push_back(std::move(turn));
        return session.turns.back();
    }
    // The prompt and the answer share one request id. From a clock of 0, an answer of 2.1 seconds
    // puts the prompt at 0 and the answer from 40 to 42.1, and leaves the clock at 82.1.
    void exchange(std::string prompt, std::string answer, double seconds) {
        const UUID requestID = UUID::random();
        add(PLOVENTurnRole::user, std::move(prompt), requestID, 0);
        add(PLOVENTurnRole::assistant, std::move(answer), requestID, seconds);
    }
};

// One answer with a heading, a numbered list, emphasis, a table, a code block, a link and raw
// HTML, so a single transcript shows them all. The reader gets the same text to speak.
const char* const markdownAnswer =
    "## Three changes worth a look\n\n"
    "1. **Travel** rose by 18 %, mostly conference trips in May.\n"
    "2. *Software licences* fell by 9 % after the renewal.\n"
    "3. Contractor costs doubled while the migration ran.\n\n"
    "| Line | Last quarter | This quarter |\n|---|---:|---:|\n| Travel | 42,100 | 49,700 |\n| Licences | 88,300 | 80,350 |\n\n"
    "To recompute the totals:\n\n```python\ntotal = sum(row.amount for row in ledger)\n```\n\n"
    "The method is described at [the finance wiki](https://example.org/finance). Raw <b>HTML</b> stays text.";

// The seed's model: the first curated model with a pinned revision, so the cards show its name.
SessionSeed seedFor(PLOVENApplicationDelegate& delegate, std::string title) {
    SessionSeed seed;
    seed.session.id = UUID::random();
    seed.session.title = std::move(title);
    // These two values remain when there is no catalogue or none of its models has a revision.
    seed.modelID = "CM-LOCAL";
    seed.revision = "0000000";
    if (const auto& catalogue = delegate.model().localModels().catalogue()) {
        for (const auto& model : catalogue->models) {
            if (!model.revision) continue;
            seed.modelID = model.id;
            seed.revision = *model.revision;
            break;
        }
    }
    // 2026-03-02T09:00:00Z, so every render shows the same times.
    seed.clock = 794134800;
    seed.session.createdAt = Date::fromSecondsSinceReferenceDate(seed.clock);
    return seed;
}

}  // namespace

bool renderSessionViewWindows(RenderContext& context) {
    auto& delegate = context.delegate;
    bool ok = true;

    SessionSeed history = seedFor(delegate, "Quarterly budget review");
    // A fixed seed repeats the number sequence from run to run. The item counts fall between 10
    // and 99 and the durations between 0.4 and 4.3 seconds.
    std::mt19937 random(7);
    for (int i = 0; i < 120; ++i) {
        history.exchange("Check line " + std::to_string(i + 1) + " of the ledger against the receipts.",
                         "Line " + std::to_string(i + 1) + " matches its receipt; " + std::to_string(random() % 90 + 10) +
                             " items were checked.",
                         0.4 + static_cast<double>(random() % 40) / 10.0);
    }
    // Comes after the 120 short exchanges, so the Markdown answer is the last turn of the
    // transcript, the one that is later read aloud.
    history.exchange("Summarise the three largest changes from last quarter.", markdownAnswer, 12.3);
    history.session.updatedAt = Date::fromSecondsSinceReferenceDate(history.clock);

    SessionSeed streaming = seedFor(delegate, "Why the sky is blue");
    streaming.exchange("Explain in two sentences why the sky is blue.",
                       "Sunlight scatters off the molecules of the air, and blue light scatters most.", 2.1);
    const UUID requestID = UUID::random();
    streaming.add(PLOVENTurnRole::user, "And why are sunsets red?", requestID, 0);
    // No turn is added to this session after this one, so the reference stays valid until the
    // inspector uses its id further down.
    PLOVENTurn& reply = streaming.add(PLOVENTurnRole::assistant, "", requestID, 0);
    reply.state = PLOVENTurnState::streaming;
    // add gives every turn a completion time, which a reply still streaming must not have.
    reply.completedAt.reset();
    reply.reasoningPresentation = PLOVENReasoningPresentationSnapshot{};
    reply.reasoningPresentation->enabled = true;
    reply.reasoningPresentation->reasoningPanelExpanded = true;
    reply.reasoningSegments = std::vector<PLOVENReasoningSegment>{
        {PLOVENReasoningSegmentKind::reasoning,
         "At sunset the light crosses far more air. Short wavelengths scatter out along the way, so what reaches the "
         "eye is mostly the long ones."},
        {PLOVENReasoningSegmentKind::answer,
         "When the sun is low its light travels through much more air, so most of the blue is scattered away before "
         "it reaches you.\n\nWhat is left is the **red and orange** light, which "}};
    // The reply was added with empty text. Its text is derived only now, when the segments it
    // comes from are in place.
    reply.text = reply.finalAnswerText();
    streaming.session.updatedAt = Date::fromSecondsSinceReferenceDate(streaming.clock);

    // Replies the memory budget shaped: one the Fallback answered, one the budget's cap cut short.
    SessionSeed limited = seedFor(delegate, "Notes on the migration plan");
    limited.exchange("List the risks of moving the ledger to the new system.",
                     "The largest risk is the cut-over weekend.", 3.2);
    // Used up before the next exchange, which adds turns and may move the vector's contents.
    PLOVENTurn& answered = limited.session.turns.back();
    answered.requestSnapshot = PLOVENRequestSnapshot{};
    answered.requestSnapshot->requestID = answered.requestID;
    answered.requestSnapshot->fallbackFromModelID = "CM-L32-3B-4B";
    answered.requestSnapshot->fallbackReasonCode = RuntimeErrorCode::outputBudgetFailed;
    limited.exchange("Go on with the others.", "The other risks are the export of open invoices and", 6.4);
    PLOVENTurn& cut = limited.session.turns.back();
    cut.requestSnapshot = PLOVENRequestSnapshot{};
    cut.requestSnapshot->requestID = cut.requestID;
    cut.requestSnapshot->modelID = cut.modelID;
    cut.requestSnapshot->modelRevision = cut.modelRevision;
    // The cut-off reply takes three things together: an output limit of 796 tokens, the memory cap
    // among the reasons for it, and a generation that stopped on length. Its text breaks off after
    // "and" to match.
    cut.requestSnapshot->budget.effectiveOutputTokens = 796;
    cut.requestSnapshot->budget.outputBudgetReasonCodes =
        std::vector{PLOVENOutputBudgetReasonCode::automaticMaximum, PLOVENOutputBudgetReasonCode::memoryCapApplied};
    cut.generationMetrics = PLOVENGenerationMetrics{};
    cut.generationMetrics->runtimeStopReason = RuntimeGenerationStopReason::length;
    limited.session.updatedAt = Date::fromSecondsSinceReferenceDate(limited.clock);

    SessionSeed empty = seedFor(delegate, "Trip notes for Lisbon");
    // An hour before the start time all the seeds share, which makes this the earliest update of
    // the four.
    empty.session.updatedAt = Date::fromSecondsSinceReferenceDate(empty.clock - 3600);

    // The list holds copies and replaces the sessions the model had, so changes to the seeds after
    // this call would not show. The seeds are still needed for their ids.
    delegate.model().setSessions({history.session, streaming.session, limited.session, empty.session});
    auto& window = delegate.primaryWindowState();
    window.setSelectedSessionID(history.session.id);
    ok &= render(delegate.workspaceWindow(), context.folder, "session-long-transcript");

    // The last answer read aloud, then paused.
    ReaderService& reader = delegate.reader();
    // The reader is addressed by the turn's id, so start and pause must be given the same string.
    const std::string lastAnswer = history.session.turns.back().id.uuidString();
    reader.start(lastAnswer, markdownAnswer, false);
    ok &= render(delegate.workspaceWindow(), context.folder, "session-reading-aloud");
    reader.pause(lastAnswer);
    ok &= render(delegate.workspaceWindow(), context.folder, "session-reading-paused");
    // Ends the paused reading before another session is selected, so that it does not carry over
    // into the next grabs.
    reader.stop(ReaderPlaybackCompletion::Outcome::interrupted);

    window.setSelectedSessionID(streaming.session.id);
    ok &= render(delegate.workspaceWindow(), context.folder, "session-streaming-reasoning");

    // The inspector is given the streaming reply while its session is still selected, then hidden
    // again so that the remaining grabs show the sessions without it.
    window.selectInspectorTurn(reply.id, streaming.session.id);
    window.setInspectorVisible(true);
    ok &= render(delegate.workspaceWindow(), context.folder, "session-inspected-turn");
    window.setInspectorVisible(false);

    window.setSelectedSessionID(limited.session.id);
    ok &= render(delegate.workspaceWindow(), context.folder, "session-memory-limited-replies");

    window.setSelectedSessionID(empty.session.id);
    ok &= render(delegate.workspaceWindow(), context.folder, "session-empty");
    return ok;
}

}  // namespace ploven::render
