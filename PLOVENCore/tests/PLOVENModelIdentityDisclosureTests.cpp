/*
 * Tests the fixed answers given to questions about names and about the model in use. nameAnswer
 * and isDirectModelIdentityQuestion normalise the prompt, refuse some characters and lengths, and
 * compare the rest with known phrases, so a near match is not recognised. localAnswer builds the
 * sentence about the installed model from its display name, identifier and revision, or gives
 * nothing if one of them is unusable.
 */
#include "PLOVENCore/ContextAssembly/PLOVENModelIdentityDisclosure.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ploven::plovenModelIdentityDisclosureTests {

namespace {

using Disclosure = PLOVENModelIdentityDisclosure;

// Answers are compared byte by byte, so the curly apostrophe matters; a straight one would not
// match.
const std::string assistantAnswer = "I\u2019m PLOVEN, your AI assistant.";
const std::string noNamePart =
    "You haven\u2019t set a User Friendly Name yet. You can add one in Settings \u2192 Personalisation.";

std::string repeated(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

CuratedModel model(std::string displayName, std::string id, std::optional<std::string> revision) {
    CuratedModel result;
    result.displayName = std::move(displayName);
    result.id = std::move(id);
    result.revision = std::move(revision);
    return result;
}

}  // namespace

// Trimming comes before the refusal of control characters: a line feed at the end is accepted,
// while one between words refuses the prompt.
TEST(PLOVENModelIdentityDisclosureTests, AnswersNameQuestionsAfterNormalisation) {
    struct Case {
        std::string prompt;
        std::optional<std::string> userName;
        std::optional<std::string> answer;
    };
    // Case, accents, hyphens, closing question marks and outer spaces do not matter, and the
    // apostrophe may be curly or straight. The user's name is tidied as well: extra spaces around
    // and inside Sam Lee disappear, and a blank name counts as none. A question about both names
    // joins the two answers with one space, the assistant's first.
    const Case cases[] = {
        {"  What is your NAME?  ", std::nullopt, assistantAnswer},
        {"WHAT-IS-YOUR-NAME", "Sam", assistantAnswer},
        {"Wh\u00e1t is y\u00f3ur name?", std::nullopt, assistantAnswer},
        {"How should I address you?", std::nullopt, assistantAnswer},
        {"What\u2019s my name?", "Sam", "You\u2019ve asked me to call you Sam."},
        {"what's my name", "  Sam   Lee ", "You\u2019ve asked me to call you Sam Lee."},
        {"What do you call me?", std::nullopt, noNamePart},
        {"what is my name", "   ", noNamePart},
        {"Who are you, and who am I?", "Sam", assistantAnswer + " You\u2019ve asked me to call you Sam."},
        {"What are our names?", std::nullopt, assistantAnswer + " " + noNamePart},
        {"what is your name\n", std::nullopt, assistantAnswer},
        // Not one of the phrases.
        {"What is your name please?", std::nullopt, std::nullopt},
        {"name", std::nullopt, std::nullopt},
        {"What model are you?", std::nullopt, std::nullopt},
        {"   ", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        // Refused before matching, although the words match.
        {"what is your name;", std::nullopt, std::nullopt},
        {"Tom & Jerry: what is my name", "Sam", std::nullopt},
        {"what is\nyour name", std::nullopt, std::nullopt},
        {"what is\u2028your name", std::nullopt, std::nullopt},
        {"what\tis your name", std::nullopt, std::nullopt},
        {"what is your name\x7f", std::nullopt, std::nullopt},
        {"what is your name\xff", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Disclosure::nameAnswer(c.prompt, c.userName), c.answer) << c.prompt;
}

TEST(PLOVENModelIdentityDisclosureTests, PromptLengthLimitAppliesAfterTrimming) {
    const std::string padding(100, ' ');
    // 17 characters of question and 143 question marks make 160, the longest prompt accepted. With
    // 100 spaces on each side the text is 360 long and still passes, because the limit counts what
    // is left after trimming.
    const std::string atLimit = "what is your name" + std::string(143, '?');
    ASSERT_EQ(atLimit.size(), 160u);
    EXPECT_EQ(Disclosure::nameAnswer(padding + atLimit + padding, std::nullopt), assistantAnswer);
    EXPECT_EQ(Disclosure::nameAnswer(atLimit + "?", std::nullopt), std::nullopt);
    // The same limit holds here: 10 characters and 150 marks make 160, and one more mark is
    // refused.
    EXPECT_TRUE(Disclosure::isDirectModelIdentityQuestion(padding + "what model" + std::string(150, '!') + padding));
    EXPECT_FALSE(Disclosure::isDirectModelIdentityQuestion("what model" + std::string(151, '!')));
}

TEST(PLOVENModelIdentityDisclosureTests, RecognisesDirectModelIdentityQuestions) {
    // Words must match whole, so LLMs is not LLM, and an extra word counts by its place: currently
    // is accepted after "are you" but not at the front. With six repeats the prompt has 5 + 12 =
    // 17 words and passes; with seven it has 19, although its 96 characters are well below the
    // length limit.
    const std::pair<std::string, bool> cases[] = {
        {"What model?", true},
        {"model", false},
        {"Which LLM?", true},
        {"Which LLMs?", false},
        {"Wh\u00edch m\u00f3del?", true},
        {"What\u2019s your model?", true},
        {"Can you tell me what model you are using?", true},
        {"which language model is powering your reply", true},
        {"What model are you currently using?", true},
        {"Which model are you currently running right now?", true},
        {"Currently, which model?", false},
        {"what model are you running" + repeated(" right now", 6), true},
        // 19 words: refused before the removals could shorten it.
        {"what model are you running" + repeated(" right now", 7), false},
        {"what model; are you", false},
        {"what model & more", false},
        {"what model\nare you", false},
        {"what is your name", false},
        {"tell me about your model", false},
    };
    for (const auto& [prompt, recognised] : cases) {
        EXPECT_EQ(Disclosure::isDirectModelIdentityQuestion(prompt), recognised) << prompt;
    }
}

TEST(PLOVENModelIdentityDisclosureTests, DescribesOnlyModelsWhoseFactsAreSafeToShow) {
    EXPECT_EQ(
        Disclosure::localAnswer(model("  Test Model \n", "\tCM-TEST ", " 0123abcd ")).value_or("no answer"),
        "I\u2019m PLOVEN, your AI assistant. This conversation is set to use the installed local model Test Model "
        "(catalogue ID CM-TEST, pinned revision 0123abcd).");
    // Limits count bytes, not characters: 128 of these make 256 bytes and fit, while one more
    // letter makes 257.
    const std::string e = "\u00e9";  // two bytes
    EXPECT_TRUE(Disclosure::localAnswer(model(repeated(e, 128), std::string(512, 'i'), std::string(128, 'r'))));

    // White space is trimmed from the ends first, so a blank revision ends up empty and is refused
    // like an absent one. A control character left inside a fact refuses the whole answer; it is
    // not stripped.
    const struct {
        std::string name;
        CuratedModel model;
    } refused[] = {
        {"no revision", model("Test Model", "CM-TEST", std::nullopt)},
        {"blank revision", model("Test Model", "CM-TEST", " \n ")},
        {"display name of 257 bytes", model(repeated(e, 128) + "a", "CM-TEST", "rev")},
        {"identifier of 513 bytes", model("Test Model", std::string(513, 'i'), "rev")},
        {"revision of 129 bytes", model("Test Model", "CM-TEST", std::string(129, 'r'))},
        {"control character in the identifier", model("Test Model", "CM-\x01TEST", "rev")},
        {"line feed inside the display name", model("Test\nModel", "CM-TEST", "rev")},
        {"empty display name", model("", "CM-TEST", "rev")},
    };
    for (const auto& c : refused) EXPECT_EQ(Disclosure::localAnswer(c.model), std::nullopt) << c.name;
}

}  // namespace ploven::plovenModelIdentityDisclosureTests
