#include "Libraries/Tokenizers/Normalizer.hpp"

#include <algorithm>
#include <vector>

#include <utf8proc.h>

#include "Libraries/Tokenizers/Regex.hpp"
#include "Libraries/Tokenizers/Utf8.hpp"

namespace tokenizers {

namespace {

bool isASCII(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

class UnicodeForm final : public Normalizer {
public:
    UnicodeForm(int options, bool asciiUnchanged) : options_(options), asciiUnchanged_(asciiUnchanged) {}
    std::string normalize(std::string text) const override {
        if (asciiUnchanged_ && isASCII(text)) return text;
        utf8proc_uint8_t* result = nullptr;
        auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                   static_cast<utf8proc_ssize_t>(text.size()), &result,
                                   static_cast<utf8proc_option_t>(options_));
        if (length < 0) throw TokenizerError(std::string("text normalisation failed: ") + utf8proc_errmsg(length));
        std::string out(reinterpret_cast<char*>(result), static_cast<std::size_t>(length));
        std::free(result);
        return out;
    }

private:
    int options_;
    bool asciiUnchanged_;
};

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

class Replace final : public Normalizer {
public:
    explicit Replace(const Json& json) {
        auto pattern = patternField(json, "the Replace normalizer");
        content_ = requiredText(json, "content", "the Replace normalizer");
        if (pattern.isRegex) regex_ = std::make_unique<Regex>(pattern.text);
        else literal_ = pattern.text;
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
    std::string normalize(std::string text) const override { return text.empty() ? text : prefix_ + text; }

private:
    std::string prefix_;
};

bool isUnicodeWhitespace(std::string_view point) {
    utf8proc_int32_t c = 0;
    if (utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(point.data()), static_cast<utf8proc_ssize_t>(point.size()), &c) <= 0) return false;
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
    if (type == "NFC") return std::make_unique<UnicodeForm>(stable | UTF8PROC_COMPOSE, true);
    if (type == "NFD") return std::make_unique<UnicodeForm>(stable | UTF8PROC_DECOMPOSE, true);
    if (type == "NFKC") return std::make_unique<UnicodeForm>(stable | UTF8PROC_COMPOSE | UTF8PROC_COMPAT, true);
    if (type == "NFKD") return std::make_unique<UnicodeForm>(stable | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT, true);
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
