/*
 * Checks what a turn stores about a model reply and what it derives from it: the JSON form, the
 * answer, reasoning and export texts, the merging of streamed reasoning segments, the keeping or
 * dropping of raw output, and the streaming metrics. Segments, raw output and visible text are
 * separate fields, and the operations that take in model output have to keep them in step. The
 * presentation settings on the turn decide which of the fields are used. Metrics are built up by
 * recording calls, which do not touch the text.
 */
#include "PLOVENCore/SessionData/PLOVENTurn.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::plovenTurnTests {

namespace {

using Kind = PLOVENReasoningSegmentKind;

// Times rise from creation to t3, and the fractions are exact in binary, so equality holds after a
// round trip through text.
const Date created = Date::fromSecondsSinceReferenceDate(1000);
const Date t1 = Date::fromSecondsSinceReferenceDate(1001.5);
const Date t2 = Date::fromSecondsSinceReferenceDate(1002.25);
const Date t3 = Date::fromSecondsSinceReferenceDate(1003);
// The wording is repeated here in full, so that a change to the text shown to the user has to be
// made on purpose in both places.
const std::string notice =
    "PLOVEN could not reliably separate model reasoning from the answer. The complete model output is preserved.";

std::vector<std::string> keysOf(const Json& json) {
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    return keys;
}

// Ids and creation time are fixed and all optionals are absent, so two turns built with the same
// arguments are equal, and a test has to set just the fields it is about.
PLOVENTurn turn(PLOVENTurnRole role, PLOVENTurnState state = PLOVENTurnState::streaming, std::string text = "") {
    return {.id = *UUID::parse("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA"),
            .requestID = *UUID::parse("BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB"),
            .role = role,
            .text = std::move(text),
            .state = state,
            .modelID = "CM-A",
            .modelRevision = "rev-a",
            .createdAt = created,
            .completedAt = std::nullopt,
            .errorCode = std::nullopt,
            .errorMessage = std::nullopt,
            .requestSnapshot = std::nullopt,
            .generationMetrics = std::nullopt,
            .reasoningPresentation = std::nullopt,
            .reasoningSegments = std::nullopt,
            .rawModelOutput = std::nullopt,
            .origin = std::nullopt};
}

// A tagged contract carries the two markers and no adapter; the structured one below is the
// reverse, an adapter and no markers. Several tests turn on this difference.
PLOVENReasoningOutputContract taggedContract() {
    return {1, PLOVENReasoningOutputFormat::taggedText, "<think>", "</think>", std::nullopt};
}

PLOVENReasoningOutputContract adapterContract(PLOVENReasoningRuntimeAdapter adapter) {
    return {1, PLOVENReasoningOutputFormat::structuredChannels, std::nullopt, std::nullopt, adapter};
}

// The parameters do not follow the order of the fields: retain is passed before includeInExports
// but stored after it, so take care with positional flags.
PLOVENReasoningPresentationSnapshot presentation(bool enabled, std::optional<PLOVENReasoningOutputContract> contract,
                                                 bool retain = false, bool includeInExports = false) {
    return {enabled, false, includeInExports, retain, std::move(contract), std::nullopt};
}

// Segments are set directly, not through the streaming operations, so the text stays empty. A
// derived text that shows up in a test must come from the segments or the raw output.
PLOVENTurn assistant(PLOVENReasoningPresentationSnapshot settings, std::vector<PLOVENReasoningSegment> segments,
                     std::optional<std::string> raw = std::nullopt) {
    PLOVENTurn reply = turn(PLOVENTurnRole::assistant);
    reply.reasoningPresentation = std::move(settings);
    reply.reasoningSegments = std::move(segments);
    reply.rawModelOutput = std::move(raw);
    return reply;
}

// With replaces set, the segments take the place of the whole list so far; otherwise they are
// added to its end.
RuntimeReasoningOutputUpdate update(bool replaces, std::vector<PLOVENReasoningSegment> segments) {
    return {replaces, std::move(segments)};
}

}  // namespace

