/*
 * Tests how a stored turn becomes what a message shows: header, timing line, body text, notices
 * and copied text. SessionMessagePresentation::resolve derives labels, dates and the model name
 * from a turn and an optional catalogue; SessionMessageText formats those results or reads the
 * turn itself. Locale and time zone are passed in for localized texts, so the expectations do not
 * follow the settings of the machine. The turns come from shared builders, and the expected values
 * rely on what those fill in: a creation time of 100, model CM-A and revision rev-a.
 */
#include "PLOVENFaldimere/Presentation/SessionMessagePresentation.hpp"
#include "PLOVENFaldimere/Presentation/SessionMessageText.hpp"

#include "PLOVENCore/tests/CatalogueTestSupport.hpp"
#include "PLOVENFaldimere/tests/SessionView/SessionViewTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::sessionMessagePresentationTests {
namespace {

using namespace sessionViewTesting;

// One row of the header table. An empty completedAt means the turn has no completion time; an
// empty stateLabel or duration means the header must leave that part out. The name is printed when
// a check fails.
struct HeaderCase {
    const char* name;
    PLOVENTurnRole role;
    PLOVENTurnState state;
    std::optional<double> completedAt;
    const char* verb;
    // In the seconds that at() takes. The rows without a completion time expect 100, the creation
    // time of the built turns.
    double timestamp;
    std::optional<std::string> stateLabel;
    std::optional<double> duration;
};

}  // namespace

TEST(SessionMessagePresentation, HeaderFollowsRoleStateAndCompletion) {
    using R = PLOVENTurnRole;
    using S = PLOVENTurnState;
    // The state label follows the state alone, but the verb also needs a completion time: a failed
    // reply without one reads "Started" beside "Failed". A streaming reply keeps "Started" even
    // with a completion time, though its date and duration already use it: 104 - 100 = 4. A
    // completion at 90 lies 10 seconds before creation, and the duration is held at 0 instead of
    // -10.
    const std::vector<HeaderCase> cases{
        {"user ignores state and completion", R::user, S::failed, 130, "Sent", 100, std::nullopt, std::nullopt},
        {"streaming reply", R::assistant, S::streaming, std::nullopt, "Started", 100, "Generating", std::nullopt},
        {"streaming reply with completion time", R::assistant, S::streaming, 104, "Started", 104, "Generating", 4.0},
        {"completed", R::assistant, S::completed, 112.5, "Completed", 112.5, "Completed", 12.5},
        {"cancelled", R::assistant, S::cancelled, 101, "Stopped", 101, "Stopped", 1.0},
        {"failed", R::assistant, S::failed, 102, "Failed", 102, "Failed", 2.0},
        {"failed without completion", R::assistant, S::failed, std::nullopt, "Started", 100, "Failed", std::nullopt},
        {"completion before creation", R::assistant, S::completed, 90, "Completed", 90, "Completed", 0.0},
    };
    for (const HeaderCase& c : cases) {
        PLOVENTurn turn = turnOf(c.role, c.state, "text");
        // Left untouched for rows without a completion time, so that the fallback to the creation
        // time is tested.
        if (c.completedAt) turn.completedAt = at(*c.completedAt);
        const auto presentation = SessionMessagePresentation::resolve(turn, std::nullopt);
        EXPECT_EQ(presentation.roleLabel, c.role == R::user ? "You" : "PLOVEN") << c.name;
        EXPECT_EQ(presentation.timestampVerb, c.verb) << c.name;
        EXPECT_EQ(presentation.timestampDate, at(c.timestamp)) << c.name;
        EXPECT_EQ(presentation.stateLabel, c.stateLabel) << c.name;
        EXPECT_EQ(presentation.durationSeconds, c.duration) << c.name;
    }
}

TEST(SessionMessagePresentation, OnlyTheExactPinnedRevisionGivesTheDisplayName) {
    // The catalogue cases below are matched against the model and revision recorded in this one
    // turn, CM-A at rev-a.
    const PLOVENTurn turn = reply(PLOVENTurnState::completed, "answer");
    struct Case {
        const char* name;
        std::optional<CuratedModelCatalogue> catalogue;
        const char* displayName;
    };
    // Id and revision must both match, or the name falls back to the model id. In the last case
    // "Old" has the right id but the wrong revision and is passed over; of the two exact matches
    // the earlier one wins.
    const std::vector<Case> cases{
        {"pinned revision", catalogueOf({curatedModel("CM-A", "rev-a", "Model A")}), "Model A"},
        {"other revision", catalogueOf({curatedModel("CM-A", "rev-b", "Model A")}), "CM-A"},
        {"no pinned revision", catalogueOf({curatedModel("CM-A", std::nullopt, "Model A")}), "CM-A"},
        {"no catalogue", std::nullopt, "CM-A"},
        {"first match in catalogue order",
         catalogueOf({curatedModel("CM-A", "rev-b", "Old"), curatedModel("CM-A", "rev-a", "First"),
                      curatedModel("CM-A", "rev-a", "Second")}),
         "First"},
    };
    for (const Case& c : cases) {
        const auto presentation = SessionMessagePresentation::resolve(turn, c.catalogue);
        EXPECT_EQ(presentation.modelDisplayName, c.displayName) << c.name;
        // The id and revision come from the turn, so they stay the same whatever the catalogue
        // holds.
        EXPECT_EQ(presentation.modelID, "CM-A") << c.name;
        EXPECT_EQ(presentation.modelRevision, "rev-a") << c.name;
    }
}

