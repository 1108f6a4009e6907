/*
 * Holds the behaviour of one turn: it collects streamed output, splits it into reasoning and
 * answer, chooses what to show or export, and records timing and token metrics. Streamed chunks go
 * through `applyRuntimeReasoningOutput`, while `projectReasoningOutput` rebuilds everything from a
 * complete raw output. In segmented replies `text` is derived from the segments, so both methods
 * refresh it after changing them. Once the final state is set, `finalizeReasoningOutputRetention`
 * decides whether the raw output is kept.
 */
#include "PLOVENCore/SessionData/PLOVENTurn.hpp"

#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENCore/OutputFormats/PLOVENReasoningOutputParser.hpp"

#include <algorithm>
#include <limits>

namespace ploven {

namespace {

using SegmentKind = PLOVENReasoningSegmentKind;

// An empty result compares unequal to every adapter, so callers can compare directly without first
// checking for a contract.
std::optional<PLOVENReasoningRuntimeAdapter> adapterOf(const PLOVENReasoningPresentationSnapshot& presentation) {
    if (!presentation.contract) return std::nullopt;
    return presentation.contract->runtimeAdapter;
}

std::string joinedTexts(const std::vector<PLOVENReasoningSegment>& segments) {
    std::string joined;
    for (const PLOVENReasoningSegment& segment : segments) joined += segment.text;
    return joined;
}

// Searches from the back and returns null when no segment has the kind. The pointer refers into
// the vector, so it must not be used after the segments change.
const PLOVENReasoningSegment* lastOfKind(const std::vector<PLOVENReasoningSegment>& segments, SegmentKind kind) {
    const auto found = std::find_if(segments.rbegin(), segments.rend(),
                                    [kind](const PLOVENReasoningSegment& segment) { return segment.kind == kind; });
    return found == segments.rend() ? nullptr : &*found;
}

}  // namespace

bool PLOVENTurn::separationOn() const { return reasoningPresentation && reasoningPresentation->enabled; }

// Separation on, or an adapter whose output always arrives in segments.
bool PLOVENTurn::segmented() const {
    return separationOn() ||
           (reasoningPresentation && adapterOf(*reasoningPresentation) == PLOVENReasoningRuntimeAdapter::qwenFlashThinking);
}

// User turns, unsegmented replies and replies without segments yet use `text` as it stands. With
// segments reasoning "a", answer "b", reasoning "c", answer "d", the result is "d".
std::string PLOVENTurn::finalAnswerText() const {
    if (role != PLOVENTurnRole::assistant || !segmented() || !reasoningSegments) return text;
    // Only the last answer counts: a reply that reasons again answers anew.
    if (const auto* answer = lastOfKind(*reasoningSegments, SegmentKind::answer)) return answer->text;
    // Reached only when there is no answer segment at all; an answer wins even over a later
    // unstructured segment. A reply that has only reasoned so far gives an empty string.
    if (const auto* unstructured = lastOfKind(*reasoningSegments, SegmentKind::unstructured)) return unstructured->text;
    return {};
}

// Joins all reasoning segments in order with no separator, unlike the answer, where only the last
// one counts. It asks for separation itself, not just for segments, so a `qwenFlashThinking` reply
// with separation off yields nothing here even if it holds reasoning segments.
std::optional<std::string> PLOVENTurn::reasoningText() const {
    if (!separationOn() || !reasoningSegments) return std::nullopt;
    std::string joined;
    for (const PLOVENReasoningSegment& segment : *reasoningSegments) {
        if (segment.kind == SegmentKind::reasoning) joined += segment.text;
    }
    if (joined.empty()) return std::nullopt;
    return joined;
}

// Falls from the raw output to the joined segments to `text`, treating an empty raw output or list
// as absent. This keeps a complete output available after the raw copy has been dropped.
std::string PLOVENTurn::completeModelOutput() const {
    if (rawModelOutput && !rawModelOutput->empty()) return *rawModelOutput;
    if (reasoningSegments && !reasoningSegments->empty()) return joinedTexts(*reasoningSegments);
    return text;
}

std::optional<std::string> PLOVENTurn::reasoningSeparationNotice() const {
    if (!separationOn() || !reasoningSegments) return std::nullopt;
    if (!lastOfKind(*reasoningSegments, SegmentKind::unstructured)) return std::nullopt;
    return std::string(PLOVENReasoningOutputParser::unsupportedNotice);
}

std::string PLOVENTurn::exportText() const {
    if (reasoningPresentation && reasoningPresentation->includeReasoningInExports) return completeModelOutput();
    return finalAnswerText();
}

// Without segmentation the chunk is appended to `text` and the updates are ignored. Otherwise the
// chunk goes only to the raw output and the updates, applied in order, shape the segments.
void PLOVENTurn::applyRuntimeReasoningOutput(const std::string& rawChunk,
                                             const std::vector<RuntimeReasoningOutputUpdate>& updates) {
    if (!segmented()) {
        text += rawChunk;
        return;
    }
    rawModelOutput = rawModelOutput.value_or(std::string{}) + rawChunk;
    for (const RuntimeReasoningOutputUpdate& update : updates) {
        if (!reasoningSegments) reasoningSegments.emplace();
        update.apply(*reasoningSegments);
    }
    // Must follow the updates. If no segments exist yet, `finalAnswerText` returns the current
    // `text`, so this changes nothing.
    text = finalAnswerText();
}

// Replaces earlier output instead of adding to it. With separation off, the old segments and raw
// output are cleared, since `completeModelOutput` would otherwise prefer them to the new `text`.
void PLOVENTurn::projectReasoningOutput(const std::string& rawOutput) {
    if (separationOn()) {
        reasoningSegments = PLOVENReasoningOutputParser::project(rawOutput, *reasoningPresentation).segments;
        rawModelOutput = rawOutput;
        text = finalAnswerText();
    } else {
        text = rawOutput;
        reasoningSegments.reset();
        rawModelOutput.reset();
    }
}

// Call this after the turn's final state is set: for `qwenFlashThinking`, a cancelled or failed
// state is a reason to keep the raw output. Turns without a presentation are left as they are.
void PLOVENTurn::finalizeReasoningOutputRetention() {
    if (!reasoningPresentation) return;
    const PLOVENReasoningPresentationSnapshot& presentation = *reasoningPresentation;
    const std::optional<PLOVENReasoningRuntimeAdapter> adapter = adapterOf(presentation);
    bool keep = false;
    if (adapter == PLOVENReasoningRuntimeAdapter::qwenFlashThinking) {
        // Kept after a cut-short reply so that the user can see what the model produced.
        keep = presentation.retainRawModelStreamForDiagnostics || state == PLOVENTurnState::cancelled ||
               state == PLOVENTurnState::failed;
    } else {
        // With separation on, another adapter, no diagnostics and no unstructured segment, the raw
        // output is dropped. An unstructured segment keeps it, because the split into reasoning
        // and answer did not fully succeed.
        keep = adapter == PLOVENReasoningRuntimeAdapter::nemotronThinking || !presentation.enabled ||
               presentation.retainRawModelStreamForDiagnostics || reasoningSeparationNotice().has_value();
    }
    if (!keep) rawModelOutput.reset();
}

// Creates the metrics on first use and returns null for other roles, so the recording methods
// below do nothing on a user turn.
PLOVENGenerationMetrics* PLOVENTurn::assistantMetrics() {
    if (role != PLOVENTurnRole::assistant) return nullptr;
    if (!generationMetrics) generationMetrics.emplace();
    return &*generationMetrics;
}

// The first recorded start wins; later calls leave it alone.
void PLOVENTurn::recordGenerationStarted(const Date& at) {
    PLOVENGenerationMetrics* metrics = assistantMetrics();
    if (metrics && !metrics->generationStartedAt) metrics->generationStartedAt = at;
}

void PLOVENTurn::recordStreamedChunk(const std::string& chunk, const Date& at) { recordStreamedBatch(chunk, 1, at, at); }

// Start and first-chunk times are set once, while the last-chunk time is overwritten, so batches
// must arrive in time order. Batches of 3 chunks with 120 bytes and 2 chunks with 80 bytes add up
// to 5 chunks and 200 bytes.
void PLOVENTurn::recordStreamedBatch(const std::string& batch, std::int64_t chunkCount, const Date& firstChunkAt,
                                     const Date& lastChunkAt) {
    PLOVENGenerationMetrics* metrics = assistantMetrics();
    if (!metrics) return;
    if (!metrics->generationStartedAt) metrics->generationStartedAt = firstChunkAt;
    if (!metrics->firstChunkAt) metrics->firstChunkAt = firstChunkAt;
    metrics->lastChunkAt = lastChunkAt;
    // No real stream comes near the range; saturate rather than wrap.
    const auto saturatingAdd = [](std::int64_t total, std::int64_t amount) {
        // The amounts added are never negative, so overflow can only be upwards and the maximum is
        // the right limit.
        return checkedAdd(total, amount).value_or(std::numeric_limits<std::int64_t>::max());
    };
    // A negative chunk count is taken as 0, so the total cannot shrink.
    metrics->streamedChunkCount = saturatingAdd(metrics->streamedChunkCount, std::max<std::int64_t>(chunkCount, 0));
    metrics->streamedUTF8Bytes = saturatingAdd(metrics->streamedUTF8Bytes, static_cast<std::int64_t>(batch.size()));
}

void PLOVENTurn::recordTerminal(const Date& at) {
    if (PLOVENGenerationMetrics* metrics = assistantMetrics()) metrics->terminalAt = at;
}

// Stores the runtime's own token counts and durations beside the streamed chunk and byte totals,
// which stay unchanged. A later completion overwrites an earlier one.
void PLOVENTurn::recordRuntimeCompletion(const RuntimeGenerationMetrics& completion) {
    PLOVENGenerationMetrics* metrics = assistantMetrics();
    if (!metrics) return;
    metrics->exactPromptTokens = completion.promptTokenCount;
    metrics->exactGeneratedTokens = completion.generationTokenCount;
    metrics->promptProcessingSeconds = completion.promptSeconds;
    metrics->generationSeconds = completion.generationSeconds;
    metrics->runtimeStopReason = completion.stopReason;
}

// `text`, the segments and the raw output are separate fields, so code that changes the segments
// must refresh `text` before the turn is encoded.
constexpr auto plovenTurnFields = jsonFields(
    jsonField("id", &PLOVENTurn::id),
    jsonField("requestID", &PLOVENTurn::requestID),
    jsonField("role", &PLOVENTurn::role),
    jsonField("text", &PLOVENTurn::text),
    jsonField("state", &PLOVENTurn::state),
    jsonField("modelID", &PLOVENTurn::modelID),
    jsonField("modelRevision", &PLOVENTurn::modelRevision),
    jsonField("createdAt", &PLOVENTurn::createdAt),
    jsonField("completedAt", &PLOVENTurn::completedAt),
    jsonField("errorCode", &PLOVENTurn::errorCode),
    jsonField("errorMessage", &PLOVENTurn::errorMessage),
    jsonField("requestSnapshot", &PLOVENTurn::requestSnapshot),
    jsonField("generationMetrics", &PLOVENTurn::generationMetrics),
    jsonField("reasoningPresentation", &PLOVENTurn::reasoningPresentation),
    jsonField("reasoningSegments", &PLOVENTurn::reasoningSegments),
    jsonField("rawModelOutput", &PLOVENTurn::rawModelOutput),
    jsonField("origin", &PLOVENTurn::origin));

Json PLOVENTurn::toJSON(JSONForm form) const {
    return plovenTurnFields.encode(*this, form);
}

PLOVENTurn PLOVENTurn::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenTurnFields.decode(json, context);
}

void PLOVENTurn::hash(Hasher& hasher) const { plovenTurnFields.hash(*this, hasher); }

}  // namespace ploven
