/*
 * Produces the texts shown around a transcript message: timing, model, placeholder, outcome and
 * notices. The timing and model texts read a resolved SessionMessagePresentation, while the
 * placeholder, outcome and notices work from the turn itself. Locale and time zone come in as
 * arguments where needed, so the results do not depend on the process defaults. An empty optional
 * means there is nothing to show.
 */
#include "PLOVENFaldimere/Presentation/SessionMessageText.hpp"

#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace ploven::SessionMessageText {

namespace {

constexpr std::string_view middleDot = " \u00B7 ";

// Rounding keeps a product that falls just below a whole millisecond from losing one. The result
// is in UTC, and the caller moves it to the display zone.
QDateTime dateTimeOf(const Date& date) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(date.unixSeconds() * 1000.0)), Qt::UTC);
}

}  // namespace

std::string localizedMessageDuration(double seconds, const QLocale& locale) {
    // Below one second the value is shown in whole milliseconds: 0.25 gives "250 ms", while 12.34
    // falls through to "12.3 sec".
    if (seconds < 1) return locale.toString(static_cast<qlonglong>(std::round(seconds * 1000.0))).toStdString() + " ms";
    return locale.toString(seconds, 'f', 1).toStdString() + " sec";
}

std::string localizedTimestamp(const Date& date, const QLocale& locale, const QTimeZone& zone) {
    // The zone is applied before date and time are split, because it can change the day: 23:30 UTC
    // is 01:30 on the next day at UTC+2.
    const QDateTime local = dateTimeOf(date).toTimeZone(zone);
    // The date pattern fixes the order of its parts and the locale supplies the month name. The
    // time follows the locale's short format entirely.
    return (locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QLatin1Char(' ') +
            locale.toString(local.time(), QLocale::ShortFormat))
        .toStdString();
}

std::string messageTimingLabel(const SessionMessagePresentation& presentation, const QLocale& locale, const QTimeZone& zone) {
    std::string label = presentation.timestampVerb + " " + localizedTimestamp(presentation.timestampDate, locale, zone);
    if (presentation.durationSeconds) {
        label += std::string(middleDot) + "Duration " + localizedMessageDuration(*presentation.durationSeconds, locale);
    }
    return label;
}

// Uses the ISO 8601 form without a locale, in contrast to the label, so the text is the same for
// every user.
std::string messageTimingHelp(const SessionMessagePresentation& presentation) {
    return presentation.timestampVerb + " " + presentation.timestampDate.iso8601();
}

std::string messageModelHelp(const SessionMessagePresentation& presentation) {
    return "Exact model: " + presentation.modelID + " @ " + presentation.modelRevision;
}

std::string displayText(const PLOVENTurn& turn) {
    std::string answer = turn.finalAnswerText();
    // A placeholder appears only while the turn is streaming and has no answer text yet. A
    // finished turn with an empty answer stays empty.
    if (turn.state != PLOVENTurnState::streaming || !answer.empty()) return answer;
    return turn.reasoningText() ? "Waiting for final answer\u2026" : "Thinking\u2026";
}

