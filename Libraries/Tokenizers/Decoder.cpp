/*
 * Builds decoders from JSON and runs them over a list of tokens, which each step rewrites in
 * place. Decoder::fromJSON picks the class by the "type" field and calls itself for the members of
 * a Sequence. Their order matters: Fuse collapses the list to one token, after which a step that
 * works per token sees the whole text at once. Settings are read and checked in the constructors,
 * so a bad configuration throws while loading and not while decoding.
 */
#include "Libraries/Tokenizers/Decoder.hpp"

#include "Libraries/Tokenizers/ByteLevelAlphabet.hpp"

namespace tokenizers {

namespace {

class ByteLevel final : public Decoder {
public:
    explicit ByteLevel(const std::unordered_set<std::string>& addedTokens) : addedTokens_(addedTokens) {}
    void decode(std::vector<std::string>& tokens) const override {
        const auto& alphabet = ByteLevelAlphabet::shared();
        for (auto& token : tokens) {
            // The lookup uses the token's current text, so a step that rewrites an added token
            // earlier in a Sequence makes it miss here.
            if (addedTokens_.count(token) != 0) continue;
            std::string bytes;
            bytes.reserve(token.size());
            alphabet.decode(token, bytes);
            token = std::move(bytes);
        }
    }

private:
    std::unordered_set<std::string> addedTokens_;
};

// Replaces matches from left to right without overlap and does not rescan what it inserted: "aaa"
// with "aa" to "b" gives "ba".
std::string replacedAll(const std::string& text, const std::string& from, const std::string& to) {
    // An empty pattern would match at the same place forever.
    if (from.empty()) return text;
    std::string out;
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        out.append(text, start, at - start);
        out += to;
        start = at + from.size();
    }
    out.append(text, start, std::string::npos);
    return out;
}

class Replace final : public Decoder {
public:
    explicit Replace(const Json& json) {
        auto pattern = patternField(json, "the Replace decoder");
        if (pattern.isRegex) throw TokenizerError("the Replace decoder supports only a literal pattern");
        from_ = pattern.text;
        to_ = requiredText(json, "content", "the Replace decoder");
    }
    void decode(std::vector<std::string>& tokens) const override {
        for (auto& token : tokens) token = replacedAll(token, from_, to_);
    }

private:
    std::string from_, to_;
};

// Turns a token such as "<0xE2>" into the single byte 14 * 16 + 2 = 226. A character of several
// bytes is spread over as many tokens and becomes valid UTF-8 only when they are joined.
class ByteFallback final : public Decoder {
public:
    void decode(std::vector<std::string>& tokens) const override {
        for (auto& token : tokens) {
            if (token.size() != 6 || !token.starts_with("<0x") || token.back() != '>') continue;
            auto hex = [](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                return -1;
            };
            int high = hex(token[3]), low = hex(token[4]);
            // Six characters in the right frame but without hex digits, as in "<0xZZ>", stay
            // ordinary text.
            if (high < 0 || low < 0) continue;
            token = std::string(1, static_cast<char>(high * 16 + low));
        }
    }
};

class Fuse final : public Decoder {
public:
    void decode(std::vector<std::string>& tokens) const override {
        std::string joined;
        for (const auto& token : tokens) joined += token;
        // Leaves exactly one token even for an empty list, which becomes one empty string.
        tokens.assign(1, std::move(joined));
    }
};

class Strip final : public Decoder {
public:
    explicit Strip(const Json& json) {
        content_ = requiredText(json, "content", "the Strip decoder");
        auto count = [&](const char* key) {
            const Json& value = requiredField(json, key, "the Strip decoder");
            // Rejects negative numbers and fractions, which get<std::size_t> would convert
            // silently.
            if (!value.is_number_unsigned()) throw TokenizerError(std::string("the Strip decoder's \"") + key + "\" must be a count");
            return value.get<std::size_t>();
        };
        start_ = count("start");
        stop_ = count("stop");
    }
    void decode(std::vector<std::string>& tokens) const override {
        if (content_.empty()) return;
        for (auto& token : tokens) {
            std::size_t begin = 0, end = token.size();
            for (std::size_t i = 0; i < start_ && token.compare(begin, content_.size(), content_) == 0; ++i) begin += content_.size();
            // The size test keeps the end from cutting into what the start already removed, and
            // the subtraction from wrapping: with content "aa", one strip on each side and the
            // token "aaa", begin is 2, end stays 3 and "a" is left.
            for (std::size_t i = 0; i < stop_ && end >= begin + content_.size() &&
                                    token.compare(end - content_.size(), content_.size(), content_) == 0;
                 ++i) {
                end -= content_.size();
            }
            token = token.substr(begin, end - begin);
        }
    }

private:
    std::string content_;
    std::size_t start_ = 0, stop_ = 0;
};

class Metaspace final : public Decoder {
public:
    explicit Metaspace(const Json& json) {
        replacement_ = json.contains("replacement") ? requiredText(json, "replacement", "the Metaspace decoder") : "\u2581";
        // A prepend_scheme that is present and not null decides alone, and add_prefix_space is
        // then not read.
        if (json.contains("prepend_scheme") && !json.at("prepend_scheme").is_null()) {
            stripFirst_ = requiredText(json, "prepend_scheme", "the Metaspace decoder") != "never";
        } else {
            stripFirst_ = optionalFlag(json, "add_prefix_space", true, "the Metaspace decoder");
        }
    }
    void decode(std::vector<std::string>& tokens) const override {
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            tokens[i] = replacedAll(tokens[i], replacement_, " ");
            // Only the first token loses its leading space, after the replacement has produced it:
            // "▁Hello", "▁world" become "Hello", " world".
            if (i == 0 && stripFirst_ && tokens[i].starts_with(' ')) tokens[i].erase(0, 1);
        }
    }

private:
    std::string replacement_;
    bool stripFirst_ = true;
};

class Sequence final : public Decoder {
public:
    explicit Sequence(std::vector<std::unique_ptr<Decoder>> steps) : steps_(std::move(steps)) {}
    void decode(std::vector<std::string>& tokens) const override {
        for (const auto& step : steps_) step->decode(tokens);
    }

private:
    std::vector<std::unique_ptr<Decoder>> steps_;
};

}  // namespace

std::unique_ptr<Decoder> Decoder::fromJSON(const Json& json, const std::unordered_set<std::string>& addedTokens) {
    if (json.is_null()) return nullptr;
    const std::string type = componentType(json, "the decoder");
    if (type == "ByteLevel") return std::make_unique<ByteLevel>(addedTokens);
    if (type == "Replace") return std::make_unique<Replace>(json);
    if (type == "ByteFallback") return std::make_unique<ByteFallback>();
    if (type == "Fuse") return std::make_unique<Fuse>();
    if (type == "Strip") return std::make_unique<Strip>(json);
    if (type == "Metaspace") return std::make_unique<Metaspace>(json);
    if (type == "Sequence") {
        const Json& list = requiredField(json, "decoders", "the Sequence decoder");
        if (!list.is_array()) throw TokenizerError("the Sequence decoder's \"decoders\" must be a list");
        std::vector<std::unique_ptr<Decoder>> steps;
        for (const auto& item : list) {
            // Null entries yield no step and are dropped, so Sequence::decode has no null pointers
            // to call through.
            if (auto step = fromJSON(item, addedTokens)) steps.push_back(std::move(step));
        }
        return std::make_unique<Sequence>(std::move(steps));
    }
    throw TokenizerError("tokenizer.json uses the unsupported decoder \"" + type + "\"");
}

}  // namespace tokenizers
