#pragma once

// The token embedding kept in its checkpoint's quantised form: "weight" holds the packed table, with
// "scales" and (affine) "biases". Looking rows up dequantises only those rows; asLinear uses the table
// as a quantised output projection. Built only from its sizes and packing, as zero placeholders the
// loader replaces; its parameters are frozen.

#include "Libraries/NN/QuantizedEmbedding.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantizationSpec.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantizedPlaceholders.hpp"

#include <cstdint>
#include <utility>

namespace ploven {

class Qwen4ExpPrequantizedEmbedding : public nn::QuantizedEmbedding {
public:
    // `dimensions` must be a whole number of groups and of 32-bit words at the packing's bit width;
    // anything else stops the process.
    Qwen4ExpPrequantizedEmbedding(std::int64_t embeddingCount, std::int64_t dimensions,
                                  const Qwen4ExpQuantizationSpec& quantization);

    // (embeddingCount, dimensions) of the logical table.
    std::pair<std::int64_t, std::int64_t> shape() const;

private:
    Qwen4ExpPrequantizedEmbedding(Qwen4ExpQuantizedPlaceholders packed, const Qwen4ExpQuantizationSpec& quantization);
};

}  // namespace ploven
