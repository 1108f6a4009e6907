/*
 * Works out the packed extents of a quantised weight and makes its placeholder arrays. The
 * constructor checks signs and divisibility before it divides, then gives weight, scales and, in
 * affine mode, biases the same leading axes, so the three differ only in last extent and dtype.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantizedPlaceholders.hpp"

#include "Libraries/NN/Module.hpp"
#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"

namespace ploven {

namespace {

tensor::Shape shapeOf(std::optional<std::int64_t> experts, std::int64_t rows, std::int64_t columns) {
    return experts ? tensor::Shape{*experts, rows, columns} : tensor::Shape{rows, columns};
}

}  // namespace

Qwen4ExpQuantizedPlaceholders::Qwen4ExpQuantizedPlaceholders(std::int64_t rows, std::int64_t length,
                                                             const Qwen4ExpQuantizationSpec& spec,
                                                             std::optional<std::int64_t> experts) {
    qwen4ExpPrecondition(rows >= 0 && length >= 0 && (!experts || *experts >= 0), "packed sizes are not negative");
    // A length of 128 at 4 bits takes 512 bits, so 16 words, and with groups of 64 it has 2
    // scales. A length of 100 at 4 bits takes 400 bits, 12.5 words, and is refused.
    const std::optional<std::int64_t> rowBits = checkedMultiply(length, spec.bits);
    qwen4ExpPrecondition(rowBits && *rowBits % 32 == 0, "a packed row is a whole number of 32-bit words");
    qwen4ExpPrecondition(length % spec.groupSize == 0, "a packed row is a whole number of groups");
    const std::int64_t words = *rowBits / 32;
    const std::int64_t groups = length / spec.groupSize;
    const std::optional<std::int64_t> packedRows = checkedMultiply(rows, experts.value_or(1));
    // The product checked here is the weight's element count over all experts; the shapes below
    // still get experts and rows as separate axes.
    qwen4ExpPrecondition(packedRows && checkedMultiply(*packedRows, words), "packed sizes fit 64 bits");

    weight = nn::placeholder(shapeOf(experts, rows, words), 0, tensor::Dtype::uint32);
    const bool exponentScales = spec.mode != tensor::QuantizationMode::affine;
    scales = nn::placeholder(shapeOf(experts, rows, groups), 0,
                             exponentScales ? tensor::Dtype::uint8 : tensor::Dtype::bfloat16);
    if (spec.mode == tensor::QuantizationMode::affine) {
        biases = nn::placeholder(shapeOf(experts, rows, groups), 0, tensor::Dtype::bfloat16);
    }
}

}  // namespace ploven
