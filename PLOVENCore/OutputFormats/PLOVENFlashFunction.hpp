#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSON.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ploven {

// A tool the model may call: its name, what it does, and the JSON Schema of its arguments object.
struct PLOVENFlashFunction {
    std::string name;
    std::string description;
    PLOVENFlashJSON parameters;
    std::optional<bool> strict;

    // 1 to 64 bytes, each an ASCII letter, a digit, "_" or "-".
    static bool validName(std::string_view name);

    // The chat template's view of the tool; `strict` is not part of it.
    Json templateValue() const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENFlashFunction fromJSON(const Json& json, const JSONDecodingContext& context = {});

    friend bool operator==(const PLOVENFlashFunction&, const PLOVENFlashFunction&) = default;
};

}  // namespace ploven