TEST(PLOVENTurnTests, EnumerationsReadOnlyTheirExactTexts) {
    EXPECT_EQ(enumFromText<PLOVENTurnRole>("assistant"), PLOVENTurnRole::assistant);
    // Matching is exact in case and spelling, and an unknown text gives no value rather than a
    // default.
    EXPECT_EQ(enumFromText<PLOVENTurnRole>("Assistant"), std::nullopt);
    EXPECT_EQ(enumFromText<PLOVENTurnState>("cancelled"), PLOVENTurnState::cancelled);
    EXPECT_EQ(enumFromText<PLOVENTurnState>("canceled"), std::nullopt);
    EXPECT_EQ(enumFromText<PLOVENTurnOrigin>("appModelDisclosure"), PLOVENTurnOrigin::appModelDisclosure);
    EXPECT_EQ(enumFromText<PLOVENTurnOrigin>("app"), std::nullopt);
}

TEST(PLOVENTurnTests, RequiredKeysAloneDecodeAndEncodeBack) {
    const PLOVENTurn minimal = turn(PLOVENTurnRole::user, PLOVENTurnState::completed, "Hello");
    const Json json = minimal.toJSON();
    // The eight required keys are written in this order, and absent optionals are left out instead
    // of being written as null.
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"id", "requestID", "role", "text", "state", "modelID",
                                                      "modelRevision", "createdAt"}));
    EXPECT_EQ(PLOVENTurn::fromJSON(json), minimal);
}

TEST(PLOVENTurnTests, EveryFieldRoundTripsAndAnEmptySegmentListStaysEmpty) {
    // The segment list is present but empty, which has a different meaning from an absent list and
    // has to survive the round trip.
    PLOVENTurn full = assistant(presentation(true, taggedContract()), {}, "raw");
    full.state = PLOVENTurnState::failed;
    full.completedAt = t3;
    full.errorCode = RuntimeErrorCode::generationFailed;
    full.errorMessage = "Failed.";
    full.requestSnapshot =
        PLOVENRequestSnapshot::directTextNoMemory(full.requestID, created, "CM-A", "rev-a", "Hi", 64, std::nullopt);
    full.recordStreamedChunk("raw", t1);
    full.origin = PLOVENTurnOrigin::appModelDisclosure;
    const Json json = parseJSON(plainText(full.toJSON()));
    // Eight required keys and nine optionals make 17, so a newly added field must be filled above
    // and counted here.
    EXPECT_EQ(keysOf(json).size(), 17u);
    EXPECT_EQ(json["reasoningSegments"], Json::array());
    const PLOVENTurn decoded = PLOVENTurn::fromJSON(json);
    EXPECT_EQ(decoded, full);
    ASSERT_TRUE(decoded.reasoningSegments);
    EXPECT_TRUE(decoded.reasoningSegments->empty());
    EXPECT_EQ(std::hash<PLOVENTurn>{}(decoded), std::hash<PLOVENTurn>{}(full));
}

TEST(PLOVENTurnTests, DecodingRefusesBadValuesAndReadsNullOptionalsAsAbsent) {
    // This tree, with its null optional and unknown key, decodes without error. It is the base for
    // the failures below, so each of those comes from the one change made to it.
    Json json = turn(PLOVENTurnRole::assistant).toJSON();
    json["completedAt"] = nullptr;
    json["unknown"] = true;
    EXPECT_EQ(PLOVENTurn::fromJSON(json).completedAt, std::nullopt);

    for (const char* key : {"id", "requestID", "role", "text", "state", "modelID", "modelRevision", "createdAt"}) {
        Json missing = json;
        missing.erase(key);
        EXPECT_THROW(PLOVENTurn::fromJSON(missing), JSONDecodingError) << key;
    }
    // Besides unknown texts, the list covers nested values: metrics and a snapshot without their
    // required keys, and a segment of an unknown kind. An optional field may be absent or null,
    // but a wrong value in it still fails the turn.
    const std::pair<const char*, Json> broken[] = {
        {"state", "done"},
        {"role", "Assistant"},
        {"errorCode", "somethingElse"},
        {"origin", "userDisclosure"},
        {"generationMetrics", Json::parse(R"({"note":"x"})")},
        {"reasoningSegments", Json::parse(R"([{"kind":"thought","text":"x"}])")},
        {"requestSnapshot", Json::object()},
    };
    for (const auto& [key, value] : broken) {
        Json changed = json;
        changed[key] = value;
        EXPECT_THROW(PLOVENTurn::fromJSON(changed), JSONDecodingError) << key;
    }
}