TEST(SessionMessagePresentation, CopyWithMetadataHasItsHeaderLinesThenAnEmptyLineThenTheText) {
    PLOVENTurn answer = reply(PLOVENTurnState::completed, "The answer");
    answer.completedAt = at(102.5);
    const auto finished = SessionMessagePresentation::resolve(answer, catalogueOf({curatedModel("CM-A", "rev-a", "Model A")}));
    // The date and duration arrive as finished texts, and the function only places them. That
    // keeps this check free of locale and time zone.
    EXPECT_EQ(finished.copyWithMetadata("The answer", "Mar 1, 2026 9:15 AM", "2.5 sec"),
              "PLOVEN\nModel: Model A\nCompleted: Mar 1, 2026 9:15 AM\nState: Completed\nDuration: 2.5 sec\n\nThe answer");

    // A prompt has no state label and no duration, and both lines disappear instead of staying
    // empty. Without a catalogue the model line shows the id.
    const auto prompt = SessionMessagePresentation::resolve(userTurn("Hi"), std::nullopt);
    EXPECT_EQ(prompt.copyWithMetadata("Hi", "T", std::nullopt), "You\nModel: CM-A\nSent: T\n\nHi");
    // An empty message still ends with the separator line and an empty last line.
    EXPECT_EQ(prompt.copyWithMetadata("", "T", std::nullopt), "You\nModel: CM-A\nSent: T\n\n");
}

TEST(SessionMessageText, DurationsAndSecondsFollowTheLocale) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case {
        double seconds;
        const char* english;
        const char* german;
    };
    // Below one second the value is shown in whole milliseconds, rounded: 0.0005 s is 0.5 ms and
    // gives 1 ms. The unit is chosen before rounding, so 0.9996 s gives 1,000 ms and not 1.0 sec.
    // From one second on there is one decimal. The locale sets the decimal and grouping signs, but
    // not the unit names.
    for (const Case& c : std::vector<Case>{{0.25, "250 ms", "250 ms"},
                                           {0.0, "0 ms", "0 ms"},
                                           {0.0005, "1 ms", "1 ms"},
                                           {0.9996, "1,000 ms", "1.000 ms"},
                                           {1.0, "1.0 sec", "1,0 sec"},
                                           {12.345, "12.3 sec", "12,3 sec"},
                                           {1234.5, "1,234.5 sec", "1.234,5 sec"}}) {
        EXPECT_EQ(SessionMessageText::localizedMessageDuration(c.seconds, english), c.english) << c.seconds;
        EXPECT_EQ(SessionMessageText::localizedMessageDuration(c.seconds, german), c.german) << c.seconds;
    }
    // This label keeps seconds and three decimals for all values here, zero included, where the
    // message duration would switch to milliseconds.
    EXPECT_EQ(SessionMessageText::secondsLabel(2.5, english), "2.500 seconds");
    EXPECT_EQ(SessionMessageText::secondsLabel(0, english), "0.000 seconds");
    EXPECT_EQ(SessionMessageText::secondsLabel(12345.5, english), "12,345.500 seconds");
    EXPECT_EQ(SessionMessageText::secondsLabel(12345.5, german), "12.345,500 seconds");
}

