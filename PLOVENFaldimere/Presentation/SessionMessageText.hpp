#pragma once

// The texts a message card shows beside the message itself: its timing line, durations, the placeholder
// of a reply that has not answered yet, the outcome of a stopped or failed reply, and the inspector's
// seconds and attachment format names. Locale and time zone are parameters, so each text is testable.

#include "PLOVENCore/RequestAssembly/PLOVENAttachmentFormat.hpp"
#include "PLOVENCore/SessionData/PLOVENTurn.hpp"
#include "PLOVENFaldimere/Presentation/SessionMessagePresentation.hpp"

#include <QLocale>
#include <QTimeZone>

#include <optional>
#include <string>

namespace ploven::SessionMessageText {

// Below a second in whole milliseconds ("250 ms", "1,000 ms"), else with one decimal ("12.3 sec").
std::string localizedMessageDuration(double seconds, const QLocale& locale);
// The abbreviated date and the time of day in the given zone.
std::string localizedTimestamp(const Date& date, const QLocale& locale, const QTimeZone& zone);
// "Completed Mar 1, 2026 9:15 AM · Duration 2.5 sec".
std::string messageTimingLabel(const SessionMessagePresentation& presentation, const QLocale& locale, const QTimeZone& zone);
// The timing label's help: the verb and the time in ISO 8601 (UTC).
std::string messageTimingHelp(const SessionMessagePresentation& presentation);
// "Exact model: " id " @ " revision.
std::string messageModelHelp(const SessionMessagePresentation& presentation);

// The message as the card shows it: a streaming reply without answer text shows a placeholder,
// every other turn its answer, also when empty.
std::string displayText(const PLOVENTurn& turn);

struct OutcomeStatus {
    std::string text;
    bool isFailure = false;
};
// "Stopped" for a cancelled turn, the error for a failed one, nothing otherwise.
std::optional<OutcomeStatus> turnOutcomeStatus(const PLOVENTurn& turn);
// For a reply another model answered: that the Fallback answered, why the requested model (named from the
// catalogue when it has it) did not, and what lets it answer.
std::optional<std::string> fallbackNotice(const PLOVENTurn& turn,
                                          const std::optional<CuratedModelCatalogue>& catalogue);
// For a reply that ran into the output cap the Local memory budget set: where it stopped and how to let
// replies run longer.
std::optional<std::string> memoryCapNotice(const PLOVENTurn& turn);

// Three fraction digits in the locale's separators, then " seconds".
std::string secondsLabel(double seconds, const QLocale& locale);
std::string attachmentFormatDisplayName(PLOVENAttachmentFormat format);

}  // namespace ploven::SessionMessageText
