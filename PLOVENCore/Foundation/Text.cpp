#include "PLOVENCore/Foundation/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>
#include <stdexcept>

namespace ploven {

namespace {

// Decodes one scalar at `pos`; returns its length in bytes, or 0 for an ill-formed sequence.
std::size_t decodeScalar(std::string_view text, std::size_t pos, char32_t& scalar) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        scalar = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, scalar = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, scalar = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, scalar = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (pos + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char continuation = byte(pos + i);
        if ((continuation & 0xC0) != 0x80) return 0;
        scalar = scalar << 6 | (continuation & 0x3F);
    }
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return 0;
    return length;
}

icu::UnicodeString unicodeString(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

// Byte offsets of character boundaries after the start, in order.
template <class Visit>
void forEachCharacterBoundary(std::string_view text, Visit visit) {
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        utext_close(utext);
        throw std::runtime_error("The Unicode character iterator is unavailable.");
    }
    iterator->setText(utext, status);
    for (std::int32_t boundary = iterator->next(); boundary != icu::BreakIterator::DONE; boundary = iterator->next()) {
        if (!visit(static_cast<std::size_t>(boundary))) break;
    }
    iterator.reset();
    utext_close(utext);
}

const icu::Normalizer2& nfd() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation is unavailable.");
    return *normalizer;
}

}  // namespace

bool isValidUTF8(std::string_view text) { return unicodeScalars(text).has_value(); }

std::optional<std::u32string> unicodeScalars(std::string_view text) {
    std::u32string scalars;
    scalars.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t scalar = 0;
        const std::size_t length = decodeScalar(text, pos, scalar);
        if (length == 0) return std::nullopt;
        scalars.push_back(scalar);
        pos += length;
    }
    return scalars;
}

std::string utf8FromScalars(std::u32string_view scalars) {
    std::string text;
    text.reserve(scalars.size());
    for (const char32_t c : scalars) {
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            text.push_back(static_cast<char>(0xC0 | c >> 6));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            text.push_back(static_cast<char>(0xE0 | c >> 12));
            text.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xF0 | c >> 18));
            text.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

namespace {

// Scalars below U+0300 (ASCII and the Latin letters) never join a neighbour into one character except CR LF:
// combining marks, joiners, prepended and spacing marks, Hangul and regional indicators all lie above. In UTF-8
// they are single bytes or two bytes led by 0xC2 to 0xCB. Reports the scalar's length.
bool isSimpleScalarAt(std::string_view text, std::size_t pos, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        length = 1;
        return true;
    }
    if (lead >= 0xC2 && lead <= 0xCB && pos + 1 < text.size() &&
        (static_cast<unsigned char>(text[pos + 1]) & 0xC0) == 0x80) {
        length = 2;
        return true;
    }
    return false;
}

// Characters of simple scalars that begin and end on boundaries: one per scalar, CR LF being one.
std::size_t simpleCharacterCount(std::string_view run) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < run.size(); ++i) {
        const auto byte = static_cast<unsigned char>(run[i]);
        if ((byte & 0xC0) != 0x80 && !(byte == '\n' && i > 0 && run[i - 1] == '\r')) ++count;
    }
    return count;
}

std::size_t stretchCharacterCount(std::string_view stretch) {
    bool simple = true;
    for (std::size_t pos = 0, length = 0; simple && pos < stretch.size(); pos += length) {
        simple = isSimpleScalarAt(stretch, pos, length);
    }
    if (simple) return simpleCharacterCount(stretch);
    std::size_t count = 0;
    forEachCharacterBoundary(stretch, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

// Runs of simple scalars at least this long are counted directly; shorter ones stay with their neighbours, since
// each stretch handed to the break iterator costs a fixed setup.
constexpr std::size_t simpleRunWorthCounting = 64;

}  // namespace

// The text is cut inside long runs of simple scalars, where every scalar boundary is a character boundary, and
// only the stretches around other scalars go through the break iterator. The first and last scalar of a run stay
// with their neighbours: a prepended mark may join the one before, a combining mark the one after.
std::size_t characterCount(std::string_view text) {
    const std::size_t size = text.size();
    std::size_t count = 0;
    std::size_t stretchStart = 0;
    for (std::size_t i = 0, length = 0; i < size;) {
        if (!isSimpleScalarAt(text, i, length)) {
            ++i;
            continue;
        }
        const std::size_t runStart = i;
        const std::size_t firstEnd = i + length;
        std::size_t lastStart = i;
        std::size_t scalars = 0;
        while (i < size && isSimpleScalarAt(text, i, length)) {
            lastStart = i;
            i += length;
            ++scalars;
        }
        if (scalars >= simpleRunWorthCounting) {
            std::size_t first = firstEnd;
            if (text[runStart] == '\r' && text[first] == '\n') ++first;
            std::size_t last = i == size ? size : lastStart;
            if (last < size && text[last - 1] == '\r' && text[last] == '\n') --last;
            count += stretchCharacterCount(text.substr(stretchStart, first - stretchStart));
            count += simpleCharacterCount(text.substr(first, last - first));
            stretchStart = last;
        }
    }
    if (stretchStart < size) count += stretchCharacterCount(text.substr(stretchStart));
    return count;
}

std::string characterPrefix(std::string_view text, std::size_t count) {
    if (count == 0) return {};
    std::size_t end = 0;
    std::size_t seen = 0;
    forEachCharacterBoundary(text, [&](std::size_t boundary) {
        end = boundary;
        return ++seen < count;
    });
    return std::string(text.substr(0, end));
}

std::vector<std::size_t> characterEnds(std::string_view text) {
    std::vector<std::size_t> ends;
    ends.reserve(text.size());
    forEachCharacterBoundary(text, [&](std::size_t boundary) {
        ends.push_back(boundary);
        return true;
    });
    return ends;
}

std::string canonicalDecomposition(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString decomposed = nfd().normalize(unicodeString(text), status);
    if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation failed.");
    return utf8(decomposed);
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return canonicalDecomposition(a) == canonicalDecomposition(b);
}

std::string caseFolded(std::string_view text) {
    icu::UnicodeString folded = unicodeString(text);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    return utf8(folded);
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString unicode = unicodeString(text);
    unicode.toLower(icu::Locale::getRoot());
    return utf8(unicode);
}

bool isWhitespaceOrNewline(char32_t scalar) {
    if (scalar == 0x09 || (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029) {
        return true;
    }
    return u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

std::string_view trimmingWhitespaceAndNewlines(std::string_view text) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end) {
        char32_t scalar = 0;
        const std::size_t length = decodeScalar(text, start, scalar);
        if (length == 0 || !isWhitespaceOrNewline(scalar)) break;
        start += length;
    }
    while (end > start) {
        std::size_t lead = end - 1;
        while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        char32_t scalar = 0;
        const std::size_t length = decodeScalar(text, lead, scalar);
        if (length != end - lead || !isWhitespaceOrNewline(scalar)) break;
        end = lead;
    }
    return text.substr(start, end - start);
}

bool isBlank(std::string_view text) { return trimmingWhitespaceAndNewlines(text).empty(); }

std::string countedNoun(long long count, std::string_view singular, std::string_view plural) {
    return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

}  // namespace ploven
