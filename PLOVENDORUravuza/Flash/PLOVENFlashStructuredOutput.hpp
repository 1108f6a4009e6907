#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSON.hpp"

#include <optional>
#include <string>

namespace ploven {

// A response-format constraint: any JSON object ("json_object") or a value satisfying `schema`
// ("json_schema").
struct PLOVENFlashStructuredOutput {
    std::string kind;
    // Carried, not interpreted.
    std::optional<std::string> name;
    std::optional<PLOVENFlashJSON> schema;
    bool strict = true;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENFlashStructuredOutput fromJSON(const Json& json, const JSONDecodingContext& context = {});
    friend bool operator==(const PLOVENFlashStructuredOutput&, const PLOVENFlashStructuredOutput&) = default;
};

}  // namespace ploven
