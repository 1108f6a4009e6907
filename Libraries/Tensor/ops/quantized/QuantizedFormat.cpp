/*
 * Names the quantisation modes, settles a caller's optional group size and bits into a Layout,
 * checks packed arrays against it, and holds the scalar encoders and the scale decoder. A Layout
 * from resolveLayout goes into checkPackedOperands, which returns the values per row. That check
 * also establishes the scale type that decodeScales relies on when it reads the raw data. Bad
 * arguments end in InvalidArgument with the operation's name in brackets in front; nothing here
 * keeps state between calls.
 */
#include "Libraries/Tensor/ops/quantized/QuantizedFormat.hpp"

#include "Libraries/Tensor/kernels/Simd.hpp"

#include <algorithm>
#include <string>

namespace tensor {

std::string_view quantizationModeName(QuantizationMode mode) {
    switch (mode) {
    case QuantizationMode::affine: return "affine";
    case QuantizationMode::mxfp4: return "mxfp4";
    case QuantizationMode::mxfp8: return "mxfp8";
    case QuantizationMode::nvfp4: return "nvfp4";
    }
    return "affine";
}

// Compares with quantizationModeName, so each spelling exists once and the match is exact, case
// included. A new mode must also join this list, or its name yields nullopt.
std::optional<QuantizationMode> quantizationModeFromName(std::string_view name) {
    for (QuantizationMode mode : {QuantizationMode::affine, QuantizationMode::mxfp4, QuantizationMode::mxfp8,
                                  QuantizationMode::nvfp4}) {
        if (quantizationModeName(mode) == name) {
            return mode;
        }
    }
    return std::nullopt;
}

namespace quantized {
namespace {

std::string prefix(const char* operation) { return std::string("[") + operation + "] "; }

// Compares all axes but the last. The rank test comes first because std::equal takes b's length on
// trust; a must have at least one axis.
bool sameLeadingAxes(const Array& a, const Array& b) {
    return a.ndim() == b.ndim() && std::equal(a.shape().begin(), a.shape().end() - 1, b.shape().begin());
}

} // namespace

// Defaults fill in separately: affine with only groupSize 32 given gets 4 bits. An fp mode accepts
// explicit values only if they equal its defaults, so mxfp4 with 8 bits throws.
Layout resolveLayout(const char* operation, std::optional<int> groupSize, std::optional<int> bits,
                     QuantizationMode mode) {
    const ModeTraits traits = modeTraits(mode);
    const Layout layout{mode, groupSize.value_or(traits.defaultGroupSize), bits.value_or(traits.defaultBits), traits};
    const std::string name(quantizationModeName(mode));
    if (traits.fixedLayout) {
        if (layout.groupSize != traits.defaultGroupSize || layout.bits != traits.defaultBits) {
            throw InvalidArgument(prefix(operation) + "Mode " + name + " uses groups of " +
                                  std::to_string(traits.defaultGroupSize) + " and " +
                                  std::to_string(traits.defaultBits) + " bits, not groups of " +
                                  std::to_string(layout.groupSize) + " and " + std::to_string(layout.bits) + " bits.");
        }
        return layout;
    }
    if (layout.groupSize != 32 && layout.groupSize != 64 && layout.groupSize != 128) {
        throw InvalidArgument(prefix(operation) + "The group size must be 32, 64 or 128, not " +
                              std::to_string(layout.groupSize) + ".");
    }
    const int b = layout.bits;
    if (b != 2 && b != 3 && b != 4 && b != 5 && b != 6 && b != 8) {
        throw InvalidArgument(prefix(operation) + "The bit width must be 2, 3, 4, 5, 6 or 8, not " +
                              std::to_string(b) + ".");
    }
    return layout;
}

std::int64_t checkPackedOperands(const char* operation, const Layout& layout, const Array& w, const Array& scales,
                                 const std::optional<Array>& biases) {
    if (w.dtype() != Dtype::uint32) {
        throw InvalidArgument(prefix(operation) + "Packed weights must be uint32, not " +
                              std::string(dtypeName(w.dtype())) + ".");
    }
    if (w.ndim() < 2) {
        throw InvalidArgument(prefix(operation) + "Packed weights need at least two axes, not shape " +
                              shapeText(w.shape()) + ".");
    }
    // Three words at 3 bits give 96 / 3 = 32 values, one group of 32. The division rounds down,
    // but a row that ends inside a code still fails the next check: one word at 3 bits gives 10,
    // which is no multiple of a group size.
    const std::int64_t k = resultExtent(checkedMultiply(w.dim(-1), 32), operation) / layout.bits;
    if (!sameLeadingAxes(w, scales) || checkedMultiply(scales.dim(-1), layout.groupSize) != k) {
        throw InvalidArgument(prefix(operation) + "Scales of shape " + shapeText(scales.shape()) +
                              " do not match packed weights of shape " + shapeText(w.shape()) + " at " +
                              std::to_string(layout.bits) + " bits in groups of " + std::to_string(layout.groupSize) +
                              ".");
    }
    if (layout.traits.scales == ScaleCodec::floating ? !isFloating(scales.dtype()) : scales.dtype() != Dtype::uint8) {
        throw InvalidArgument(prefix(operation) + "Scales of mode " + std::string(quantizationModeName(layout.mode)) +
                              " must be " + (layout.traits.scales == ScaleCodec::floating ? "floating" : "uint8") +
                              ", not " + std::string(dtypeName(scales.dtype())) + ".");
    }
    if (layout.traits.hasBiases) {
        if (!biases) {
            throw InvalidArgument(prefix(operation) + "Affine quantisation needs biases.");
        }
        // Scales have already been matched to w, so equal shapes tie the biases to w too. Their
        // float type may differ from that of the scales.
        if (biases->shape() != scales.shape() || !isFloating(biases->dtype())) {
            throw InvalidArgument(prefix(operation) + "Biases of shape " + shapeText(biases->shape()) + " and type " +
                                  std::string(dtypeName(biases->dtype())) + " do not match scales of shape " +
                                  shapeText(scales.shape()) + ".");
        }
    } else if (biases) {
        throw InvalidArgument(prefix(operation) + "Mode " + std::string(quantizationModeName(layout.mode)) +
                              " has no biases.");
    }
    return k;
}

// Walks up the magnitudes until the value lies below the midpoint to the next one; past 5 the last
// code, 6, remains. A midpoint goes to the even code: 2.5 stays at code 4 (2), while 3.5 passes
// code 5 and lands on code 6 (4). NaN has no code here and becomes 0; negative zero keeps its sign
// as code 8.
std::uint32_t encodeE2M1(float value) {
    static constexpr float magnitudes[8] = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f};
    const std::uint32_t sign = std::signbit(value) ? 8u : 0u;
    const float magnitude = std::fabs(value);
    if (!(magnitude == magnitude)) {
        return 0;
    }
    std::uint32_t best = 7;
    for (std::uint32_t code = 0; code < 7; ++code) {
        const float midpoint = 0.5f * (magnitudes[code] + magnitudes[code + 1]);
        if (magnitude < midpoint || (magnitude == midpoint && (code & 1u) == 0)) {
            best = code;
            break;
        }
    }
    return sign | best;
}

std::uint32_t encodeE4M3(float value) {
    const std::uint32_t sign = std::signbit(value) ? 0x80u : 0u;
    const float magnitude = std::fabs(value);
    if (!(magnitude == magnitude)) {
        return 0x7fu;
    }
    // Takes infinity as well, and keeps it away from frexp, whose exponent is unspecified for it.
    if (magnitude >= 448.0f) {
        return sign | 0x7eu;
    }
    if (magnitude < 0x1p-6f) { // subnormal: multiples of 2^-9; 8 * 2^-9 is the smallest normal, code 0x08
        return sign | static_cast<std::uint32_t>(std::nearbyint(magnitude * 0x1p9f));
    }
    int exponent = 0;
    const float fraction = std::frexp(magnitude, &exponent); // magnitude = fraction * 2^exponent, fraction in [0.5, 1)
    auto mantissa = static_cast<std::uint32_t>(std::nearbyint((fraction * 2.0f - 1.0f) * 8.0f));
    // frexp's fraction is half of the 1.m form, hence the - 1 before the bias of 7. For 5.5 =
    // 0.6875 * 2^3 the mantissa is 3 and the biased exponent 9, code 0x4b. Normal inputs start at
    // 2^-6, which gives 1, so the cast never sees a negative number.
    std::uint32_t biased = static_cast<std::uint32_t>(exponent - 1 + 7);
    // Rounding up to the next power of two carries into the exponent: 1.97 gives 7.76, rounded to
    // 8, and becomes 2.0.
    if (mantissa == 8) {
        mantissa = 0;
        ++biased;
    }
    const std::uint32_t code = (biased << 3) | mantissa;
    return sign | std::min(code, 0x7eu);
}

// Reads scales as contiguous rows of `groups` entries with the batch axes flattened, so firstRow
// counts across all matrices.
void decodeScales(const Array& scales, std::int64_t firstRow, std::int64_t groups, std::int64_t rows, ScaleCodec codec,
                  float* out, std::int64_t outStride) {
    const std::int64_t offset = firstRow * groups;
    if (codec != ScaleCodec::floating) {
        const std::uint8_t* codes = scales.data<std::uint8_t>() + offset;
        for (std::int64_t r = 0; r < rows; ++r) {
            for (std::int64_t i = 0; i < groups; ++i) {
                const std::uint8_t code = codes[r * groups + i];
                out[r * outStride + i] = codec == ScaleCodec::e8m0 ? decodeE8M0(code) : decodeE4M3(code);
            }
        }
        return;
    }
    if (scales.dtype() == Dtype::float16 || scales.dtype() == Dtype::bfloat16) {
        kernels::simd::toFloat32Rows(scales.dtype(),
                                     static_cast<const std::byte*>(scales.rawData()) + offset * scales.itemsize(),
                                     static_cast<std::size_t>(groups), static_cast<std::size_t>(rows), out,
                                     static_cast<std::size_t>(outStride));
        return;
    }
    dispatchDtype(scales.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        // The lambda is instantiated for other element types too; for those it writes nothing to
        // out.
        if constexpr (isFloatingType<T>) {
            const T* values = scales.data<T>() + offset;
            for (std::int64_t r = 0; r < rows; ++r) {
                for (std::int64_t i = 0; i < groups; ++i) {
                    out[r * outStride + i] = static_cast<float>(values[r * groups + i]);
                }
            }
        }
    });
}

} // namespace quantized
} // namespace tensor
