// Encode throughput of the real tokenizers on a large mixed text, the one-million-character inputs
// (one repeated letter; CJK with emoji), and chat-template rendering of a 50-message conversation.
// A byte scan of the same text runs alongside as the machine's own ceiling for one pass over memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "Libraries/Tokenizers/Tokenizer.hpp"

namespace {

const tokenizers::Tokenizer* loaded(const std::string& name) {
    static std::map<std::string, std::unique_ptr<tokenizers::Tokenizer>> cache;
    auto& slot = cache[name];
    auto folder = std::filesystem::path(PLOVEN_TOKENIZER_CACHE) / name / "package" / "models";
    if (!slot && std::filesystem::exists(folder / "tokenizer.json")) slot = tokenizers::Tokenizer::fromFolder(folder);
    return slot.get();
}

// About 1 MiB of prose, code, numbers, CJK and emoji, varied so that not every word repeats. Each
// variant has other numbers, so that a later iteration finds only the words any text repeats in
// the tokenizer's word cache, not whole lines of the text before.
std::string mixedText(int variant) {
    const char* parts[] = {
        "The committee reviewed the proposal on %d occasions before approving it. ",
        "def handler_%d(request):\n    return {\"status\": 200, \"items\": [1, 2, 3]}\n\n",
        "価格は%d円で、東京と大阪の店舗で購入できます。",
        "Reaction %d: 😀👍🏽 — “quoted” text, naïve café, résumé.\n",
        "    for (int i = 0; i < %d; ++i) { total += values[i] * 3.14159; }\n",
    };
    std::string out;
    char buffer[256];
    for (int i = 0; out.size() < (1u << 20); ++i) {
        std::snprintf(buffer, sizeof buffer, parts[i % 5], (i * 7919 + variant * 104729) % 1000003);
        out += buffer;
    }
    return out;
}

void encodeMixed(benchmark::State& state, const std::string& name) {
    const auto* tokenizer = loaded(name);
    if (tokenizer == nullptr) {
        state.SkipWithError("tokenizer cache absent; run scripts/install-deps");
        return;
    }
    std::size_t tokens = 0, bytes = 0;
    int variant = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string text = mixedText(variant++);
        state.ResumeTiming();
        auto ids = tokenizer->encode(text, false);
        tokens = ids.size();
        bytes += text.size();
        benchmark::DoNotOptimize(ids.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["tokens"] = static_cast<double>(tokens);
}

// One million characters: a single repeated letter, or CJK words with emoji between them.
const std::string& millionCharacters(bool cjk) {
    static const std::string letters(1'000'000, 'a');
    static const std::string mixed = [] {
        const char* characters[] = {"東", "京", "都", "の", "価", "格", "😀", "👍", "🏽", "は"};
        std::string out;
        for (std::size_t i = 0; i < 1'000'000; ++i) out += characters[i % std::size(characters)];
        return out;
    }();
    return cjk ? mixed : letters;
}

void encodeMillion(benchmark::State& state, const std::string& name, bool cjk) {
    const auto* tokenizer = loaded(name);
    if (tokenizer == nullptr) {
        state.SkipWithError("tokenizer cache absent; run scripts/install-deps");
        return;
    }
    const std::string& text = millionCharacters(cjk);
    for (auto _ : state) benchmark::DoNotOptimize(tokenizer->encode(text, false).data());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void renderConversation(benchmark::State& state, const std::string& name) {
    const auto* tokenizer = loaded(name);
    if (tokenizer == nullptr) {
        state.SkipWithError("tokenizer cache absent; run scripts/install-deps");
        return;
    }
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (int i = 0; i < 50; ++i) {
        messages.push_back({{"role", i % 2 == 0 ? "user" : "assistant"},
                            {"content", "Message number " + std::to_string(i) + " with a little text to render."}});
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(tokenizer->renderChatTemplate(messages, std::nullopt, nlohmann::ordered_json::object(), true).data());
    }
}

void scanBaseline(benchmark::State& state) {
    const std::string text = mixedText(0);
    for (auto _ : state) benchmark::DoNotOptimize(std::count(text.begin(), text.end(), ' '));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(scanBaseline);
BENCHMARK_CAPTURE(encodeMixed, llama3, std::string("llama3"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeMixed, qwen3, std::string("qwen3"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeMixed, gemma3, std::string("gemma3"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeMillion, llama3_letter, std::string("llama3"), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeMillion, qwen3_letter, std::string("qwen3"), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeMillion, gemma3_letter, std::string("gemma3"), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeMillion, llama3_cjk_emoji, std::string("llama3"), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeMillion, qwen3_cjk_emoji, std::string("qwen3"), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeMillion, gemma3_cjk_emoji, std::string("gemma3"), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(renderConversation, llama3, std::string("llama3"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(renderConversation, qwen3, std::string("qwen3"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(renderConversation, gemma3, std::string("gemma3"))->Unit(benchmark::kMicrosecond);
