/*
 * Builds text normalizers from JSON and applies them to UTF-8 strings; Sequence passes the result
 * of one step to the next. Much of the code serves the Unicode forms: a table per option set,
 * shared by the instances, marks the code points that can be copied unchanged, and UnicodeForm
 * hands utf8proc only the stretches around the others. Creating the first normalizer of a form
 * builds its table by walking the whole code point range, and later ones reuse it.
 */
#include "Libraries/Tokenizers/Normalizer.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include <utf8proc.h>

#include "Libraries/Tokenizers/Regex.hpp"
#include "Libraries/Tokenizers/Utf8.hpp"

namespace tokenizers {

namespace {

constexpr char32_t codePointCount = 0x110000;

// Writes the decomposition of one code point to the front of `out` and returns its length, or a
// negative utf8proc error. `out` is a reusable buffer that only grows, so entries past the
// returned length are left over from earlier calls.
utf8proc_ssize_t decomposed(char32_t c, int options, std::vector<utf8proc_int32_t>& out) {
    std::string bytes = appendCodePoint({}, c);
    // utf8proc rejects COMPOSE together with DECOMPOSE, so the composing bit is exchanged here and
    // composing is left to the caller.
    const auto decomposeOptions = static_cast<utf8proc_option_t>((options & ~UTF8PROC_COMPOSE) | UTF8PROC_DECOMPOSE);
    for (;;) {
        auto length = utf8proc_decompose(reinterpret_cast<const utf8proc_uint8_t*>(bytes.data()), static_cast<utf8proc_ssize_t>(bytes.size()),
                                         out.data(), static_cast<utf8proc_ssize_t>(out.size()), decomposeOptions);
        if (length < 0 || static_cast<std::size_t>(length) <= out.size()) return length;
        out.resize(static_cast<std::size_t>(length));
    }
}

// The code points that a form leaves alone and that no neighbour can change: a starter that is its
// own normal form and (for the composing forms) starts its decomposition with a starter that never
// composes with what precedes it. Text splits before such a code point into parts that normalise
// independently, so only the parts around the others need utf8proc.
std::vector<bool> buildInertCodePoints(int options) {
    const bool composes = (options & UTF8PROC_COMPOSE) != 0;
    auto hasDecomposition = [](char32_t c) {
        // Hangul syllables are decomposed by arithmetic and have no table entry, so their range is
        // tested separately.
        return utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->decomp_seqindex != UINT16_MAX || (c >= 0xAC00 && c <= 0xD7A3);
    };
    auto isSurrogate = [](char32_t c) { return c >= 0xD800 && c <= 0xDFFF; };
    std::vector<utf8proc_int32_t> buffer(32);

    // Every code point that can compose with a starter before it appears after the first place of
    // some canonical decomposition (Hangul syllables included, as they decompose to their jamo).
    std::vector<bool> composesBackwards(codePointCount, false);
    if (composes) {
        for (char32_t c = 0; c < codePointCount; ++c) {
            if (isSurrogate(c) || !hasDecomposition(c)) continue;
            // Only canonical decompositions count here, even for the compatibility forms, because
            // composition uses no others. U+00E9 gives U+0065 U+0301 and marks U+0301; U+AC00
            // gives U+1100 U+1161 and marks U+1161, which is a starter and would pass the
            // combining class test alone.
            auto length = decomposed(c, UTF8PROC_STABLE, buffer);
            for (utf8proc_ssize_t i = 1; i < length; ++i) composesBackwards[static_cast<std::size_t>(buffer[static_cast<std::size_t>(i)])] = true;
        }
    }
    auto isStarter = [](char32_t c) { return utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->combining_class == 0; };

    std::vector<bool> inert(codePointCount, false);
    for (char32_t c = 0; c < codePointCount; ++c) {
        if (isSurrogate(c) || !isStarter(c) || composesBackwards[c]) continue;
        if (!hasDecomposition(c)) {
            inert[c] = true;
            continue;
        }
        auto length = decomposed(c, options, buffer);
        if (length <= 0) continue;
        const auto first = static_cast<char32_t>(buffer[0]);
        if (composes) {
            // The first code point of the decomposition is what meets the text before it, so it
            // has to be a starter that does not join backwards, whatever c itself is.
            if (!isStarter(first) || composesBackwards[first]) continue;
            length = utf8proc_normalize_utf32(buffer.data(), length, static_cast<utf8proc_option_t>(options));
        }
        // Under NFC, U+00E9 splits in two, composes back to itself and is inert; under NFD it
        // stays two long and is not. U+2126 becomes the single U+03A9 and fails the comparison. A
        // negative error length fails too.
        inert[c] = length == 1 && static_cast<char32_t>(buffer[0]) == c;
    }
    return inert;
}

// Builds each table once under the lock and returns a reference that callers may keep. It stays
// valid because the map is static and std::map does not move its elements on insertion; reading
// needs no lock, as a filled table is not written again.
const std::vector<bool>& inertCodePoints(int options) {
    static std::mutex mutex;
    static std::map<int, std::vector<bool>> tables;
    std::lock_guard lock(mutex);
    auto& table = tables[options];
    if (table.empty()) table = buildInertCodePoints(options);
    return table;
}

class UnicodeForm final : public Normalizer {
public:
    explicit UnicodeForm(int options) : options_(options), inert_(inertCodePoints(options)) {}
    // Walks the text once and normalises only the runs of non-inert code points, each with the
    // inert one before it. `out` holds the result for text[0, copied), and begin is never below
    // copied. With NFC, "xe" followed by U+0301 copies "x" and turns "e" plus the accent into
    // U+00E9. Text that is inert throughout comes back without a call to utf8proc.
    std::string normalize(std::string text) const override {
        std::string out;
        bool changed = false;
        std::size_t copied = 0;  // text before this is in `out` already
        constexpr std::size_t none = std::string::npos;
        std::size_t previousInert = none;
        auto isInert = [&](std::size_t at, std::size_t& length) {
            // ASCII is inert in the four forms, so it skips both decoding and the table.
            if (static_cast<unsigned char>(text[at]) < 0x80) {
                length = 1;
                return true;
            }
            char32_t c = 0;
            length = nextCodePoint(text, at, c);
            // The test for an invalid code point must come first, as it guards the index into the
            // table; such bytes join the run and are left to utf8proc.
            return c != invalidCodePoint && inert_[c];
        };
        for (std::size_t at = 0; at < text.size();) {
            std::size_t length = 0;
            if (isInert(at, length)) {
                previousInert = at;
                at += length;
                continue;
            }
            // The part to normalise starts at the starter before the run, which the run may join.
            const std::size_t begin = previousInert == none ? at : previousInert;
            at += length;
            while (at < text.size() && !isInert(at, length)) at += length;
            if (!changed) out.reserve(text.size() + text.size() / 8);
            changed = true;
            out.append(text, copied, begin - copied);
            appendNormalized(std::string_view(text).substr(begin, at - begin), out);
            copied = at;
            previousInert = none;
        }
        if (!changed) return text;
        out.append(text, copied, std::string::npos);
        return out;
    }

private:
    void appendNormalized(std::string_view part, std::string& out) const {
        utf8proc_uint8_t* result = nullptr;
        // The length is passed and NULLTERM is not set, so the part needs no terminator. The
        // result is allocated with malloc, hence std::free below.
        auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(part.data()), static_cast<utf8proc_ssize_t>(part.size()),
                                   &result, static_cast<utf8proc_option_t>(options_));
        if (length < 0) throw TokenizerError(std::string("text normalisation failed: ") + utf8proc_errmsg(length));
        out.append(reinterpret_cast<const char*>(result), static_cast<std::size_t>(length));
        std::free(result);
    }

