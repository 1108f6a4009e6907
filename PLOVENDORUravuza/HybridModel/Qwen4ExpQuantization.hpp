#pragma once

// The quantisation section of a hybrid checkpoint's config.json: one packing for the whole model and
// optionally another for the routed experts. Decoding puts no range rule on the values and does not
// interpret the mode text; Qwen4ExpQuantizationSpec turns the section into the packings layers use.

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpJSONDecoding.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ploven {

struct Qwen4ExpQuantizationOverride {
    std::int64_t groupSize = 0;
    std::int64_t bits = 0;
    std::optional<std::string> mode;

    // "group_size" and "bits" required, "mode" optional.
    static Qwen4ExpQuantizationOverride fromJSON(const Json& json, const JSONDecodingContext& context);
    friend bool operator==(const Qwen4ExpQuantizationOverride&, const Qwen4ExpQuantizationOverride&) = default;
};

struct Qwen4ExpQuantization {
    std::int64_t groupSize = 0;
    std::int64_t bits = 0;
    std::optional<std::string> mode;
    // The routed experts' packing, when it differs from the model's.
    std::optional<Qwen4ExpQuantizationOverride> experts;

    // "group_size" and "bits" required; "mode" and "experts" optional.
    static Qwen4ExpQuantization fromJSON(const Json& json, const JSONDecodingContext& context);
    friend bool operator==(const Qwen4ExpQuantization&, const Qwen4ExpQuantization&) = default;
};

template <>
struct JSONCoder<Qwen4ExpQuantizationOverride> : Qwen4ExpJSONDecoding<Qwen4ExpQuantizationOverride> {};
template <>
struct JSONCoder<Qwen4ExpQuantization> : Qwen4ExpJSONDecoding<Qwen4ExpQuantization> {};

}  // namespace ploven
