// Parsing and rendering of a ChatML-style template over a 50-message conversation.
#include <benchmark/benchmark.h>

#include "Libraries/Jinja/Template.hpp"

namespace {

// The doubled backslashes leave \n for the template's own string literals to interpret. The trim
// filter binds tighter than +, so it applies to the message content alone.
const char* chatTemplate =
    "{%- set ns = namespace(last=-1) %}"
    "{%- for message in messages %}{%- if message.role == 'user' %}{%- set ns.last = loop.index0 %}{%- endif %}{%- endfor %}"
    "{%- for message in messages %}"
    "{{- '<|im_start|>' + message.role + '\\n' + message.content | trim + '<|im_end|>\\n' }}"
    "{%- endfor %}"
    "{%- if add_generation_prompt %}{{- '<|im_start|>assistant\\n' }}{%- endif %}";

// Even indexes are user messages, giving 25 of each role and ending on the assistant. The spaces
// around each text give trim something to remove.
nlohmann::ordered_json conversation() {
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (int i = 0; i < 50; ++i) {
        messages.push_back({{"role", i % 2 == 0 ? "user" : "assistant"},
                            {"content", " Message number " + std::to_string(i) + " with a little text to render. "}});
    }
    return {{"messages", messages}, {"add_generation_prompt", true}};
}

void parseTemplate(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(jinja::Template(chatTemplate));
}

// The template is parsed and the conversation built before the loop, so neither is counted in the
// render time.
void renderFiftyMessages(benchmark::State& state) {
    jinja::Template parsed(chatTemplate);
    auto context = conversation();
    for (auto _ : state) benchmark::DoNotOptimize(parsed.render(context).data());
}

}  // namespace

BENCHMARK(parseTemplate)->Unit(benchmark::kMicrosecond);
BENCHMARK(renderFiftyMessages)->Unit(benchmark::kMicrosecond);
