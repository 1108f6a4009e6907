#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <string>

namespace ploven {

// One call the model made: which function, with the arguments exactly as produced.
struct PLOVENFlashToolCall {
    struct Function {
        std::string name;
        // JSON text of the arguments object, as the model wrote it.
        std::string arguments;

        Json toJSON(JSONForm form = JSONForm::plain) const;
        static Function fromJSON(const Json& json, const JSONDecodingContext& context = {});
        friend bool operator==(const Function&, const Function&) = default;
    };

    std::string id;
    std::string type = "function";
    Function function;

    PLOVENFlashToolCall() = default;
    PLOVENFlashToolCall(std::string id, std::string name, std::string arguments);

    // The encoded shape, with the arguments as their text.
    Json wire() const;
    // The chat template's view: the arguments parsed into plain values. A parse failure of the
    // arguments text is thrown unchanged.
    Json templateValue() const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENFlashToolCall fromJSON(const Json& json, const JSONDecodingContext& context = {});

    friend bool operator==(const PLOVENFlashToolCall&, const PLOVENFlashToolCall&) = default;
};

}  // namespace ploven
