#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstdint>
#include <optional>

namespace ploven {

// The output-token limits of one request and its optional sampling settings. The request builders
// leave the sampling settings absent and carry them through every copy.
struct PLOVENGenerationParameters {
    std::int64_t requestedMaxOutputTokens = 0;
    std::int64_t effectiveMaxOutputTokens = 0;
    std::optional<double> temperature;
    std::optional<double> topP;
    std::optional<std::uint64_t> seed;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static PLOVENGenerationParameters fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const PLOVENGenerationParameters&, const PLOVENGenerationParameters&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENGenerationParameters> : ploven::RecordHash<ploven::PLOVENGenerationParameters> {};
