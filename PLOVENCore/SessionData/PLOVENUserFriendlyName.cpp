#include "PLOVENCore/SessionData/PLOVENUserFriendlyName.hpp"

#include "PLOVENCore/Foundation/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace ploven {

namespace {

bool isControlOrFormat(char32_t scalar) {
    const auto category = u_charType(static_cast<UChar32>(scalar));
    return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
}

// The characters (extended grapheme clusters) of valid UTF-8 text, in order.
std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> result;
    if (text.empty()) return result;
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        utext_close(utext);
        throw std::runtime_error("The Unicode character iterator is unavailable.");
    }
    iterator->setText(utext, status);
    std::size_t start = 0;
    for (std::int32_t boundary = iterator->next(); boundary != icu::BreakIterator::DONE; boundary = iterator->next()) {
        const auto end = static_cast<std::size_t>(boundary);
        result.push_back(text.substr(start, end - start));
        start = end;
    }
    iterator.reset();
    utext_close(utext);
    return result;
}

}  // namespace

std::string PLOVENUserFriendlyName::draft(std::string_view text) {
    // Text that is not UTF-8 never comes from typing or the preferences; it cleans to nothing.
    const std::u32string scalars = unicodeScalars(text).value_or(std::u32string{});
    std::u32string mapped;
    mapped.reserve(scalars.size());
    for (const char32_t scalar : scalars) {
        if (isWhitespaceOrNewline(scalar)) {
            mapped.push_back(U' ');
        } else if (!isControlOrFormat(scalar)) {
            mapped.push_back(scalar);
        }
    }
    const std::string mappedText = utf8FromScalars(mapped);
    std::vector<std::string_view> kept = characters(mappedText);
    if (kept.size() > maximumCharacters) kept.resize(maximumCharacters);
    std::size_t bytes = 0;
    for (const std::string_view character : kept) bytes += character.size();
    while (bytes > maximumUTF8Bytes) {
        bytes -= kept.back().size();
        kept.pop_back();
    }
    std::string result;
    result.reserve(bytes);
    for (const std::string_view character : kept) result += character;
    return result;
}

std::optional<std::string> PLOVENUserFriendlyName::normalized(const std::optional<std::string>& text) {
    const std::string typed = draft(text.value_or(std::string{}));
    // After the typing form every white-space scalar is a space; a character that begins with one
    // separates words.
    std::string joined;
    std::string word;
    const auto endWord = [&] {
        if (word.empty()) return;
        if (!joined.empty()) joined += ' ';
        joined += word;
        word.clear();
    };
    for (const std::string_view character : characters(typed)) {
        if (character.front() == ' ') {
            endWord();
        } else {
            word += character;
        }
    }
    endWord();
    if (joined.empty()) return std::nullopt;
    return joined;
}

}  // namespace ploven
