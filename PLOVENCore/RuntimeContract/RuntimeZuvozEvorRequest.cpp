#include "PLOVENCore/RuntimeContract/RuntimeZuvozEvorRequest.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/MemoryAdmission/PLOVENRequestFingerprint.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashFunction.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSON.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONSchema.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeCommand.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <set>

namespace ploven {

namespace {

// The sampling and thinking options, then the tool-calling and structured-output options.
constexpr std::array<std::string_view, 17> acceptedKeys{
    "temperature",     "topP",           "topK",            "minP",         "seed",      "frequencyPenalty",
    "presencePenalty", "repetitionPenalty", "stop",         "enableThinking", "reasoningEffort", "preserveThinking",
    "tools",           "toolChoice",     "parallelToolCalls", "responseFormat", "messages"};

constexpr std::size_t maximumStopEntries = 4;
constexpr std::size_t maximumStopEntryBytes = 65536;
constexpr std::size_t maximumTools = 128;
constexpr std::size_t maximumToolCallIDBytes = 128;
constexpr double smallestPositiveDouble = std::numeric_limits<double>::denorm_min();
constexpr double largestFloat = static_cast<double>(std::numeric_limits<float>::max());

[[noreturn]] void refuse() { throw RuntimeContractError(RuntimeContractError::Code::invalidCommand); }

const Json* member(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

void requireBoolean(const Json& object, std::string_view key) {
    if (const Json* value = member(object, key); value != nullptr && !value->is_boolean()) refuse();
}

// A JSON number (never a Boolean) that is finite and inside [lower, upper].
void requireNumberWithin(const Json& object, std::string_view key, double lower, double upper) {
    const Json* value = member(object, key);
    if (value == nullptr) return;
    if (!value->is_number()) refuse();
    const double number = value->get<double>();
    if (!std::isfinite(number) || number < lower || number > upper) refuse();
}

// Single precision is what the sampler runs on: the value must survive the conversion.
void requirePositiveAsFloat(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr) return;
    const float converted = static_cast<float>(value->get<double>());
    if (!std::isfinite(converted) || !(converted > 0)) refuse();
}

// The seed's decimal text must read as an unsigned 64-bit integer: digits only.
void requireSeed(const Json& object) {
    const Json* value = member(object, "seed");
    if (value == nullptr) return;
    if (!value->is_number()) refuse();
    const std::string text = value->dump();
    std::uint64_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || text[0] == '-' || text[0] == '+') {
        refuse();
    }
}

void requireReasoningEffort(const Json& object) {
    const Json* value = member(object, "reasoningEffort");
    if (value == nullptr) return;
    if (!value->is_string()) refuse();
    const auto& effort = value->get_ref<const std::string&>();
    if (effort != "low" && effort != "high" && effort != "xhigh") refuse();
    const Json* thinking = member(object, "enableThinking");
    if (thinking == nullptr || !thinking->is_boolean() || !thinking->get<bool>()) refuse();
}

void requireStopList(const Json& object) {
    const Json* value = member(object, "stop");
    if (value == nullptr) return;
    if (!value->is_array()) refuse();
    for (const Json& entry : *value) {
        if (!entry.is_string()) refuse();
    }
    if (value->size() > maximumStopEntries) refuse();
    for (const Json& entry : *value) {
        const auto& text = entry.get_ref<const std::string&>();
        if (text.empty() || text.size() > maximumStopEntryBytes) refuse();
    }
}

// An object whose keys are all among `allowed`.
void requireObjectWithKeys(const Json& value, std::initializer_list<std::string_view> allowed) {
    if (!value.is_object()) refuse();
    for (const auto& [key, member] : value.items()) {
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) refuse();
    }
}

const std::string& requireText(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) refuse();
    return value->get_ref<const std::string&>();
}

const std::string* optionalText(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr) return nullptr;
    if (!value->is_string()) refuse();
    return &value->get_ref<const std::string&>();
}

// JSON text carried inside the configuration (a schema, tool arguments) that must read to an object.
PLOVENFlashJSON requireObjectText(const std::string& text) {
    PLOVENFlashJSON value;
    try {
        value = PLOVENFlashJSON::parse(text);
    } catch (const PLOVENFlashError&) {
        refuse();
    } catch (const JSONDecodingError&) {
        refuse();
    }
    if (value.object() == nullptr) refuse();
    return value;
}

std::vector<PLOVENFlashFunction> readTools(const Json& document) {
    std::vector<PLOVENFlashFunction> functions;
    const Json* tools = member(document, "tools");
    if (tools == nullptr) return functions;
    if (!tools->is_array() || tools->size() > maximumTools) refuse();
    std::set<std::string, std::less<>> names;
    for (const Json& tool : *tools) {
        requireObjectWithKeys(tool, {"name", "description", "parametersJSON", "strict"});
        const std::string& name = requireText(tool, "name");
        if (!PLOVENFlashFunction::validName(name) || !names.insert(name).second) refuse();
        const std::string& description = requireText(tool, "description");
        PLOVENFlashJSON parameters = requireObjectText(requireText(tool, "parametersJSON"));
        requireBoolean(tool, "strict");
        const Json* strict = member(tool, "strict");
        functions.push_back({name, description, std::move(parameters),
                             strict != nullptr ? std::optional<bool>(strict->get<bool>()) : std::nullopt});
    }
    return functions;
}