    int options_;
    const std::vector<bool>& inert_;
};

// Maps code points one to one, so a lowercase form that takes several characters is not produced.
// Bytes that do not decode are copied as they are.
class Lowercase final : public Normalizer {
public:
    std::string normalize(std::string text) const override {
        std::string out;
        out.reserve(text.size());
        for (auto point : splitCodePoints(text)) {
            utf8proc_int32_t c = 0;
            if (utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(point.data()), static_cast<utf8proc_ssize_t>(point.size()), &c) <= 0) {
                out.append(point);
                continue;
            }
            out = appendCodePoint(std::move(out), static_cast<char32_t>(utf8proc_tolower(c)));
        }
        return out;
    }
};

// Replaces matches of either a regular expression or a literal; a non-null regex_ selects the
// first. The content is inserted as written, without group references.
class Replace final : public Normalizer {
public:
    explicit Replace(const Json& json) {
        auto pattern = patternField(json, "the Replace normalizer");
        content_ = requiredText(json, "content", "the Replace normalizer");
        if (pattern.isRegex) regex_ = std::make_unique<Regex>(pattern.text);
        else literal_ = pattern.text;
        // An empty literal would be found at the same position without end in normalize.
        if (!pattern.isRegex && literal_.empty()) throw TokenizerError("the Replace normalizer has an empty pattern");
    }
    std::string normalize(std::string text) const override {
        std::string out;
        out.reserve(text.size());
        std::size_t start = 0;
        if (regex_) {
            for (auto [begin, end] : regex_->findAll(text)) {
                out.append(text, start, begin - start);
                out += content_;
                start = end;
            }
        } else {
            for (std::size_t at = text.find(literal_); at != std::string::npos; at = text.find(literal_, start)) {
                out.append(text, start, at - start);
                out += content_;
                start = at + literal_.size();
            }
        }
        out.append(text, start, std::string::npos);
        return out;
    }

private:
    std::string literal_;
    std::unique_ptr<Regex> regex_;
    std::string content_;
};