TEST(SessionMessageText, TimingLineJoinsTimestampAndDurationWithAMiddleDot) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    PLOVENTurn answer = reply(PLOVENTurnState::completed, "x");
    answer.createdAt = *Date::parseISO8601("2026-03-01T09:15:00Z");
    // 2.5 seconds after creation. The half second shows in the duration but must not round the
    // clock time up.
    answer.completedAt = *Date::parseISO8601("2026-03-01T09:15:02.5Z");
    const auto presentation = SessionMessagePresentation::resolve(answer, std::nullopt);
    // Qt's locale data decides the exact characters of the short time format, including the space
    // before AM or PM, so the expected text is built with the same Qt call instead of being
    // written out.
    const std::string time = english.toString(QTime(9, 15, 2), QLocale::ShortFormat).toStdString();
    EXPECT_EQ(SessionMessageText::messageTimingLabel(presentation, english, QTimeZone::utc()),
              "Completed Mar 1, 2026 " + time + " \u00B7 Duration 2.5 sec");
    // Tokyo is nine hours ahead of UTC, so 09:15 becomes 18:15 on the same day and the date part
    // does not change.
    const std::string tokyo = english.toString(QTime(18, 15), QLocale::ShortFormat).toStdString();
    EXPECT_EQ(SessionMessageText::localizedTimestamp(presentation.timestampDate, english, QTimeZone("Asia/Tokyo")),
              "Mar 1, 2026 " + tokyo);
    // The help gives the exact moment in UTC whatever the locale, with the fraction cut: 02.5
    // seconds become 02.
    EXPECT_EQ(SessionMessageText::messageTimingHelp(presentation), "Completed 2026-03-01T09:15:02Z");
    EXPECT_EQ(SessionMessageText::messageModelHelp(presentation), "Exact model: CM-A @ rev-a");

    const auto prompt = SessionMessagePresentation::resolve(userTurn("Hi"), std::nullopt);
    // A prompt has no duration, so the label must stop after the timestamp.
    EXPECT_EQ(SessionMessageText::messageTimingLabel(prompt, english, QTimeZone::utc()).find("Duration"), std::string::npos);
}

TEST(SessionMessageText, DisplayTextShowsAPlaceholderOnlyWhileAReplyStreamsWithoutAnswer) {
    using S = PLOVENTurnState;
    using K = PLOVENReasoningSegmentKind;
    // Nothing has arrived yet, neither reasoning nor answer.
    EXPECT_EQ(SessionMessageText::displayText(reply(S::streaming, "")), "Thinking\u2026");
    // Reasoning alone is not shown as the message; it only changes which placeholder is used. As
    // soon as an answer segment has text, that text replaces the placeholder.
    EXPECT_EQ(SessionMessageText::displayText(reasoningReply(S::streaming, {{K::reasoning, "hmm"}})),
              "Waiting for final answer\u2026");
    EXPECT_EQ(SessionMessageText::displayText(reasoningReply(S::streaming, {{K::reasoning, "hmm"}, {K::answer, "Yes"}})), "Yes");
    // Once the reply is no longer streaming, an empty answer stays empty: a placeholder would
    // promise text that is not coming. The cancelled reply below shows the same with reasoning
    // present.
    EXPECT_EQ(SessionMessageText::displayText(reply(S::completed, "")), "");
    EXPECT_EQ(SessionMessageText::displayText(reasoningReply(S::cancelled, {{K::reasoning, "hmm"}})), "");
}

TEST(SessionMessageText, OutcomeAndFormatTexts) {
    using S = PLOVENTurnState;
    // A completed or streaming reply needs no outcome line; only a stop or a failure does.
    EXPECT_FALSE(SessionMessageText::turnOutcomeStatus(reply(S::completed, "x")));
    EXPECT_FALSE(SessionMessageText::turnOutcomeStatus(reply(S::streaming, "x")));
    const auto stopped = SessionMessageText::turnOutcomeStatus(reply(S::cancelled, "x"));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->text, "Stopped");
    // A stop is an outcome but not an error, and the flag keeps the two apart.
    EXPECT_FALSE(stopped->isFailure);
    PLOVENTurn failed = reply(S::failed, "");
    // Without a stored error message the general sentence stands in. Once one is set, it is shown
    // as it is.
    EXPECT_EQ(SessionMessageText::turnOutcomeStatus(failed)->text, "Generation failed.");
    failed.errorMessage = "The model ran out of memory.";
    EXPECT_EQ(SessionMessageText::turnOutcomeStatus(failed)->text, "The model ran out of memory.");
    EXPECT_TRUE(SessionMessageText::turnOutcomeStatus(failed)->isFailure);

    EXPECT_EQ(SessionMessageText::attachmentFormatDisplayName(PLOVENAttachmentFormat::scannedPDF), "Visual PDF");
    EXPECT_EQ(SessionMessageText::attachmentFormatDisplayName(PLOVENAttachmentFormat::searchablePDF), "Searchable PDF");
    EXPECT_EQ(SessionMessageText::attachmentFormatDisplayName(PLOVENAttachmentFormat::yaml), "YAML");
}

