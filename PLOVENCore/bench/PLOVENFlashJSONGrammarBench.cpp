// The structured-output grammar on the decoder's path: compiling the tool envelope of three typical
// tools and a 50-property nested schema, advancing the envelope's grammar byte by byte over a 2 KiB
// tool-call output, and the per-token work of a constrained decoder over a 150,000-entry
// vocabulary: the scan of every entry, and the scan that stops at the first accepted candidate.
// The same output parsed as plain JSON, measured in the same run, is the yardstick the per-byte
// path is read against; the per-token figures are read against a token's decode time.

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONSchema.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace ploven;

void allowAll(std::uint64_t) {}

std::vector<PLOVENFlashFunction> typicalTools() {
    const auto tool = [](const char* name, const char* parameters) {
        return PLOVENFlashFunction{name, "A typical tool.", PLOVENFlashJSON::parse(parameters), std::nullopt};
    };
    return {
        tool("get_weather", R"({"type":"object","properties":{"location":{"type":"string"},
            "unit":{"enum":["celsius","fahrenheit"]},"days":{"type":"integer"}},
            "required":["location"],"additionalProperties":false})"),
        tool("search_documents", R"({"type":"object","properties":{"query":{"type":"string"},
            "filters":{"type":"object","properties":{"site":{"type":"string"},"maxResults":{"type":"integer"},
            "since":{"type":["string","null"]}},"additionalProperties":false}},
            "required":["query"],"additionalProperties":false})"),
        tool("create_event", R"({"type":"object","properties":{"title":{"type":"string"},"start":{"type":"string"},
            "end":{"type":"string"},"attendees":{"type":"array","items":{"$ref":"#/$defs/person"}},
            "reminders":{"type":"array","items":{"type":"number"},"maxItems":4}},
            "required":["title","start"],"additionalProperties":false,
            "$defs":{"person":{"type":"object","properties":{"name":{"type":"string"},"email":{"type":"string"}},
            "required":["email"],"additionalProperties":false}}})"),
    };
}

PLOVENFlashJSON typicalEnvelope() { return PLOVENFlashJSONSchema::toolEnvelope(typicalTools(), "auto", true, allowAll); }

// Parallel calls until the text passes 2 KiB.
std::string typicalOutput() {
    const std::vector<std::string> calls{
        R"({"arguments":{"days":3,"location":"Trondheim, Norway","unit":"celsius"},"name":"get_weather"})",
        R"({"arguments":{"filters":{"maxResults":10,"since":null,"site":"docs.example.org"},"query":"quarterly report \"draft\" \u00e9t\u00e9"},"name":"search_documents"})",
        R"({"arguments":{"attendees":[{"email":"ana@example.org","name":"Ana"},{"email":"li@example.org"}],"end":"2025-03-01T11:00:00Z","reminders":[15,5.5],"start":"2025-03-01T10:00:00Z","title":"Planning review"},"name":"create_event"})",
    };
    std::string text = R"({"tool_calls":[)";
    for (std::size_t i = 0; text.size() < 2048; ++i) {
        if (i > 0) text += ',';
        text += calls[i % calls.size()];
    }
    return text + "]}";
}

void CompileToolEnvelope(benchmark::State& state) {
    const PLOVENFlashJSON envelope = typicalEnvelope();
    for (auto _ : state) {
        const PLOVENFlashJSONGrammar grammar(envelope, allowAll);
        benchmark::DoNotOptimize(grammar.root());
    }
    state.SetItemsProcessed(state.iterations());
}

void AdvanceToolCallOutput(benchmark::State& state) {
    const PLOVENFlashJSONGrammar grammar(typicalEnvelope(), allowAll);
    const std::string output = typicalOutput();
    for (auto _ : state) {
        auto current = grammar.initial();
        for (const char byte : output) {
            auto next = grammar.advance(current, static_cast<std::uint8_t>(byte));
            if (!next) {
                state.SkipWithError("the grammar refused the typical output");
                return;
            }
            current = std::move(*next);
        }
        if (!PLOVENFlashJSONGrammar::accepting(current)) state.SkipWithError("the typical output did not finish");
        benchmark::DoNotOptimize(current.stackCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(output.size() * state.iterations()));
}

void ParseToolCallOutputAsPlainJSON(benchmark::State& state) {
    const std::string output = typicalOutput();
    for (auto _ : state) {
        const Json parsed = parseJSON(output);
        benchmark::DoNotOptimize(parsed.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(output.size() * state.iterations()));
}

// 50 properties of every kind; every fifth is an object holding an array of objects.
PLOVENFlashJSON fiftyPropertyNestedSchema() {
    const char* kinds[] = {R"({"type":"string"})", R"({"type":"integer"})", R"({"type":"number"})",
                           R"({"enum":["low","medium","high",null]})",
                           R"({"type":"object","properties":{"id":{"type":"integer"},"label":{"type":["string","null"]},
                               "entries":{"type":"array","items":{"type":"object","properties":{"k":{"type":"string"},
                               "v":{"type":"number"}},"required":["k"],"additionalProperties":false},"maxItems":8}},
                               "required":["id"],"additionalProperties":false})"};
    std::string properties;
    std::string required;
    for (int i = 0; i < 50; ++i) {
        const std::string name = "property_" + std::to_string(i);
        const std::string quoted = std::string(1, '"').append(name).append(1, '"');
        properties.append(i ? "," : "").append(quoted).append(":").append(kinds[i % 5]);
        if (i % 2 == 0) required.append(i ? "," : "").append(quoted);
    }
    return PLOVENFlashJSON::parse(R"({"type":"object","properties":{)" + properties + R"(},"required":[)" + required +
                                  R"(],"additionalProperties":false})");
}

