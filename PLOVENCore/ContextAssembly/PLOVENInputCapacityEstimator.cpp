/*
 * Predicts the size of a request from the builder's own framing pieces and turn selection, without
 * rendering the whole text. Characters of history, prompt and attachments are added up and turned
 * into text tokens, media tokens are added, and the total is held against the model's context
 * window. Each strategy must pick turns from the same base and costs as buildSnapshot, or the
 * estimate drifts from what is sent. The attachments passed in are counted as they come,
 * duplicates included, and none is looked up in the session.
 */
#include "PLOVENCore/ContextAssembly/PLOVENInputCapacityEstimator.hpp"

#include "PLOVENCore/ContextAssembly/PLOVENContextBuilder.hpp"
#include "PLOVENCore/Foundation/Text.hpp"

#include <algorithm>

namespace ploven {

namespace {

using Builder = PLOVENContextBuilder;

constexpr std::int64_t imageTokens = 1120;
constexpr std::int64_t videoTokens = 2432;
constexpr std::int64_t audioMillisecondsPerToken = 40;
// Reached at 750 × 40 = 30000 milliseconds; longer audio costs no more.
constexpr std::int64_t maximumAudioTokens = 750;

std::int64_t textCharacters(std::string_view text) { return static_cast<std::int64_t>(characterCount(text)); }

// Counts bytes, which equals characters because the framing pieces are plain ASCII. Prompt, turn
// and summary text must go through textCharacters: "é" takes at least two bytes in UTF-8 but is
// one character.
std::int64_t length(std::string_view framing) { return static_cast<std::int64_t>(framing.size()); }

// Counts the joined text instead of adding separate counts, since a piece that begins with a
// combining mark forms one character with the end of the piece before it.
std::int64_t concatenatedCharacters(std::string_view a, std::string_view b, std::string_view c = {}) {
    std::string text(a);
    text += b;
    text += c;
    return textCharacters(text);
}

// The attachment block as the builder renders it, with each text's stored character count.
std::int64_t attachmentCharacters(const std::vector<PLOVENAcceptedAttachment>& attachments) {
    std::int64_t total = 0;
    std::int64_t blocks = 0;
    for (const PLOVENAcceptedAttachment& attachment : attachments) {
        if (!Builder::isTextual(attachment.format)) continue;
        ++blocks;
        // Follows renderedAttachments piece by piece; the two lone 1s are the line breaks after
        // the format and the digest.
        total += concatenatedCharacters(Builder::attachmentNameOpening, attachment.displayName,
                                        Builder::attachmentNameClosing) +
                 concatenatedCharacters(Builder::attachmentFormatLabel, enumText(attachment.format)) + 1 +
                 concatenatedCharacters(Builder::attachmentDigestLabel, attachment.contentSHA256) + 1 +
                 attachment.extractedCharacterCount + length(Builder::attachmentClosing);
    }
    // Zero tells the caller that there is no block, so it leaves out the prompt separator as well.
    if (blocks == 0) return 0;
    // Separators stand between blocks, so three textual attachments add 14 for the header and 2 ×
    // 2 for separators, 18 in all.
    return total + length(Builder::attachmentsHeader) + (blocks - 1) * length(Builder::attachmentSeparator);
}

std::int64_t mediaTokens(const PLOVENAcceptedAttachment& attachment) {
    // Without metadata an attachment counts as no media tokens, whatever its format.
    if (!attachment.mediaMetadata) return 0;
    switch (attachment.format) {
        case PLOVENAttachmentFormat::image: return imageTokens;
        case PLOVENAttachmentFormat::video: return videoTokens;
        case PLOVENAttachmentFormat::audio: {
            // Held below the cap before rounding up, so a huge duration cannot overflow.
            const std::int64_t duration =
                std::clamp<std::int64_t>(attachment.mediaMetadata->durationMilliseconds.value_or(1), 1,
                                         maximumAudioTokens * audioMillisecondsPerToken);
            // Rounds up: 100 milliseconds give 139 / 40 = 3 tokens. An unknown duration was taken
            // as 1 above and gives one token.
            return (duration + audioMillisecondsPerToken - 1) / audioMillisecondsPerToken;
        }
        default: return 0;
    }
}

std::int64_t turnCost(const PLOVENTurn& turn) {
    // The 1 is the joining line break, charged for each turn just as in the builder's
    // newestFittingTurns; without it the two could take different numbers of turns.
    return length(Builder::turnLinePrefix(turn.role)) + textCharacters(turn.text) + 1;
}

// The history part of the layout: the framing around the newest candidates that fit. With no
// candidate taken and `framedWhenEmpty` false, the builder sends the request alone.
std::int64_t historyCharacters(const std::vector<const PLOVENTurn*>& candidates, std::int64_t framing,
                               std::int64_t requestCharacters, std::int64_t maximum, bool framedWhenEmpty) {
    const std::size_t taken = Builder::newestFittingCount(candidates.size(), framing + requestCharacters, maximum,
                                                          [&](std::size_t i) { return turnCost(*candidates[i]); });
    if (taken == 0 && !framedWhenEmpty) return 0;
    // Each cost holds one line break; the rendered lines have one fewer than there are turns.
    std::int64_t rendered = 0;
    for (std::size_t i = candidates.size() - taken; i < candidates.size(); ++i) rendered += turnCost(*candidates[i]);
    // Two turns costing 21 and 31 are charged 52 but render as 51 characters.
    if (taken > 0) rendered -= 1;
    // The request's own characters count towards the fit but are left out of the result; the
    // caller adds them once.
    return framing + rendered;
}

}  // namespace

std::optional<PLOVENInputCapacityEstimate> PLOVENInputCapacityEstimator::estimate(
    const PLOVENSession& session, const std::string& directPrompt, PLOVENContextStrategy strategy,
    std::int64_t maxOutputTokens, const std::vector<PLOVENAcceptedAttachment>& attachments,
    const std::string& /*modelID*/, const std::string& modelDisplayName,
    std::optional<std::int64_t> contextWindowTokens, const PLOVENContextBuildPolicy& policy) {
    // Comes before the policy check, so an invalid policy throws only when a positive window is
    // given.
    if (!contextWindowTokens || *contextWindowTokens <= 0) return std::nullopt;
    Builder::requireValid(policy);
    const std::int64_t window = *contextWindowTokens;

    std::int64_t requestCharacters = textCharacters(directPrompt);
    if (const std::int64_t attached = attachmentCharacters(attachments); attached > 0) {
        requestCharacters += length(Builder::promptSeparator) + attached;
    }

    const std::vector<const PLOVENTurn*> eligible = Builder::compatibleTurns(session.turns);
    const std::int64_t contextFraming = length(Builder::sessionContextHeader) + length(Builder::currentRequestHeader);
    const std::int64_t maximum = policy.maximumTransmittedCharacters;
    std::int64_t history = 0;
    switch (strategy) {
        case PLOVENContextStrategy::noMemory: break;
        case PLOVENContextStrategy::fullContext:
            history = historyCharacters(eligible, contextFraming, requestCharacters, maximum, true);
            break;
        case PLOVENContextStrategy::recentTurns:
            history = historyCharacters(Builder::newestTurns(eligible, policy.recentTurnLimit), contextFraming,
                                        requestCharacters, maximum, true);
            break;
        case PLOVENContextStrategy::summaryPlusRecent:
            if (Builder::isUsable(session.contextSummary)) {
                const std::int64_t summaryFraming =
                    textCharacters(session.contextSummary->text) + length(Builder::sessionSummaryHeader) +
                    length(Builder::recentContextHeader) + length(Builder::currentRequestHeader);
                history =
                    historyCharacters(Builder::newestTurns(Builder::uncoveredTurns(eligible, *session.contextSummary),
                                                           policy.recentTurnLimit),
                                      summaryFraming, requestCharacters, maximum, true);
            } else {
                // Without a usable summary the builder sends no headers when no turn fits, hence
                // false here and true in the other cases.
                history = historyCharacters(Builder::newestTurns(eligible, policy.recentTurnLimit), contextFraming,
                                            requestCharacters, maximum, false);
            }
            break;
    }

    PLOVENInputCapacityEstimate result;
    result.estimatedTransmittedCharacters = history + requestCharacters;
    // Rounds up, so a started token counts in full.
    const std::int64_t textTokens =
        (result.estimatedTransmittedCharacters + approximateCharactersPerToken - 1) / approximateCharactersPerToken;
    for (const PLOVENAcceptedAttachment& attachment : attachments)
        result.estimatedMediaTokens += mediaTokens(attachment);
    result.estimatedInputTokens = textTokens + result.estimatedMediaTokens;
    // An explicit cap is held within the window without subtracting the input; 0 reserves whatever
    // the input leaves. For a window of 8000 and an input of 5000, a cap of 10000 reserves 8000
    // and automatic reserves 3000.
    result.outputReserveTokens = maxOutputTokens != 0 ? std::clamp<std::int64_t>(maxOutputTokens, 0, window)
                                                      : std::max<std::int64_t>(window - result.estimatedInputTokens, 0);
    result.contextWindowTokens = window;
    // Compares the input alone, so a large output reserve does not raise the warning. Reaching the
    // threshold exactly does.
    result.isNearOrOverCapacity =
        static_cast<double>(result.estimatedInputTokens) >= warningThreshold * static_cast<double>(window);
    if (result.isNearOrOverCapacity) {
        result.warning = "May exceed input capacity of current model. " + modelDisplayName +
                         " has a context window of " + formattedTokenCount(window) + " tokens.";
    }
    return result;
}

std::string PLOVENInputCapacityEstimator::formattedTokenCount(std::int64_t count) {
    // Negative counts are shown as 0, so there is no sign to group around.
    const std::string digits = std::to_string(std::max<std::int64_t>(count, 0));
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: 12000 gets one
        // at index 2 and becomes 12,000. The test on `i` keeps 123456 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

}  // namespace ploven
