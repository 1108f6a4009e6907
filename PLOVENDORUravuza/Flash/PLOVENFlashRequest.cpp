/*
 * Turns the JSON text of a request configuration into checked sampling values, generation options,
 * tools and chat history. The decode entry point asks the memory guard first, then matches the
 * model and validates the configuration, and hands the text to decodeConfiguration, which refuses
 * unknown fields before it reads a known one. Tools are read before the tool choice is settled,
 * because both its default and its named form depend on them. The accessors at the end work on the
 * finished request and fall back to fixed defaults where it holds no options.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashRequest.hpp"

#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashConstrainedDecoder.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashResourceGuard.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashToolResponse.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <set>

namespace ploven {

namespace {

using flashError::fail;

// The closed list of top-level fields. A new field needs an entry here as well as a read in
// decodeConfiguration, otherwise a document that uses it is refused as unknown.
constexpr std::array<std::string_view, 17> configurationKeys{
    "messages",         "tools",           "temperature",       "topP",           "topK",
    "minP",             "seed",            "frequencyPenalty",  "presencePenalty", "repetitionPenalty",
    "stop",             "enableThinking",  "reasoningEffort",   "preserveThinking", "responseFormat",
    "toolChoice",       "parallelToolCalls"};

// As an inclusive lower bound this means "greater than zero", since no positive float is smaller.
// topP and repetitionPenalty use it to refuse 0.
constexpr double smallestPositiveFloat = std::numeric_limits<float>::denorm_min();
constexpr double largestFloat = std::numeric_limits<float>::max();

// The pointer leads into the object and lasts only as long as that object stays unchanged. A key
// whose value is JSON null is present, so it yields a pointer and not nullptr.
const Json* member(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Duplicates and missing keys are not its concern: an empty object passes, so callers still have
// to check for the keys they require.
bool keysWithin(const Json& object, std::initializer_list<std::string_view> allowed) {
    return std::all_of(object.items().begin(), object.items().end(), [&](const auto& item) {
        return std::find(allowed.begin(), allowed.end(), item.key()) != allowed.end();
    });
}

// Only an absent key takes the fallback; null or a numeric string fails. The bounds are inclusive.
float number(const Json& document, std::string_view key, float fallback, double lower, double upper) {
    const Json* value = member(document, key);
    if (value == nullptr) return fallback;
    if (!value->is_number()) fail("invalid_sampling");
    const double wide = value->get<double>();
    const float narrow = static_cast<float>(wide);
    // The range is tested on the narrowed value, because that is the one returned. A topP of 1e-50
    // is positive as a double but becomes 0 as a float and is refused, while a temperature of
    // 2.00000001 rounds to 2 and passes.
    if (!std::isfinite(wide) || !std::isfinite(narrow) || narrow < lower || narrow > upper) fail("invalid_sampling");
    return narrow;
}

// A whole number whose decimal text reads as T: 20.5 and 20.0 are refused alike.
template <class T>
std::optional<T> wholeNumber(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    const std::string text = value.dump();
    T parsed{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // Parsing has to consume the whole text. For 20.5 it stops at the point, so end falls short; a
    // value outside T's range, or a minus sign when T is unsigned, sets the error instead.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return parsed;
}

bool boolean(const Json& object, std::string_view key, bool fallback) {
    const Json* value = member(object, key);
    if (value == nullptr) return fallback;
    if (!value->is_boolean()) fail("invalid_boolean");
    return value->get<bool>();
}

// A value of another type reads like a missing key, so callers that need the string refuse both
// cases with one null test. The result points into the object and must not outlive it.
const std::string* optionalString(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::vector<PLOVENFlashFunction> readTools(const Json& value) {
    if (!value.is_array()) fail("invalid_tools");
    std::vector<PLOVENFlashFunction> tools;
    for (const Json& tool : value) {
        if (!tool.is_object() || !keysWithin(tool, {"name", "description", "parametersJSON", "strict"})) {
            fail("invalid_tools");
        }
        const std::string* name = optionalString(tool, "name");
        if (name == nullptr || !PLOVENFlashFunction::validName(*name)) fail("invalid_tools");
        const std::string* parametersText = optionalString(tool, "parametersJSON");
        if (parametersText == nullptr) fail("invalid_tools");
        // The parameters arrive as JSON text inside a JSON string, so they are parsed a second
        // time here, and the result must be an object.
        PLOVENFlashJSON parameters = PLOVENFlashJSON::parse(*parametersText);
        if (parameters.object() == nullptr) fail("invalid_tools");
        const std::string* description = optionalString(tool, "description");
        const bool strict = boolean(tool, "strict", true);
        tools.push_back({*name, description ? *description : std::string(), std::move(parameters), strict});
    }
    // The duplicate check waits until the vector is complete: the set holds views into the tools'
    // names, and a later push_back could move those strings and leave the views dangling.
    std::set<std::string_view> names;
    for (const auto& tool : tools) {
        if (!names.insert(tool.name).second) fail("duplicate_tool_name");
    }
    return tools;
}

PLOVENFlashStructuredOutput readResponseFormat(const Json& value, const PLOVENFlashAllocationHook& guard) {
    if (!value.is_object() || !keysWithin(value, {"kind", "name", "schemaJSON", "strict"})) {
        fail("invalid_response_format");
    }
    const std::string* kind = optionalString(value, "kind");
    if (kind == nullptr || (*kind != "json_object" && *kind != "json_schema")) fail("invalid_response_format");
    // For "json_object" a schema is optional, for "json_schema" it is required. Either way, a
    // schema that is given goes through the same parse and grammar check below.
    PLOVENFlashStructuredOutput format{.kind = *kind};
    if (const std::string* schemaText = optionalString(value, "schemaJSON")) {
        format.schema = PLOVENFlashJSON::parse(*schemaText);
    }
    if (*kind == "json_schema" && !format.schema) fail("missing_response_schema");
    // The grammar is built and dropped at once. Its purpose is the error it throws, so that a
    // schema that cannot be compiled ends the decoding here and not during generation.
    if (format.schema) PLOVENFlashJSONGrammar(format.schema, guard);
    if (const std::string* name = optionalString(value, "name")) format.name = *name;
    format.strict = boolean(value, "strict", true);
    return format;
}

// The arguments a history call carries, keyed as the prompt writes them into parameter markers.
Json readCallArguments(const std::string& text) {
    const PLOVENFlashJSON arguments = PLOVENFlashJSON::parse(text);
    const auto* members = arguments.object();
    if (members == nullptr) fail("invalid_tool_arguments");
    // Only the top-level keys are checked, as these are the ones that become parameter names; the
    // values may be of any JSON type.
    for (const auto& [key, value] : *members) {
        if (!PLOVENFlashToolResponse::validArgumentKey(key)) fail("invalid_tool_arguments");
    }
    return arguments.value();
}

// Walks the conversation once and keeps two sets. seenIDs holds each call ID used so far,
// pendingIDs those still waiting for a result. If an assistant message calls a and b, the next
// messages must be tool results for a and b, in either order, before another role may speak. The
// output uses the snake_case keys of the prompt format.
std::vector<Json> readMessages(const Json& value) {
    if (!value.is_array()) fail("invalid_history");
    std::vector<Json> history;
    std::set<std::string, std::less<>> seenIDs;
    std::set<std::string, std::less<>> pendingIDs;
    for (const Json& message : value) {
        if (!message.is_object() ||
            !keysWithin(message, {"role", "content", "toolCalls", "toolCallID", "reasoningContent"})) {
            fail("invalid_history");
        }
        const std::string* role = optionalString(message, "role");
        if (role == nullptr || (*role != "system" && *role != "user" && *role != "assistant" && *role != "tool")) {
            fail("invalid_history");
        }
        // Since entries are appended in order, an empty history means this is the first message,
        // the one place where a system message is allowed.
        if (*role == "system" && !history.empty()) fail("invalid_history");
        const std::string* content = optionalString(message, "content");
        if (content == nullptr) fail("invalid_history");
        Json entry = Json::object();
        entry["role"] = *role;
        entry["content"] = *content;

        const Json* toolCalls = member(message, "toolCalls");
        if (*role == "tool") {
            const std::string* id = optionalString(message, "toolCallID");
            // The erase both looks up the call and settles it, so a second result for the same ID
            // finds nothing and fails, as does a result for a call that was never made.
            if (id == nullptr || toolCalls != nullptr || pendingIDs.erase(*id) == 0) fail("unmatched_tool_result");
            entry["tool_call_id"] = *id;
        } else {
            // Any role other than "tool" ends the run of results, so no call may still be open at
            // this point.
            if (!pendingIDs.empty() || member(message, "toolCallID") != nullptr) fail("unfinished_tool_history");
            if (toolCalls != nullptr) {
                if (*role != "assistant" || !toolCalls->is_array() || toolCalls->empty()) fail("invalid_tool_history");
                Json calls = Json::array();
                for (const Json& call : *toolCalls) {
                    // Exactly three members, all from the allowed names, means that each of the
                    // three is there.
                    if (!call.is_object() || call.size() != 3 || !keysWithin(call, {"id", "name", "argumentsJSON"})) {
                        fail("invalid_tool_history");
                    }
                    const std::string* id = optionalString(call, "id");
                    const std::string* name = optionalString(call, "name");
                    const std::string* arguments = optionalString(call, "argumentsJSON");
                    // seenIDs is never cleared, so an ID cannot return later in the conversation,
                    // even after its result has arrived, nor twice within one message.
                    if (id == nullptr || id->empty() || seenIDs.contains(*id) || name == nullptr ||
                        !PLOVENFlashFunction::validName(*name) || arguments == nullptr) {
                        fail("invalid_tool_history");
                    }
                    Json function = Json::object();
                    function["name"] = *name;
                    // The argument text is stored as a parsed object, not as a string.
                    function["arguments"] = readCallArguments(*arguments);
                    seenIDs.insert(*id);
                    pendingIDs.insert(*id);
                    Json converted = Json::object();
                    converted["id"] = *id;
                    converted["type"] = "function";
                    converted["function"] = std::move(function);
                    calls.push_back(std::move(converted));
                }
                entry["tool_calls"] = std::move(calls);
            }
        }
        if (const Json* reasoning = member(message, "reasoningContent")) {
            if (*role != "assistant" || !reasoning->is_string()) fail("invalid_reasoning_history");
            entry["reasoning_content"] = *reasoning;
        }
        history.push_back(std::move(entry));
    }
    // The loop notices open calls only when another message follows; this catches a history that
    // stops before the last results.
    if (!pendingIDs.empty()) fail("unfinished_tool_history");
    return history;
}

PLOVENFlashAllocationHook guardOrDefault(const PLOVENFlashAllocationHook& guard) {
    return guard ? guard : PLOVENFlashResourceGuard::hook();
}

}  // namespace

PLOVENFlashRequest PLOVENFlashRequest::decode(const std::optional<RuntimeZuvozEvorRequest>& configuration,
                                              std::optional<bool> thinking, bool standardQwen4,
                                              const PLOVENFlashAllocationHook& guard) {
    PLOVENFlashRequest request;
    // Without a configuration the guard is not called and nothing is parsed. The struct's defaults
    // hold, apart from the smaller topK for the standard model and the caller's thinking flag.
    if (!configuration) {
        if (standardQwen4) request.topK = 20;
        request.generation = PLOVENFlashGenerationOptions{.enableThinking = thinking.value_or(false)};
        return request;
    }
    const PLOVENFlashAllocationHook check = guardOrDefault(guard);
    const std::uint64_t textBytes = configuration->configurationJSON.size();
    // Memory is asked for before the text is parsed. 1,000 bytes of text ask for 64,000; a product
    // that would overflow becomes UINT64_MAX, because a wrapped product could pass as a small
    // request.
    check(textBytes > UINT64_MAX / decodingBytesPerConfigurationByte ? UINT64_MAX
                                                                      : textBytes * decodingBytesPerConfigurationByte);
    // A configuration that does not state its model counts as one for the non-standard model, so
    // it fails when standardQwen4 is true.
    const bool matches = configuration->qwen4 ? *configuration->qwen4 == standardQwen4 : !standardQwen4;
    if (!matches) fail("configuration_model_mismatch");
    configuration->validate();
    return decodeConfiguration(configuration->configurationJSON, standardQwen4, check);
}

PLOVENFlashRequest PLOVENFlashRequest::decodeConfiguration(std::string_view text, bool standardQwen4,
                                                           const PLOVENFlashAllocationHook& guard) {
    // decode has already resolved its guard, which passes through unchanged; a direct call with an
    // empty hook gets the default one here.
    const PLOVENFlashAllocationHook check = guardOrDefault(guard);
    const Json document = parseJSON(text);
    if (!document.is_object()) fail("invalid_configuration");
    for (const auto& item : document.items()) {
        if (std::find(configurationKeys.begin(), configurationKeys.end(), item.key()) == configurationKeys.end()) {
            fail("unknown_configuration_field");
        }
    }

    PLOVENFlashRequest request;
    PLOVENFlashGenerationOptions options;
    request.temperature = number(document, "temperature", 1, 0, 2);
    request.topP = number(document, "topP", 0.95F, smallestPositiveFloat, 1);
    // This default has to agree with the one decode sets when there is no configuration: 20 for
    // the standard model, 64 otherwise.
    request.topK = standardQwen4 ? 20 : 64;
    if (const Json* topK = member(document, "topK")) {
        const auto value = wholeNumber<std::int64_t>(*topK);
        // Both ends are allowed: 0 and the full vocabulary size of 248320 pass, -1 and 248321
        // fail.
        if (!value || *value < 0 || *value > vocabularySize) fail("invalid_top_k");
        request.topK = *value;
    }
    if (const Json* seed = member(document, "seed")) {
        // The seed may use the whole unsigned 64-bit range. The result is stored first and tested
        // after, which is harmless because the failure discards the request.
        request.seed = wholeNumber<std::uint64_t>(*seed);
        if (!request.seed) fail("invalid_seed");
    }
    options.minP = number(document, "minP", 0, 0, 1);
    options.frequencyPenalty = number(document, "frequencyPenalty", 0, -2, 2);
    options.presencePenalty = number(document, "presencePenalty", 0, -2, 2);
    options.repetitionPenalty = number(document, "repetitionPenalty", 1, smallestPositiveFloat, largestFloat);
    options.enableThinking = boolean(document, "enableThinking", false);
    options.preserveThinking = boolean(document, "preserveThinking", true);
    options.parallelToolCalls = boolean(document, "parallelToolCalls", true);
    if (const Json* effort = member(document, "reasoningEffort")) {
        if (!effort->is_string()) fail("invalid_reasoning_effort");
        options.reasoningEffort = effort->get<std::string>();
    }
    if (const Json* stop = member(document, "stop")) {
        if (!stop->is_array()) fail("invalid_stop");
        for (const Json& entry : *stop) {
            if (!entry.is_string()) fail("invalid_stop");
            options.stop.push_back(entry.get<std::string>());
        }
    }
    const Json* choice = member(document, "toolChoice");
    // The type is checked before the tools are read, so a tool choice of the wrong type is
    // reported ahead of an error in the tools. Its value can be judged only once the names are
    // known.
    if (choice != nullptr && !choice->is_string()) fail("invalid_tool_choice");
    if (const Json* tools = member(document, "tools")) request.tools = readTools(*tools);

    // An empty tools array counts as having none: the choice then defaults to "none", and
    // "required" is refused.
    const bool hasTools = request.tools && !request.tools->empty();
    if (choice != nullptr) {
        options.toolChoice = choice->get<std::string>();
    } else {
        options.toolChoice = hasTools ? "auto" : "none";
    }
    // This reference is valid for the checks below only; options is moved into the request further
    // down, after which the string must not be read through it.
    const std::string& toolChoice = options.toolChoice;
    // A single tool is chosen by its prefixed name: with a tool called search, "function:search"
    // is accepted and plain "search" is not.
    const bool namesTool = request.tools && std::any_of(request.tools->begin(), request.tools->end(),
                                                        [&](const auto& f) { return "function:" + f.name == toolChoice; });
    if (toolChoice != "none" && toolChoice != "auto" && toolChoice != "required" && !namesTool) {
        fail("invalid_tool_choice");
    }
    if (toolChoice == "required" && !hasTools) fail("tool_choice_without_tools");

    if (const Json* format = member(document, "responseFormat")) options.responseFormat = readResponseFormat(*format, check);
    if (const Json* messages = member(document, "messages")) request.history = readMessages(*messages);
    // Runs after the last field is set, so that rules spanning several options see their final
    // values.
    options.validate(standardQwen4);
    request.generation = std::move(options);
    // Must stay last, since it takes the whole request with generation, tools and history in
    // place. The returned schema is dropped; the call is there for the errors it throws.
    PLOVENFlashConstrainedDecoder::schema(request, check);
    return request;
}

std::vector<Json> PLOVENFlashRequest::historyWithCompanionInstructions(const std::optional<std::string>& instructions) const {
    // All edits go to a copy, so the request's own history stays as decoded and repeated calls do
    // not pile up instructions.
    std::vector<Json> merged = history;
    if (!instructions) return merged;
    if (!merged.empty() && merged.front().value("role", Json()) == "system") {
        const Json& content = merged.front()["content"];
        // The old text is copied out before the assignment below overwrites the element that
        // content refers to. "A" with the instructions "B" becomes "A\n\nB".
        const std::string previous = content.is_string() ? content.get<std::string>() : std::string();
        merged.front()["content"] = previous + "\n\n" + *instructions;
        return merged;
    }
    Json system = Json::object();
    system["role"] = "system";
    system["content"] = *instructions;
    merged.insert(merged.begin(), std::move(system));
    return merged;
}

std::string PLOVENFlashRequest::toolChoice() const { return generation ? generation->toolChoice : "none"; }

bool PLOVENFlashRequest::parallelToolCalls() const { return generation ? generation->parallelToolCalls : true; }

// With the choice "none" no branch matches and the result is empty even if tools are declared;
// "function:search" leaves just that one tool.
std::vector<PLOVENFlashFunction> PLOVENFlashRequest::activeTools() const {
    std::vector<PLOVENFlashFunction> active;
    if (!tools) return active;
    const std::string choice = toolChoice();
    for (const auto& tool : *tools) {
        if (choice == "auto" || choice == "required" || choice == "function:" + tool.name) active.push_back(tool);
    }
    return active;
}

Json PLOVENFlashRequest::templateContext() const {
    Json context = Json::object();
    context["enable_thinking"] = generation ? generation->enableThinking : false;
    context["preserve_thinking"] = generation ? generation->preserveThinking : true;
    // The key is left out when no effort was given, so a template can tell an unset effort from a
    // set one.
    if (generation && generation->reasoningEffort) context["reasoning_effort"] = *generation->reasoningEffort;
    return context;
}

}  // namespace ploven