TEST(PLOVENTurnTests, DerivedTextsOfASegmentedReply) {
    // Reasoning and answers alternate, so the test can tell joining apart from picking the last
    // piece.
    const std::vector<PLOVENReasoningSegment> segments{
        {Kind::reasoning, "R1"}, {Kind::answer, "A1"}, {Kind::reasoning, "R2"}, {Kind::answer, "A2"}};
    const PLOVENTurn reply = assistant(presentation(true, taggedContract()), segments);
    // The last answer segment alone is the final answer; A1, followed by more reasoning, is not
    // part of it. Reasoning pieces are joined, and the complete output joins all segments in
    // order.
    EXPECT_EQ(reply.finalAnswerText(), "A2");
    EXPECT_EQ(reply.reasoningText(), "R1R2");
    EXPECT_EQ(reply.completeModelOutput(), "R1A1R2A2");
    EXPECT_EQ(reply.reasoningSeparationNotice(), std::nullopt);
    EXPECT_EQ(reply.exportText(), "A2");

    // With reasoning included in exports, the export is the complete output instead of the final
    // answer. Raw output, when there is any, is preferred over the joined segments, as the text
    // without A2 shows; an empty raw string counts as none.
    PLOVENTurn exported = reply;
    exported.reasoningPresentation->includeReasoningInExports = true;
    exported.rawModelOutput = "<think>R1</think>A1";
    EXPECT_EQ(exported.exportText(), "<think>R1</think>A1");
    exported.rawModelOutput = "";
    EXPECT_EQ(exported.completeModelOutput(), "R1A1R2A2");
}

TEST(PLOVENTurnTests, FinalAnswerFallsBackToUnstructuredThenToNothing) {
    // Reasoning is never offered as the answer. If there is nothing else the result is an empty
    // string.
    const PLOVENTurn onlyReasoning = assistant(presentation(true, taggedContract()), {{Kind::reasoning, "R"}});
    EXPECT_EQ(onlyReasoning.finalAnswerText(), "");
    const PLOVENTurn unstructured =
        assistant(presentation(true, taggedContract()), {{Kind::reasoning, "R"}, {Kind::unstructured, "U"}});
    // Text that could not be sorted stands in for a missing answer, and the notice tells the user
    // that the split is unreliable.
    EXPECT_EQ(unstructured.finalAnswerText(), "U");
    EXPECT_EQ(unstructured.reasoningSeparationNotice(), notice);
    PLOVENTurn empty = assistant(presentation(true, taggedContract()), {});
    empty.text = "kept";
    // An empty list still counts as segmented, so the final answer is empty and does not fall back
    // to the text. The complete output does fall back, so nothing received is lost.
    EXPECT_EQ(empty.finalAnswerText(), "");
    EXPECT_EQ(empty.completeModelOutput(), "kept");
}

TEST(PLOVENTurnTests, UnsegmentedTurnsShowTheirText) {
    PLOVENTurn user = assistant(presentation(true, taggedContract()), {{Kind::answer, "A"}});
    // The role is checked before the segments: a user turn shows its prompt even if reasoning data
    // is attached to it.
    user.role = PLOVENTurnRole::user;
    user.text = "prompt";
    EXPECT_EQ(user.finalAnswerText(), "prompt");

    // With separation off and a tagged contract, the segments are ignored and the plain text is
    // shown.
    PLOVENTurn off = assistant(presentation(false, taggedContract()), {{Kind::answer, "A"}});
    off.text = "shown";
    EXPECT_EQ(off.finalAnswerText(), "shown");
    EXPECT_EQ(off.reasoningText(), std::nullopt);

    // The flash adapter is segmented even with separation off, but shows no reasoning or notice.
    const PLOVENTurn flash =
        assistant(presentation(false, adapterContract(PLOVENReasoningRuntimeAdapter::qwenFlashThinking)),
                  {{Kind::reasoning, "R"}, {Kind::unstructured, "U"}, {Kind::answer, "A"}});
    // The unstructured piece comes before the answer and is passed over: it counts only when there
    // is no answer segment.
    EXPECT_EQ(flash.finalAnswerText(), "A");
    EXPECT_EQ(flash.reasoningText(), std::nullopt);
    EXPECT_EQ(flash.reasoningSeparationNotice(), std::nullopt);
}

