#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "Libraries/Tokenizers/StreamingDecoder.hpp"
#include "Libraries/Tokenizers/Tokenizer.hpp"
#include "Libraries/Tokenizers/Utf8.hpp"
#include "Platform/tests/BuildTreePath.hpp"

namespace reference_fixture_tests {

using tokenizers::Tokenizer;
using Json = nlohmann::ordered_json;

std::filesystem::path modelFolder(const std::string& name) {
    return std::filesystem::path(PLOVEN_TOKENIZER_CACHE) / name / "package" / "models";
}

// Each real tokenizer is loaded once per test run; loading the large vocabularies dominates.
const Tokenizer* loadedTokenizer(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<Tokenizer>> loaded;
    std::lock_guard lock(mutex);
    auto& slot = loaded[name];
    if (!slot && std::filesystem::exists(modelFolder(name) / "tokenizer.json")) slot = Tokenizer::fromFolder(modelFolder(name));
    return slot.get();
}

Json fixture(const std::string& name) {
    std::ifstream stream(platform::test::buildTreePath(PLOVEN_TOKENIZER_FIXTURES) / (name + ".json"));
    return Json::parse(stream);
}

class ReferenceFixtureTests : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        tokenizer_ = loadedTokenizer(GetParam());
        if (tokenizer_ == nullptr) {
            GTEST_SKIP() << "the " << GetParam() << " tokenizer is not in " << PLOVEN_TOKENIZER_CACHE
                         << " (scripts/install-deps fetches it with npm)";
        }
        fixture_ = fixture(GetParam());
    }
    const Tokenizer* tokenizer_ = nullptr;
    Json fixture_;
};

TEST_P(ReferenceFixtureTests, EncodingAndDecodingMatchTheReference) {
    for (const auto& entry : fixture_["encodings"]) {
        const std::string text = entry["text"];
        auto ids = entry["ids"].get<std::vector<int>>();
        EXPECT_EQ(tokenizer_->encode(text), ids) << text;
        EXPECT_EQ(tokenizer_->encode(text, false), entry["idsWithoutSpecialTokens"].get<std::vector<int>>()) << text;
        EXPECT_EQ(tokenizer_->decode(ids), entry["decoded"].get<std::string>()) << text;
        EXPECT_EQ(tokenizer_->decode(ids, true), entry["decodedSkippingSpecialTokens"].get<std::string>()) << text;
    }
}

// One test per concern would load each vocabulary once per test process; the checks share one.
TEST_P(ReferenceFixtureTests, ChatTemplatesAndStreamingMatchTheReference) {
    for (const auto& entry : fixture_["chatTemplates"]) {
        std::optional<Json> tools;
        if (!entry["tools"].is_null()) tools = entry["tools"];
        const std::string name = entry["name"];
        EXPECT_EQ(tokenizer_->renderChatTemplate(entry["messages"], tools, entry["additionalContext"], entry["addGenerationPrompt"]),
                  entry["rendered"].get<std::string>())
            << name;
        EXPECT_EQ(tokenizer_->applyChatTemplate(entry["messages"], tools, entry["additionalContext"], entry["addGenerationPrompt"]),
                  entry["ids"].get<std::vector<int>>())
            << name;
    }
    // Streaming releases whole characters only and adds up to the full decoding.
    for (const auto& entry : fixture_["encodings"]) {
        auto ids = entry["ids"].get<std::vector<int>>();
        tokenizers::StreamingDecoder stream(*tokenizer_, false);
        std::string streamed;
        for (int id : ids) {
            std::string piece = stream.append(id);
            EXPECT_TRUE(tokenizers::isValidUTF8(piece));
            EXPECT_EQ(piece.find("\xEF\xBF\xBD"), std::string::npos) << entry["text"];
            streamed += piece;
        }
        streamed += stream.finish();
        EXPECT_EQ(streamed, tokenizers::lossyUTF8(tokenizer_->decodeBytes(ids, false))) << entry["text"];
    }
}

