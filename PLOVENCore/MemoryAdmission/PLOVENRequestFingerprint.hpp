#pragma once

#include "PLOVENCore/RequestAssembly/RuntimeMediaReference.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// The identity of a request by what the model receives: a SHA-256 over the transmitted text, the
// media references with their integrity facts and PDF plans, and the companion's instructions.
// A generation is matched to the output-budget reservation of its preflight by this digest. The
// digest never leaves the process, so its layout may change between versions. Pure functions.
struct PLOVENRequestFingerprint {
    PLOVENRequestFingerprint() = delete;

    // SHA-256 of the text's UTF-8 bytes, 64 lower-case hexadecimal digits.
    static std::string transmittedTextSHA256(std::string_view text);

    // The managed path, media type and metadata of a reference do not take part; the order of
    // `media` does. Instructions that are present take part even when empty.
    static std::string transmittedPayloadSHA256(std::string_view text, const std::vector<RuntimeMediaReference>& media,
                                                const std::optional<std::string>& instructions);

    // 64 ASCII hexadecimal digits of either case.
    static bool isValidSHA256(std::string_view text);
};

}  // namespace ploven