TEST(PLOVENTurnTests, RuntimeReasoningOutputMergesSegmentsAndKeepsTheRawChunks) {
    PLOVENTurn reply = turn(PLOVENTurnRole::assistant);
    reply.reasoningPresentation = presentation(true, adapterContract(PLOVENReasoningRuntimeAdapter::gptOSSHarmony));
    // Neighbouring pieces of one kind are joined, so P and Q become PQ, while a change of kind
    // starts a new segment. The visible text is then the answer part, H.
    reply.applyRuntimeReasoningOutput(
        "chunk", {update(false, {{Kind::reasoning, "P"}, {Kind::reasoning, "Q"}}), update(false, {{Kind::answer, "H"}})});
    EXPECT_EQ(reply.reasoningSegments,
              (std::vector<PLOVENReasoningSegment>{{Kind::reasoning, "PQ"}, {Kind::answer, "H"}}));
    EXPECT_EQ(reply.text, "H");
    EXPECT_EQ(reply.rawModelOutput, "chunk");

    // The empty piece adds nothing. The next one continues the answer left by the previous call,
    // giving HI, so merging goes across calls, and the raw chunk is appended to the earlier one.
    reply.applyRuntimeReasoningOutput("-2", {update(false, {{Kind::answer, ""}}), update(false, {{Kind::answer, "I"}})});
    EXPECT_EQ(reply.reasoningSegments->back(), (PLOVENReasoningSegment{Kind::answer, "HI"}));
    EXPECT_EQ(reply.rawModelOutput, "chunk-2");

    // A replacing update drops PQ and HI, and the text follows the new list. This does not depend
    // on a raw chunk, which is empty here.
    reply.applyRuntimeReasoningOutput("", {update(true, {{Kind::answer, "Z"}})});
    EXPECT_EQ(reply.reasoningSegments, (std::vector<PLOVENReasoningSegment>{{Kind::answer, "Z"}}));
    EXPECT_EQ(reply.text, "Z");
}

TEST(PLOVENTurnTests, RuntimeReasoningOutputEdgeCases) {
    // Without presentation settings the chunk itself is appended to the text, "Hel" + "lo", and
    // the updates are ignored. No segment list or raw output is created.
    PLOVENTurn plain = turn(PLOVENTurnRole::assistant, PLOVENTurnState::streaming, "Hel");
    plain.applyRuntimeReasoningOutput("lo", {update(false, {{Kind::reasoning, "R"}})});
    EXPECT_EQ(plain.text, "Hello");
    EXPECT_EQ(plain.reasoningSegments, std::nullopt);
    EXPECT_EQ(plain.rawModelOutput, std::nullopt);

    PLOVENTurn noUpdates = turn(PLOVENTurnRole::assistant, PLOVENTurnState::streaming, "kept");
    // Settings without a contract still send the chunk to the raw output instead of the text. With
    // no updates the list stays absent and the text is left alone.
    noUpdates.reasoningPresentation = presentation(true, std::nullopt);
    noUpdates.applyRuntimeReasoningOutput("raw", {});
    EXPECT_EQ(noUpdates.text, "kept");
    EXPECT_EQ(noUpdates.rawModelOutput, "raw");
    EXPECT_EQ(noUpdates.reasoningSegments, std::nullopt);

    // An update of only empty pieces still creates the list, which empties the shown text.
    noUpdates.applyRuntimeReasoningOutput("", {update(false, {{Kind::answer, ""}})});
    // The comparison is with a list that is present and empty; an absent one would fail.
    EXPECT_EQ(noUpdates.reasoningSegments, std::vector<PLOVENReasoningSegment>{});
    EXPECT_EQ(noUpdates.text, "");
}