// The flag is true for a failure and false for a stop. Completed and streaming turns have no
// outcome to report.
std::optional<OutcomeStatus> turnOutcomeStatus(const PLOVENTurn& turn) {
    switch (turn.state) {
    case PLOVENTurnState::cancelled:
        return OutcomeStatus{"Stopped", false};
    case PLOVENTurnState::failed:
        // The default text applies only when no error message is set. A message that is set but
        // empty is passed on as it is.
        return OutcomeStatus{turn.errorMessage.value_or("Generation failed."), true};
    case PLOVENTurnState::completed:
    case PLOVENTurnState::streaming:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> fallbackNotice(const PLOVENTurn& turn,
                                          const std::optional<CuratedModelCatalogue>& catalogue) {
    // The checks run left to right, so the snapshot is known to exist before its fallback id is
    // read, and both dereferences below are valid.
    if (turn.role != PLOVENTurnRole::assistant || !turn.requestSnapshot || !turn.requestSnapshot->fallbackFromModelID) {
        return std::nullopt;
    }
    const PLOVENRequestSnapshot& snapshot = *turn.requestSnapshot;
    const std::string& requestedID = *snapshot.fallbackFromModelID;
    std::string requested = requestedID;
    if (catalogue) {
        // Matches by id alone, without the revision. If there is no catalogue or no match, the
        // notice names the requested model by its id.
        const auto found = std::ranges::find(catalogue->models, requestedID, &CuratedModel::id);
        if (found != catalogue->models.end()) requested = found->displayName;
    }
    // This wording remains when there is no reason code or the code has no case of its own below.
    std::string why = " could not answer.";
    if (snapshot.fallbackReasonCode) {
        switch (*snapshot.fallbackReasonCode) {
            // Both codes lead to the same advice, since the remedy offered is the same memory
            // setting.
            case RuntimeErrorCode::insufficientMemory:
            case RuntimeErrorCode::outputBudgetFailed:
                why = " did not have enough Local memory for this reply. Raise the Local memory budget " +
                      std::string(LocalModelLibrary::settingsMemoryWay) + " for it to answer.";
                break;
            case RuntimeErrorCode::modelLoadFailed: why = " could not be loaded."; break;
            case RuntimeErrorCode::generationFailed: why = " failed before it answered."; break;
            case RuntimeErrorCode::serviceUnavailable: why = " was unavailable."; break;
            default: break;
        }
    }
    return "Answered by the Fallback model: " + requested + why;
}

// Returns a notice only when a completed assistant turn stopped at its length limit and the memory
// cap is among the recorded budget reasons. A length stop alone is not enough, because the advice
// to raise the memory budget would then not fit the cause.
std::optional<std::string> memoryCapNotice(const PLOVENTurn& turn) {
    if (turn.role != PLOVENTurnRole::assistant || turn.state != PLOVENTurnState::completed || !turn.requestSnapshot ||
        !turn.generationMetrics || turn.generationMetrics->runtimeStopReason != RuntimeGenerationStopReason::length) {
        return std::nullopt;
    }
    const PLOVENRequestBudget& budget = turn.requestSnapshot->budget;
    // Cut by the memory only when its cap was the one that set the budget.
    if (!budget.outputBudgetReasonCodes ||
        std::ranges::find(*budget.outputBudgetReasonCodes, PLOVENOutputBudgetReasonCode::memoryCapApplied) ==
            budget.outputBudgetReasonCodes->end()) {
        return std::nullopt;
    }
    // The token count is written without locale grouping, so 2048 reads "2048 tokens".
    return "This reply stopped at " + std::to_string(budget.effectiveOutputTokens) +
           " tokens, the most the Local memory budget left for it. Raise the Local memory budget " +
           std::string(LocalModelLibrary::settingsMemoryWay) + " for longer replies.";
}

// Keeps three decimals even when they are zero: 1.5 gives "1.500 seconds" in a locale with a
// decimal point.
std::string secondsLabel(double seconds, const QLocale& locale) {
    return locale.toString(seconds, 'f', 3).toStdString() + " seconds";
}

std::string attachmentFormatDisplayName(PLOVENAttachmentFormat format) {
    switch (format) {
    case PLOVENAttachmentFormat::plainText:
        return "Plain text";
    case PLOVENAttachmentFormat::sourceCode:
        return "Source code";
    case PLOVENAttachmentFormat::markdown:
        return "Markdown";
    case PLOVENAttachmentFormat::json:
        return "JSON";
    case PLOVENAttachmentFormat::yaml:
        return "YAML";
    case PLOVENAttachmentFormat::xml:
        return "XML";
    case PLOVENAttachmentFormat::csv:
        return "CSV";
    case PLOVENAttachmentFormat::searchablePDF:
        return "Searchable PDF";
    case PLOVENAttachmentFormat::scannedPDF:
        // The wording matches the "Visual PDF" entry that ModelCapabilityPresentation adds to its
        // label, so change both together.
        return "Visual PDF";
    case PLOVENAttachmentFormat::image:
        return "Image";
    case PLOVENAttachmentFormat::audio:
        return "Audio";
    case PLOVENAttachmentFormat::video:
        return "Video";
    }
    // Reached only by a value outside the enumerators, which then reads as plain text.
    return "Plain text";
}

}  // namespace ploven::SessionMessageText
