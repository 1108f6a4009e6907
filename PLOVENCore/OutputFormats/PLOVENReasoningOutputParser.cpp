/*
 * Splits a finished output at its delimiters, or gives it back whole with a notice when the split
 * would be ambiguous. project picks the path from the snapshot and its contract, and projectTagged
 * does the search. Both build results through two helpers, one for a reliable result and one for a
 * failed split, so the flag and the notice always agree. The streaming projector also calls
 * project, with a tagged contract built from its channel markers.
 */
#include "PLOVENCore/OutputFormats/PLOVENReasoningOutputParser.hpp"

#include "PLOVENCore/Foundation/Text.hpp"

#include <algorithm>
#include <string>

namespace ploven {

namespace {

using Kind = PLOVENReasoningSegmentKind;

PLOVENReasoningProjection reliable(std::vector<PLOVENReasoningSegment> segments) {
    return {std::move(segments), true, std::nullopt};
}

// The raw text goes in uncut, delimiters included, so a failed split still shows everything the
// model wrote.
PLOVENReasoningProjection unseparated(std::string_view rawOutput) {
    return {{{Kind::unstructured, std::string(rawOutput)}},
            false,
            std::string(PLOVENReasoningOutputParser::unsupportedNotice)};
}

bool containsText(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Blank text may precede the opening delimiter; text that is not UTF-8 is not blank.
bool onlyWhitespace(std::string_view text) {
    const auto scalars = unicodeScalars(text);
    return scalars && std::all_of(scalars->begin(), scalars->end(), isWhitespaceOrNewline);
}

}  // namespace

PLOVENReasoningProjection PLOVENReasoningOutputParser::project(std::string_view rawOutput,
                                                               const PLOVENReasoningPresentationSnapshot& snapshot) {
    // With separation off or no contract, the whole text is the answer. This counts as reliable,
    // so no notice appears.
    if (!snapshot.enabled || !snapshot.contract) return reliable({{Kind::answer, std::string(rawOutput)}});
    const PLOVENReasoningOutputContract& contract = *snapshot.contract;
    // Decoding accepts contracts that break the rules, so the check happens here, before the
    // format is used.
    if (!contract.validate()) return unseparated(rawOutput);
    switch (contract.format) {
        case PLOVENReasoningOutputFormat::unstructured: return reliable({{Kind::answer, std::string(rawOutput)}});
        case PLOVENReasoningOutputFormat::taggedText: return projectTagged(rawOutput, contract);
        case PLOVENReasoningOutputFormat::structuredChannels: break;
    }
    return unseparated(rawOutput);
}

PLOVENReasoningProjection PLOVENReasoningOutputParser::projectTagged(std::string_view rawOutput,
                                                                     const PLOVENReasoningOutputContract& contract) {
    if (!contract.openingDelimiter || !contract.closingDelimiter) return unseparated(rawOutput);
    const std::string_view opening = *contract.openingDelimiter;
    const std::string_view closing = *contract.closingDelimiter;
    const std::size_t openingAt = rawOutput.find(opening);
    // Only blank text may come before the first opening delimiter; otherwise the output does not
    // follow the contract and is not split.
    if (openingAt == std::string_view::npos || !onlyWhitespace(rawOutput.substr(0, openingAt))) {
        return unseparated(rawOutput);
    }
    const std::size_t reasoningAt = openingAt + opening.size();
    // The search starts after the opening delimiter, so its own characters cannot be part of a
    // closing match.
    const std::size_t closingAt = rawOutput.find(closing, reasoningAt);
    // Without a closing delimiter the reasoning is unfinished, and the rest of the text is all
    // reasoning. A second opening delimiter in it makes the split ambiguous.
    if (closingAt == std::string_view::npos) {
        const std::string_view tail = rawOutput.substr(reasoningAt);
        if (containsText(tail, opening)) return unseparated(rawOutput);
        return reliable({{Kind::reasoning, std::string(tail)}});
    }
    const std::string_view reasoning = rawOutput.substr(reasoningAt, closingAt - reasoningAt);
    const std::string_view answer = rawOutput.substr(closingAt + closing.size());
    // A further delimiter on either side leaves more than one possible split. With <a> and </a>,
    // "<a>x</a>y" gives reasoning "x" and answer "y", but "<a>x</a>y</a>" stays whole.
    if (containsText(answer, opening) || containsText(answer, closing) || containsText(reasoning, opening) ||
        containsText(reasoning, closing)) {
        return unseparated(rawOutput);
    }
    return reliable({{Kind::reasoning, std::string(reasoning)}, {Kind::answer, std::string(answer)}});
}

}  // namespace ploven
