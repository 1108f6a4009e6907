#include "Libraries/Tokenizers/PreTokenizer.hpp"

#include <algorithm>
#include <cctype>

#include "Libraries/Tokenizers/ByteLevelAlphabet.hpp"
#include "Libraries/Tokenizers/Regex.hpp"

namespace tokenizers {

namespace {

enum class Behavior { removed, isolated, mergedWithPrevious, mergedWithNext, contiguous };

Behavior behaviorFromText(const std::string& text) {
    if (text == "Removed") return Behavior::removed;
    if (text == "Isolated") return Behavior::isolated;
    if (text == "MergedWithPrevious") return Behavior::mergedWithPrevious;
    if (text == "MergedWithNext") return Behavior::mergedWithNext;
    if (text == "Contiguous") return Behavior::contiguous;
    throw TokenizerError("tokenizer.json uses the unknown split behavior \"" + text + "\"");
}

struct Segment {
    std::size_t begin, end;
    bool isMatch;
};

// Cuts `text` at the matches and joins the parts as `behavior` says.
void splitAt(const std::string& text, const std::vector<std::pair<std::size_t, std::size_t>>& matches, Behavior behavior,
             bool invert, std::vector<std::string>& out) {
    std::vector<Segment> segments;
    segments.reserve(matches.size() * 2 + 1);
    std::size_t at = 0;
    for (auto [begin, end] : matches) {
        if (begin > at) segments.push_back({at, begin, invert});
        segments.push_back({begin, end, !invert});
        at = end;
    }
    if (at < text.size()) segments.push_back({at, text.size(), invert});

    const std::size_t first = out.size();
    // Grown once per call and geometrically: growing one piece at a time moves every string again.
    if (out.capacity() < out.size() + segments.size()) out.reserve(std::max(out.size() + segments.size(), out.capacity() * 2));
    bool previousIsMatch = false;
    for (const auto& segment : segments) {
        std::string_view part(text.data() + segment.begin, segment.end - segment.begin);
        bool merge = false;
        switch (behavior) {
            case Behavior::removed:
                if (segment.isMatch) continue;
                break;
            case Behavior::isolated: break;
            case Behavior::mergedWithPrevious: merge = segment.isMatch; break;
            case Behavior::mergedWithNext: merge = previousIsMatch; break;
            case Behavior::contiguous: merge = segment.isMatch == previousIsMatch; break;
        }
        previousIsMatch = segment.isMatch;
        if (merge && out.size() > first) out.back() += part;
        else out.emplace_back(part);
    }
}

std::vector<std::pair<std::size_t, std::size_t>> literalMatches(const std::string& text, const std::string& literal) {
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    if (literal.empty()) return matches;
    for (std::size_t at = text.find(literal); at != std::string::npos; at = text.find(literal, at + literal.size())) {
        matches.emplace_back(at, at + literal.size());
    }
    return matches;
}

class Split final : public PreTokenizer {
public:
    explicit Split(const Json& json) {
        auto pattern = patternField(json, "the Split pre-tokenizer");
        if (pattern.isRegex) regex_ = std::make_unique<Regex>(pattern.text);
        else literal_ = pattern.text;
        behavior_ = behaviorFromText(requiredText(json, "behavior", "the Split pre-tokenizer"));
        invert_ = optionalFlag(json, "invert", false, "the Split pre-tokenizer");
    }
    void split(std::vector<std::string>& pieces) const override {
        std::vector<std::string> out;
        out.reserve(pieces.size());
        for (const auto& piece : pieces) {
            splitAt(piece, regex_ ? regex_->findAll(piece) : literalMatches(piece, literal_), behavior_, invert_, out);
        }
        pieces = std::move(out);
    }

private:
    std::unique_ptr<Regex> regex_;
    std::string literal_;
    Behavior behavior_;
    bool invert_;
};

class ByteLevel final : public PreTokenizer {
public:
    explicit ByteLevel(const Json& json)
        : addPrefixSpace_(optionalFlag(json, "add_prefix_space", true, "the ByteLevel pre-tokenizer")) {
        if (optionalFlag(json, "use_regex", true, "the ByteLevel pre-tokenizer")) {
            regex_ = std::make_unique<Regex>(
                R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)");
        }
    }
    void split(std::vector<std::string>& pieces) const override {
        std::vector<std::string> words;
        words.reserve(pieces.size());
        for (auto& piece : pieces) {
            if (addPrefixSpace_ && !piece.starts_with(' ')) piece.insert(0, 1, ' ');
            if (regex_) splitAt(piece, regex_->findAll(piece), Behavior::isolated, false, words);
            else if (!piece.empty()) words.push_back(std::move(piece));
        }
        const auto& alphabet = ByteLevelAlphabet::shared();
        pieces.clear();
        for (const auto& word : words) {
            std::string mapped;
            mapped.reserve(word.size() * 2);
            alphabet.encode(word, mapped);
            pieces.push_back(std::move(mapped));
        }
    }

private:
    bool addPrefixSpace_;
    std::unique_ptr<Regex> regex_;
};

class Metaspace final : public PreTokenizer {
public:
    explicit Metaspace(const Json& json) {
        replacement_ = json.contains("replacement") ? requiredText(json, "replacement", "the Metaspace pre-tokenizer") : "\u2581";
        std::string scheme = "always";
        if (json.contains("prepend_scheme") && !json.at("prepend_scheme").is_null()) {
            scheme = requiredText(json, "prepend_scheme", "the Metaspace pre-tokenizer");
        } else if (!optionalFlag(json, "add_prefix_space", true, "the Metaspace pre-tokenizer")) {
            scheme = "never";
        }
        if (scheme != "always" && scheme != "first" && scheme != "never") {
            throw TokenizerError("the Metaspace pre-tokenizer has the unknown prepend_scheme \"" + scheme + "\"");
        }
        prepend_ = scheme;
        split_ = optionalFlag(json, "split", true, "the Metaspace pre-tokenizer");
    }
    void split(std::vector<std::string>& pieces) const override {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            std::string text;
            for (char c : pieces[i]) {
                if (c == ' ') text += replacement_;
                else text += c;
            }
            bool prepend = prepend_ == "always" || (prepend_ == "first" && i == 0);
            if (prepend && !text.starts_with(replacement_)) text.insert(0, replacement_);
            if (split_) splitAt(text, literalMatches(text, replacement_), Behavior::mergedWithNext, false, out);
            else if (!text.empty()) out.push_back(std::move(text));
        }
        pieces = std::move(out);
    }

private:
    std::string replacement_;
    std::string prepend_;
    bool split_;
};

class PatternSplit final : public PreTokenizer {
public:
    PatternSplit(const std::string& pattern, Behavior behavior) : regex_(pattern), behavior_(behavior) {}
    void split(std::vector<std::string>& pieces) const override {
        std::vector<std::string> out;
        for (const auto& piece : pieces) splitAt(piece, regex_.findAll(piece), behavior_, false, out);
        pieces = std::move(out);
    }

private:
    Regex regex_;
    Behavior behavior_;
};

class Sequence final : public PreTokenizer {
public:
    explicit Sequence(std::vector<std::unique_ptr<PreTokenizer>> steps) : steps_(std::move(steps)) {}
    void split(std::vector<std::string>& pieces) const override {
        for (const auto& step : steps_) step->split(pieces);
    }

private:
    std::vector<std::unique_ptr<PreTokenizer>> steps_;
};

}  // namespace

