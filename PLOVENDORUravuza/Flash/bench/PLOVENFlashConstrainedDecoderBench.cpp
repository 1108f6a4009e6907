// The constrained decoder's allowed list per token on a 248,320-entry byte-level vocabulary, over
// answers to the JSON Schemas users send, grouped by where the grammar stands when the list is
// asked for: inside a string, between tokens, inside a number. Every run starts a fresh decoder
// from one schema cache, as the executor's requests do: the first run's figures are a schema's first
// request, with every first visit of a state; "all" adds the four requests after it. Beside each group, one
// plain scan of the vocabulary from a state of that group: the cost of asking every token.
// Host readings are scripted, so the resource guard's checks cost next to nothing here.

#include "PLOVENDORUravuza/Flash/PLOVENFlashRequest.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashHostFake.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashVocabularySupport.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>

namespace ploven {
namespace {

using Clock = std::chrono::steady_clock;

// One case of the benchmark: name labels the printed line, request supplies the schema or tools
// that the decoder is built from, and text is the answer replayed against it token by token.
struct Answer {
    const char* name;
    PLOVENFlashRequest request;
    std::string text;
};

// Builds a request whose only output rule is the given schema. The generation options are assigned
// first because the response format is written through that optional, which must hold a value by
// then.
PLOVENFlashRequest withSchema(const char* schema) {
    PLOVENFlashRequest request;
    request.generation = PLOVENFlashGenerationOptions{};
    request.generation->responseFormat =
        PLOVENFlashStructuredOutput{"json_schema", std::nullopt, PLOVENFlashJSON::parse(schema), true};
    return request;
}

// Cycles through ten words with single spaces between them and none in front, so prose(12) is the
// ten words followed by "the weather". No word holds a quote or a backslash, so the result can be
// spliced into a JSON string without escaping.
std::string prose(int words) {
    static const char* vocabulary[] = {"the", "weather", "in", "Oslo", "is", "mild", "today", "with", "light", "rain"};
    std::string text;
    for (int i = 0; i < words; ++i) text += std::string(i ? " " : "") + vocabulary[i % 10];
    return text;
}

// In every text the object keys stand in alphabetical order, even where the schema lists its
// properties otherwise: the numbers schema declares lat, lon, count, while its answer writes
// count, lat, lon. Keep to that order when adding a case.
std::vector<Answer> answers() {
    std::vector<Answer> list;
    list.push_back({"enum_object",
                    withSchema(R"({"type":"object","properties":{"color":{"enum":["red","green","blue"]},)"
                               R"("size":{"type":"integer"},"unit":{"enum":["cm","inch"]}},)"
                               R"("required":["color","size","unit"],"additionalProperties":false})"),
                    R"({"color": "green", "size": 1234567, "unit": "cm"})"});
    list.push_back({"strings",
                    withSchema(R"({"type":"object","properties":{"summary":{"type":"string"},"title":{"type":"string"}},)"
                               R"("required":["summary","title"],"additionalProperties":false})"),
                    "{\"summary\": \"" + prose(120) + "\", \"title\": \"" + prose(12) + "\"}"});
    // The values take the number state through a plain integer, a fraction, a minus sign and an
    // exponent.
    list.push_back({"numbers",
                    withSchema(R"({"type":"object","properties":{"lat":{"type":"number"},"lon":{"type":"number"},)"
                               R"("count":{"type":"integer"}},"required":["count","lat","lon"],"additionalProperties":false})"),
                    R"({"count": 982451653, "lat": 59.913868, "lon": -10.752245e0})"});
    list.push_back({"arrays",
                    withSchema(R"({"type":"object","properties":{"scores":{"type":"array","items":{"type":"number"}},)"
                               R"("tags":{"type":"array","items":{"type":"string"}}},"required":["scores","tags"],)"
                               R"("additionalProperties":false})"),
                    R"({"scores": [1.5, 22, 333.25, -4, 5e3, 0.125, 77], "tags": ["alpha", "beta gamma", "delta", "epsilon"]})"});
    // This answer is spread over indented lines, so its whitespace between tokens is longer than
    // the single spaces of the other cases.
    list.push_back(
        {"nested_objects",
         withSchema(R"({"type":"object","properties":{"user":{"type":"object","properties":{)"
                    R"("address":{"type":"object","properties":{"city":{"type":"string"},"zip":{"type":"string"}},)"
                    R"("required":["city","zip"],"additionalProperties":false},"name":{"type":"string"},)"
                    R"("age":{"type":"integer"}},"required":["address","age","name"],"additionalProperties":false}},)"
                    R"("required":["user"],"additionalProperties":false})"),
         "{\n  \"user\": {\n    \"address\": {\"city\": \"Oslo\", \"zip\": \"0150\"},\n    \"age\": 41,\n    \"name\": \"Kari Nordmann\"\n  }\n}"});
    // This case sets no response format; the constraint comes from the tool list and the "auto"
    // choice, and the text is an envelope with two calls to different functions.
    PLOVENFlashRequest tools;
    tools.generation = PLOVENFlashGenerationOptions{};
    tools.generation->toolChoice = "auto";
    tools.tools = std::vector<PLOVENFlashFunction>{
        {"forecast", "Weather by city",
         PLOVENFlashJSON::parse(R"({"type":"object","properties":{"city":{"type":"string"},"days":{"type":"integer"}},)"
                                R"("required":["city","days"],"additionalProperties":false})"),
         true},
        {"search", "Web search",
         PLOVENFlashJSON::parse(R"({"type":"object","properties":{"query":{"type":"string"}},"required":["query"],)"
                                R"("additionalProperties":false})"),
         true}};
    list.push_back({"tool_envelope", tools,
                    R"({"tool_calls": [{"arguments": {"city": "Oslo", "days": 3}, "name": "forecast"}, )"
                    R"({"arguments": {"query": "rain in Bergen this weekend"}, "name": "search"}]})"});
    return list;
}

// Where the grammar stands after the bytes so far.
class Position {
public:
    // Advances by one byte, so after a token of several bytes only the place after its last byte
    // counts. In "size": 12, the space before the 1 leaves "between", the 1 and the 2 each leave
    // "number", and the comma leaves "between" again.
    void take(std::uint8_t byte) {
        if (inString_) {
            if (escaped_) {
                // The byte after a backslash is consumed whatever it is, so an escaped quote does
                // not end the string.
                escaped_ = false;
            } else if (byte == '\\') {
                escaped_ = true;
            } else if (byte == '"') {
                inString_ = false;
            }
            inNumber_ = false;
            return;
        }
        inString_ = byte == '"';
        // The letter e counts as part of a number because of exponents such as 5e3. That holds for
        // these answers, which contain no true or false outside a string.
        inNumber_ = (byte >= '0' && byte <= '9') || byte == '-' || byte == '+' || byte == '.' || byte == 'e' || byte == 'E';
    }
    const char* kind() const { return inString_ ? "string" : inNumber_ ? "number" : "between"; }

private:
    bool inString_ = false;
    bool escaped_ = false;
    bool inNumber_ = false;
};

// Picks the nearest rank without interpolating, from a sorted copy, so the caller's order stays.
// Five values at 0.5 give 0.5 * 4 + 0.5 = 2.5, hence index 2, the middle one; four values give
// index 2, the upper of the middle pair. The values must not be empty, since size() - 1 would wrap
// around.
double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void BM_ConstrainedDecoderMask(benchmark::State& state) {
    // Scripted host readings: the guard's checks run, but a machine shared with other work does
    // not refuse the run for want of headroom.
    flashhost::FakeHost host;
    const auto environment = host.environment();
    const auto vocabularySize = static_cast<std::size_t>(PLOVENFlashRequest::vocabularySize);
    const auto synthetic = flashvocabulary::syntheticVocabulary(vocabularySize);
    const auto vocabulary = synthetic.build(environment);
    constexpr int runs = 5;
    for (auto _ : state) {
        for (const auto& answer : answers()) {
            std::map<std::string, std::vector<double>> micros;
            std::map<std::string, double> scanMillis;
            const auto tokens = flashvocabulary::greedyTokens(*vocabulary, answer.text);
            std::map<std::string, std::vector<double>> firstMicros;
            // One cache for each answer, outside the loop over runs: inside it every run would be
            // a first run, and outside the loop over answers a schema could meet entries left by
            // an earlier one.
            PLOVENFlashConstrainedDecoder::SchemaCache cache;
            for (int run = 0; run < runs; ++run) {
                auto decoder = *PLOVENFlashConstrainedDecoder::make(answer.request, vocabulary, environment, &cache);
                Position position;
                for (const std::int32_t token : tokens) {
                    // The kind is read before the token's bytes are taken, so a time is filed
                    // under the state in which the list was asked for. The first digit of a number
                    // therefore counts as "between".
                    const std::string kind = position.kind();
                    const auto start = Clock::now();
                    const auto allowed = decoder.allowedTokenIDs();
                    // The clock is read before the map lookups and vector growth below, which stay
                    // out of the figure.
                    const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                    micros[kind].push_back(elapsed);
                    if (run == 0) firstMicros[kind].push_back(elapsed);
                    benchmark::DoNotOptimize(allowed);
                    // The scan runs once for each kind, after the timed call and before observe,
                    // so it starts from the same decoder state and adds nothing to the measured
                    // time.
                    if (run == 0 && !scanMillis.contains(kind)) {
                        const auto scanStart = Clock::now();
                        benchmark::DoNotOptimize(flashvocabulary::fullScan(decoder));
                        scanMillis[kind] = std::chrono::duration<double, std::milli>(Clock::now() - scanStart).count();
                    }
                    // The decoder and the position advance over the same token, which keeps the
                    // label in step with the grammar.
                    decoder.observe(token);
                    for (const auto byte : *vocabulary->pieces()[static_cast<std::size_t>(token)]) position.take(byte);
                }
            }
            for (const auto& [kind, values] : micros) {
                // Every run replays the same tokens, so each kind found here also occurred in the
                // first run and has both its times and its scan. A kind asked for 10 times in a
                // run has 10 first values and 50 in all.
                const auto& first = firstMicros[kind];
                // In small groups the 99th percentile is simply the slowest call: with 41 values,
                // 0.99 * 40 + 0.5 = 40.1 selects index 40, the last.
                std::printf("mask vocab=%zu schema=%s state=%s all_median_us=%.1f all_p99_us=%.1f first_median_us=%.1f "
                            "first_p99_us=%.1f full_scan_ms=%.1f\n",
                            vocabularySize, answer.name, kind.c_str(), percentile(values, 0.5), percentile(values, 0.99),
                            percentile(first, 0.5), percentile(first, 0.99), scanMillis[kind]);
            }
            std::fflush(stdout);
        }
    }
}
// One iteration is enough because the body repeats its own runs; more would print every line
// again. The time the library reports spans the whole body, tokenizing and scans included, so the
// printed lines carry the results.
BENCHMARK(BM_ConstrainedDecoderMask)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace ploven
