/*
 * Decodes the quantisation section and its optional expert override from JSON, leaving absent
 * optional fields empty.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantization.hpp"

namespace ploven {

Qwen4ExpQuantizationOverride Qwen4ExpQuantizationOverride::fromJSON(const Json& json,
                                                                     const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    // Values follow the struct's field order; group size and bits share a type, so swapping them
    // would still compile.
    return {reader.required<std::int64_t>("group_size"), reader.required<std::int64_t>("bits"),
            reader.optional<std::string>("mode")};
}

Qwen4ExpQuantization Qwen4ExpQuantization::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    // An absent "experts" stays empty, which Qwen4ExpQuantizationSpec::experts() takes as the
    // model-wide packing.
    return {reader.required<std::int64_t>("group_size"), reader.required<std::int64_t>("bits"),
            reader.optional<std::string>("mode"), reader.optional<Qwen4ExpQuantizationOverride>("experts")};
}

}  // namespace ploven
