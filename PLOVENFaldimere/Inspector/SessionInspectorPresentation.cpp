/*
 * Turns a session, its inspected turn and the records tied to that turn into flat lists of display
 * items, with one function for a section's content. The functions keep no state: snapshot and
 * reply are looked up beforehand and passed as pointers that may be null, while dates, durations
 * and rates are worded by the given `InspectorFormats`. Missing evidence shows in one of three
 * ways: a fixed wording in the row, a row left out, or an empty-state item. The order in which
 * items are pushed is their order in the list.
 */
#include "PLOVENFaldimere/Inspector/SessionInspectorPresentation.hpp"

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENFaldimere/Presentation/SessionMessageText.hpp"
#include "PLOVENFaldimere/Presentation/SessionModelDetailsPresentation.hpp"
#include "PLOVENFaldimere/Presentation/TurnLifecycleProjection.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelAuditMetadata.hpp"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>

namespace ploven {

InspectorItem InspectorItem::row(std::string label, std::string value) {
    return {.kind = Kind::row, .title = std::move(label), .text = std::move(value)};
}

InspectorItem InspectorItem::emptyState(std::string title, std::string message) {
    return {.kind = Kind::emptyState, .title = std::move(title), .text = std::move(message)};
}

// The placeholder flag lets a view tell the substitute wording from recorded text that happens to
// read the same.
InspectorItem InspectorItem::textBlock(const std::string& text, std::string empty) {
    if (text.empty()) return {.kind = Kind::textBlock, .text = std::move(empty), .isPlaceholder = true};
    return {.kind = Kind::textBlock, .text = text};
}

namespace SessionInspectorPresentation {

namespace {

constexpr std::string_view middleDot = " \u00B7 ";
constexpr std::string_view unavailable = "Unavailable";
constexpr std::string_view notRecorded = "Not recorded";

std::string tokens(std::int64_t count) { return std::to_string(count) + " tokens"; }

// An absent count reads "Unavailable" while a recorded zero reads "0 tokens", so a missing
// measurement is not mistaken for a measured nothing.
std::string optionalTokens(const std::optional<std::int64_t>& count) {
    return count ? tokens(*count) : std::string(unavailable);
}

// Keeps the same distinction for rows whose label already names the unit.
std::string optionalNumber(const std::optional<std::int64_t>& count) {
    return count ? std::to_string(*count) : std::string(unavailable);
}

std::string stateName(PLOVENTurnState state) {
    // The reply's card says "Stopped" for a reply the user stopped; the inspector calls it the same.
    if (state == PLOVENTurnState::cancelled) return "Stopped";
    // The other states show their coded text with the first letter raised, as "abc" would become
    // "Abc". `front` needs a non-empty string, so a state added to the enumeration must have a
    // text.
    std::string name(enumText(state));
    // The cast to unsigned char is needed because `std::toupper` is undefined for negative values
    // other than EOF, which a plain char can hold.
    name.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(name.front())));
    return name;
}

std::string_view strategyLabel(PLOVENContextStrategy strategy) {
    switch (strategy) {
        case PLOVENContextStrategy::noMemory: return "No memory";
        case PLOVENContextStrategy::fullContext: return "Full context";
        case PLOVENContextStrategy::recentTurns: return "Recent turns";
        case PLOVENContextStrategy::summaryPlusRecent: return "Summary plus recent";
    }
    // Reached only for a value outside the cases above. The switch has no default, so a compiler
    // that checks enumeration switches can point out a strategy without a label.
    return "No memory";
}

}  // namespace

// When a title is passed on to `sectionIdentifier`, rewording it here changes that identifier too.
std::string_view title(Section section) {
    switch (section) {
        case Section::session: return "Session";
        case Section::storedAttachments: return "Stored Attachments";
        case Section::selectedRequest: return "Selected request";
        case Section::contextSent: return "Context sent";
        case Section::model: return "Model";
        case Section::performanceAndMemory: return "Performance and memory";
        case Section::generationLifecycle: return "Generation lifecycle";
        case Section::attachments: return "Attachments";
        case Section::errorsAndRecovery: return "Errors and recovery";
        case Section::attachmentStorageAudit: return "Attachment Storage Audit";
    }
    return "Session";
}