TEST(PLOVENTurnTests, ProjectingSplitsTheWholeOutputOnlyWithSeparationOn) {
    PLOVENTurn reply = turn(PLOVENTurnRole::assistant);
    reply.reasoningPresentation = presentation(true, taggedContract());
    // The argument is the whole output so far, not the next chunk, so segments, raw output and
    // text are set anew from it. The markers are removed from the segments but stay in the raw
    // output.
    reply.projectReasoningOutput("<think>plan</think>answer");
    EXPECT_EQ(reply.reasoningSegments,
              (std::vector<PLOVENReasoningSegment>{{Kind::reasoning, "plan"}, {Kind::answer, "answer"}}));
    EXPECT_EQ(reply.rawModelOutput, "<think>plan</think>answer");
    EXPECT_EQ(reply.text, "answer");

    reply.reasoningPresentation->enabled = false;
    // With separation off the whole output, markers included, becomes the text. The segments and
    // raw output of the earlier call must be cleared, or the turn would hold two different
    // versions of the reply.
    reply.projectReasoningOutput("<think>plan</think>answer!");
    EXPECT_EQ(reply.text, "<think>plan</think>answer!");
    EXPECT_EQ(reply.reasoningSegments, std::nullopt);
    EXPECT_EQ(reply.rawModelOutput, std::nullopt);
}

TEST(PLOVENTurnTests, RetentionKeepsTheRawOutputOnlyWhereItIsNeeded) {
    using Adapter = PLOVENReasoningRuntimeAdapter;
    // The kept flag is the expected result: whether the raw output is still there after
    // finalizing.
    struct Case {
        const char* name;
        std::optional<PLOVENReasoningPresentationSnapshot> settings;
        PLOVENTurnState state;
        std::vector<PLOVENReasoningSegment> segments;
        bool kept;
    };
    const std::vector<PLOVENReasoningSegment> separated{{Kind::reasoning, "R"}, {Kind::answer, "A"}};
    const std::vector<PLOVENReasoningSegment> unseparated{{Kind::unstructured, "RA"}};
    // Raw output is dropped in two cases: a completed flash reply, even an unseparated one, and a
    // completed tagged reply whose segments hold no unstructured piece. The remaining rows change
    // one condition at a time, such as the state, the retain flag, the adapter or the separation
    // setting, and in each of them the raw output stays.
    const Case cases[] = {
        {"no presentation", std::nullopt, PLOVENTurnState::completed, separated, true},
        {"flash completed", presentation(true, adapterContract(Adapter::qwenFlashThinking)), PLOVENTurnState::completed,
         unseparated, false},
        {"flash cancelled", presentation(true, adapterContract(Adapter::qwenFlashThinking)), PLOVENTurnState::cancelled,
         separated, true},
        {"flash failed", presentation(false, adapterContract(Adapter::qwenFlashThinking)), PLOVENTurnState::failed,
         separated, true},
        {"flash retained", presentation(true, adapterContract(Adapter::qwenFlashThinking), true),
         PLOVENTurnState::completed, separated, true},
        {"nemotron", presentation(true, adapterContract(Adapter::nemotronThinking)), PLOVENTurnState::completed,
         separated, true},
        {"separation off", presentation(false, taggedContract()), PLOVENTurnState::completed, separated, true},
        {"retained", presentation(true, taggedContract(), true), PLOVENTurnState::completed, separated, true},
        {"unstructured", presentation(true, taggedContract()), PLOVENTurnState::completed, unseparated, true},
        {"separated", presentation(true, taggedContract()), PLOVENTurnState::completed, separated, false},
    };
    for (const Case& c : cases) {
        PLOVENTurn reply = turn(PLOVENTurnRole::assistant, c.state);
        reply.reasoningPresentation = c.settings;
        reply.reasoningSegments = c.segments;
        reply.rawModelOutput = "<think>R</think>A";
        const PLOVENTurn before = reply;
        reply.finalizeReasoningOutputRetention();
        EXPECT_EQ(reply.rawModelOutput.has_value(), c.kept) << c.name;
        // The raw output is put back before the turns are compared, so the comparison covers all
        // the other fields.
        reply.rawModelOutput = before.rawModelOutput;
        EXPECT_EQ(reply, before) << c.name << ": nothing else changes";
    }
}

