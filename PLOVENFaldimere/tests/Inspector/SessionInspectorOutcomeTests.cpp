// The inspector's performance and memory figures, and the lifecycle, errors and transmitted
// attachments of the selected request, over stored turns with and without metrics and memory records.
#include "PLOVENFaldimere/Inspector/SessionInspectorPresentation.hpp"
#include "PLOVENFaldimere/tests/SessionView/SessionViewTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace ploven::sessionInspectorOutcomeTests {
namespace {

using namespace sessionViewTesting;
namespace P = SessionInspectorPresentation;
using Kind = InspectorItem::Kind;

// format must take exactly one double. The buffer holds 47 characters and the terminator, and
// snprintf cuts off a longer result instead of writing past the end.
std::string fixed(const char* format, double value) {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Fixed formatters, so the expected texts do not depend on locale or time zone. The "local(...)"
// wrapper marks a date that went through formats.date, which tells it apart from one written with
// iso8601().
const InspectorFormats formats{
    .date = [](const Date& date) { return "local(" + fixed("%.0f", date.secondsSinceReferenceDate()) + ")"; },
    .seconds = [](double seconds) { return fixed("%.3f", seconds) + " seconds"; },
    .rate = [](double rate) { return fixed("%.2f", rate); },
    .byteCount = [](std::int64_t bytes) { return std::to_string(bytes) + " B"; },
};

// Flattens items into lines whose prefix names the kind, so one vector comparison checks kind,
// order and text together. An item of a kind not listed here yields no line, and id and monospaced
// are not part of the text, so tests that care about those look at the items themselves.
std::vector<std::string> rows(const InspectorItems& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        if (item.kind == Kind::row) out.push_back(item.title + ": " + item.text);
        else if (item.kind == Kind::emptyState) out.push_back("note " + item.title + " / " + item.text);
        else if (item.kind == Kind::textBlock) out.push_back(std::string(item.isPlaceholder ? "placeholder " : "block ") + item.text);
        else if (item.kind == Kind::heading) out.push_back("heading " + item.title);
        else if (item.kind == Kind::milestone) out.push_back("milestone " + item.title + " | " + item.text);
        else if (item.kind == Kind::attachmentCard) {
            out.push_back("card " + item.title);
            // A card's own rows go through the same function and are indented by two spaces, which
            // keeps them apart from rows at the top level.
            for (const auto& row : rows(item.rows)) out.push_back("  " + row);
        }
    }
    return out;
}

// Fills in the optional budget and memory figures so that the performance section shows its full
// set of budget rows; the cases below then take single figures away.
PLOVENRequestSnapshot budgetedSnapshot() {
    PLOVENRequestSnapshot snapshot = snapshotFor(UUID::random(), "CM-A", "rev-a");
    auto& budget = snapshot.budget;
    budget.exactPromptTokens = 812;
    budget.effectiveOutputTokens = 2048;
    budget.validatedModelContextTokens = 32768;
    // Agrees with the figures above: 32768 context tokens less 812 prompt tokens leave 31956.
    budget.remainingValidatedContextTokens = 31956;
    budget.runtimeOutputCapTokens = 8192;
    budget.memoryAdmissibleOutputTokens = 4096;
    budget.outputBudgetReasonCodes = {{PLOVENOutputBudgetReasonCode::automaticMaximum, PLOVENOutputBudgetReasonCode::memoryCapApplied}};
    LocalRequestMemoryCalculation memory;
    memory.availableBytesBeforeReservation = 6442450944;
    // Equals the 4096 memory-admissible tokens times the 98304 bytes per token set below:
    // 402653184 bytes, or 384 MiB.
    memory.reservedBytes = 402653184;
    memory.bytesPerTokenUpperBound = 98304;
    memory.allocationStepTokens = 256;
    memory.fixedBytesUpperBound = 1073741824;
    memory.evidenceID = "kv-bound-v3:CM-A";
    budget.memoryCalculation = memory;
    return snapshot;
}

// The times are picked for short differences: the first chunk comes 200.25 - 200 = 0.25 s after
// the start, and the end 203.5 - 200 = 3.5 s after it.
PLOVENGenerationMetrics measured() {
    PLOVENGenerationMetrics metrics;
    metrics.generationStartedAt = at(200);
    metrics.firstChunkAt = at(200.25);
    metrics.lastChunkAt = at(203);
    metrics.terminalAt = at(203.5);
    metrics.streamedChunkCount = 42;
    metrics.streamedUTF8Bytes = 1800;
    metrics.exactGeneratedTokens = 300;
    metrics.promptProcessingSeconds = 0.125;
    // Differs on purpose from the 3.5 s between start and end: 300 tokens over 3.2 s give 93.75
    // tokens per second, while the elapsed time would give 85.71.
    metrics.generationSeconds = 3.2;
    metrics.runtimeStopReason = RuntimeGenerationStopReason::stop;
    return metrics;
}

}  // namespace

