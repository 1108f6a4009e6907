#include "PLOVENCore/OutputFormats/PLOVENFlashToolCall.hpp"

#include "PLOVENCore/OutputFormats/PLOVENFlashJSON.hpp"

#include <utility>

namespace ploven {

PLOVENFlashToolCall::PLOVENFlashToolCall(std::string id, std::string name, std::string arguments)
    : id(std::move(id)), function{std::move(name), std::move(arguments)} {}

Json PLOVENFlashToolCall::wire() const { return toJSON(); }

Json PLOVENFlashToolCall::templateValue() const {
    Json result = wire();
    result["function"]["arguments"] = PLOVENFlashJSON::parse(function.arguments).value();
    return result;
}

Json PLOVENFlashToolCall::toJSON(JSONForm form) const {
    Json functionJSON = JSONObjectWriter(form).set("name", function.name).set("arguments", function.arguments).take();
    return JSONObjectWriter(form).set("id", id).set("type", type).setRaw("function", std::move(functionJSON)).take();
}

PLOVENFlashToolCall PLOVENFlashToolCall::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    const Json* functionJSON = reader.find("function");
    if (functionJSON == nullptr) context.key("function").fail("the key is missing or null");
    const JSONObjectReader functionReader(*functionJSON, context.key("function"));
    PLOVENFlashToolCall call;
    call.id = reader.required<std::string>("id");
    call.type = reader.required<std::string>("type");
    call.function = {functionReader.required<std::string>("name"), functionReader.required<std::string>("arguments")};
    return call;
}

}  // namespace ploven
