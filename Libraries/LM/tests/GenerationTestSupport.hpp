#pragma once

// A fake language model with deterministic logits and a small in-memory tokenizer, for the generation tests.
// The model keeps every token it reads in its one cache layer (as keys), so its answers show whether the cache
// held exactly the right tokens.

#include "Libraries/LM/KVCacheSimple.hpp"
#include "Libraries/LM/LanguageModel.hpp"
#include "Libraries/LM/ModelContainer.hpp"
#include "Libraries/LM/TextUserInputProcessor.hpp"
#include "Libraries/LM/TokenIterator.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <cstdio>
#include <functional>

namespace lm::testing {

class FakeLanguageModel : public LanguageModel {
public:
    // The preferred next token after the tokens seen so far.
    using Rule = std::function<int(const std::vector<int>& seen)>;
    // Keys are this wide, so that a quantised cache holds them exactly (a constant group).
    static constexpr int keyWidth = 64;

    FakeLanguageModel(int vocabularySize, Rule rule) : vocabularySize_(vocabularySize), rule_(std::move(rule)) {}

    // Logits fall off linearly with the distance from the preferred token: greedy picks it, sampling spreads.
    LMOutput operator()(const LMInput::Text& input, const KVCacheList& cache) override {
        const std::vector<int> tokens = input.tokens.toVector<int>();
        const auto length = static_cast<std::int64_t>(tokens.size());
        passLengths.push_back(static_cast<int>(length));
        std::vector<int> seen = tokens;
        if (!cache.empty()) {
            std::vector<float> keys;
            for (const int token : tokens) {
                keys.insert(keys.end(), keyWidth, float(token));
            }
            const Array keyArray(keys, {1, 1, length, keyWidth});
            const auto [allKeys, allValues] = cache[0]->update(keyArray, keyArray);
            seen.clear();
            const std::vector<float> held = tensor::sliceAxis(allKeys, 3, 0, 1).toVector<float>();
            for (const float value : held) {
                seen.push_back(int(std::lround(value)));
            }
        }
        std::vector<float> logits;
        const std::int64_t first = lastPositionOnly ? length - 1 : 0;
        for (std::int64_t i = first; i < length; ++i) {
            const std::vector<int> prefix(seen.begin(), seen.end() - (length - 1 - i));
            const int preferred = rule_(prefix);
            for (int v = 0; v < vocabularySize_; ++v) {
                logits.push_back(-0.5f * float(std::abs(v - preferred)));
            }
        }
        return {Array(logits, {1, length - first, vocabularySize_})};
    }

    KVCacheList newCache(const GenerateParameters& parameters) const override {
        return attentionCaches(1, parameters);
    }

    // Token count of every forward pass, in order.
    std::vector<int> passLengths;
    // Logits of the last position alone (what generation reads), for large vocabularies.
    bool lastPositionOnly = false;

private:
    int vocabularySize_;
    Rule rule_;
};

// A SentencePiece-style tokenizer: "<unk>" 0, "<eos>" 1, "<user>" 2, "<assistant>" 3, "<system>" 4, the letters
// "a" … "z" at 5 … 30, byte fallback "<0xNN>" at 31 + NN (so every text encodes). Its chat template writes each
// message as <role>content and ends with <assistant> for the generation prompt.
inline std::shared_ptr<const tokenizers::Tokenizer> smallChatTokenizer(bool withTemplate = true) {
    using Json = nlohmann::json;
    Json vocab = {{"<unk>", 0}, {"<eos>", 1}, {"<user>", 2}, {"<assistant>", 3}, {"<system>", 4}};
    for (char c = 'a'; c <= 'z'; ++c) {
        vocab[std::string(1, c)] = 5 + (c - 'a');
    }
    for (int b = 0; b < 256; ++b) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        vocab[name] = 31 + b;
    }
    Json added = Json::array();
    for (const auto& [content, id] : {std::pair{"<eos>", 1}, {"<user>", 2}, {"<assistant>", 3}, {"<system>", 4}}) {
        added.push_back({{"id", id}, {"content", content}, {"special", true}, {"normalized", false},
                         {"lstrip", false}, {"rstrip", false}, {"single_word", false}});
    }
    const Json tokenizer = {
        {"added_tokens", added},
        {"decoder", {{"type", "Sequence"}, {"decoders", Json::array({{{"type", "ByteFallback"}}, {{"type", "Fuse"}}})}}},
        {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", Json::array()}, {"unk_token", "<unk>"},
                   {"byte_fallback", true}, {"fuse_unk", true}, {"dropout", nullptr}}},
    };
    Json config = {{"eos_token", "<eos>"}, {"unk_token", "<unk>"}};
    if (withTemplate) {
        config["chat_template"] = "{% for m in messages %}<{{ m.role }}>{{ m.content }}{% endfor %}"
                                  "{% if add_generation_prompt %}<assistant>{% endif %}";
    }
    return tokenizers::Tokenizer::fromJSON(tokenizer, config, nullptr);
}

constexpr int smallVocabularySize = 31 + 256;
constexpr int smallEOS = 1;

// The byte-fallback token of one byte of smallChatTokenizer.
constexpr int byteToken(unsigned char byte) { return 31 + byte; }

// A context over the fake model with the small tokenizer and the text processor.
inline ModelContext fakeContext(FakeLanguageModel::Rule rule,
                                std::shared_ptr<const tokenizers::Tokenizer> tokenizer = smallChatTokenizer()) {
    ModelContext context;
    context.configuration = ModelConfiguration("/models/fake");
    context.model = std::make_shared<FakeLanguageModel>(smallVocabularySize, std::move(rule));
    context.tokenizer = tokenizer;
    context.processor = std::make_shared<TextUserInputProcessor>(tokenizer);
    return context;
}

inline FakeLanguageModel& fakeModel(const ModelContext& context) {
    return static_cast<FakeLanguageModel&>(*context.model);
}

// A rule that mixes every token seen into the next one (never the end token).
inline int mixingRule(const std::vector<int>& seen) {
    long sum = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        sum += long(seen[i]) * long(i + 3);
    }
    return 5 + int(sum % 26);
}

// Greedy decoding of at most maxTokens tokens.
inline GenerateParameters greedyParameters(int maxTokens) {
    GenerateParameters parameters;
    parameters.temperature = 0;
    parameters.maxTokens = maxTokens;
    return parameters;
}

// Every token the iterator still produces.
inline std::vector<int> drainTokens(TokenIterator& iterator) {
    std::vector<int> tokens;
    while (const auto token = iterator.next()) {
        tokens.push_back(*token);
    }
    return tokens;
}

} // namespace lm::testing
