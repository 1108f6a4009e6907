/*
 * Converts a tool call to and from JSON, with one constant field table per type driving both
 * encoding and decoding, so a field added to a table takes effect in both directions. The call's
 * table refers to the nested function, which has its own conversion methods.
 */
#include "PLOVENCore/OutputFormats/PLOVENFlashToolCall.hpp"

#include "PLOVENCore/OutputFormats/PLOVENFlashJSON.hpp"

#include <utility>

namespace ploven {

PLOVENFlashToolCall::PLOVENFlashToolCall(std::string id, std::string name, std::string arguments)
    : id(std::move(id)), function{std::move(name), std::move(arguments)} {}

Json PLOVENFlashToolCall::wire() const { return toJSON(); }

Json PLOVENFlashToolCall::templateValue() const {
    Json result = wire();
    // The call holds its arguments as JSON text; here the parsed value takes the place of that
    // string. Just the returned copy changes, so `function.arguments` remains text.
    result["function"]["arguments"] = PLOVENFlashJSON::parse(function.arguments).value();
    return result;
}

namespace {

using Function = PLOVENFlashToolCall::Function;

constexpr auto functionFields =
    jsonFields(jsonField("name", &Function::name), jsonField("arguments", &Function::arguments));

constexpr auto toolCallFields =
    jsonFields(jsonField("id", &PLOVENFlashToolCall::id), jsonField("type", &PLOVENFlashToolCall::type),
               jsonField("function", &PLOVENFlashToolCall::function));

}  // namespace

Json Function::toJSON(JSONForm form) const { return functionFields.encode(*this, form); }

Function Function::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return functionFields.decode(json, context);
}

Json PLOVENFlashToolCall::toJSON(JSONForm form) const { return toolCallFields.encode(*this, form); }

PLOVENFlashToolCall PLOVENFlashToolCall::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return toolCallFields.decode(json, context);
}

}  // namespace ploven
