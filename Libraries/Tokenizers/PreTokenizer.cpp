/*
 * Builds the pre-tokenizer described in tokenizer.json and runs it, cutting text into the words
 * the model encodes. Each step takes words as byte ranges of one shared text and puts new ranges
 * in their place. Split moves only the ranges, while ByteLevel and Metaspace also write a new text
 * and must replace text and ranges together. Split and Metaspace turn matches into words through
 * splitAt; ByteLevel cuts its own. The order of steps matters, since a later step matches against
 * whatever text an earlier one wrote.
 */
#include "Libraries/Tokenizers/PreTokenizer.hpp"

#include "Libraries/Tokenizers/ByteLevelAlphabet.hpp"
#include "Libraries/Tokenizers/Regex.hpp"

namespace tokenizers {

namespace {

// What becomes of a match when a word is cut. For "a-b" with "-" as the match, removed gives "a",
// "b"; isolated gives "a", "-", "b"; mergedWithPrevious gives "a-", "b"; mergedWithNext gives "a",
// "-b". With contiguous, touching matches form one part, so "a--b" gives "a", "--", "b".
enum class Behavior { removed, isolated, mergedWithPrevious, mergedWithNext, contiguous };

Behavior behaviorFromText(const std::string& text) {
    if (text == "Removed") return Behavior::removed;
    if (text == "Isolated") return Behavior::isolated;
    if (text == "MergedWithPrevious") return Behavior::mergedWithPrevious;
    if (text == "MergedWithNext") return Behavior::mergedWithNext;
    if (text == "Contiguous") return Behavior::contiguous;
    throw TokenizerError("tokenizer.json uses the unknown split behavior \"" + text + "\"");
}

using Span = std::pair<std::size_t, std::size_t>;

// Cuts the word [begin, begin + size) at `matches` (offsets within the word) and joins the parts
// as `behavior` says. Joined parts are always neighbours, so every result is one range.
void splitAt(std::size_t begin, std::size_t size, const std::vector<Span>& matches, Behavior behavior, bool invert,
             std::vector<Span>& out) {
    // `out` already holds the parts of earlier words. A part may join only a range added after
    // this mark, or it would stretch the last range of the word before.
    const std::size_t first = out.size();
    bool previousIsMatch = false;
    auto emit = [&](std::size_t from, std::size_t to, bool isMatch) {
        bool merge = false;
        switch (behavior) {
            case Behavior::removed:
                if (isMatch) return;
                break;
            case Behavior::isolated: break;
            case Behavior::mergedWithPrevious: merge = isMatch; break;
            case Behavior::mergedWithNext: merge = previousIsMatch; break;
            case Behavior::contiguous: merge = isMatch == previousIsMatch; break;
        }
        previousIsMatch = isMatch;
        if (merge && out.size() > first) out.back().second = begin + to;
        else out.emplace_back(begin + from, begin + to);
    };
    std::size_t at = 0;
    for (auto [from, to] : matches) {
        // `invert` swaps the roles, so the gaps count as matches. With removed, that keeps the
        // matches and drops the text between them.
        if (from > at) emit(at, from, invert);
        emit(from, to, !invert);
        at = to;
    }
    // The rest after the last match, or the whole word if nothing matched. An empty word emits
    // nothing and so disappears.
    if (at < size) emit(at, size, invert);
}

std::vector<Span> literalMatches(std::string_view text, std::string_view literal) {
    std::vector<Span> matches;
    // An empty literal would be found at the same offset again and again, and the loop below would
    // never end.
    if (literal.empty()) return matches;
    for (std::size_t at = text.find(literal); at != std::string_view::npos; at = text.find(literal, at + literal.size())) {
        matches.emplace_back(at, at + literal.size());
    }
    return matches;
}

// Splits every word at the matches of a pattern or a literal text.
class Split final : public PreTokenizer {
public:
    explicit Split(const Json& json) {
        auto pattern = patternField(json, "the Split pre-tokenizer");
        // Whether `regex_` is set later tells split() which kind of search to run.
        if (pattern.isRegex) regex_ = std::make_unique<Regex>(pattern.text);
        else literal_ = pattern.text;
        behavior_ = behaviorFromText(requiredText(json, "behavior", "the Split pre-tokenizer"));
        invert_ = optionalFlag(json, "invert", false, "the Split pre-tokenizer");
    }
    Split(const std::string& pattern, Behavior behavior)
        : regex_(std::make_unique<Regex>(pattern)), behavior_(behavior), invert_(false) {}