void CompileFiftyPropertyNestedSchema(benchmark::State& state) {
    const PLOVENFlashJSON schema = fiftyPropertyNestedSchema();
    for (auto _ : state) {
        const PLOVENFlashJSONGrammar grammar(schema, allowAll);
        benchmark::DoNotOptimize(grammar.root());
    }
    state.SetItemsProcessed(state.iterations());
}

// A byte-level vocabulary of 150,000 entries shaped like a BPE vocabulary: every single byte, then
// words with and without a leading blank, digit runs, JSON punctuation runs and multi-byte text.
const std::vector<std::string>& vocabulary() {
    static const std::vector<std::string> entries = [] {
        std::vector<std::string> result;
        result.reserve(150000);
        for (int byte = 0; byte < 256; ++byte) result.emplace_back(1, static_cast<char>(byte));
        std::mt19937 random(20250301);
        const std::string letters = "etaoinshrdlcumwfgypbvkjxqz";
        const std::vector<std::string> punctuation{"{", "}", "[", "]", "\"", ":", ",", " ", "\n", "\\", "_", "-", "."};
        const std::vector<std::string> wide{"\xC3\xA9", "\xC3\xBC", "\xE2\x82\xAC", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
        while (result.size() < 150000) {
            std::string entry;
            switch (random() % 8) {
                case 0: entry = std::to_string(random() % 1000); break;
                case 1:
                    for (int n = 1 + random() % 3; n > 0; --n) entry += punctuation[random() % punctuation.size()];
                    break;
                case 2:
                    for (int n = 1 + random() % 3; n > 0; --n) entry += wide[random() % wide.size()];
                    break;
                default:
                    if (random() % 2) entry += ' ';
                    for (int n = 2 + random() % 7; n > 0; --n) entry += letters[random() % (1 + random() % letters.size())];
            }
            result.push_back(std::move(entry));
        }
        return result;
    }();
    return entries;
}

// States met while the envelope's grammar reads the typical output, at 32 evenly spaced places:
// inside keys, strings, numbers and between members. The per-token benchmarks visit each once.
constexpr std::size_t decodingStateCount = 32;

std::vector<PLOVENFlashJSONGrammar::State> decodingStates(const PLOVENFlashJSONGrammar& grammar) {
    const std::string output = typicalOutput();
    std::vector<PLOVENFlashJSONGrammar::State> states;
    auto current = grammar.initial();
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (i % (output.size() / decodingStateCount) == 0 && states.size() < decodingStateCount) {
            states.push_back(current);
        }
        current = *grammar.advance(current, static_cast<std::uint8_t>(output[i]));
    }
    return states;
}

bool acceptsEntry(const PLOVENFlashJSONGrammar& grammar, PLOVENFlashJSONGrammar::State state, const std::string& entry) {
    for (const char byte : entry) {
        auto next = grammar.advance(state, static_cast<std::uint8_t>(byte));
        if (!next) return false;
        state = std::move(*next);
    }
    return true;
}

// One iteration is one decoded token: every vocabulary entry tried from one state.
void ScanVocabularyPerToken(benchmark::State& state) {
    const PLOVENFlashJSONGrammar grammar(typicalEnvelope(), allowAll);
    const auto states = decodingStates(grammar);
    const auto& entries = vocabulary();
    std::size_t step = 0;
    std::int64_t accepted = 0;
    for (auto _ : state) {
        const auto& from = states[step++ % states.size()];
        for (const std::string& entry : entries) accepted += acceptsEntry(grammar, from, entry);
    }
    state.counters["accepted_per_token"] =
        benchmark::Counter(static_cast<double>(accepted), benchmark::Counter::kAvgIterations);
}

// One iteration is one decoded token: candidates in a fixed shuffled order (a model with no sense
// of the format, so a pessimistic case) until the first one the grammar takes.
void FirstAcceptedCandidatePerToken(benchmark::State& state) {
    const PLOVENFlashJSONGrammar grammar(typicalEnvelope(), allowAll);
    const auto states = decodingStates(grammar);
    std::vector<const std::string*> candidates;
    for (const std::string& entry : vocabulary()) candidates.push_back(&entry);
    std::shuffle(candidates.begin(), candidates.end(), std::mt19937(7));
    std::size_t step = 0;
    std::int64_t tried = 0;
    for (auto _ : state) {
        const auto& from = states[step++ % states.size()];
        for (const std::string* candidate : candidates) {
            ++tried;
            if (acceptsEntry(grammar, from, *candidate)) break;
        }
    }
    state.counters["candidates_per_token"] =
        benchmark::Counter(static_cast<double>(tried), benchmark::Counter::kAvgIterations);
}

BENCHMARK(CompileToolEnvelope);
BENCHMARK(CompileFiftyPropertyNestedSchema)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScanVocabularyPerToken)->Unit(benchmark::kMicrosecond)->Iterations(decodingStateCount);
BENCHMARK(FirstAcceptedCandidatePerToken)->Unit(benchmark::kMicrosecond)->Iterations(decodingStateCount);
BENCHMARK(AdvanceToolCallOutput);
BENCHMARK(ParseToolCallOutputAsPlainJSON);

}  // namespace