class Prepend final : public Normalizer {
public:
    explicit Prepend(std::string prefix) : prefix_(std::move(prefix)) {}
    // Empty text stays empty and does not turn into a lone prefix.
    std::string normalize(std::string text) const override { return text.empty() ? text : prefix_ + text; }

private:
    std::string prefix_;
};

bool isUnicodeWhitespace(std::string_view point) {
    utf8proc_int32_t c = 0;
    if (utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(point.data()), static_cast<utf8proc_ssize_t>(point.size()), &c) <= 0) return false;
    // The control characters from tab to carriage return and U+0085 are in category Cc, so the
    // separator categories below would miss them; U+00A0 and U+3000 are caught there.
    if (c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85) return true;
    auto category = utf8proc_category(c);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

class Strip final : public Normalizer {
public:
    Strip(bool left, bool right) : left_(left), right_(right) {}
    std::string normalize(std::string text) const override {
        auto points = splitCodePoints(text);
        std::size_t begin = 0, end = points.size();
        while (left_ && begin < end && isUnicodeWhitespace(points[begin])) ++begin;
        while (right_ && end > begin && isUnicodeWhitespace(points[end - 1])) --end;
        if (begin == end) return {};
        // The points are views into `text`, so pointer differences give byte offsets: "  a b "
        // gives 2 and 5, hence "a b". The early return above ensures that there is a last point to
        // read.
        auto from = static_cast<std::size_t>(points[begin].data() - text.data());
        auto to = static_cast<std::size_t>(points[end - 1].data() + points[end - 1].size() - text.data());
        return text.substr(from, to - from);
    }

private:
    bool left_, right_;
};

class Sequence final : public Normalizer {
public:
    explicit Sequence(std::vector<std::unique_ptr<Normalizer>> steps) : steps_(std::move(steps)) {}
    std::string normalize(std::string text) const override {
        for (const auto& step : steps_) text = step->normalize(std::move(text));
        return text;
    }

private:
    std::vector<std::unique_ptr<Normalizer>> steps_;
};

}  // namespace

std::unique_ptr<Normalizer> Normalizer::fromJSON(const Json& json) {
    if (json.is_null()) return nullptr;
    const std::string type = componentType(json, "the normalizer");
    constexpr int stable = UTF8PROC_STABLE;
    if (type == "NFC") return std::make_unique<UnicodeForm>(stable | UTF8PROC_COMPOSE);
    if (type == "NFD") return std::make_unique<UnicodeForm>(stable | UTF8PROC_DECOMPOSE);
    if (type == "NFKC") return std::make_unique<UnicodeForm>(stable | UTF8PROC_COMPOSE | UTF8PROC_COMPAT);
    if (type == "NFKD") return std::make_unique<UnicodeForm>(stable | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT);
    if (type == "Lowercase") return std::make_unique<Lowercase>();
    if (type == "Replace") return std::make_unique<Replace>(json);
    if (type == "Prepend") return std::make_unique<Prepend>(requiredText(json, "prepend", "the Prepend normalizer"));
    if (type == "Strip") {
        return std::make_unique<Strip>(optionalFlag(json, "strip_left", true, "the Strip normalizer"),
                                       optionalFlag(json, "strip_right", true, "the Strip normalizer"));
    }
    if (type == "Sequence") {
        const Json& list = requiredField(json, "normalizers", "the Sequence normalizer");
        if (!list.is_array()) throw TokenizerError("the Sequence normalizer's \"normalizers\" must be a list");
        std::vector<std::unique_ptr<Normalizer>> steps;
        for (const auto& item : list) {
            if (auto step = fromJSON(item)) steps.push_back(std::move(step));
        }
        return std::make_unique<Sequence>(std::move(steps));
    }
    throw TokenizerError("tokenizer.json uses the unsupported normalizer \"" + type + "\"");
}

}  // namespace tokenizers
