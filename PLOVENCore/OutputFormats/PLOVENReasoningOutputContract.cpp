#include "PLOVENCore/OutputFormats/PLOVENReasoningOutputContract.hpp"

namespace ploven {

bool PLOVENReasoningOutputContract::validate() const {
    if (version <= 0) return false;
    switch (format) {
        case PLOVENReasoningOutputFormat::unstructured:
            return !openingDelimiter && !closingDelimiter && !runtimeAdapter;
        case PLOVENReasoningOutputFormat::taggedText:
            return openingDelimiter && !openingDelimiter->empty() && closingDelimiter && !closingDelimiter->empty() &&
                   *openingDelimiter != *closingDelimiter && !runtimeAdapter;
        case PLOVENReasoningOutputFormat::structuredChannels:
            return !openingDelimiter && !closingDelimiter && runtimeAdapter;
    }
    return false;
}

bool PLOVENReasoningOutputContract::supportsSeparation() const {
    return validate() && format != PLOVENReasoningOutputFormat::unstructured;
}

Json PLOVENReasoningOutputContract::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("version", version)
        .set("format", format)
        .set("openingDelimiter", openingDelimiter)
        .set("closingDelimiter", closingDelimiter)
        .set("runtimeAdapter", runtimeAdapter)
        .take();
}

PLOVENReasoningOutputContract PLOVENReasoningOutputContract::fromJSON(const Json& json,
                                                                      const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {reader.required<std::int64_t>("version"), reader.required<PLOVENReasoningOutputFormat>("format"),
            reader.optional<std::string>("openingDelimiter"), reader.optional<std::string>("closingDelimiter"),
            reader.optional<PLOVENReasoningRuntimeAdapter>("runtimeAdapter")};
}

void PLOVENReasoningOutputContract::hash(Hasher& hasher) const {
    hasher.combine(version).combine(format).combine(openingDelimiter).combine(closingDelimiter).combine(runtimeAdapter);
}

}  // namespace ploven