TEST_P(ReferenceFixtureTests, SpecialTokenTextAsPlainTextAndVeryLongInput) {
    const std::string marker = *tokenizer_->eosToken();
    auto eos = tokenizer_->eosTokenID();
    ASSERT_TRUE(eos.has_value());
    EXPECT_EQ(tokenizer_->encode(marker, false), std::vector<int>{*eos});
    auto plain = tokenizer_->encode(marker, false, false);
    EXPECT_GT(plain.size(), 1u);
    EXPECT_EQ(std::find(plain.begin(), plain.end(), *eos), plain.end());
    EXPECT_EQ(tokenizer_->decode(plain), marker);
    EXPECT_TRUE(tokenizer_->eosTokenIDs().count(*eos));
    EXPECT_EQ(tokenizer_->idToToken(*eos), marker);

    // A quadratic merge loop would not finish within the test timeout.
    const std::string text(1'000'000, 'a');
    auto ids = tokenizer_->encode(text, false);
    EXPECT_FALSE(ids.empty());
    EXPECT_LT(ids.size(), text.size() / 2);
    EXPECT_EQ(tokenizer_->decode(ids), text);
}

// True when the ids, apart from `edge` ids at each end, repeat with a period of at most
// `longestPeriod`: a run encoded as the pattern's words merges into the same tokens over and
// over, while a run cut somewhere in the middle shows other tokens at the cut.
bool repeatsInTheMiddle(const std::vector<int>& ids, std::size_t longestPeriod, std::size_t edge) {
    if (ids.size() < 2 * edge + 2 * longestPeriod) return false;
    for (std::size_t period = 1; period <= longestPeriod; ++period) {
        bool repeats = true;
        for (std::size_t i = edge; repeats && i + period + edge < ids.size(); ++i) repeats = ids[i] == ids[i + period];
        if (repeats) return true;
    }
    return false;
}

// Megabytes of one kind of character between two letters: each tokenizes, decodes back to the
// text, and merges into the same tokens all along the run.
TEST_P(ReferenceFixtureTests, LongRunsOfOneKindEncodeAsOneStretch) {
    auto repeated = [](const std::string& unit, std::size_t bytes) {
        std::string out;
        out.reserve(bytes + unit.size());
        while (out.size() < bytes) out += unit;
        return out;
    };
    const std::pair<const char*, std::string> runs[] = {
        {"spaces", std::string(2'000'000, ' ')},
        {"white space with new lines", repeated(" \n\t\r\n", 1'000'000)},
        {"letters", repeated("\u00E9", 1'000'000)},
        {"digits", repeated("0123456789", 1'000'000)},
        {"punctuation", repeated("!?", 1'000'000)},
    };
    for (const auto& [name, run] : runs) {
        const std::string text = "x" + run + "y";
        std::vector<int> ids;
        ASSERT_NO_THROW(ids = tokenizer_->encode(text, false)) << name;
        EXPECT_TRUE(tokenizer_->decode(ids) == text) << name;
        EXPECT_TRUE(repeatsInTheMiddle(ids, 16, 8)) << name << ": " << ids.size() << " ids";
    }
}

// Encodings running at once share the word cache and each keep their own merge and match state;
// every one must still give the reference ids.
TEST_P(ReferenceFixtureTests, EncodingsRunningAtOnceMatchTheReference) {
    std::vector<std::pair<std::string, std::vector<int>>> cases;
    for (const auto& entry : fixture_["encodings"]) cases.emplace_back(entry["text"], entry["ids"].get<std::vector<int>>());
    // Words (and, without a word-splitting pattern, lines) longer than the word cache keeps are
    // merged afresh by every thread every time.
    for (int k = 0; k < 6; ++k) {
        std::string text;
        for (int i = 0; i < 12; ++i) text += "The quick brown fox jumps over " + std::to_string(k * 100 + i) + " lazy dogs. ";
        for (int i = 0; i < 20 + k; ++i) text += "thequickbrownfox";
        cases.emplace_back(text, tokenizer_->encode(text));
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (std::size_t i = 0; i < cases.size(); ++i) {
                    const auto& [text, ids] = cases[(i + t * 7) % cases.size()];
                    if (tokenizer_->encode(text) != ids) ++mismatches;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Named after the model, so that each model's tests run in one process (Libraries/Tokenizers/CMakeLists.txt).
INSTANTIATE_TEST_SUITE_P(RealModels, ReferenceFixtureTests, ::testing::Values("llama3", "qwen3", "gemma3"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace reference_fixture_tests
