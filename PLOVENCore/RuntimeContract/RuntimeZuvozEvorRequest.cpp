#include "PLOVENCore/RuntimeContract/RuntimeZuvozEvorRequest.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/MemoryAdmission/PLOVENRequestFingerprint.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace ploven {

namespace {

constexpr std::array<std::string_view, 12> acceptedKeys{
    "temperature",      "topP",     "topK", "minP",           "seed",           "frequencyPenalty",
    "presencePenalty",  "repetitionPenalty", "stop", "enableThinking", "reasoningEffort", "preserveThinking"};

constexpr std::size_t maximumStopEntries = 4;
constexpr std::size_t maximumStopEntryBytes = 65536;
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

}  // namespace

RuntimeZuvozEvorRequest::RuntimeZuvozEvorRequest(std::string_view text, bool isQwen4Configuration) {
    if (!isQwen4Configuration) refuse();
    configurationJSON = canonical(text);
    qwen4 = true;
}

std::string RuntimeZuvozEvorRequest::canonical(std::string_view text) {
    if (text.size() > maximumConfigurationBytes) refuse();
    const Json document = parseJSON(text);
    if (!document.is_object() && !document.is_array()) {
        throw JSONDecodingError("", "the top-level value is neither an object nor an array");
    }
    if (!document.is_object()) refuse();
    for (const auto& [key, value] : document.items()) {
        if (std::find(acceptedKeys.begin(), acceptedKeys.end(), key) == acceptedKeys.end()) refuse();
    }
    requireBoolean(document, "enableThinking");
    requireBoolean(document, "preserveThinking");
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
