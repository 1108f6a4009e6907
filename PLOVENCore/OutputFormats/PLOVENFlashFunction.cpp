/*
 * Checks tool names and converts a tool to and from JSON. A single field table serves both
 * directions, while the chat template's object is assembled by hand.
 */
#include "PLOVENCore/OutputFormats/PLOVENFlashFunction.hpp"

namespace ploven {

bool PLOVENFlashFunction::validName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
        // Explicit ranges keep the test independent of the locale, and a byte of a non-ASCII
        // character fails it.
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                             c == '-';
        if (!allowed) return false;
    }
    return true;
}

Json PLOVENFlashFunction::templateValue() const {
    Json function = Json::object();
    function["name"] = name;
    function["description"] = description;
    // Numbers go to the template as doubles here, whereas `toJSON` writes whole ones as integers.
    function["parameters"] = parameters.value();
    Json tool = Json::object();
    tool["type"] = "function";
    tool["function"] = std::move(function);
    return tool;
}

constexpr auto plovenFlashFunctionFields = jsonFields(
    jsonField("name", &PLOVENFlashFunction::name),
    jsonField("description", &PLOVENFlashFunction::description),
    jsonField("parameters", &PLOVENFlashFunction::parameters),
    jsonField("strict", &PLOVENFlashFunction::strict));

Json PLOVENFlashFunction::toJSON(JSONForm form) const {
    return plovenFlashFunctionFields.encode(*this, form);
}

PLOVENFlashFunction PLOVENFlashFunction::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenFlashFunctionFields.decode(json, context);
}

}  // namespace ploven