TEST(PLOVENTurnTests, StreamedBatchesBuildTheMetrics) {
    PLOVENTurn reply = turn(PLOVENTurnRole::assistant, PLOVENTurnState::streaming, "unchanged");
    // The text has five characters but six UTF-8 bytes, since the accented letter takes two. One
    // call stands for three chunks, the first at t1 and the last at t2; with no start recorded,
    // the first chunk also sets it.
    reply.recordStreamedBatch("h\u00E9llo", 3, t1, t2);
    ASSERT_TRUE(reply.generationMetrics);
    PLOVENGenerationMetrics expected;
    expected.generationStartedAt = t1;
    expected.firstChunkAt = t1;
    expected.lastChunkAt = t2;
    expected.streamedChunkCount = 3;
    expected.streamedUTF8Bytes = 6;
    EXPECT_EQ(*reply.generationMetrics, expected);
    EXPECT_EQ(reply.text, "unchanged");

    // The start was already set by the first batch, so this later time does not replace it.
    reply.recordGenerationStarted(t3);
    // A negative count adds no chunks, but the two bytes and the later time are still taken. With
    // the single chunk that follows, the totals are 3 + 0 + 1 = 4 chunks and 6 + 2 + 1 = 9 bytes.
    reply.recordStreamedBatch("ab", -2, t2, t3);
    reply.recordStreamedChunk("c", t3);
    expected.lastChunkAt = t3;
    expected.streamedChunkCount = 4;
    expected.streamedUTF8Bytes = 9;
    EXPECT_EQ(*reply.generationMetrics, expected);

    // Unlike the start, the terminal time is overwritten, so the last call decides.
    reply.recordTerminal(t2);
    reply.recordTerminal(t3);
    EXPECT_EQ(reply.generationMetrics->terminalAt, t3);
    // A cut-short reply has no service figures.
    EXPECT_EQ(reply.generationMetrics->exactGeneratedTokens, std::nullopt);
}

TEST(PLOVENTurnTests, StartBeforeAnyBatchIsKept) {
    PLOVENTurn reply = turn(PLOVENTurnRole::assistant);
    // An explicit start is not moved by the first chunk, so the wait between t1 and t2 can be
    // measured.
    reply.recordGenerationStarted(t1);
    reply.recordStreamedChunk("x", t2);
    EXPECT_EQ(reply.generationMetrics->generationStartedAt, t1);
    EXPECT_EQ(reply.generationMetrics->firstChunkAt, t2);
}

TEST(PLOVENTurnTests, RuntimeCompletionSetsOnlyTheServiceFigures) {
    PLOVENTurn reply = turn(PLOVENTurnRole::assistant);
    // Values are given by position. The expected metrics set these five and leave the streaming
    // fields at their defaults, so a completion must not invent chunk counts or times.
    reply.recordRuntimeCompletion({30, 120, 0.5, 4.0, RuntimeGenerationStopReason::stop});
    PLOVENGenerationMetrics expected;
    expected.exactPromptTokens = 30;
    expected.exactGeneratedTokens = 120;
    expected.promptProcessingSeconds = 0.5;
    expected.generationSeconds = 4.0;
    expected.runtimeStopReason = RuntimeGenerationStopReason::stop;
    EXPECT_EQ(reply.generationMetrics, expected);
    // The rate is derived, not stored: 120 generated tokens in 4.0 seconds give 30.0.
    EXPECT_EQ(reply.generationMetrics->generationTokensPerSecond(), 30.0);
}

TEST(PLOVENTurnTests, MetricsOperationsLeaveAUserTurnAlone) {
    PLOVENTurn user = turn(PLOVENTurnRole::user, PLOVENTurnState::completed, "prompt");
    // The copy has no metrics, so an operation that merely created an empty metrics object on a
    // user turn would already fail the comparison.
    const PLOVENTurn before = user;
    user.recordGenerationStarted(t1);
    user.recordStreamedBatch("x", 1, t1, t2);
    user.recordStreamedChunk("y", t2);
    user.recordTerminal(t3);
    user.recordRuntimeCompletion({1, 1, 1, 1, RuntimeGenerationStopReason::stop});
    EXPECT_EQ(user, before);
}

}  // namespace ploven::plovenTurnTests
