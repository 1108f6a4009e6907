/*
 * Builds a request snapshot in two passes. The first renders the prompt with its explicit
 * attachments just to measure the room left for prior turns, then picks turns by strategy. The
 * picked turns decide which stored attachments come along, and the second pass renders the request
 * again with those added and puts the history around it. Turns are handled as pointers into the
 * session's own vector, so the session must stay alive and unchanged during the call. Notes
 * gathered along the way end up in the snapshot's omissions.
 */
#include "PLOVENCore/ContextAssembly/PLOVENContextBuilder.hpp"

#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENCore/SessionData/PLOVENTurnState.hpp"

#include <string>
#include <unordered_map>

namespace ploven {

namespace {

constexpr std::string_view measurementNote =
    "Context assembly used the explicit provisional prior-context selection policy. Accepted current request and "
    "attachment content are not rejected by that character policy; selected-model tokenizer, context-window, and "
    "request-memory budgeting remain authoritative.";

// Signed, so that lengths can be compared with and subtracted from the policy's limits without
// wrapping.
std::int64_t characterLength(std::string_view text) { return static_cast<std::int64_t>(characterCount(text)); }

std::string turnLine(const PLOVENTurn& turn) {
    std::string line(PLOVENContextBuilder::turnLinePrefix(turn.role));
    line += turn.text;
    return line;
}

std::string joinedTurnLines(const std::vector<const PLOVENTurn*>& turns) {
    std::string text;
    for (const PLOVENTurn* turn : turns) {
        // Testing for empty text works as a test for the first turn because a turn line starts
        // with a non-empty prefix, even when the turn's own text is empty.
        if (!text.empty()) text += '\n';
        text += turnLine(*turn);
    }
    return text;
}

// The prompt followed by the attachment block, when there is one.
std::string currentRequestText(const std::string& directPrompt, const std::string& attachmentBlock) {
    // Without a textual attachment the prompt goes out unchanged, with no trailing separator.
    if (attachmentBlock.empty()) return directPrompt;
    std::string text = directPrompt;
    text += PLOVENContextBuilder::promptSeparator;
    text += attachmentBlock;
    return text;
}

// The newest candidates whose turn lines fit after `base`, in session order.
std::vector<const PLOVENTurn*> newestFittingTurns(const std::vector<const PLOVENTurn*>& candidates, std::int64_t base,
                                                  std::int64_t maximum) {
    // The extra 1 is the line break that joins a line to its neighbour. One line fewer needs it
    // than is charged, so the selection is strict by one character: with base 100 and maximum 120,
    // a single 20-character line costs 21 and stays out.
    const std::size_t taken = PLOVENContextBuilder::newestFittingCount(
        candidates.size(), base, maximum, [&](std::size_t i) { return characterLength(turnLine(*candidates[i])) + 1; });
    // The walk takes from the newest end without gaps, so the tail of the vector is the selection
    // and keeps session order.
    return {candidates.end() - static_cast<std::ptrdiff_t>(taken), candidates.end()};
}

void addCountNote(std::vector<std::string>& notes, std::size_t count, std::string_view text) {
    // Nothing omitted leaves no note. `text` has to bring its own leading space, since the number
    // is put directly in front of it.
    if (count == 0) return;
    notes.push_back(std::to_string(count) + std::string(text));
}

// Copies the description of an attachment but not its extracted text. The state is fixed to
// TRANSMITTED with no reason, so this is to be called just for attachments that really go out.
PLOVENAttachmentReference transmittedReference(const PLOVENAcceptedAttachment& attachment) {
    return {.id = attachment.id,
            .displayName = attachment.displayName,
            .format = attachment.format,
            .byteCount = attachment.byteCount,
            .extractedCharacterCount = attachment.extractedCharacterCount,
            .pageCount = attachment.pageCount,
            .searchablePageCount = attachment.searchablePageCount,
            .pagesWithoutSearchableText = attachment.pagesWithoutSearchableText,
            .mediaMetadata = attachment.mediaMetadata,
            .contentSHA256 = attachment.contentSHA256,
            .transmissionState = "TRANSMITTED",
            .reason = std::nullopt};
}

}  // namespace

std::string_view PLOVENContextBuilder::turnLinePrefix(PLOVENTurnRole role) {
    // Any role other than user gets the second prefix.
    return role == PLOVENTurnRole::user ? "User: " : "PLOVEN: ";
}

// A format is textual exactly when it has no media kind, so the two groups neither overlap nor
// leave a gap.
bool PLOVENContextBuilder::isTextual(PLOVENAttachmentFormat format) { return !mediaKind(format).has_value(); }

bool PLOVENContextBuilder::isUsable(const std::optional<PLOVENSessionSummary>& summary) {
    // True also means that the optional holds a value; callers dereference the summary on the
    // strength of this result.
    return summary && !isBlank(summary->text);
}

void PLOVENContextBuilder::requireValid(const PLOVENContextBuildPolicy& policy) {
    if (policy.maximumTransmittedCharacters < 1 || policy.recentTurnLimit < 1) {
        throw PLOVENContextBuildError(PLOVENContextBuildError::Code::invalidPolicy);
    }
}

std::vector<const PLOVENTurn*> PLOVENContextBuilder::compatibleTurns(const std::vector<PLOVENTurn>& turns) {
    std::vector<const PLOVENTurn*> compatible;
    for (const PLOVENTurn& turn : turns) {
        if (turn.state == PLOVENTurnState::completed) compatible.push_back(&turn);
    }
    return compatible;
}

std::vector<const PLOVENTurn*> PLOVENContextBuilder::uncoveredTurns(const std::vector<const PLOVENTurn*>& turns,
                                                                    const PLOVENSessionSummary& summary) {
    // Coverage goes by id, not by position, so an uncovered turn stays a candidate even when it
    // lies between covered ones. Ids that match no turn have no effect.
    const std::unordered_set<UUID> covered(summary.sourceTurnIDs.begin(), summary.sourceTurnIDs.end());
    std::vector<const PLOVENTurn*> uncovered;
    for (const PLOVENTurn* turn : turns) {
        if (!covered.contains(turn->id)) uncovered.push_back(turn);
    }
    return uncovered;
}

std::vector<const PLOVENTurn*> PLOVENContextBuilder::newestTurns(const std::vector<const PLOVENTurn*>& turns,
                                                                 std::int64_t limit) {
    if (static_cast<std::int64_t>(turns.size()) <= limit) return turns;
    // The size is above `limit` here, so the start lies inside the vector as long as `limit` is
    // not negative; buildSnapshot runs requireValid first for that reason. With 9 turns and a
    // limit of 6 the result starts at index 3.
    return {turns.end() - static_cast<std::ptrdiff_t>(limit), turns.end()};
}

// Drops an attachment when its id or its content digest was seen before, so the first of equals
// stays, in its original place. For the id/digest pairs A/1, B/1, B/2 just A/1 is kept: B/1 falls
// for its digest but leaves B marked, which then drops B/2.
std::vector<PLOVENAcceptedAttachment> PLOVENContextBuilder::deduplicatedAttachments(
    const std::vector<PLOVENAcceptedAttachment>& attachments) {
    std::unordered_set<UUID> seenIDs;
    std::unordered_set<std::string> seenDigests;
    std::vector<PLOVENAcceptedAttachment> kept;
    for (const PLOVENAcceptedAttachment& attachment : attachments) {
        // An id counts as seen even when its attachment is then dropped for its digest.
        if (!seenIDs.insert(attachment.id).second) continue;
        // Reached for new ids only. The digest of an attachment dropped for its id is not
        // recorded, so a later one with that digest and a new id can still be kept.
        if (!seenDigests.insert(attachment.contentSHA256).second) continue;
        kept.push_back(attachment);
    }
    return kept;
}

std::string PLOVENContextBuilder::renderedAttachments(const std::vector<PLOVENAcceptedAttachment>& attachments) {
    std::string block;
    for (const PLOVENAcceptedAttachment& attachment : attachments) {
        // Media attachments add nothing here. If there is no textual one the block stays empty,
        // which currentRequestText takes as the sign to leave out the separator.
        if (!isTextual(attachment.format)) continue;
        // The block is empty only before the first textual attachment, so the header is written
        // once and later attachments get a separator. The estimator adds up these same pieces in
        // attachmentCharacters; a piece added or dropped here must be matched there.
        block += block.empty() ? attachmentsHeader : attachmentSeparator;
        block += attachmentNameOpening;
        block += attachment.displayName;
        block += attachmentNameClosing;
        block += attachmentFormatLabel;
        block += enumText(attachment.format);
        block += '\n';
        block += attachmentDigestLabel;
        block += attachment.contentSHA256;
        block += '\n';
        block += attachment.extractedText;
        block += attachmentClosing;
    }
    return block;
}

// `directPrompt` is the current-request text: the prompt with its attachment block.
std::string PLOVENContextBuilder::fullContextText(const Turns& turns, std::string_view directPrompt) {
    // Called with no turns, this gives both headers around an empty list, which is how
    // buildSnapshot measures the fixed cost before it picks turns.
    std::string text(sessionContextHeader);
    text += joinedTurnLines(turns);
    text += currentRequestHeader;
    text += directPrompt;
    return text;
}

std::string PLOVENContextBuilder::summaryContextText(const PLOVENSessionSummary& summary, const Turns& turns,
                                                     std::string_view directPrompt) {
    // The recent-context header is written even when no turn follows, so a measurement made with
    // no turns already holds the whole framing.
    std::string text(sessionSummaryHeader);
    text += summary.text;
    text += recentContextHeader;
    text += joinedTurnLines(turns);
    text += currentRequestHeader;
    text += directPrompt;
    return text;
}

// Brings back stored attachments that the included turns referred to. References are gathered in
// session order, then each is tested: excluded by the user, record missing, scanned PDF, already
// selected. The first three leave a note, so a reference repeated in several turns repeats its
// note; the last is dropped silently because that id or content is going out anyway.
std::pair<std::vector<PLOVENAcceptedAttachment>, std::vector<std::string>> PLOVENContextBuilder::automaticAttachments(
    const Turns& includedTurns, const PLOVENSession& session, const std::unordered_set<UUID>& excluding,
    const std::vector<PLOVENAcceptedAttachment>& alreadySelected) {
    std::unordered_set<UUID> includedIDs;
    for (const PLOVENTurn* turn : includedTurns) includedIDs.insert(turn->id);
    std::vector<const PLOVENAttachmentReference*> references;
    for (const PLOVENTurn& turn : session.turns) {
        // A turn without a request snapshot has no references to offer.
        if (!turn.requestSnapshot || !includedIDs.contains(turn.id)) continue;
        for (const PLOVENAttachmentReference& reference : turn.requestSnapshot->attachmentReferences) {
            references.push_back(&reference);
        }
    }
    if (references.empty()) return {};

    // Ids are unique within a session; should a store ever hold two records under one id, the
    // earlier one is used.
    std::unordered_map<UUID, const PLOVENAcceptedAttachment*> stored;
    // emplace leaves an existing entry alone, which is what makes the earlier record win.
    for (const PLOVENAcceptedAttachment& attachment : session.attachments) stored.emplace(attachment.id, &attachment);
    std::unordered_set<UUID> selectedIDs;
    std::unordered_set<std::string> selectedDigests;
    for (const PLOVENAcceptedAttachment& attachment : alreadySelected) {
        selectedIDs.insert(attachment.id);
        selectedDigests.insert(attachment.contentSHA256);
    }

    std::vector<PLOVENAcceptedAttachment> result;
    std::vector<std::string> notes;
    for (const PLOVENAttachmentReference* reference : references) {
        // Tested first, so the user's choice is the reason given even when the record is missing
        // too.
        if (excluding.contains(reference->id)) {
            notes.push_back("Stored attachment " + reference->displayName +
                            " was excluded from this request by the user.");
            continue;
        }
        const auto found = stored.find(reference->id);
        if (found == stored.end()) {
            notes.push_back("Stored attachment " + reference->displayName +
                            " could not be included because its Session record is unavailable.");
            continue;
        }
        const PLOVENAcceptedAttachment& attachment = *found->second;
        if (attachment.format == PLOVENAttachmentFormat::scannedPDF) {
            notes.push_back("Stored PDF " + attachment.displayName +
                            " was not sent again automatically. Attach its original file explicitly to include it.");
            continue;
        }
        // The sets start with the explicit attachments and grow with each result, so two
        // references to one attachment, or two records with equal content, add it once.
        if (selectedIDs.contains(attachment.id) || selectedDigests.contains(attachment.contentSHA256)) continue;
        selectedIDs.insert(attachment.id);
        selectedDigests.insert(attachment.contentSHA256);
        result.push_back(attachment);
    }
    return {std::move(result), std::move(notes)};
}

PLOVENRequestSnapshot PLOVENContextBuilder::buildSnapshot(
    const UUID& requestID, const Date& capturedAt, const std::string& modelID, const std::string& modelRevision,
    const PLOVENSession& session, const std::string& directPrompt, PLOVENContextStrategy strategy,
    std::int64_t maxOutputTokens, const std::vector<PLOVENAcceptedAttachment>& attachments,
    const std::unordered_set<UUID>& excludedAutomaticAttachmentIDs, const PLOVENContextBuildPolicy& policy,
    const std::optional<UUID>& retryOfRequestID, const std::optional<PLOVENPersonaSnapshot>& persona) {
    requireValid(policy);
    const std::int64_t maximum = policy.maximumTransmittedCharacters;

    // Duplicates go before measuring; otherwise a file attached twice would take room from prior
    // turns.
    const std::vector<PLOVENAcceptedAttachment> explicitAttachments = deduplicatedAttachments(attachments);
    // Measures the room left for prior turns only; attachments added automatically later do not count.
    const std::string provisionalRequest = currentRequestText(directPrompt, renderedAttachments(explicitAttachments));

    const Turns compatible = compatibleTurns(session.turns);
    std::vector<std::string> notes;
    // Noted under every strategy, No memory included. There the notes overlap: of five turns with
    // one unfinished, this reports 1 and the strategy's own note reports all 5.
    addCountNote(notes, session.turns.size() - compatible.size(),
                 " non-completed prior turn(s) were omitted from context.");

    Turns included;
    std::optional<UUID> includedSummaryID;
    // Measured on demand, since No memory and a usable summary do not need it. The two headers
    // take 18 + 20 = 38 characters, so a 500-character request under a maximum of 12000 leaves
    // 11462 for turns.
    const auto fullContextBase = [&] { return characterLength(fullContextText({}, provisionalRequest)); };
    switch (strategy) {
        case PLOVENContextStrategy::noMemory:
            if (!session.turns.empty()) {
                notes.push_back("All " + std::to_string(session.turns.size()) +
                                " prior Session turn(s) were omitted because the selected strategy was No memory.");
            }
            break;
        case PLOVENContextStrategy::fullContext:
            // A request that alone exceeds the maximum leaves this empty; it is still sent whole,
            // between the usual headers.
            included = newestFittingTurns(compatible, fullContextBase(), maximum);
            addCountNote(notes, compatible.size() - included.size(),
                         " oldest compatible turn(s) were omitted by the provisional prior-context selection limit.");
            break;
        case PLOVENContextStrategy::recentTurns: {
            // The turn limit applies first, then the character limit, and each reports its own
            // share. With 10 compatible turns, a limit of 6 and room for 4, the notes say 4 and 2.
            const Turns window = newestTurns(compatible, policy.recentTurnLimit);
            included = newestFittingTurns(window, fullContextBase(), maximum);
            addCountNote(notes, compatible.size() - window.size(),
                         " older compatible turn(s) were omitted by the Recent turns policy.");
            addCountNote(notes, window.size() - included.size(),
                         " recent compatible turn(s) were omitted by the provisional prior-context selection limit.");
            break;
        }
        case PLOVENContextStrategy::summaryPlusRecent: {
            const bool usable = isUsable(session.contextSummary);
            // Covered turns are removed before the window is cut, so the window is not spent on
            // what the summary already tells. With 10 compatible turns, the first 7 covered and a
            // limit of 6, the 3 uncovered ones form the window. Covered turns leave no note,
            // because the counts below start from the candidates.
            const Turns candidates = usable ? uncoveredTurns(compatible, *session.contextSummary) : compatible;
            const Turns window = newestTurns(candidates, policy.recentTurnLimit);
            // The summary's text is part of the base, so a long summary pushes turns out but is
            // not cut itself.
            const std::int64_t base =
                usable ? characterLength(summaryContextText(*session.contextSummary, {}, provisionalRequest))
                       : fullContextBase();
            included = newestFittingTurns(window, base, maximum);
            // Also decides the layout further down, where a set id selects the summary framing.
            if (usable) includedSummaryID = session.contextSummary->id;
            addCountNote(notes, candidates.size() - window.size(),
                         " compatible turn(s) were omitted by the Summary plus recent policy.");
            addCountNote(notes, window.size() - included.size(),
                         " compatible turn(s) were omitted by the provisional prior-context selection limit.");
            break;
        }
    }

    // Has to follow the turn selection, since only attachments of included turns come back.
    // Passing the explicit ones lets them win over stored copies.
    auto [automatic, automaticNotes] =
        automaticAttachments(included, session, excludedAutomaticAttachmentIDs, explicitAttachments);
    notes.insert(notes.end(), automaticNotes.begin(), automaticNotes.end());
    std::vector<PLOVENAcceptedAttachment> combined = explicitAttachments;
    combined.insert(combined.end(), automatic.begin(), automatic.end());
    const std::vector<PLOVENAcceptedAttachment> transmitted = deduplicatedAttachments(combined);
    // Rendered again with the automatic attachments, but the turns are not picked again. The final
    // text can therefore pass the maximum: 11900 characters at selection plus a stored document of
    // 3000 give more than 14900.
    const std::string request = currentRequestText(directPrompt, renderedAttachments(transmitted));

    std::string transmittedText;
    switch (strategy) {
        case PLOVENContextStrategy::noMemory: transmittedText = request; break;
        case PLOVENContextStrategy::fullContext:
        case PLOVENContextStrategy::recentTurns: transmittedText = fullContextText(included, request); break;
        case PLOVENContextStrategy::summaryPlusRecent:
            if (includedSummaryID) {
                transmittedText = summaryContextText(*session.contextSummary, included, request);
            } else if (!included.empty()) {
                transmittedText = fullContextText(included, request);
            } else {
                // With neither summary nor turns the request goes out bare, unlike Full context
                // and Recent turns, which keep their headers around an empty history. The
                // estimator repeats this case through `framedWhenEmpty`.
                transmittedText = request;
            }
            break;
    }
    if (transmitted.empty()) notes.emplace_back("No attachments were selected or transmitted.");

    PLOVENRequestSnapshot snapshot;
    snapshot.schemaVersion = PLOVENRequestSnapshot::currentSchemaVersion;
    snapshot.requestID = requestID;
    snapshot.capturedAt = capturedAt;
    snapshot.modelID = modelID;
    snapshot.modelRevision = modelRevision;
    snapshot.contextStrategy = strategy;
    snapshot.directPrompt = directPrompt;
    // Same order as the turn lines in the transmitted text.
    for (const PLOVENTurn* turn : included) snapshot.includedTurnIDs.push_back(turn->id);
    std::vector<RuntimeMediaReference> media;
    for (const PLOVENAcceptedAttachment& attachment : transmitted) {
        snapshot.attachmentReferences.push_back(transmittedReference(attachment));
        // Every transmitted attachment is listed as a reference above; those that yield a runtime
        // media reference are listed here as well, in the same order.
        if (auto reference = attachment.runtimeMediaReference()) media.push_back(std::move(*reference));
    }
    snapshot.mediaReferences = std::move(media);
    // Requested and effective start out equal and nothing is clamped here; 0, meaning automatic,
    // is stored as it is.
    snapshot.parameters = {.requestedMaxOutputTokens = maxOutputTokens,
                           .effectiveMaxOutputTokens = maxOutputTokens,
                           .temperature = std::nullopt,
                           .topP = std::nullopt,
                           .seed = std::nullopt};
    // Counts the prompt alone, without the attachment block.
    snapshot.budget.directPromptCharacters = characterLength(directPrompt);
    snapshot.budget.directPromptUTF8Bytes = static_cast<std::int64_t>(directPrompt.size());
    snapshot.budget.runtimeOutputCapTokens = maxOutputTokens;
    snapshot.budget.effectiveOutputTokens = maxOutputTokens;
    snapshot.budget.measurementNote = measurementNote;
    snapshot.budget.provisionalContextCharacterLimit = maximum;
    // Both measures must be taken before the text is moved into the snapshot below, which leaves
    // the local string unspecified.
    snapshot.budget.transmittedCharacters = characterLength(transmittedText);
    snapshot.budget.transmittedUTF8Bytes = static_cast<std::int64_t>(transmittedText.size());
    snapshot.transmittedText = std::move(transmittedText);
    snapshot.omissions = std::move(notes);
    snapshot.retryOfRequestID = retryOfRequestID;
    snapshot.includedSummaryID = includedSummaryID;
    snapshot.contextAssemblyVersion = assemblyVersion;
    snapshot.persona = persona;
    return snapshot;
}

}  // namespace ploven