std::optional<std::string> readToolChoice(const Json& document, const std::vector<PLOVENFlashFunction>& functions) {
    const std::string* choice = optionalText(document, "toolChoice");
    if (choice == nullptr) return std::nullopt;
    if (*choice == "none" || *choice == "auto") return *choice;
    if (*choice == "required") {
        if (functions.empty()) refuse();
        return *choice;
    }
    constexpr std::string_view functionPrefix = "function:";
    if (!choice->starts_with(functionPrefix)) refuse();
    const std::string_view name = std::string_view(*choice).substr(functionPrefix.size());
    const bool declared = std::any_of(functions.begin(), functions.end(), [&](const auto& f) { return f.name == name; });
    if (!declared) refuse();
    return *choice;
}

void requireToolEnvelopeCompiles(const Json& document, const std::vector<PLOVENFlashFunction>& functions,
                                 const PLOVENFlashAllocationHook& beforeAllocation) {
    if (functions.empty()) return;
    const Json* parallel = member(document, "parallelToolCalls");
    const bool parallelCalls = parallel == nullptr || parallel->get<bool>();
    const PLOVENFlashJSON envelope = PLOVENFlashJSONSchema::toolEnvelope(functions, "auto", parallelCalls, beforeAllocation);
    PLOVENFlashJSONGrammar(envelope, beforeAllocation);
}

void requireResponseFormat(const Json& document, const std::vector<PLOVENFlashFunction>& functions,
                           const std::optional<std::string>& toolChoice, const PLOVENFlashAllocationHook& beforeAllocation) {
    const Json* format = member(document, "responseFormat");
    if (format == nullptr) return;
    requireObjectWithKeys(*format, {"kind", "name", "schemaJSON", "strict"});
    if (!functions.empty() && toolChoice != "none") refuse();
    const std::string& kind = requireText(*format, "kind");
    if (kind != "json_object" && kind != "json_schema") refuse();
    if (const std::string* name = optionalText(*format, "name"); name != nullptr && !PLOVENFlashFunction::validName(*name)) {
        refuse();
    }
    requireBoolean(*format, "strict");
    const std::string* schemaText = optionalText(*format, "schemaJSON");
    if (kind == "json_object") {
        if (schemaText != nullptr) refuse();
        return;
    }
    if (schemaText == nullptr) refuse();
    PLOVENFlashJSONGrammar(requireObjectText(*schemaText), beforeAllocation);
}

// A conversation in which every tool call the assistant opens is answered by one tool message
// before anything else is said.
void requireMessages(const Json& document) {
    const Json* messages = member(document, "messages");
    if (messages == nullptr) return;
    if (!messages->is_array()) refuse();
    std::set<std::string, std::less<>> callIDs;
    std::set<std::string, std::less<>> pendingCalls;
    bool first = true;
    for (const Json& message : *messages) {
        requireObjectWithKeys(message, {"role", "content", "toolCalls", "toolCallID", "reasoningContent"});
        const std::string& role = requireText(message, "role");
        requireText(message, "content");
        const bool assistant = role == "assistant";
        const bool tool = role == "tool";
        if (role != "system" && role != "user" && !assistant && !tool) refuse();
        if (role == "system" && !first) refuse();
        if (optionalText(message, "reasoningContent") != nullptr && !assistant) refuse();
        const std::string* toolCallID = optionalText(message, "toolCallID");
        if (tool) {
            if (member(message, "toolCalls") != nullptr || toolCallID == nullptr) refuse();
            if (pendingCalls.erase(*toolCallID) == 0) refuse();
        } else {
            if (toolCallID != nullptr || !pendingCalls.empty()) refuse();
        }
        if (const Json* toolCalls = member(message, "toolCalls"); toolCalls != nullptr) {
            if (!assistant || !toolCalls->is_array()) refuse();
            for (const Json& call : *toolCalls) {
                requireObjectWithKeys(call, {"id", "name", "argumentsJSON"});
                const std::string& id = requireText(call, "id");
                if (id.empty() || id.size() > maximumToolCallIDBytes || !callIDs.insert(id).second) refuse();
                if (!PLOVENFlashFunction::validName(requireText(call, "name"))) refuse();
                requireObjectText(requireText(call, "argumentsJSON"));
                pendingCalls.insert(id);
            }
        }
        first = false;
    }
    if (!pendingCalls.empty()) refuse();
}

}  // namespace