    void split(PreTokenizedText& pieces) const override {
        std::vector<Span> out;
        out.reserve(pieces.words.size());
        for (std::size_t i = 0; i < pieces.words.size(); ++i) {
            std::string_view word = pieces.word(i);
            // Matches count from the start of the word, so that start goes along to turn them into
            // offsets of the whole text.
            splitAt(pieces.words[i].first, word.size(), regex_ ? regex_->findAll(word) : literalMatches(word, literal_), behavior_,
                    invert_, out);
        }
        pieces.words = std::move(out);
    }

private:
    std::unique_ptr<Regex> regex_;
    std::string literal_;
    Behavior behavior_;
    bool invert_;
};

// Rewrites the text through the byte alphabet, so a pattern in a later step sees the mapped
// characters, not the original ones.
class ByteLevel final : public PreTokenizer {
public:
    explicit ByteLevel(const Json& json)
        : addPrefixSpace_(optionalFlag(json, "add_prefix_space", true, "the ByteLevel pre-tokenizer")) {
        if (optionalFlag(json, "use_regex", true, "the ByteLevel pre-tokenizer")) {
            // A single space goes with the word after it: " Hello world" gives " Hello" and "
            // world". `\s+(?!\S)` leaves the last space of a run to the next word, so "a  b"
            // becomes "a", " " and " b".
            regex_ = std::make_unique<Regex>(
                R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)");
        }
    }
    void split(PreTokenizedText& pieces) const override {
        const auto& alphabet = ByteLevelAlphabet::shared();
        // Room for every byte's two-byte stand-in and a prefix space per word, trimmed at the end.
        std::string mapped((pieces.text.size() + pieces.words.size()) * 2, '\0');
        char* const start = mapped.data();
        char* end = start;
        std::vector<Span> words;
        words.reserve(pieces.words.size());
        std::string prefixed;
        auto map = [&](std::string_view word) {
            const auto begin = static_cast<std::size_t>(end - start);
            end = alphabet.encode(word, end);
            words.emplace_back(begin, static_cast<std::size_t>(end - start));
        };
        for (std::size_t i = 0; i < pieces.words.size(); ++i) {
            std::string_view piece = pieces.word(i);
            if (addPrefixSpace_ && !piece.starts_with(' ')) {
                // `piece` then views `prefixed`, which the next word overwrites. That works
                // because map() has written the mapped bytes out by then.
                prefixed.assign(1, ' ');
                prefixed.append(piece);
                piece = prefixed;
            }
            if (!regex_) {
                if (!piece.empty()) map(piece);
                continue;
            }
            std::size_t at = 0;
            for (auto [from, to] : regex_->findAll(piece)) {
                // Text between matches becomes a word too, so nothing the pattern misses is lost.
                if (from > at) map(piece.substr(at, from - at));
                map(piece.substr(from, to - from));
                at = to;
            }
            if (at < piece.size()) map(piece.substr(at));
        }
        mapped.resize(static_cast<std::size_t>(end - start));
        pieces.text = std::move(mapped);
        pieces.words = std::move(words);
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
        // A `prepend_scheme` that is present and not null wins; `add_prefix_space` is read only
        // without one, and false there means "never".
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
    void split(PreTokenizedText& pieces) const override {
        std::string replaced;
        std::vector<Span> out;
        for (std::size_t i = 0; i < pieces.words.size(); ++i) {
            const std::size_t begin = replaced.size();
            for (char c : pieces.word(i)) {
                if (c == ' ') replaced += replacement_;
                else replaced += c;
            }
            bool prepend = prepend_ == "always" || (prepend_ == "first" && i == 0);
            // A word that began with a space already starts with the replacement by now and gets
            // no second one.
            if (prepend && !std::string_view(replaced).substr(begin).starts_with(replacement_)) replaced.insert(begin, replacement_);
            // Taken only after the insert, which may move the buffer and leave an older view
            // dangling.
            std::string_view word = std::string_view(replaced).substr(begin);
            // "Hey you" has become "▁Hey▁you", where "▁" takes three bytes. The matches [0, 3) and
            // [6, 9) each join the text after them, giving the words [0, 6) and [6, 12).
            if (split_) splitAt(begin, word.size(), literalMatches(word, replacement_), Behavior::mergedWithNext, false, out);
            else if (!word.empty()) out.emplace_back(begin, replaced.size());
        }
        pieces.text = std::move(replaced);
        pieces.words = std::move(out);
    }

private:
    std::string replacement_;
    std::string prepend_;
    bool split_;
};

class Sequence final : public PreTokenizer {
public:
    explicit Sequence(std::vector<std::unique_ptr<PreTokenizer>> steps) : steps_(std::move(steps)) {}
    void split(PreTokenizedText& pieces) const override {
        for (const auto& step : steps_) step->split(pieces);
    }

private:
    std::vector<std::unique_ptr<PreTokenizer>> steps_;
};

}  // namespace

// Reads the size from `text`, because `whole` has been moved from by then.
PreTokenizedText::PreTokenizedText(std::string whole) : text(std::move(whole)) { words.emplace_back(0, text.size()); }

std::unique_ptr<PreTokenizer> PreTokenizer::fromJSON(const Json& json) {
    // No pre-tokenizer is a valid setting: the caller gets null and keeps the text as one word.
    if (json.is_null()) return nullptr;
    const std::string type = componentType(json, "the pre-tokenizer");
    if (type == "Split") return std::make_unique<Split>(json);
    if (type == "ByteLevel") return std::make_unique<ByteLevel>(json);
    if (type == "Metaspace") return std::make_unique<Metaspace>(json);
    if (type == "Digits") {
        bool individual = optionalFlag(json, "individual_digits", false, "the Digits pre-tokenizer");
        // "a12b" gives "a", "1", "2", "b" with individual digits and "a", "12", "b" without.
        return std::make_unique<Split>(individual ? R"(\p{N})" : R"(\p{N}+)", Behavior::isolated);
    }
    if (type == "WhitespaceSplit") return std::make_unique<Split>(R"(\s+)", Behavior::removed);
    if (type == "Whitespace") {
        // Keeps the words and runs of other visible characters; white space goes.
        auto words = std::make_unique<Split>(R"(\s+)", Behavior::removed);
        std::vector<std::unique_ptr<PreTokenizer>> steps;
        steps.push_back(std::move(words));
        steps.push_back(std::make_unique<Split>(R"(\w+|[^\w\s]+)", Behavior::isolated));
        return std::make_unique<Sequence>(std::move(steps));
    }
    if (type == "Sequence") {
        const Json& list = requiredField(json, "pretokenizers", "the Sequence pre-tokenizer");
        if (!list.is_array()) throw TokenizerError("the Sequence pre-tokenizer's \"pretokenizers\" must be a list");
        std::vector<std::unique_ptr<PreTokenizer>> steps;
        for (const auto& item : list) {
            // The list may nest further sequences. Null entries add no step.
            if (auto step = fromJSON(item)) steps.push_back(std::move(step));
        }
        return std::make_unique<Sequence>(std::move(steps));
    }
    throw TokenizerError("tokenizer.json uses the unsupported pre-tokenizer \"" + type + "\"");
}

}  // namespace tokenizers
