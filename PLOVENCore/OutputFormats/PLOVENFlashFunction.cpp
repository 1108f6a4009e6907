#include "PLOVENCore/OutputFormats/PLOVENFlashFunction.hpp"

namespace ploven {

bool PLOVENFlashFunction::validName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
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
    function["parameters"] = parameters.value();
    Json tool = Json::object();
    tool["type"] = "function";
    tool["function"] = std::move(function);
    return tool;
}

Json PLOVENFlashFunction::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("name", name)
        .set("description", description)
        .set("parameters", parameters)
        .set("strict", strict)
        .take();
}

PLOVENFlashFunction PLOVENFlashFunction::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {reader.required<std::string>("name"), reader.required<std::string>("description"),
            reader.required<PLOVENFlashJSON>("parameters"), reader.optional<bool>("strict")};
}

}  // namespace ploven
