/*
 * Checks which menu items a turn offers, the texts it copies and the help strings beside it. Turns
 * and sessions come from the shared test helpers and go straight into the static functions of
 * SessionMessageActions, so no view or event loop takes part. A prompt and its reply belong
 * together through a shared request ID, which the tests set by hand where they need a pair.
 * Expected values are complete strings, so a changed word, order or divider fails a test.
 */
#include "PLOVENFaldimere/SessionView/SessionMessageActions.hpp"

#include "PLOVENFaldimere/tests/SessionView/SessionViewTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::sessionMessageActionsTests {
namespace {

using namespace sessionViewTesting;
using SessionMessageActions::Action;
using K = PLOVENReasoningSegmentKind;

// "title:enabled" per item, with "|" for a divider.
std::string describe(const std::vector<SessionMessageActions::MenuItem>& items) {
    // An item always ends in a space, so expected strings do too: an enabled copy item followed by
    // a divided, disabled one gives "Copy Message:on | Read Aloud:off ".
    std::string text;
    for (const auto& item : items) {
        if (item.dividerBefore) text += "| ";
        text += item.title + (item.enabled ? ":on " : ":off ");
    }
    return text;
}

}  // namespace

TEST(SessionMessageActions, MenuItemsAndWhenTheyAreEnabled) {
    // Shared by the prompt and the answer, which is what enables Copy Request and Response for
    // both. The thinking and failed replies have request IDs of their own, and that item is off
    // for them.
    const UUID requestID = UUID::random();
    const PLOVENTurn prompt = userTurn("Why?", requestID);
    const PLOVENTurn answer = reply(PLOVENTurnState::completed, "Because.", requestID);
    const PLOVENTurn thinking = reasoningReply(PLOVENTurnState::streaming, {});
    PLOVENTurn failed = reply(PLOVENTurnState::failed, "");
    failed.requestID = UUID::random();
    const PLOVENSession session = sessionWith({prompt, answer, thinking, failed});
    // The flags are positional. As the cases below show, the first enables Read Aloud, the second
    // turns its title into Stop Reading, and the third enables Retry Response.
    const SessionMessageActions::Context reader{true, false, false};

    struct Case {
        const char* name;
        PLOVENTurn turn;
        SessionMessageActions::Context context;
        const char* items;
    };
    // The thinking reply is the one turn here with a reasoning presentation, and the one whose
    // menu has Copy Complete Model Output. Retry Response appears for the failed reply even when
    // it is off, so a missing retry shows as a disabled item and not as a shorter menu.
    const std::vector<Case> cases{
        {"prompt with its answer", prompt, reader,
         "Copy Message:on Copy with Metadata:on Copy Request and Response:on | Read Aloud:on Inspect Details:on "},
        {"answer being read", answer, {true, true, false},
         "Copy Message:on Copy with Metadata:on Copy Request and Response:on | Stop Reading:on Inspect Details:on "},
        {"reader feature off", answer, {false, false, false},
         "Copy Message:on Copy with Metadata:on Copy Request and Response:on | Read Aloud:off Inspect Details:on "},
        {"a reply still thinking never copies or reads the placeholder", thinking, reader,
         "Copy Message:off Copy with Metadata:off Copy Complete Model Output:off Copy Request and Response:off | Read "
         "Aloud:off Inspect Details:on "},
        {"failed reply that cannot retry", failed, reader,
         "Copy Message:off Copy with Metadata:off Copy Request and Response:off | Read Aloud:off Inspect Details:on | "
         "Retry Response:off "},
        {"failed reply that can retry", failed, {true, false, true},
         "Copy Message:off Copy with Metadata:off Copy Request and Response:off | Read Aloud:off Inspect Details:on | "
         "Retry Response:on "},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(SessionMessageActions::menuItems(c.turn, session, c.context)), c.items) << c.name;

    // A blank answer has nothing to read aloud, though it can be copied: white space and line breaks
    // of all Unicode (no-break, ideographic, line and paragraph separators, next line), not ASCII's only.
    for (const char* text : {" \n\t", "\u00A0", "\u3000\u2028", "\u2029\u0085 \u2003"}) {
        // Names the text in a failure message, since these strings look alike when printed.
        SCOPED_TRACE(text);
        const PLOVENTurn blank = reply(PLOVENTurnState::completed, text, requestID);
        const auto items = SessionMessageActions::menuItems(blank, sessionWith({prompt, blank}), reader);
        // Positions follow the menu of a reply without reasoning: three copy items at 0 to 2, then
        // Read Aloud at 3. The check of the action below guards that index should an item be added
        // before it.
        EXPECT_TRUE(items[0].enabled);
        EXPECT_FALSE(items[3].enabled);
        EXPECT_EQ(items[3].action, Action::readAloud);
        EXPECT_FALSE(SessionMessageActions::hasReadableText(blank));
    }
    // One visible character among the same kinds of white space is enough to make the text
    // readable.
    EXPECT_TRUE(SessionMessageActions::hasReadableText(reply(PLOVENTurnState::completed, "\u00A0x\u3000", requestID)));
}

