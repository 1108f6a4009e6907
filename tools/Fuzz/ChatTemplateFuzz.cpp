// Fuzzes chat templates: the template engine parses the input and renders it for a conversation
// with every kind of message, with and without tools. Documented error: jinja::TemplateError (the
// engine's bounds on loops, calls, output and nesting raise it too). Seeds: small templates of the
// seed folder and the chat templates of the fixture cache's tokenizer_config.json files.

#include "tools/Fuzz/FuzzHarness.hpp"

#include "Libraries/Jinja/Template.hpp"

#include <optional>

namespace {

using OrderedJson = nlohmann::ordered_json;

// Gathers one seed for a template stored as a string and one per usable entry when the file holds
// a list of named templates. Files of another shape add nothing.
std::vector<ploven::fuzz::FuzzSeed> cachedTemplates(const std::filesystem::path& cache) {
    std::vector<ploven::fuzz::FuzzSeed> seeds;
    for (const auto& file : ploven::fuzz::cachedModelFiles(cache, "tokenizer_config.json")) {
        // Three steps up from the file lead to the folder whose name labels the seed:
        // "m/s/r/tokenizer_config.json" gives "m".
        const std::string model = file.parent_path().parent_path().parent_path().filename().string();
        // With exceptions turned off, malformed JSON comes back as a discarded value, which is not
        // an object and is skipped by the next check.
        const OrderedJson config = OrderedJson::parse(ploven::fuzz::readFile(file), nullptr, false);
        if (!config.is_object() || !config.contains("chat_template")) continue;
        const OrderedJson& templates = config["chat_template"];
        if (templates.is_string()) seeds.push_back({model, templates.get<std::string>()});
        if (!templates.is_array()) continue;
        for (const OrderedJson& entry : templates) {
            if (entry.is_object() && entry.contains("template") && entry["template"].is_string()) {
                // An entry without a name still becomes a seed, labelled with the model and a
                // trailing hyphen.
                seeds.push_back({model + "-" + entry.value("name", std::string()), entry["template"].get<std::string>()});
            }
        }
    }
    return seeds;
}

// Builds a new context on each call, so nothing a template does to its values can reach the next
// render. The messages vary on purpose: a tool call with nested arguments, content given as a list
// of parts, and reasoning both as a field and inside the text.
OrderedJson fuzzContext(bool withTools) {
    OrderedJson context = OrderedJson::parse(R"({
        "bos_token": "<s>", "eos_token": "</s>", "enable_thinking": false, "add_generation_prompt": true,
        "messages": [
            {"role": "system", "content": "You are terse."},
            {"role": "user", "content": "What is the weather in Paris?"},
            {"role": "assistant", "content": "", "reasoning_content": "Look it up.",
             "tool_calls": [{"id": "call_1", "type": "function",
                             "function": {"name": "weather", "arguments": {"city": "Paris", "days": 2}}}]},
            {"role": "tool", "tool_call_id": "call_1", "name": "weather", "content": "{\"celsius\": 21.5}"},
            {"role": "user", "content": [{"type": "image"}, {"type": "text", "text": "And this picture?"}]},
            {"role": "assistant", "content": "<think>\nhm\n</think>\n\nA cat."}
        ]})");
    if (withTools) {
        context["tools"] = OrderedJson::parse(R"([{"type": "function", "function": {
            "name": "weather", "description": "Forecast for a city.",
            "parameters": {"type": "object", "required": ["city"], "properties": {
                "city": {"type": "string"}, "days": {"type": "integer", "enum": [1, 2, 3]}}}}}])");
    } else {
        context["add_generation_prompt"] = false;
        // Erasing moves the later messages down, so the tool answer, first at index 3, is at index
        // 2 for the second call. Four of the six messages remain.
        context["messages"].erase(2);  // the tool call and its answer
        context["messages"].erase(2);
    }
    return context;
}

}  // namespace

int main(int argc, char** argv) {
    ploven::fuzz::FuzzReader reader;
    reader.name = "chat-template";
    reader.dictionary = {
        "{{", "}}", "{%", "%}", "{%-", "-%}", "{#", "#}", "{% raw %}", "{% endraw %}", " for ", " in ", " endfor ",
        " if ", " elif ", " else ", " endif ", " set ", " endset ", " macro ", " endmacro ", " call ", " endcall ",
        " filter ", " endfilter ", " generation ", " endgeneration ", " break ", " continue ", " recursive ",
        " is ", " not ", " and ", " or ", " defined ", " none ", " true ", " false ", "loop.index0", "loop.last",
        "loop(", "caller()", "namespace(", "range(", "dict(", "cycler(", "joiner(", "raise_exception(",
        "strftime_now(", "|tojson", "|length", "|trim", "|join(", "|map(", "|select(", "|selectattr(", "|reject(",
        "|default(", "|items", "|list", "|upper", "|lower", "|replace(", "|indent(", "|format(", "|string", "|int",
        "|float", "|round", "|sort", "|unique", "|dictsort", "|first", "|last", "|safe", "|title", "|wordcount",
        ".split(", ".strip(", ".startswith(", ".endswith(", ".get(", ".items()", ".keys()", ".append(", ".format(",
        "messages", "message['content']", "message.role", "tools", "add_generation_prompt", "bos_token", "[::-1]",
        "[1:]", ".0", "*", "**", "//", "%", "~", "+", "-", "(", ")", "[", "]", "{", "}", ",", ":", "=", "==", "!=",
        "'", "\"", "\\", "9223372036854775807", "1e308", "-1"};
    // Handed over as a function, since the seeds depend on the cache folder it receives.
    reader.runtimeSeeds = cachedTemplates;
    reader.run = [](std::string_view input, const ploven::fuzz::FuzzScratch&) {
        // Declared outside the try block so that the parsed template lives on for the rendering
        // below.
        std::optional<jinja::Template> chatTemplate;
        try {
            chatTemplate.emplace(input);
        } catch (const jinja::TemplateError&) {
            // Refused means that the input does not parse; a template that parses and then fails
            // to render still counts as accepted.
            return false;
        }
        // Each render has its own try block, so an error with tools present does not skip the
        // render without them. The same parsed template serves both, which also exercises
        // rendering it twice.
        for (const bool withTools : {true, false}) {
            try {
                (void)chatTemplate->render(fuzzContext(withTools));
            } catch (const jinja::TemplateError&) {
            }
        }
        return true;
    };
    return ploven::fuzz::fuzzMain(argc, argv, reader);
}
