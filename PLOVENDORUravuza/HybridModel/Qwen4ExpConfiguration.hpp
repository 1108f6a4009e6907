#pragma once

// A hybrid Zuvoz-Evor checkpoint's config.json as immutable values, with the checks the model code
// relies on. Two checkpoint kinds are accepted, told apart by `standardQwen4`: the standard one
// (model type "qwen4_moe", config.json byte for byte the approved file) and the alternative one
// (model type "qwen4_exp", not compared). Loading holds no state; any thread may load.

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpApprovedDigests.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpJSONDecoding.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpConfigurationError.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpModelFiles.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantization.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpTextConfiguration.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct Qwen4ExpVisionConfiguration {
    std::int64_t hiddenSize = 1152;
    std::int64_t intermediateSize = 4304;
    std::int64_t depth = 27;
    std::int64_t numHeads = 16;
    std::int64_t patchSize = 16;
    std::int64_t spatialMergeSize = 2;
    std::int64_t temporalPatchSize = 2;
    std::int64_t outHiddenSize = 2560;

    // All eight keys required.
    static Qwen4ExpVisionConfiguration fromJSON(const Json& json, const JSONDecodingContext& context);
    friend bool operator==(const Qwen4ExpVisionConfiguration&, const Qwen4ExpVisionConfiguration&) = default;
};

struct Qwen4ExpConfiguration {
    std::string modelType;
    std::vector<std::string> architectures;
    std::optional<std::int32_t> imageTokenID;
    std::optional<std::int32_t> videoTokenID;
    std::optional<std::int32_t> visionStartTokenID;
    std::optional<std::int32_t> visionEndTokenID;
    Qwen4ExpTextConfiguration textConfiguration;
    Qwen4ExpVisionConfiguration visionConfiguration;
    // "quantization", or "quantization_config" when that key is absent.
    std::optional<Qwen4ExpQuantization> quantization;

    static constexpr std::string_view fileName = "config.json";

    // Reads the folder's config.json, proves it is the approved file for the standard checkpoint (before
    // decoding it), decodes and validates it. Throws Qwen4ExpConfigurationError, or the opener's own
    // refusal of a file that changed since it was verified.
    static Qwen4ExpConfiguration load(const Qwen4ExpModelFiles& files, bool standardQwen4,
                                      const Qwen4ExpApprovedDigests& digests = Qwen4ExpApprovedDigests::pinned());

    // Throws the first broken rule as Qwen4ExpConfigurationError. Beyond the model's own rules it
    // refuses every value that a layer could not be built from (zero heads, a bit width without a
    // packing, sizes whose products leave 64 bits), so that no such value reaches the layers.
    void validate(bool standardQwen4) const;

    // SHA-256 of `bytes` against `expected`, compared exactly (lower-case hexadecimal); throws
    // `invariant("Qwen4 metadata differs from the approved revision.")` on any difference.
    static void verifyStandardMetadata(std::string_view bytes, std::string_view expected);

    static Qwen4ExpConfiguration fromJSON(const Json& json, const JSONDecodingContext& context);
    friend bool operator==(const Qwen4ExpConfiguration&, const Qwen4ExpConfiguration&) = default;
};

template <>
struct JSONCoder<Qwen4ExpVisionConfiguration> : Qwen4ExpJSONDecoding<Qwen4ExpVisionConfiguration> {};
template <>
struct JSONCoder<Qwen4ExpConfiguration> : Qwen4ExpJSONDecoding<Qwen4ExpConfiguration> {};

}  // namespace ploven
