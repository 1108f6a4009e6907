// The structured-output grammar on the decoder's path: compiling the tool envelope of three typical
// tools, and advancing its grammar byte by byte over a 2 KiB tool-call output. The same output
// parsed as plain JSON, measured in the same run, is the yardstick the per-byte path is read
// against.

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONSchema.hpp"

#include <benchmark/benchmark.h>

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

BENCHMARK(CompileToolEnvelope);
BENCHMARK(AdvanceToolCallOutput);
BENCHMARK(ParseToolCallOutputAsPlainJSON);

}  // namespace
