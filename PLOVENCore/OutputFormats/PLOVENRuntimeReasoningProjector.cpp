/*
 * Turns a growing model stream into updates of reasoning and answer text. Each append projects the
 * entire raw output again, and update compares the result with the previous projection to send
 * either just the added text or a full replacement. Channel adapters go through the whole-output
 * parser, while think-tag adapters have their own split. Text that may be the start of a marker or
 * a cut character can be held back, and finalize, called after the last append, releases it.
 */
#include "PLOVENCore/OutputFormats/PLOVENRuntimeReasoningProjector.hpp"

#include "PLOVENCore/OutputFormats/PLOVENReasoningOutputParser.hpp"

#include <algorithm>
#include <iterator>

namespace ploven {

namespace {

using Kind = PLOVENReasoningSegmentKind;
using Segments = std::vector<PLOVENReasoningSegment>;

// The views point at string literals, which live as long as the program, so the pair can be
// returned by value.
struct ChannelMarkers {
    std::string_view opening;
    std::string_view closing;
};

ChannelMarkers markersOf(PLOVENReasoningRuntimeAdapter adapter) {
    if (adapter == PLOVENReasoningRuntimeAdapter::gptOSSHarmony) {
        return {"<|channel|>analysis<|message|>", "<|end|><|start|>assistant<|channel|>final<|message|>"};
    }
    // Used for gemmaThoughtChannel: projection handles the think-tag adapters before it asks for
    // markers.
    return {"<|channel>thought\n", "<channel|>"};
}

constexpr std::string_view thinkOpening = "<think>";
constexpr std::string_view thinkClosing = "</think>";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The text without a UTF-8 sequence that the end of the stream so far cuts off, so that no update
// carries half a character; the next chunk completes it.
std::string_view withoutCutSequence(std::string_view text) {
    // A cut sequence has at most 3 of its 4 bytes, so looking further back is pointless.
    const std::size_t searched = std::min<std::size_t>(text.size(), 3);
    for (std::size_t back = 1; back <= searched; ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        // The lead byte tells the sequence's length. For a text ending in E2 82, the lead is found
        // at back 2 and needs 3 bytes, so both are dropped; with E2 82 AC it is found at back 3
        // and the text stays whole.
        const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return needed > back ? text.substr(0, text.size() - back) : text;
    }
    // Reached for empty text and when the last 3 bytes are all continuation bytes, as at the end
    // of a complete 4-byte character.
    return text;
}

}  // namespace

std::optional<PLOVENRuntimeReasoningProjector> PLOVENRuntimeReasoningProjector::make(
    const PLOVENReasoningOutputContract& contract, bool modelThinkingEnabled) {
    // A valid tagged contract supports separation but has no adapter, so the second test is
    // needed: projection reads the adapter without checking it.
    if (!contract.supportsSeparation() || !contract.runtimeAdapter) return std::nullopt;
    return PLOVENRuntimeReasoningProjector(contract, modelThinkingEnabled);
}

std::optional<RuntimeReasoningOutputUpdate> PLOVENRuntimeReasoningProjector::append(std::string_view chunk) {
    // The raw output keeps every byte, including those a projection holds back, so the next call
    // sees them joined with their continuation.
    rawOutput_ += chunk;
    return update(projection(rawOutput_, false));
}

std::optional<RuntimeReasoningOutputUpdate> PLOVENRuntimeReasoningProjector::finalize() {
    return update(projection(rawOutput_, true));
}

Segments PLOVENRuntimeReasoningProjector::projection(std::string_view rawOutput, bool terminal) const {
    if (!terminal) rawOutput = withoutCutSequence(rawOutput);
    const PLOVENReasoningRuntimeAdapter adapter = *contract_.runtimeAdapter;
    if (adapter == PLOVENReasoningRuntimeAdapter::nemotronThinking ||
        adapter == PLOVENReasoningRuntimeAdapter::qwenFlashThinking) {
        return nemotronProjection(rawOutput, terminal);
    }
    const ChannelMarkers markers = markersOf(adapter);
    // The start of the stream waits until it completes or departs from the opening marker.
    if (!terminal && markers.opening.starts_with(rawOutput)) return {};
    // The parser splits only tagged contracts, so the channel markers are passed to it as
    // delimiters, with enabled set so that it does not return everything as answer.
    const PLOVENReasoningPresentationSnapshot tagged{
        true, false, false, false,
        PLOVENReasoningOutputContract{contract_.version, PLOVENReasoningOutputFormat::taggedText,
                                      std::string(markers.opening), std::string(markers.closing), std::nullopt},
        std::nullopt};
    return PLOVENReasoningOutputParser::project(rawOutput, tagged).segments;
}

Segments PLOVENRuntimeReasoningProjector::nemotronProjection(std::string_view rawOutput, bool terminal) const {
    const std::string raw(rawOutput);
    // With thinking off neither tag is expected, so either one makes the whole output
    // unstructured.
    if (!modelThinkingEnabled_) {
        if (contains(rawOutput, thinkOpening) || contains(rawOutput, thinkClosing)) return {{Kind::unstructured, raw}};
        return {{Kind::answer, raw}};
    }
    // With thinking on, the output is taken to begin inside the reasoning, so an opening tag does
    // not fit and the text is not split.
    if (contains(rawOutput, thinkOpening)) return {{Kind::unstructured, raw}};
    const std::size_t closingAt = rawOutput.find(thinkClosing);
    if (closingAt != std::string_view::npos) {
        const std::string_view answer = rawOutput.substr(closingAt + thinkClosing.size());
        // A second closing tag leaves two possible ends of the reasoning.
        if (contains(answer, thinkClosing)) return {{Kind::unstructured, raw}};
        return {{Kind::reasoning, std::string(rawOutput.substr(0, closingAt))}, {Kind::answer, std::string(answer)}};
    }
    std::string_view reasoning = rawOutput;
    // A complete closing tag was handled above, so only a partial one can be at the end here.
    // "done</thi" yields "done" for now; if "s" follows, "</this" is no longer a prefix of the tag
    // and all of it is released. At the end of the stream nothing is held back.
    const std::size_t lastOpen = rawOutput.rfind('<');
    if (!terminal && lastOpen != std::string_view::npos && thinkClosing.starts_with(rawOutput.substr(lastOpen))) {
        reasoning = rawOutput.substr(0, lastOpen);
    }
    return {{Kind::reasoning, std::string(reasoning)}};
}

std::optional<RuntimeReasoningOutputUpdate> PLOVENRuntimeReasoningProjector::update(Segments segments) {
    if (segments == projectedSegments_) return std::nullopt;
    // The comparison has to run before the next line replaces the old projection. After that move,
    // segments must not be read, which is why the replacement below uses projectedSegments_.
    const auto suffix = appendOnlySuffix(projectedSegments_, segments);
    projectedSegments_ = std::move(segments);
    // Empty segments are left out of updates but stay in the stored projection, where the
    // comparison by index relies on them.
    const auto nonEmpty = [](const Segments& from) {
        Segments kept;
        std::copy_if(from.begin(), from.end(), std::back_inserter(kept),
                     [](const PLOVENReasoningSegment& segment) { return !segment.text.empty(); });
        return kept;
    };
    if (suffix) {
        Segments added = nonEmpty(*suffix);
        // The projection can change with nothing to show, for example when a closing tag arrives
        // and adds an empty answer segment.
        if (added.empty()) return std::nullopt;
        return RuntimeReasoningOutputUpdate{false, std::move(added)};
    }
    // Also sent when nothing is left to show, so that the receiver drops what it holds and stays
    // in step with the projection.
    return RuntimeReasoningOutputUpdate{true, nonEmpty(projectedSegments_)};
}

// Returns what must be added to previous to obtain next, or nothing if old text was altered or
// removed. From reasoning "ab" to reasoning "abc" and answer "x" it gives reasoning "c" and answer
// "x".
std::optional<Segments> PLOVENRuntimeReasoningProjector::appendOnlySuffix(const Segments& previous,
                                                                          const Segments& next) {
    if (next.size() < previous.size()) return std::nullopt;
    Segments added;
    for (std::size_t i = 0; i < previous.size(); ++i) {
        // A changed kind cannot be expressed as an addition. When an answer turns unstructured
        // because a stray tag arrived, the receiver needs a full replacement.
        if (next[i].kind != previous[i].kind || !next[i].text.starts_with(previous[i].text)) return std::nullopt;
        std::string grown = next[i].text.substr(previous[i].text.size());
        if (!grown.empty()) added.push_back({next[i].kind, std::move(grown)});
    }
    // Segments past the old count are new and are added whole.
    added.insert(added.end(), next.begin() + static_cast<std::ptrdiff_t>(previous.size()), next.end());
    return added;
}

}  // namespace ploven