// A reply the Fallback answered names, in words, the model first asked and why it did not answer, and
// what lets it answer; no internal id where the catalogue knows the model's name.
TEST(SessionMessageText, TheFallbackNoticeSaysWhoDidNotAnswerAndWhy) {
    using Code = RuntimeErrorCode;
    const CuratedModelCatalogue catalogue = catalogueTest::catalogueOf({catalogueTest::installableModel("CM-BIG")});
    PLOVENTurn fallback = reply(PLOVENTurnState::completed, "x");
    fallback.requestSnapshot = snapshotFor(fallback.requestID, "CM-FALLBACK", "rev");
    // The snapshot alone is not enough. The notice depends on the model first asked, which is set
    // on the next line.
    EXPECT_FALSE(SessionMessageText::fallbackNotice(fallback, catalogue));
    // The id is looked up in the catalogue, which is why the expected texts say "Tiny CM-BIG".
    fallback.requestSnapshot->fallbackFromModelID = "CM-BIG";
    const std::string memory =
        "Answered by the Fallback model: Tiny CM-BIG did not have enough Local memory for this reply. "
        "Raise the Local memory budget in Settings \u2192 Models \u2192 Memory for it to answer.";
    // Two codes share the memory text, the only one that also tells the user what to change. An
    // absent code still gets a notice, in general words.
    const struct {
        std::optional<Code> code;
        std::string text;
    } cases[] = {
        {Code::outputBudgetFailed, memory},
        {Code::insufficientMemory, memory},
        {Code::modelLoadFailed, "Answered by the Fallback model: Tiny CM-BIG could not be loaded."},
        {Code::generationFailed, "Answered by the Fallback model: Tiny CM-BIG failed before it answered."},
        {Code::serviceUnavailable, "Answered by the Fallback model: Tiny CM-BIG was unavailable."},
        {std::nullopt, "Answered by the Fallback model: Tiny CM-BIG could not answer."},
    };
    // The rows reuse one turn and overwrite its reason. After the loop the reason is that of the
    // last row, none at all, and the check without a catalogue relies on that; a row added at the
    // end would change its expected text.
    for (const auto& c : cases) {
        fallback.requestSnapshot->fallbackReasonCode = c.code;
        EXPECT_EQ(SessionMessageText::fallbackNotice(fallback, catalogue), c.text);
    }
    // A model the catalogue no longer has keeps its id.
    EXPECT_EQ(SessionMessageText::fallbackNotice(fallback, std::nullopt),
              "Answered by the Fallback model: CM-BIG could not answer.");
    // The prompt carries the same request id and snapshot as the reply, fallback fields included,
    // so its missing notice can only be due to its role.
    PLOVENTurn prompt = userTurn("x", fallback.requestID);
    prompt.requestSnapshot = fallback.requestSnapshot;
    EXPECT_FALSE(SessionMessageText::fallbackNotice(prompt, catalogue));
}

// A reply that ran into the cap the memory budget set says so, with the way to raise it; one that ended on
// its own, or that another cap stopped, says nothing.
TEST(SessionMessageText, AReplyCutByTheMemoryCapSaysSo) {
    using Code = PLOVENOutputBudgetReasonCode;
    using Stop = RuntimeGenerationStopReason;
    // Builds a reply that differs just in the three facts the notice depends on: state, stop
    // reason and budget codes. The 796 tokens are the number expected in the text.
    const auto turn = [](PLOVENTurnState state, std::optional<Stop> stop, std::vector<Code> codes) {
        PLOVENTurn answer = reply(state, "x");
        answer.requestSnapshot = snapshotFor(answer.requestID, "CM-A", "rev");
        answer.requestSnapshot->budget.effectiveOutputTokens = 796;
        answer.requestSnapshot->budget.outputBudgetReasonCodes = std::move(codes);
        // The metrics are optional and must exist before the stop reason can be set on them.
        answer.generationMetrics = PLOVENGenerationMetrics{};
        answer.generationMetrics->runtimeStopReason = stop;
        return answer;
    };
    using S = PLOVENTurnState;
    // The notice needs all three together: a completed reply, a stop for length and the memory cap
    // among the codes. The checks below take away one at a time.
    EXPECT_EQ(SessionMessageText::memoryCapNotice(
                  turn(S::completed, Stop::length, {Code::automaticMaximum, Code::memoryCapApplied})),
              "This reply stopped at 796 tokens, the most the Local memory budget left for it. Raise the Local memory "
              "budget in Settings \u2192 Models \u2192 Memory for longer replies.");
    EXPECT_FALSE(SessionMessageText::memoryCapNotice(
        turn(S::completed, Stop::stop, {Code::automaticMaximum, Code::memoryCapApplied})))
        << "it ended before the cap";
    EXPECT_FALSE(SessionMessageText::memoryCapNotice(turn(S::completed, Stop::length, {Code::explicitMaximum})))
        << "the user's own cap";
    EXPECT_FALSE(SessionMessageText::memoryCapNotice(turn(S::cancelled, Stop::length, {Code::memoryCapApplied})))
        << "stopped by the user";
    // Without a recorded stop reason it is unknown whether the cap ended the reply, so nothing is
    // claimed.
    EXPECT_FALSE(SessionMessageText::memoryCapNotice(turn(S::completed, std::nullopt, {Code::memoryCapApplied})));
}

}  // namespace ploven::sessionMessagePresentationTests