TEST(SessionInspectorMemory, BinaryMemoryChangesUnitAtOneGibibyte) {
    struct Case {
        std::uint64_t bytes;
        std::string text;
    };
    // The unit follows the byte count and not the rounded figure: 1073741823 is one byte short of
    // a GiB, so it stays in MiB although it rounds to 1024.00. The largest 64-bit value rounds to
    // 17179869184.00 GiB, yet its bytes in brackets must still be exact.
    for (const Case& c : std::vector<Case>{{0, "0.00 MiB (0 bytes)"},
                                           {1048576, "1.00 MiB (1048576 bytes)"},
                                           {1073741823, "1024.00 MiB (1073741823 bytes)"},
                                           {1073741824, "1.00 GiB (1073741824 bytes)"},
                                           {1610612736, "1.50 GiB (1610612736 bytes)"},
                                           {18446744073709551615ULL, "17179869184.00 GiB (18446744073709551615 bytes)"}}) {
        EXPECT_EQ(P::binaryMemory(c.bytes), c.text);
    }
}

TEST(SessionInspectorPerformance, TheBudgetMemoryAndGenerationRowsOfACompletedRequest) {
    const auto snapshot = budgetedSnapshot();
    PLOVENTurn answer = reply(PLOVENTurnState::completed, "done", snapshot.requestID);
    answer.generationMetrics = measured();
    // The whole list is compared, so an extra row or a changed order fails too. The first seven
    // rows come from the budget, the next five from its memory calculation and the last nine from
    // the reply's metrics. 98304 bytes are 0.09375 MiB, hence 0.09.
    EXPECT_EQ(rows(P::performanceSection(&snapshot, &answer, formats)),
              (std::vector<std::string>{
                  "Exact prompt tokens: 812",
                  "Effective output cap: 2048 tokens",
                  "Model context: 32768 tokens",
                  "Remaining context: 31956 tokens",
                  "Runtime output cap: 8192 tokens",
                  "Memory-admissible output: 4096 tokens",
                  "Budget reasons: automaticMaximum, memoryCapApplied",
                  "Available before reservation: 6.00 GiB (6442450944 bytes)",
                  "Reserved: 384.00 MiB (402653184 bytes)",
                  "KV cache upper bound: 0.09 MiB (98304 bytes) per token \u00B7 256-token blocks",
                  "Bounded cache allowance: 1.00 GiB (1073741824 bytes)",
                  "Memory evidence: kv-bound-v3:CM-A",
                  "Output tokens: 300",
                  "Stream chunks: 42",
                  "Stream bytes: 1800 UTF-8 bytes",
                  "Prompt processing: 0.125 seconds",
                  "Model generation: 3.200 seconds",
                  "Throughput: 93.75 tokens/second",
                  "Runtime stop: stop",
                  "First chunk: 0.250 seconds after generation start",
                  "Elapsed: 3.500 seconds",
              }));
}