TEST(SessionMessageActions, CopyTextsAreThoseOfTheTurnNotOfThePlaceholder) {
    const UUID requestID = UUID::random();
    const PLOVENTurn prompt = userTurn("Why is the sky blue?", requestID);
    // This helper leaves the turn's own text empty, so what is copied must come from the segments:
    // the answer segment alone for the message, both joined in order for the complete output.
    PLOVENTurn answer = reasoningReply(PLOVENTurnState::completed, {{K::reasoning, "Rayleigh. "}, {K::answer, "Scattering."}});
    // The helper gave the reply a random request ID; without this line it would have no prompt to
    // be copied with.
    answer.requestID = requestID;
    answer.completedAt = at(101);
    // The unrelated prompt stands between the pair, so matching by position would copy "other"
    // instead of the question.
    const PLOVENSession session = sessionWith({prompt, userTurn("other"), answer});
    const auto presentation = SessionMessagePresentation::resolve(answer, std::nullopt);

    EXPECT_EQ(SessionMessageActions::copyText(Action::copyMessage, answer, session, presentation, "T", "1.0 sec"), "Scattering.");
    EXPECT_EQ(SessionMessageActions::copyText(Action::copyCompleteModelOutput, answer, session, presentation, "T", "1.0 sec"),
              "Rayleigh. Scattering.");
    EXPECT_EQ(SessionMessageActions::copyText(Action::copyRequestAndResponse, answer, session, presentation, "T", "1.0 sec"),
              "You\nWhy is the sky blue?\n\nPLOVEN\nScattering.");
    // The completion time and duration are passed in already formatted and appear verbatim, which
    // keeps the expected text free of locale and time zone.
    EXPECT_EQ(SessionMessageActions::copyText(Action::copyWithMetadata, answer, session, presentation, "T", "1.0 sec"),
              "PLOVEN\nModel: CM-A\nCompleted: T\nState: Completed\nDuration: 1.0 sec\n\nScattering.");
    // A request ID that no turn carries gives an empty text, not a heading with nothing under it.
    EXPECT_EQ(SessionMessageActions::requestAndResponseText(session, UUID::random()), "");
}

TEST(SessionMessageActions, HeaderAndRetryTexts) {
    const PLOVENTurn prompt = userTurn("q");
    const PLOVENTurn answer = reply(PLOVENTurnState::completed, "a");
    // The role picks the noun, message or response, until the copied flag replaces the whole text.
    EXPECT_EQ(SessionMessageActions::copyButtonHelp(prompt, false), "Copy message");
    EXPECT_EQ(SessionMessageActions::copyButtonHelp(answer, false), "Copy response");
    EXPECT_EQ(SessionMessageActions::copyButtonHelp(answer, true), "Copied");
    EXPECT_EQ(SessionMessageActions::readButtonHelp(false), "Read this message aloud");
    EXPECT_EQ(SessionMessageActions::readButtonHelp(true), "Stop reading this message");
    EXPECT_EQ(SessionMessageActions::readButtonAccessibilityLabel(prompt, false), "Read your message aloud");
    EXPECT_EQ(SessionMessageActions::readButtonAccessibilityLabel(answer, true), "Stop reading PLOVEN message");
    using Retry = SessionMessageActions::Retry;
    EXPECT_EQ(SessionMessageActions::retryHelp(Retry::now), "Retry with the same prompt, model revision, and output cap");
    EXPECT_EQ(SessionMessageActions::retryHelp(Retry::afterLoadingModel),
              "Load this Session\u2019s model, then retry with the same prompt, model revision, and output cap");
    EXPECT_EQ(SessionMessageActions::retryHelp(Retry::unavailable), "Prepare the same Local model revision before retrying");
    // Waiting for the reply's own model: named, with what to do.
    using Needed = SessionMessageActions::RetryModel;
    // The values after the name are positional too: the second adds "the Fallback model", and a
    // false third switches to the advice for a model not installed in the same version.
    for (const auto& [needed, help] : std::vector<std::pair<Needed, std::string>>{
             {{"Llama 3.2 3B", false, true},
              "This reply came from Llama 3.2 3B. To retry it, use Llama 3.2 3B in this Session."},
             {{"Llama 3.2 1B", true, true},
              "This reply came from Llama 3.2 1B, the Fallback model. To retry it, use Llama 3.2 1B in this Session."},
             {{"Llama 3.2 1B", false, false},
              "This reply came from Llama 3.2 1B, which is not installed in the same version. Send your message again "
              "to "
              "answer it with this Session\u2019s model."}}) {
        EXPECT_EQ(SessionMessageActions::retryHelp(Retry::unavailable, needed), help);
        // The needed model matters while retry is unavailable; once retry can run now, the help is
        // the same with or without it.
        EXPECT_EQ(SessionMessageActions::retryHelp(Retry::now, needed), SessionMessageActions::retryHelp(Retry::now));
    }
    EXPECT_EQ(SessionMessageActions::useRetryModelTitle({"Llama 3.2 1B", true, true}), "Use Llama 3.2 1B");
    for (const auto& [state, shows] : std::vector<std::pair<PLOVENTurnState, bool>>{{PLOVENTurnState::completed, false},
                                                                                  {PLOVENTurnState::streaming, false},
                                                                                  {PLOVENTurnState::cancelled, true},
                                                                                  {PLOVENTurnState::failed, true}}) {
        EXPECT_EQ(SessionMessageActions::showsRetry(reply(state, "")), shows);
        // The same states on a user turn offer no retry, so the role is decisive even for a failed
        // one.
        EXPECT_FALSE(SessionMessageActions::showsRetry(turnOf(PLOVENTurnRole::user, state, "")));
    }
}

}  // namespace ploven::sessionMessageActionsTests
