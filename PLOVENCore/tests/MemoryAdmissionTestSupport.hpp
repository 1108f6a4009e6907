#pragma once

#include "PLOVENCore/MemoryAdmission/LocalRequestAdmissionRequest.hpp"

#include <cstdint>
#include <string>

namespace ploven::testing {

inline constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
inline constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
inline const std::string digestA(64, 'a');

// 512 bytes per token, 128 KiB per 256-token block, no fixed bytes.
inline LocalRequestMemoryProfile smallProfile() {
    return {.attentionLayerCount = 1, .keyValueHeadCount = 1, .keyHeadDimension = 64, .valueHeadDimension = 64,
            .bytesPerElementUpperBound = 4, .allocationStepTokens = 256, .evidenceID = "small",
            .calculationMethod = "test"};
}

inline LocalRequestAdmissionRequest admissionRequest(std::string modelID = "m", std::int64_t maxTokens = 256,
                                                     std::int64_t promptTokens = 256,
                                                     UUID sessionID = UUID::random()) {
    return {.requestID = UUID::random(),
            .sessionID = sessionID,
            .modelID = std::move(modelID),
            .revision = "rev",
            .requestedMaxOutputTokens = maxTokens,
            .exactPromptTokens = promptTokens,
            .transmittedTextSHA256 = digestA,
            .validatedModelContextTokens = 32768,
            .runtimeOutputCapTokens = 262144,
            .reservedHeadroomBytes = 0,
            .profile = smallProfile()};
}

}  // namespace ploven::testing
