#include "PLOVENFaldimere/Presentation/SessionMessageText.hpp"

#include <QDateTime>

#include <cmath>

namespace ploven::SessionMessageText {

namespace {

constexpr std::string_view middleDot = " \u00B7 ";

QDateTime dateTimeOf(const Date& date) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(date.unixSeconds() * 1000.0)), Qt::UTC);
}

}  // namespace

std::string localizedMessageDuration(double seconds, const QLocale& locale) {
    if (seconds < 1) return locale.toString(static_cast<qlonglong>(std::round(seconds * 1000.0))).toStdString() + " ms";
    return locale.toString(seconds, 'f', 1).toStdString() + " sec";
}

std::string localizedTimestamp(const Date& date, const QLocale& locale, const QTimeZone& zone) {
    const QDateTime local = dateTimeOf(date).toTimeZone(zone);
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

std::string messageTimingHelp(const SessionMessagePresentation& presentation) {
    return presentation.timestampVerb + " " + presentation.timestampDate.iso8601();
}

std::string messageModelHelp(const SessionMessagePresentation& presentation) {
    return "Exact model: " + presentation.modelID + " @ " + presentation.modelRevision;
}

std::string displayText(const PLOVENTurn& turn) {
    std::string answer = turn.finalAnswerText();
    if (turn.state != PLOVENTurnState::streaming || !answer.empty()) return answer;
    return turn.reasoningText() ? "Waiting for final answer\u2026" : "Thinking\u2026";
}

std::optional<OutcomeStatus> turnOutcomeStatus(const PLOVENTurn& turn) {
    switch (turn.state) {
    case PLOVENTurnState::cancelled:
        return OutcomeStatus{"Stopped", false};
    case PLOVENTurnState::failed:
        return OutcomeStatus{turn.errorMessage.value_or("Generation failed."), true};
    case PLOVENTurnState::completed:
    case PLOVENTurnState::streaming:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> fallbackNotice(const PLOVENTurn& turn) {
    if (turn.role != PLOVENTurnRole::assistant || !turn.requestSnapshot || !turn.requestSnapshot->fallbackFromModelID) {
        return std::nullopt;
    }
    return "Fallback response" + std::string(middleDot) + "requested " + *turn.requestSnapshot->fallbackFromModelID;
}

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
        return "Visual PDF";
    case PLOVENAttachmentFormat::image:
        return "Image";
    case PLOVENAttachmentFormat::audio:
        return "Audio";
    case PLOVENAttachmentFormat::video:
        return "Video";
    }
    return "Plain text";
}

}  // namespace ploven::SessionMessageText