RuntimeZuvozEvorRequest::RuntimeZuvozEvorRequest(std::string_view text, bool isQwen4Configuration) {
    if (!isQwen4Configuration) refuse();
    configurationJSON = canonical(text);
    qwen4 = true;
}

std::string RuntimeZuvozEvorRequest::canonical(std::string_view text, const PLOVENFlashAllocationHook& beforeAllocation) {
    if (text.size() > maximumConfigurationBytes) refuse();
    const PeerJSONDocument read = parsePeerJSON(text, RuntimeCommand::inputLimits);
    const Json& document = read.value();
    if (!document.is_object() && !document.is_array()) {
        throw JSONDecodingError("", "the top-level value is neither an object nor an array");
    }
    if (!document.is_object()) refuse();
    for (const auto& [key, value] : document.items()) {
        if (std::find(acceptedKeys.begin(), acceptedKeys.end(), key) == acceptedKeys.end()) refuse();
    }
    requireBoolean(document, "enableThinking");
    requireBoolean(document, "preserveThinking");
    requireBoolean(document, "parallelToolCalls");
    requireNumberWithin(document, "temperature", 0, 2);
    requireNumberWithin(document, "topP", smallestPositiveDouble, 1);
    requireNumberWithin(document, "minP", 0, 1);
    requireNumberWithin(document, "frequencyPenalty", -2, 2);
    requireNumberWithin(document, "presencePenalty", -2, 2);
    requireNumberWithin(document, "repetitionPenalty", smallestPositiveDouble, largestFloat);
    requirePositiveAsFloat(document, "topP");
    requirePositiveAsFloat(document, "repetitionPenalty");
    requireNumberWithin(document, "topK", 0, 248320);
    if (const Json* topK = member(document, "topK"); topK != nullptr) {
        const double value = topK->get<double>();
        if (std::trunc(value) != value) refuse();
    }
    requireSeed(document);
    requireReasoningEffort(document);
    requireStopList(document);
    const std::vector<PLOVENFlashFunction> functions = readTools(document);
    const std::optional<std::string> toolChoice = readToolChoice(document, functions);
    requireToolEnvelopeCompiles(document, functions, beforeAllocation);
    requireResponseFormat(document, functions, toolChoice, beforeAllocation);
    requireMessages(document);
    std::string written = canonicalText(document);
    if (written.size() > maximumConfigurationBytes) refuse();
    return written;
}

bool RuntimeZuvozEvorRequest::thinkingEnabled() const {
    try {
        const Json document = parseJSON(configurationJSON);
        if (!document.is_object()) return false;
        const Json* thinking = member(document, "enableThinking");
        return thinking != nullptr && thinking->is_boolean() && thinking->get<bool>();
    } catch (const JSONDecodingError&) {
        return false;
    }
}

void RuntimeZuvozEvorRequest::validate() const {
    if (canonical(configurationJSON) != configurationJSON) refuse();
}

std::string RuntimeZuvozEvorRequest::payloadFingerprint(std::string_view text,
                                                        const std::vector<RuntimeMediaReference>& media,
                                                        const std::optional<RuntimeZuvozEvorRequest>& configuration,
                                                        const std::optional<std::string>& instructions) {
    static constexpr char separator = '\0';
    std::string digest = PLOVENRequestFingerprint::transmittedPayloadSHA256(text, media, std::nullopt);
    if (configuration) {
        digest = SHA256()
                     .update("PLOVEN-ZuvozEvor-v1")
                     .update(std::string_view(&separator, 1))
                     .update(digest)
                     .update(std::string_view(&separator, 1))
                     .update(configuration->configurationJSON)
                     .finalizeHex();
    }
    if (instructions) {
        digest = SHA256()
                     .update("PLOVEN-Companion-instructions-v1")
                     .update(std::string_view(&separator, 1))
                     .update(digest)
                     .update(std::string_view(&separator, 1))
                     .update(std::to_string(instructions->size()))
                     .update(std::string_view(&separator, 1))
                     .update(*instructions)
                     .finalizeHex();
    }
    return digest;
}

bool RuntimeZuvozEvorRequest::supports(const std::optional<std::string>& modelID,
                                       const std::optional<std::string>& revision) {
    return PLOVENQwen4Policy::matches(modelID, revision);
}

Json RuntimeZuvozEvorRequest::toJSON(JSONForm form) const {
    return JSONObjectWriter(form).set("configurationJSON", configurationJSON).set("qwen4", qwen4).take();
}

RuntimeZuvozEvorRequest RuntimeZuvozEvorRequest::fromJSON(const Json& value, const JSONDecodingContext& context) {
    const JSONObjectReader reader(value, context);
    const auto text = reader.required<std::string>("configurationJSON");
    if (!reader.optional<bool>("qwen4").value_or(false)) refuse();
    return RuntimeZuvozEvorRequest(text, true);
}

}  // namespace ploven
