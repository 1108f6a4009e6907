/*
 * Recognises a few fixed questions about names and the selected model by whole-phrase comparison,
 * and builds the replies from fixed text and the values passed in. Both recognisers send the
 * prompt through the same normalisation, which turns it into plain lower-case words or refuses it,
 * and then look the result up in the phrase tables. The tables must therefore be written in
 * exactly that normalised form. The reply that names the model never sees the prompt, so a caller
 * has to ask first whether the prompt is such a question.
 */
#include "PLOVENCore/ContextAssembly/PLOVENModelIdentityDisclosure.hpp"

#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENCore/SessionData/PLOVENUserFriendlyName.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <vector>

namespace ploven {

namespace {

// Phrases stand as normalizedQuestion leaves them: an apostrophe has become a space, so "What's
// your name?" is looked up as "what s your name". An entry with a capital, punctuation or a double
// space could not match.
constexpr std::array<std::string_view, 5> assistantNameQuestions{"what is your name", "what s your name", "who are you",
                                                                 "what should i call you", "how should i address you"};

constexpr std::array<std::string_view, 4> userNameQuestions{"what is my name", "what s my name", "what do you call me",
                                                            "how do you address me"};

// Comparison is by whole phrase, so "what is your name and mine" does not also match the shorter
// entry "what is your name". nameAnswer relies on no phrase standing in two of the name tables.
constexpr std::array<std::string_view, 6> bothNamesQuestions{"what is your name and what is mine",
                                                             "what s your name and what s mine",
                                                             "what is your name and mine",
                                                             "what is my name and what is yours",
                                                             "what are our names",
                                                             "who are you and who am i"};

// The array size is part of the type and must follow the entries. A size larger than the list
// would leave empty views at the end. Entries omit "currently" and "right now", which
// isDirectModelIdentityQuestion removes before the lookup.
constexpr std::array<std::string_view, 32> modelIdentityQuestions{"what model",
                                                                  "which model",
                                                                  "model name",
                                                                  "model id",
                                                                  "what is your model",
                                                                  "what s your model",
                                                                  "what is your model name",
                                                                  "what is the model name",
                                                                  "tell me your model",
                                                                  "tell me your model name",
                                                                  "what model are you",
                                                                  "which model are you",
                                                                  "what model are you using",
                                                                  "which model are you using",
                                                                  "what model do you use",
                                                                  "which model do you use",
                                                                  "what model are you running",
                                                                  "which model are you running",
                                                                  "what model powers your replies",
                                                                  "what model powers this reply",
                                                                  "which language model is powering your reply",
                                                                  "what model is behind ploven",
                                                                  "which model is selected",
                                                                  "what model is used in this conversation",
                                                                  "which llm",
                                                                  "what llm",
                                                                  "what llm are you running",
                                                                  "which llm are you using",
                                                                  "what language model are you using",
                                                                  "which language model are you using",
                                                                  "can you tell me what model you use",
                                                                  "can you tell me what model you are using"};

// Also opens the combined name reply and the model reply, so those two continue it after a space.
constexpr std::string_view assistantAnswer = "I\u2019m PLOVEN, your AI assistant.";

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& phrases, std::string_view text) {
    return std::find(phrases.begin(), phrases.end(), text) != phrases.end();
}

bool isControl(char32_t scalar) { return u_charType(static_cast<UChar32>(scalar)) == U_CONTROL_CHAR; }

// Covers LF, VT, FF and CR, then NEL and the line and paragraph separators. The last two are not
// control characters in Unicode, so isControl alone would let them through.
bool isLineBreak(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

// Case and diacritics folded away: full case folding, then canonical decomposition without its
// non-spacing marks, so "Wér" becomes "wer".
std::string folded(std::string_view text) {
    // ICU takes a 32-bit length. The cast cannot overflow here because the one caller has already
    // limited the text to maximumPromptUTF8Bytes.
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    // A failure of ICU gives an empty text, which normalises to no words and so matches no phrase.
    if (U_FAILURE(status)) return {};
    const icu::UnicodeString decomposed = nfd->normalize(unicode, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString stripped;
    // Walks by code point, not by UTF-16 unit: U16_LENGTH is 2 for a character outside the basic
    // plane, so a surrogate pair is read and skipped as one.
    for (std::int32_t i = 0; i < decomposed.length();) {
        const UChar32 scalar = decomposed.char32At(i);
        if (u_charType(scalar) != U_NON_SPACING_MARK) stripped.append(scalar);
        i += U16_LENGTH(scalar);
    }
    std::string result;
    stripped.toUTF8String(result);
    return result;
}

// The prompt as lower-case ASCII words joined by single spaces; nothing when it cannot be one of
// these questions (empty, too long, several lines, control characters, ";" or "&").
std::optional<std::string> normalizedQuestion(std::string_view prompt) {
    // The size limit applies after trimming and counts bytes, so an accented letter uses more than
    // one of the 160.
    const std::string_view trimmed = trimmingWhitespaceAndNewlines(prompt);
    if (trimmed.empty() || trimmed.size() > PLOVENModelIdentityDisclosure::maximumPromptUTF8Bytes) return std::nullopt;
    const std::optional<std::u32string> scalars = unicodeScalars(trimmed);
    if (!scalars) return std::nullopt;
    for (const char32_t scalar : *scalars) {
        // Checked before folding, because the loop below turns such characters into spaces and
        // "which model;" would then pass as "which model".
        if (isLineBreak(scalar) || isControl(scalar) || scalar == U';' || scalar == U'&') return std::nullopt;
    }
    std::string words;
    bool pendingSpace = false;
    // Works on bytes: punctuation and the bytes of remaining non-ASCII characters all count as
    // gaps. "What’s your model?" gives "what s your model"; the three bytes of the curly
    // apostrophe make one space, and the gap left by "?" is not written because no word follows.
    for (const char c : folded(trimmed)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (pendingSpace && !words.empty()) words += ' ';
            pendingSpace = false;
            words += c;
        } else {
            pendingSpace = true;
        }
    }
    return words;
}

// Counts spaces, which is right only for words joined by single spaces with none at either end, as
// normalizedQuestion returns them.
std::size_t wordCount(std::string_view words) {
    if (words.empty()) return 0;
    return static_cast<std::size_t>(std::count(words.begin(), words.end(), ' ')) + 1;
}

// Every non-overlapping occurrence, left to right.
std::string replacingOccurrences(std::string_view text, std::string_view target, std::string_view replacement) {
    std::string result;
    std::size_t start = 0;
    // The target must not be empty: an empty one is found at `start` itself, and the loop would
    // not advance.
    for (std::size_t found = text.find(target); found != std::string_view::npos; found = text.find(target, start)) {
        result.append(text.substr(start, found - start));
        result.append(replacement);
        start = found + target.size();
    }
    result.append(text.substr(start));
    return result;
}

// The value trimmed, or nothing when it is empty, longer than `maximumBytes` or holds a control
// character.
std::optional<std::string_view> shownSafely(std::string_view value, std::size_t maximumBytes) {
    // The limit is in bytes after trimming. The result is a view, so the text behind it has to
    // outlive its use; localAnswer copies it into its reply at once.
    const std::string_view trimmed = trimmingWhitespaceAndNewlines(value);
    if (trimmed.empty() || trimmed.size() > maximumBytes) return std::nullopt;
    const std::optional<std::u32string> scalars = unicodeScalars(trimmed);
    if (!scalars || std::any_of(scalars->begin(), scalars->end(), isControl)) return std::nullopt;
    return trimmed;
}

}  // namespace

std::optional<std::string> PLOVENModelIdentityDisclosure::nameAnswer(
    std::string_view prompt, const std::optional<std::string>& userFriendlyName) {
    const std::optional<std::string> question = normalizedQuestion(prompt);
    if (!question) return std::nullopt;
    const bool assistant = contains(assistantNameQuestions, *question);
    const bool user = contains(userNameQuestions, *question);
    const bool both = contains(bothNamesQuestions, *question);
    if (!assistant && !user && !both) return std::nullopt;
    // Returned before the user's name is looked at, since this reply does not contain it.
    if (assistant) return std::string(assistantAnswer);

    const std::optional<std::string> name = PLOVENUserFriendlyName::normalized(userFriendlyName);
    const std::string namePart =
        name ? "You\u2019ve asked me to call you " + *name + "."
             : "You haven\u2019t set a User Friendly Name yet. You can add one in Settings \u2192 Personalisation.";
    if (user) return namePart;
    // Reached only for a question about both names, because the other two kinds have returned by
    // now.
    return std::string(assistantAnswer) + " " + namePart;
}

bool PLOVENModelIdentityDisclosure::isDirectModelIdentityQuestion(std::string_view prompt) {
    const std::optional<std::string> question = normalizedQuestion(prompt);
    if (!question) return false;
    // Words are counted before the fillers go, so "currently" and "right now" count towards the
    // maximum. A single word such as "model" is refused here.
    const std::size_t words = wordCount(*question);
    if (words < minimumModelQuestionWords || words > maximumModelQuestionWords) return false;
    // "What model are you currently using right now?" has eight words and is looked up as "what
    // model are you using". The first target takes both its spaces and puts one back; the second
    // takes only the space before it, so no double space arises. A "currently" at the very start
    // or end stays, and the phrase then fails to match.
    const std::string shortened =
        replacingOccurrences(replacingOccurrences(*question, " currently ", " "), " right now", "");
    return contains(modelIdentityQuestions, shortened);
}

std::optional<std::string> PLOVENModelIdentityDisclosure::localAnswer(const CuratedModel& model) {
    // Has to come before the revision is dereferenced below. A model without a pinned revision
    // gets no local answer.
    if (!model.revision) return std::nullopt;
    const auto displayName = shownSafely(model.displayName, maximumDisplayNameUTF8Bytes);
    const auto id = shownSafely(model.id, maximumModelIDUTF8Bytes);
    const auto revision = shownSafely(*model.revision, maximumRevisionUTF8Bytes);
    // One unusable value withholds the whole reply; it is not given with a part left out.
    if (!displayName || !id || !revision) return std::nullopt;
    return std::string(assistantAnswer) + " This conversation is set to use the installed local model " +
           std::string(*displayName) + " (catalogue ID " + std::string(*id) + ", pinned revision " +
           std::string(*revision) + ").";
}

}  // namespace ploven