TEST(SessionInspectorPerformance, AbsentFiguresReadUnavailableOrLeaveTheirRowOut) {
    struct Case {
        std::string name;
        // Edits a snapshot and metrics made anew for the case, so changes do not add up from one
        // case to the next.
        std::function<void(PLOVENRequestSnapshot&, PLOVENGenerationMetrics&)> change;
        // Whole lines, title and text, that must occur somewhere in the section.
        std::vector<std::string> present;
        // Titles without their colon. They must be spelt as the section writes them, since a
        // misspelt title is never found and its check passes without testing anything.
        std::vector<std::string> absent;
    };
    // A missing figure is shown in one of two ways. The four budget figures and the token count
    // keep their row and read "Unavailable", while a missing memory figure, duration, time or stop
    // reason drops the row. Throughput needs both a token count and a generation time above zero,
    // so a 0 in either removes it while that figure's own row still shows the 0. A list of reasons
    // that is present but empty keeps its row with no text.
    const std::vector<Case> cases{
        {"no optional budget figures",
         [](auto& s, auto&) {
             s.budget.exactPromptTokens.reset();
             s.budget.validatedModelContextTokens.reset();
             s.budget.remainingValidatedContextTokens.reset();
             s.budget.memoryAdmissibleOutputTokens.reset();
         },
         {"Exact prompt tokens: Unavailable", "Model context: Unavailable", "Remaining context: Unavailable",
          "Memory-admissible output: Unavailable"},
         {}},
        {"an empty list of reasons", [](auto& s, auto&) { s.budget.outputBudgetReasonCodes.emplace(); }, {"Budget reasons: "}, {}},
        {"no list of reasons", [](auto& s, auto&) { s.budget.outputBudgetReasonCodes.reset(); }, {}, {"Budget reasons"}},
        {"no memory calculation", [](auto& s, auto&) { s.budget.memoryCalculation.reset(); }, {},
         {"Available before reservation", "Reserved", "KV cache upper bound", "Bounded cache allowance", "Memory evidence"}},
        {"no fixed bound", [](auto& s, auto&) { s.budget.memoryCalculation->fixedBytesUpperBound.reset(); },
         {"Memory evidence: kv-bound-v3:CM-A"}, {"Bounded cache allowance"}},
        {"no generation time", [](auto&, auto& m) { m.generationSeconds.reset(); }, {}, {"Model generation", "Throughput"}},
        {"a generation time of 0", [](auto&, auto& m) { m.generationSeconds = 0.0; }, {"Model generation: 0.000 seconds"},
         {"Throughput"}},
        {"no token count", [](auto&, auto& m) { m.exactGeneratedTokens.reset(); }, {"Output tokens: Unavailable"}, {"Throughput"}},
        {"no tokens", [](auto&, auto& m) { m.exactGeneratedTokens = 0; }, {"Output tokens: 0"}, {"Throughput"}},
        {"a first chunk before the start", [](auto&, auto& m) { m.firstChunkAt = at(199.5); },
         {"First chunk: -0.500 seconds after generation start"}, {}},
        {"no start", [](auto&, auto& m) { m.generationStartedAt.reset(); }, {}, {"First chunk", "Elapsed"}},
        {"no terminal time, stop reason or prompt time",
         [](auto&, auto& m) {
             // First chunk needs only the start and the first chunk's time, so it stays; Elapsed
             // needs the start and the terminal time and goes.
             m.terminalAt.reset();
             m.runtimeStopReason.reset();
             m.promptProcessingSeconds.reset();
         },
         {"First chunk: 0.250 seconds after generation start"}, {"Elapsed", "Runtime stop", "Prompt processing"}},
        {"a cancelled generation", [](auto&, auto& m) { m.runtimeStopReason = RuntimeGenerationStopReason::cancelled; },
         {"Runtime stop: cancelled"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto snapshot = budgetedSnapshot();
        auto metrics = measured();
        c.change(snapshot, metrics);
        PLOVENTurn answer = reply(PLOVENTurnState::completed, "", snapshot.requestID);
        answer.generationMetrics = metrics;
        const auto shown = rows(P::performanceSection(&snapshot, &answer, formats));
        for (const auto& row : c.present) EXPECT_NE(std::ranges::find(shown, row), shown.end()) << row;
        for (const auto& label : c.absent) {
            // The added colon ties the match to a whole title, so a longer title that merely
            // begins with the label does not count.
            EXPECT_EQ(std::ranges::find_if(shown, [&](const std::string& line) { return line.starts_with(label + ":"); }), shown.end())
                << label;
        }
    }
}

TEST(SessionInspectorPerformance, WithoutMetricsTheBudgetStandsAloneAndWithoutEitherANoteExplains) {
    // Its twelve rows are the seven of the budget and the five of the memory calculation.
    const auto snapshot = budgetedSnapshot();
    // A request whose reply was not created yet, and a reply without metrics.
    EXPECT_EQ(P::performanceSection(&snapshot, nullptr, formats).size(), 12U);
    // Has a state but no metrics, so it adds no rows of its own; beside a snapshot it must give
    // the same count as no reply at all.
    const PLOVENTurn bare = reply(PLOVENTurnState::failed, "", snapshot.requestID);
    EXPECT_EQ(P::performanceSection(&snapshot, &bare, formats).size(), 12U);
    // The note appears only when both sources are missing: no snapshot, and a reply without
    // metrics.
    EXPECT_EQ(rows(P::performanceSection(nullptr, &bare, formats)),
              (std::vector<std::string>{"note No performance record / Performance data is attached to completed or interrupted "
                                        "Local-model requests."}));
    // Metrics without a snapshot: the generation rows alone.
    PLOVENTurn answer = bare;
    answer.generationMetrics = measured();
    // Looking at the first line is enough here, because a budget row would stand before the
    // generation rows.
    EXPECT_EQ(rows(P::performanceSection(nullptr, &answer, formats)).front(), "Output tokens: 300");
}

TEST(SessionInspectorLifecycle, TheReplysNoteAndMilestonesInISOFormAndTheirLocalFormUnderErrors) {
    EXPECT_EQ(rows(P::generationLifecycleSection(nullptr)),
              (std::vector<std::string>{"note No response record / This request has no paired PLOVEN response."}));

    const UUID request = UUID::random();
    PLOVENTurn answer = reply(PLOVENTurnState::completed, "done", request);
    answer.createdAt = at(199);
    answer.generationMetrics = measured();
    // An empty note is not the same as no metrics: it gives the placeholder line, while the reply
    // without metrics at the end of this test gives no note line at all.
    answer.generationMetrics->note = "";
    const auto lifecycle = P::generationLifecycleSection(&answer);
    const auto shown = rows(lifecycle);
    // Stops the test before the fixed indexes below could run past the end.
    ASSERT_GE(shown.size(), 3U);
    EXPECT_EQ(shown[0], "placeholder No generation note was recorded.");
    EXPECT_EQ(shown[1], "heading Recorded lifecycle");
    EXPECT_EQ(shown[2], "milestone Assistant turn created | " + at(199).iso8601() + " \u00B7 Durable response placeholder created");
    // Index 2 names the same item as shown[2] only because the items before it gave one line each;
    // a card before it would shift the two apart.
    EXPECT_TRUE(lifecycle[2].monospaced);
    // The terminal time, 203.5, lies after the last chunk at 203, so this milestone closes the
    // list. Its text joins the turn's state with the runtime's stop reason, "stop", which is why
    // the word appears twice.
    EXPECT_EQ(shown.back(), "milestone Generation completed | " + at(203.5).iso8601() + " \u00B7 Terminal state completed \u00B7 runtime stop stop");

    // The same milestones under "Errors and recovery", in the local form, after the note.
    const auto errors = P::errorsSection(answer, &answer, formats);
    EXPECT_EQ(rows(errors)[0], "note No recorded error / This request has no persisted failure detail.");
    EXPECT_EQ(rows(errors)[1], "milestone Assistant turn created | local(199) \u00B7 Durable response placeholder created");
    // Monospaced type goes with the ISO form only; the local form of the same milestone is set in
    // the normal face.
    EXPECT_FALSE(errors[1].monospaced);

    // A reply without metrics still shows its creation.
    PLOVENTurn bare = reply(PLOVENTurnState::streaming, "", request);
    bare.createdAt = at(50);
    EXPECT_EQ(rows(P::generationLifecycleSection(&bare)),
              (std::vector<std::string>{"heading Recorded lifecycle",
                                        "milestone Assistant turn created | " + at(50).iso8601() + " \u00B7 Durable response placeholder created"}));
}

TEST(SessionInspectorErrors, TheCodeAndMessageOfTheReplyOrOfTheTurnWithoutOne) {
    struct Case {
        std::string name;
        PLOVENTurnState state;
        std::optional<RuntimeErrorCode> code;
        std::optional<std::string> message;
        // Leaves out the creation milestone, which the loop below takes off before it compares.
        std::vector<std::string> expected;
    };
    // The note stands only where there is neither a code nor a message, and its wording depends on
    // the state: a streaming reply is "currently active", a cancelled one has no failure detail. A
    // code alone is enough to replace the note. An empty message counts as recorded and gives the
    // placeholder, unlike a message that is absent.
    const std::vector<Case> cases{
        {"streaming", PLOVENTurnState::streaming, std::nullopt, std::nullopt,
         {"note No recorded error / This request is currently active."}},
        {"cancelled", PLOVENTurnState::cancelled, std::nullopt, std::nullopt,
         {"note No recorded error / This request has no persisted failure detail."}},
        {"a code alone", PLOVENTurnState::failed, RuntimeErrorCode::insufficientMemory, std::nullopt,
         {"Error code: insufficientMemory"}},
        {"a message alone", PLOVENTurnState::failed, std::nullopt, "The worker stopped.", {"block The worker stopped."}},
        {"an empty message", PLOVENTurnState::failed, std::nullopt, "", {"placeholder No error message recorded."}},
        {"both", PLOVENTurnState::failed, RuntimeErrorCode::insufficientMemory, "Too big.",
         {"Error code: insufficientMemory", "block Too big."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UUID request = UUID::random();
        // Carries no error of its own, so any code or message shown must come from the reply.
        const PLOVENTurn user = userTurn("q", request);
        PLOVENTurn answer = reply(c.state, "", request);
        answer.errorCode = c.code;
        answer.errorMessage = c.message;
        auto shown = rows(P::errorsSection(user, &answer, formats));
        // The reply's creation milestone follows.
        ASSERT_EQ(shown.size(), c.expected.size() + 1);
        // The size check above guarantees a last line to remove. The milestone's text is not
        // compared here, only its presence through the count.
        shown.pop_back();
        EXPECT_EQ(shown, c.expected);
    }

    // No reply yet: the user turn is the subject, and a user turn has no milestones.
    PLOVENTurn user = userTurn("q");
    // There is no milestone to take off in this case, so the note is the entire list.
    EXPECT_EQ(rows(P::errorsSection(user, nullptr, formats)),
              (std::vector<std::string>{"note No recorded error / This request has no persisted failure detail."}));
    // Once the user turn has an error and there is still no reply, the turn's own code and message
    // take the place of the note.
    user.errorCode = RuntimeErrorCode::insufficientMemory;
    user.errorMessage = "Refused before sending.";
    EXPECT_EQ(rows(P::errorsSection(user, nullptr, formats)),
              (std::vector<std::string>{"Error code: insufficientMemory", "block Refused before sending."}));
}

TEST(SessionInspectorAttachments, OneCardPerTransmittedReferenceWithWhatItRecorded) {
    // A missing snapshot is treated like one without references: it gives the note and not an
    // empty section.
    EXPECT_EQ(rows(P::attachmentsSection(nullptr, formats)),
              (std::vector<std::string>{"note No transmitted attachments / This request snapshot contains no attachment references."}));
    PLOVENRequestSnapshot snapshot = snapshotFor(UUID::random(), "CM-A", "rev-a");
    // The snapshot has been given no references yet, so a single line is expected here too.
    EXPECT_EQ(rows(P::attachmentsSection(&snapshot, formats)).size(), 1U);

    PLOVENAttachmentReference sent;
    sent.id = UUID::random();
    sent.displayName = "notes.md";
    sent.format = PLOVENAttachmentFormat::markdown;
    sent.byteCount = 2048;
    // 64 characters, the length of a SHA-256 digest written in hexadecimal; the row must show it
    // uncut.
    sent.contentSHA256 = std::string(64, 'a');
    sent.transmissionState = "TRANSMITTED";
    // Sets neither format, size nor digest. The card then reads "Unavailable" for the format and
    // the digest but leaves the size row out.
    PLOVENAttachmentReference bare;
    bare.id = UUID::random();
    bare.displayName = "scan.pdf";
    bare.transmissionState = "omitted";
    // The cards keep this order, and the state is shown as it was recorded: "TRANSMITTED" and
    // "omitted" keep their own case.
    snapshot.attachmentReferences = {sent, bare};
    const auto cards = P::attachmentsSection(&snapshot, formats);
    // The card takes its id from the reference and not from the displayed name. rows() does not
    // print ids, so this needs a check of its own.
    EXPECT_EQ(cards[0].id, sent.id.uuidString());
    EXPECT_EQ(rows(cards), (std::vector<std::string>{"card notes.md", "  State: TRANSMITTED", "  Format: Markdown", "  Size: 2048 B",
                                                     "  SHA-256: " + std::string(64, 'a'), "card scan.pdf", "  State: omitted",
                                                     "  Format: Unavailable", "  SHA-256: Unavailable"}));
}

}  // namespace ploven::sessionInspectorOutcomeTests
