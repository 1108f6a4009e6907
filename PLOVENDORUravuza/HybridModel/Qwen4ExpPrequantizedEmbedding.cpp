/*
 * Builds the placeholder arrays from the sizes and hands them to the quantised embedding base.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrequantizedEmbedding.hpp"

namespace ploven {

Qwen4ExpPrequantizedEmbedding::Qwen4ExpPrequantizedEmbedding(std::int64_t embeddingCount, std::int64_t dimensions,
                                                             const Qwen4ExpQuantizationSpec& quantization)
    : Qwen4ExpPrequantizedEmbedding(Qwen4ExpQuantizedPlaceholders(embeddingCount, dimensions, quantization),
                                    quantization) {}

// Exists so that the placeholders are built once and their three arrays can be moved into the
// base.
Qwen4ExpPrequantizedEmbedding::Qwen4ExpPrequantizedEmbedding(Qwen4ExpQuantizedPlaceholders packed,
                                                             const Qwen4ExpQuantizationSpec& quantization)
    : nn::QuantizedEmbedding(std::move(packed.weight), std::move(packed.scales), std::move(packed.biases),
                             static_cast<int>(quantization.groupSize), static_cast<int>(quantization.bits),
                             quantization.mode) {}

// The packed weight's last dimension counts words, not values: at 4 bits, 32 words of 32 bits
// stand for 256 dimensions.
std::pair<std::int64_t, std::int64_t> Qwen4ExpPrequantizedEmbedding::shape() const {
    return {weight_.dim(0), unpackedLength(weight_)};
}

}  // namespace ploven