std::string_view symbol(Section section) {
    switch (section) {
        case Section::session: return "bubble-left-and-bubble-right";
        case Section::storedAttachments: return "archivebox";
        case Section::selectedRequest: return "number-square";
        case Section::contextSent: return "rectangle-stack";
        case Section::model: return "cpu";
        case Section::performanceAndMemory: return "gauge";
        case Section::generationLifecycle: return "clock-arrow-counterclockwise";
        case Section::attachments: return "paperclip";
        case Section::errorsAndRecovery: return "warning-triangle";
        case Section::attachmentStorageAudit: return "externaldrive-badge-checkmark";
    }
    // A neutral icon for a value outside the cases; none of the sections above uses it.
    return "info-circle";
}

// Lower-cases the title and turns spaces into hyphens: "Context sent" gives
// "session-inspector-section-context-sent". Other punctuation is kept. Titles that differ only in
// case, or in a space against a hyphen, give the same identifier.
std::string sectionIdentifier(std::string_view title) {
    std::string identifier = "session-inspector-section-";
    for (const char c : title) {
        identifier += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return identifier;
}

std::string subtitle(bool hasSelectedTurn) {
    return hasSelectedTurn ? "Session and selected request metadata" : "Session metadata";
}

// Gives a rounded figure for reading and the exact count beside it: 524288 becomes "0.50 MiB
// (524288 bytes)" and 1610612736 becomes "1.50 GiB (1610612736 bytes)". The unit is chosen before
// rounding, so one byte less than a gibibyte reads "1024.00 MiB (1073741823 bytes)".
std::string binaryMemory(std::uint64_t bytes) {
    constexpr std::uint64_t gibibyte = std::uint64_t{1} << 30;
    // The largest 64-bit count gives "17179869184.00 GiB (18446744073709551615 bytes)", 47
    // characters, which fits with room to spare.
    char buffer[96];
    if (bytes < gibibyte) {
        std::snprintf(buffer, sizeof buffer, "%.2f MiB (%" PRIu64 " bytes)", static_cast<double>(bytes) / 1048576.0, bytes);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.2f GiB (%" PRIu64 " bytes)", static_cast<double>(bytes) / 1073741824.0, bytes);
    }
    return buffer;
}

// Uses session-wide facts alone, so it can be filled without an inspected turn.
InspectorItems sessionSection(const PLOVENSession& session, const std::vector<PLOVENProject>& projects,
                              const std::vector<PLOVENNotebookFolder>& folders, const InspectorFormats& formats) {
    InspectorItems items{
        InspectorItem::row("Title", session.title),
        InspectorItem::row("Session ID", session.id.uuidString()),
        InspectorItem::row("Created", formats.date(session.createdAt)),
        InspectorItem::row("Updated", formats.date(session.updatedAt)),
        InspectorItem::row("Pinned", session.isPinned ? "Yes" : "No"),
        InspectorItem::row("State", session.isArchived ? "Archived" : "Active"),
    };
    // Stands both for a session without a project and for one whose project id is not among
    // `projects`.
    std::string notebook = "Unassigned";
    if (session.projectID) {
        const auto project = std::ranges::find(projects, *session.projectID, &PLOVENProject::id);
        if (project != projects.end()) notebook = project->name;
    }
    items.push_back(InspectorItem::row("Notebook", std::move(notebook)));
    // Unlike the notebook row, this one appears only when an id is set, and an id not found in
    // `folders` is shown itself, so the reference stays visible.
    if (session.folderID) {
        const auto folder = std::ranges::find(folders, *session.folderID, &PLOVENNotebookFolder::id);
        items.push_back(InspectorItem::row("Folder", folder != folders.end() ? folder->name : session.folderID->uuidString()));
    }
    items.push_back(InspectorItem::row("Turns", std::to_string(session.turns.size())));
    items.push_back(InspectorItem::row("Stored attachments", std::to_string(session.attachments.size())));
    return items;
}

// The rows about the turn come first and depend on the turn alone; the rows about the request's
// settings are added after them when a snapshot exists.
InspectorItems selectedRequestSection(const PLOVENTurn& turn, const PLOVENRequestSnapshot* snapshot,
                                      const InspectorFormats& formats) {
    InspectorItems items{
        InspectorItem::row("Selected turn", turn.role == PLOVENTurnRole::user ? "User" : "PLOVEN"),
        InspectorItem::row("Turn ID", turn.id.uuidString()),
        InspectorItem::row("Request ID", turn.requestID.uuidString()),
        InspectorItem::row("State", stateName(turn.state)),
        InspectorItem::row("Created", formats.date(turn.createdAt)),
        InspectorItem::row("Completed", turn.completedAt ? formats.date(*turn.completedAt) : std::string(notRecorded)),
    };
    // Without a snapshot the settings are unknown, so their rows are left out rather than filled
    // with placeholders. Everything below dereferences the pointer.
    if (!snapshot) return items;
    const auto& parameters = snapshot->parameters;
    items.push_back(InspectorItem::row("Snapshot", formats.date(snapshot->capturedAt)));
    items.push_back(InspectorItem::row("Context strategy", std::string(strategyLabel(snapshot->contextStrategy))));
    // A requested maximum of 0 reads "Automatic", while the effective limit is a number in either
    // case: 0 requested and 2048 effective give "Automatic" and "2048 tokens".
    items.push_back(InspectorItem::row(
        "Output requested", parameters.requestedMaxOutputTokens == 0 ? "Automatic" : tokens(parameters.requestedMaxOutputTokens)));
    items.push_back(InspectorItem::row("Output effective", tokens(parameters.effectiveMaxOutputTokens)));
    // Retry and fallback are checked separately, so a request that is both shows both links.
    if (snapshot->retryOfRequestID) items.push_back(InspectorItem::row("Retry of", snapshot->retryOfRequestID->uuidString()));
    if (snapshot->fallbackFromRequestID) {
        items.push_back(InspectorItem::row("Fallback from request", snapshot->fallbackFromRequestID->uuidString()));
    }
    return items;
}

// Shows what the snapshot recorded as sent, not what the session holds now, so later changes to
// the session's turns do not alter it.
InspectorItems contextSentSection(const PLOVENRequestSnapshot* snapshot) {
    if (!snapshot) {
        return {InspectorItem::emptyState("No request snapshot", "Select a turn associated with a saved Local-model request.")};
    }
    // The prompt is given in characters and in bytes because the two differ outside ASCII, where
    // UTF-8 takes two or more bytes for a character.
    const auto& budget = snapshot->budget;
    InspectorItems items{
        InspectorItem::row("Included turns", std::to_string(snapshot->includedTurnIDs.size())),
        InspectorItem::row("Direct prompt", std::to_string(budget.directPromptCharacters) + " characters" +
                                                std::string(middleDot) + std::to_string(budget.directPromptUTF8Bytes) +
                                                " UTF-8 bytes"),
        InspectorItem::row("Attachments", std::to_string(snapshot->attachmentReferences.size())),
    };
    if (snapshot->includedSummaryID) items.push_back(InspectorItem::row("Included summary", snapshot->includedSummaryID->uuidString()));
    // The row is a comparison and needs both figures: 1200 against a limit of 8000 reads "1200 of
    // 8000 provisional characters". With either one missing it is left out.
    if (budget.transmittedCharacters && budget.provisionalContextCharacterLimit) {
        items.push_back(InspectorItem::row("Context preflight", std::to_string(*budget.transmittedCharacters) + " of " +
                                                                    std::to_string(*budget.provisionalContextCharacterLimit) +
                                                                    " provisional characters"));
    }
    // The list is flat, so only its position ties this heading to the text block after it; the two
    // must stay adjacent.
    items.push_back({.kind = InspectorItem::Kind::heading, .title = "Exact transmitted text"});
    items.push_back(InspectorItem::textBlock(snapshot->transmittedText, "No transmitted text was recorded."));
    for (const auto& omission : snapshot->omissions) {
        // The omission's text doubles as the item's id, so the id stays the same for as long as
        // the wording does.
        items.push_back({.kind = InspectorItem::Kind::omission, .text = omission, .id = omission});
    }
    items.push_back(InspectorItem::textBlock(budget.measurementNote, "No context measurement note was recorded."));
    return items;
}

InspectorItems modelSection(const PLOVENTurn& turn, const PLOVENRequestSnapshot* snapshot,
                            const std::optional<CuratedModelCatalogue>& catalogue) {
    // The snapshot, as the record of the request, takes precedence; the turn's own id and revision
    // serve only when there is none. Both values must come from the same source, since the audit
    // lookup below uses them as a pair.
    const std::string& modelID = snapshot ? snapshot->modelID : turn.modelID;
    const std::string& revision = snapshot ? snapshot->modelRevision : turn.modelRevision;
    InspectorItems items{InspectorItem::row("Provider", "Local")};
    // For a fallback the model first asked for is listed here, ahead of the "Model ID" and
    // "Revision" rows that name the model in the snapshot, so the reader sees both.
    if (snapshot && snapshot->fallbackFromModelID) {
        items.push_back(InspectorItem::row("Execution", "Fallback"));
        items.push_back(InspectorItem::row("Requested model ID", *snapshot->fallbackFromModelID));
        // Revision, reason code and reason are each optional. A missing one reads "Not recorded"
        // and does not hide that a fallback took place.
        items.push_back(InspectorItem::row("Requested revision", snapshot->fallbackFromModelRevision.value_or(std::string(notRecorded))));
        items.push_back(InspectorItem::row("Fallback reason code", snapshot->fallbackReasonCode
                                                                       ? std::string(enumText(*snapshot->fallbackReasonCode))
                                                                       : std::string(notRecorded)));
        items.push_back(InspectorItem::row("Fallback reason", snapshot->fallbackReason.value_or(std::string(notRecorded))));
    } else {
        items.push_back(InspectorItem::row("Execution", "Selected model"));
    }
    items.push_back(InspectorItem::row("Model ID", modelID));
    items.push_back(InspectorItem::row("Revision", revision));
    const auto audit = LocalModelAuditMetadata::resolve(modelID, revision, catalogue);
    // An unresolved model ends the section early, with the id and revision rows already in the
    // list as the empty state's message says. The rows below need the audit entry.
    if (!audit) {
        items.push_back(InspectorItem::emptyState("Model audit metadata unavailable", "The saved model ID and revision remain visible above."));
        return items;
    }
    items.push_back(InspectorItem::row("Name", audit->displayName));
    items.push_back(InspectorItem::row("Publisher", audit->publisher));
    items.push_back(InspectorItem::row("Licence", audit->licence));
    items.push_back(InspectorItem::row("Usage boundary", audit->commercialUse));
    // The link is added only when an address can be formed for the repository, so a link item has
    // a target.
    if (const auto page = SessionModelDetailsPresentation::modelPageURL(audit->repository)) {
        items.push_back({.kind = InspectorItem::Kind::link, .title = "Open model page on Hugging Face", .text = *page});
    }
    return items;
}

// Joins two independent sources: the snapshot's budget, with the limits set for the request, and
// the reply's metrics, with what was measured. Either can be missing, and the section then shows
// the other half alone.
InspectorItems performanceSection(const PLOVENRequestSnapshot* snapshot, const PLOVENTurn* reply,
                                  const InspectorFormats& formats) {
    InspectorItems items;
    if (snapshot) {
        const auto& budget = snapshot->budget;
        items.push_back(InspectorItem::row("Exact prompt tokens", optionalNumber(budget.exactPromptTokens)));
        items.push_back(InspectorItem::row("Effective output cap", tokens(budget.effectiveOutputTokens)));
        items.push_back(InspectorItem::row("Model context", optionalTokens(budget.validatedModelContextTokens)));
        items.push_back(InspectorItem::row("Remaining context", optionalTokens(budget.remainingValidatedContextTokens)));
        items.push_back(InspectorItem::row("Runtime output cap", tokens(budget.runtimeOutputCapTokens)));
        items.push_back(InspectorItem::row("Memory-admissible output", optionalTokens(budget.memoryAdmissibleOutputTokens)));
        // The codes are joined in their recorded order, as in "a, b". An absent list gives no row,
        // whereas a list that is present but empty gives a row with empty text.
        if (budget.outputBudgetReasonCodes) {
            std::string reasons;
            for (const auto code : *budget.outputBudgetReasonCodes) {
                if (!reasons.empty()) reasons += ", ";
                reasons += enumText(code);
            }
            items.push_back(InspectorItem::row("Budget reasons", std::move(reasons)));
        }
        // The memory rows stand or fall together, since they describe one calculation; only the
        // fixed allowance within it is optional by itself.
        if (const auto& memory = budget.memoryCalculation) {
            items.push_back(InspectorItem::row("Available before reservation", binaryMemory(memory->availableBytesBeforeReservation)));
            items.push_back(InspectorItem::row("Reserved", binaryMemory(memory->reservedBytes)));
            // Combines the cost of a token with the step in which the cache grows: 1048576 bytes
            // and a step of 256 read "1.00 MiB (1048576 bytes) per token · 256-token blocks".
            items.push_back(InspectorItem::row("KV cache upper bound", binaryMemory(memory->bytesPerTokenUpperBound) + " per token" +
                                                                           std::string(middleDot) +
                                                                           std::to_string(memory->allocationStepTokens) +
                                                                           "-token blocks"));
            if (memory->fixedBytesUpperBound) {
                items.push_back(InspectorItem::row("Bounded cache allowance", binaryMemory(*memory->fixedBytesUpperBound)));
            }
            items.push_back(InspectorItem::row("Memory evidence", memory->evidenceID));
        }
    }
    // A reply without metrics is treated like no reply here and goes on to the check for an empty
    // section.
    if (reply && reply->generationMetrics) {
        const auto& metrics = *reply->generationMetrics;
        items.push_back(InspectorItem::row("Output tokens", optionalNumber(metrics.exactGeneratedTokens)));
        items.push_back(InspectorItem::row("Stream chunks", std::to_string(metrics.streamedChunkCount)));
        items.push_back(InspectorItem::row("Stream bytes", std::to_string(metrics.streamedUTF8Bytes) + " UTF-8 bytes"));
        // From here on a missing measurement leaves its row out instead of showing "Unavailable".
        if (metrics.promptProcessingSeconds) {
            items.push_back(InspectorItem::row("Prompt processing", formats.seconds(*metrics.promptProcessingSeconds)));
        }
        if (metrics.generationSeconds) items.push_back(InspectorItem::row("Model generation", formats.seconds(*metrics.generationSeconds)));
        // The rate covers generation time without prompt processing: 120 tokens in 4 seconds give
        // 30. The test for a duration above zero prevents a division by zero, and a reply without
        // a generated token gets no rate.
        if (metrics.generationSeconds && *metrics.generationSeconds > 0 && metrics.exactGeneratedTokens &&
            *metrics.exactGeneratedTokens >= 1) {
            const double rate = static_cast<double>(*metrics.exactGeneratedTokens) / *metrics.generationSeconds;
            items.push_back(InspectorItem::row("Throughput", formats.rate(rate) + " tokens/second"));
        }
        if (metrics.runtimeStopReason) {
            items.push_back(InspectorItem::row("Runtime stop", std::string(enumText(*metrics.runtimeStopReason))));
        }
        // A difference needs both moments. The reference date cancels out, leaving plain seconds:
        // a start at 100.0 and a first chunk at 100.5 give 0.5.
        if (metrics.generationStartedAt && metrics.firstChunkAt) {
            const double delay = metrics.firstChunkAt->secondsSinceReferenceDate() - metrics.generationStartedAt->secondsSinceReferenceDate();
            items.push_back(InspectorItem::row("First chunk", formats.seconds(delay) + " after generation start"));
        }
        // Measured from the same start as the first chunk, so the wait for that chunk is part of
        // the elapsed time.
        if (metrics.generationStartedAt && metrics.terminalAt) {
            const double elapsed = metrics.terminalAt->secondsSinceReferenceDate() - metrics.generationStartedAt->secondsSinceReferenceDate();
            items.push_back(InspectorItem::row("Elapsed", formats.seconds(elapsed)));
        }
        return items;
    }
    // The empty state is for neither source being there; with a snapshot alone the budget rows
    // stand without it.
    if (!snapshot) {
        items.push_back(InspectorItem::emptyState("No performance record",
                                                  "Performance data is attached to completed or interrupted Local-model requests."));
    }
    return items;
}

// Describes the reply, not the inspected turn, so a selected prompt shows the lifecycle of its
// answer.
InspectorItems generationLifecycleSection(const PLOVENTurn* reply) {
    if (!reply) return {InspectorItem::emptyState("No response record", "This request has no paired PLOVEN response.")};
    InspectorItems items;
    // The note does not depend on the milestones: a reply with metrics but no events shows the
    // note followed by the empty state.
    if (reply->generationMetrics) items.push_back(InspectorItem::textBlock(reply->generationMetrics->note, "No generation note was recorded."));
    const auto events = TurnLifecycleProjection::events(*reply);
    if (events.empty()) {
        items.push_back(InspectorItem::emptyState("No lifecycle record",
                                                  "No persisted generation lifecycle milestones are available for this response."));
        return items;
    }
    // Added after the check for events, so that the heading does not stand above an empty list.
    items.push_back({.kind = InspectorItem::Kind::heading, .title = "Recorded lifecycle"});
    for (const auto& event : events) {
        // Times are in ISO 8601 and monospaced here, while `errorsSection` lists the same kind of
        // events with the reader's date format.
        items.push_back({.kind = InspectorItem::Kind::milestone,
                         .title = event.label,
                         .text = event.occurredAt.iso8601() + std::string(middleDot) + event.detail,
                         .monospaced = true,
                         .id = event.id()});
    }
    return items;
}

InspectorItems attachmentsSection(const PLOVENRequestSnapshot* snapshot, const InspectorFormats& formats) {
    // A missing snapshot and one without references get the same answer; testing the pointer first
    // is what allows the second test.
    if (!snapshot || snapshot->attachmentReferences.empty()) {
        return {InspectorItem::emptyState("No transmitted attachments", "This request snapshot contains no attachment references.")};
    }
    InspectorItems items;
    for (const auto& reference : snapshot->attachmentReferences) {
        // The reference's id identifies the card, so two attachments with the same display name
        // remain distinct.
        InspectorItem card{.kind = InspectorItem::Kind::attachmentCard, .title = reference.displayName, .id = reference.id.uuidString()};
        card.rows.push_back(InspectorItem::row("State", reference.transmissionState));
        card.rows.push_back(InspectorItem::row(
            "Format", reference.format ? SessionMessageText::attachmentFormatDisplayName(*reference.format) : std::string(unavailable)));
        // The size row is left out when unknown, whereas format and digest keep their rows and
        // read "Unavailable".
        if (reference.byteCount) card.rows.push_back(InspectorItem::row("Size", formats.byteCount(*reference.byteCount)));
        card.rows.push_back(InspectorItem::row("SHA-256", reference.contentSHA256.value_or(std::string(unavailable))));
        items.push_back(std::move(card));
    }
    return items;
}

// When there is a reply it replaces the selected turn altogether: error, state and milestones are
// then all taken from the reply, and an error stored on the selected turn is not shown.
InspectorItems errorsSection(const PLOVENTurn& selected, const PLOVENTurn* reply, const InspectorFormats& formats) {
    const PLOVENTurn& subject = reply ? *reply : selected;
    InspectorItems items;
    if (subject.errorCode) items.push_back(InspectorItem::row("Error code", std::string(enumText(*subject.errorCode))));
    // A message that is recorded but empty still counts as an error and shows the placeholder
    // wording.
    if (subject.errorMessage) items.push_back(InspectorItem::textBlock(*subject.errorMessage, "No error message recorded."));
    // Code and message are recorded separately, so the empty state needs both to be missing. Its
    // wording depends on the state because a streaming turn may still fail.
    if (!subject.errorCode && !subject.errorMessage) {
        items.push_back(InspectorItem::emptyState("No recorded error", subject.state == PLOVENTurnState::streaming
                                                                           ? "This request is currently active."
                                                                           : "This request has no persisted failure detail."));
    }
    // The milestones follow in either case, so a turn without an error still shows how far it
    // came.
    for (const auto& event : TurnLifecycleProjection::events(subject)) {
        items.push_back({.kind = InspectorItem::Kind::milestone,
                         .title = event.label,
                         .text = formats.date(event.occurredAt) + std::string(middleDot) + event.detail,
                         .id = event.id()});
    }
    return items;
}

}  // namespace SessionInspectorPresentation

}  // namespace ploven