std::unique_ptr<PreTokenizer> PreTokenizer::fromJSON(const Json& json) {
    if (json.is_null()) return nullptr;
    const std::string type = componentType(json, "the pre-tokenizer");
    if (type == "Split") return std::make_unique<Split>(json);
    if (type == "ByteLevel") return std::make_unique<ByteLevel>(json);
    if (type == "Metaspace") return std::make_unique<Metaspace>(json);
    if (type == "Digits") {
        bool individual = optionalFlag(json, "individual_digits", false, "the Digits pre-tokenizer");
        return std::make_unique<PatternSplit>(individual ? R"(\p{N})" : R"(\p{N}+)", Behavior::isolated);
    }
    if (type == "WhitespaceSplit") return std::make_unique<PatternSplit>(R"(\s+)", Behavior::removed);
    if (type == "Whitespace") {
        // Keeps the words and runs of other visible characters; white space goes.
        auto words = std::make_unique<PatternSplit>(R"(\s+)", Behavior::removed);
        std::vector<std::unique_ptr<PreTokenizer>> steps;
        steps.push_back(std::move(words));
        steps.push_back(std::make_unique<PatternSplit>(R"(\w+|[^\w\s]+)", Behavior::isolated));
        return std::make_unique<Sequence>(std::move(steps));
    }
    if (type == "Sequence") {
        const Json& list = requiredField(json, "pretokenizers", "the Sequence pre-tokenizer");
        if (!list.is_array()) throw TokenizerError("the Sequence pre-tokenizer's \"pretokenizers\" must be a list");
        std::vector<std::unique_ptr<PreTokenizer>> steps;
        for (const auto& item : list) {
            if (auto step = fromJSON(item)) steps.push_back(std::move(step));
        }
        return std::make_unique<Sequence>(std::move(steps));
    }
    throw TokenizerError("tokenizer.json uses the unsupported pre-tokenizer \"" + type + "\"");
}

}  // namespace tokenizers
