// quantize and dequantize: scalar loops over rows, spread over the stream's pool. They run at load time and on
// looked-up rows; the products never dequantise through here.

#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"
#include "Libraries/Tensor/ops/quantized/QuantizedFormat.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tensor {
namespace {

using namespace quantized;

// Words of a packed row of k values: k is whole groups and each group fills whole words, so this is exact and,
// unlike k · bits, cannot overflow.
std::int64_t packedWords(std::int64_t k, const Layout& layout) {
    // With k = 128, groups of 64 and 4-bit codes this is 2 groups times 64 * 4 / 32 = 8 words, so
    // 16.
    return k / layout.groupSize * (layout.groupSize * layout.bits / 32);
}

// Rows per task so that each task handles at least this many values.
constexpr std::int64_t valuesPerTask = 1 << 16;

// Both inner and outer max matter at the extremes: k = 0 divides by 1 instead of 0, and a row
// wider than valuesPerTask still gives a grain of one row. For k = 4096 a task takes at least 16
// rows.
std::size_t rowGrain(std::int64_t k) { return static_cast<std::size_t>(std::max<std::int64_t>(1, valuesPerTask / std::max<std::int64_t>(k, 1))); }

// The E8M0 code of the smallest power of two at least `ratio`, so no value of the group saturates.
std::uint32_t e8m0Covering(float ratio) {
    // Written as a negation so that a NaN ratio takes this branch as well as zero. Code 127 is a
    // scale of 2^0 = 1, which keeps later divisions well defined.
    if (!(ratio > 0.0f)) {
        return 127; // an all-zero group: every code is zero whatever the scale
    }
    // Infinity has to leave before frexp, which gives it no specified exponent. 254 is the largest
    // finite scale code, since 255 is NaN in E8M0.
    if (std::isinf(ratio)) {
        return 254;
    }
    // frexp yields ratio = fraction * 2^exponent with fraction in [0.5, 1), so 2^exponent lies
    // strictly above the ratio. An exact power of two has fraction 0.5 and needs one exponent
    // less: 3 is 0.75 * 2^2 and gives power 2, while 4 is 0.5 * 2^3 and also gives power 2, both
    // code 129.
    int exponent = 0;
    const float fraction = std::frexp(ratio, &exponent);
    const int power = fraction == 0.5f ? exponent - 1 : exponent;
    return static_cast<std::uint32_t>(std::clamp(power + 127, 0, 254));
}

// Both members have already been through `store`, so codes computed from them match the values
// that are written out as scale and bias.
struct GroupResult {
    float scale;
    float bias;
};

// Affine groups follow the packed checkpoints' rule: the endpoint of larger magnitude is the bias and is hit
// exactly, the scale's sign points from it across the range, and the scale is nudged so that zero also lands on
// a whole code when the group spans it. `store` rounds a float to the stored scale/bias type.
template <class Store>
GroupResult affineGroup(const float* w, int groupSize, int bits, Store store) {
    float low = w[0], high = w[0];
    for (int i = 1; i < groupSize; ++i) {
        low = std::min(low, w[i]);
        high = std::max(high, w[i]);
    }
    const float bins = static_cast<float>((1 << bits) - 1);
    const bool lowDominates = std::fabs(low) > std::fabs(high);
    // The floor keeps a constant group, whose range is zero, from dividing by zero below.
    float scale = std::max((high - low) / bins, 1e-7f);
    scale = lowDominates ? scale : -scale;
    const float edge = lowDominates ? low : high;
    // Worked case with 4 bits and values from -1 to 3: the scale starts at -4/15, the edge is 3,
    // and 3 / scale = -11.25 rounds to -11. The scale becomes -3/11 and the bias 3, so zero is
    // exactly code 11.
    const float edgeCode = std::nearbyint(edge / scale);
    float bias = 0.0f;
    // A zero edgeCode means an all-zero group or values tiny against the floored scale; the scale
    // then stays as it is with bias 0, as edge / edgeCode would divide by zero.
    if (edgeCode != 0.0f) {
        scale = edge / edgeCode;
        bias = edge;
    }
    return {store(scale), store(bias)};
}

// T is the stored type of affine scales and biases. Affine mode writes `scales` and `biases` and
// leaves `codedScales` alone; the other modes do the reverse, so the caller may pass null for the
// unused ones.
template <class T>
void quantizeRows(const float* w, std::int64_t rows, std::int64_t k, const Layout& layout, std::uint32_t* packed,
                  T* scales, T* biases, std::uint8_t* codedScales, ThreadPool& pool) {
    const int g = layout.groupSize;
    const int bits = layout.bits;
    const std::int64_t words = packedWords(k, layout);
    const std::int64_t groups = k / g;
    const float maxCode = static_cast<float>((1 << bits) - 1);
    // Rows are independent: each one fills whole words and its own run of scales, so tasks never
    // write to the same word.
    pool.parallelFor(static_cast<std::size_t>(rows), rowGrain(k), [&](std::size_t begin, std::size_t end) {
        for (auto row = static_cast<std::int64_t>(begin); row < static_cast<std::int64_t>(end); ++row) {
            std::uint32_t* out = packed + row * words;
            std::fill(out, out + words, 0u);
            for (std::int64_t group = 0; group < groups; ++group) {
                const float* values = w + row * k + group * g;
                const std::int64_t first = group * g;
                const std::int64_t scaleIndex = row * groups + group;
                if (layout.mode == QuantizationMode::affine) {
                    // The round trip through T makes the codes below compensate for the rounding
                    // of a narrow scale type.
                    const GroupResult r = affineGroup(values, g, bits, [](float v) { return static_cast<float>(T(v)); });
                    scales[scaleIndex] = T(r.scale);
                    biases[scaleIndex] = T(r.bias);
                    for (int i = 0; i < g; ++i) {
                        const float q = r.scale == 0.0f ? 0.0f : std::nearbyint((values[i] - r.bias) / r.scale);
                        // The clamp is needed even for values inside the group's range, because
                        // the nudged scale can shrink. For -1 to 1 at 4 bits, 7.5 steps round to
                        // 8, the scale becomes -0.125 and -1 lands on 16, which is held at 15.
                        writeCode(out, first + i, bits, static_cast<std::uint32_t>(std::clamp(q, 0.0f, maxCode)));
                    }
                    continue;
                }
                float amax = 0.0f;
                for (int i = 0; i < g; ++i) {
                    amax = std::max(amax, std::fabs(values[i]));
                }
                const bool fp8 = layout.traits.values == ValueCodec::e4m3;
                // The largest finite magnitudes of E4M3 and E2M1. Dividing by them sizes the scale
                // to the group's peak: an E2M1 group peaking at 3 has ratio 0.5, and with an E8M0
                // scale of 0.5 the peak becomes 6.
                const float largest = fp8 ? 448.0f : 6.0f;
                std::uint32_t scaleCode;
                float scale;
                if (layout.traits.scales == ScaleCodec::e8m0) {
                    scaleCode = e8m0Covering(amax / largest);
                    scale = decodeE8M0(scaleCode);
                } else {
                    scaleCode = encodeE4M3(amax / largest);
                    scale = decodeE4M3(scaleCode);
                }
                codedScales[scaleIndex] = static_cast<std::uint8_t>(scaleCode);
                for (int i = 0; i < g; ++i) {
                    // Divides by the decoded scale, not the exact ratio, since the decoded one is
                    // what dequantize multiplies by. A scale that decodes to zero stores zeros
                    // rather than dividing by it.
                    const float v = scale > 0.0f ? values[i] / scale : 0.0f;
                    writeCode(out, first + i, bits, fp8 ? encodeE4M3(v) : encodeE2M1(v));
                }
            }
        }
    });
}

// Integer codes come back unscaled; the caller applies scale and bias in the same way for every
// codec.
float decodeValue(ValueCodec codec, std::uint32_t code) {
    switch (codec) {
    case ValueCodec::integer: return static_cast<float>(code);
    case ValueCodec::e2m1: return decodeE2M1(code);
    case ValueCodec::e4m3: return decodeE4M3(code);
    }
    return 0.0f;
}

} // namespace

QuantizedArrays quantize(const Array& w, std::optional<int> groupSize, std::optional<int> bits, QuantizationMode mode,
                         StreamOrDevice stream) {
    const Layout layout = resolveLayout("quantize", groupSize, bits, mode);
    if (!isFloating(w.dtype())) {
        throw InvalidArgument("[quantize] Only floating-point weights can be quantised, not " +
                              std::string(dtypeName(w.dtype())) + ".");
    }
    if (w.ndim() < 2 || w.dim(-1) % layout.groupSize != 0) {
        throw InvalidArgument("[quantize] Weights need at least two axes and a last axis divisible by the group size " +
                              std::to_string(layout.groupSize) + "; the shape is " + shapeText(w.shape()) + ".");
    }
    ThreadPool& pool = resolveStream(stream).threadPool();
    const std::int64_t k = w.dim(-1);
    // All leading axes are flattened into rows; an empty last axis gives no rows instead of a
    // division by zero.
    const std::int64_t rows = k == 0 ? 0 : w.size() / k;
    // quantizeRows indexes by row * k and reads float32 only, so the weights are widened and laid
    // out contiguously first.
    const Array values = contiguous(astype(w, Dtype::float32));
    Shape packedShape = w.shape();
    packedShape.back() = packedWords(k, layout);
    Shape scaleShape = w.shape();
    scaleShape.back() = k / layout.groupSize;
    QuantizedArrays result{Array::empty(packedShape, Dtype::uint32), Array(), std::nullopt};
    // This test picks which pointers are null, while quantizeRows picks which to write by testing
    // for affine mode, so hasBiases must hold exactly for the affine layout.
    if (layout.traits.hasBiases) {
        result.scales = Array::empty(scaleShape, w.dtype());
        result.biases = Array::empty(scaleShape, w.dtype());
        dispatchDtype(w.dtype(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            if constexpr (isFloatingType<T>) {
                quantizeRows<T>(values.data<float>(), rows, k, layout, result.weight.mutableData<std::uint32_t>(),
                                result.scales.mutableData<T>(), result.biases->mutableData<T>(), nullptr, pool);
            }
        });
    } else {
        result.scales = Array::empty(scaleShape, Dtype::uint8);
        // T = float is only a placeholder here, as the coded branch never uses it.
        quantizeRows<float>(values.data<float>(), rows, k, layout, result.weight.mutableData<std::uint32_t>(), nullptr,
                            nullptr, result.scales.mutableData<std::uint8_t>(), pool);
    }
    return result;
}

Array dequantize(const Array& w, const Array& scales, const std::optional<Array>& biases, std::optional<int> groupSize,
                 std::optional<int> bits, QuantizationMode mode, std::optional<Dtype> dtype, StreamOrDevice stream) {
    const Layout layout = resolveLayout("dequantize", groupSize, bits, mode);
    const std::int64_t k = checkPackedOperands("dequantize", layout, w, scales, biases);
    // Without biases the scales are uint8 codes, which cannot serve as a floating result type,
    // hence the fixed default.
    const Dtype outType = dtype.value_or(layout.traits.hasBiases ? scales.dtype() : Dtype::bfloat16);
    if (!isFloating(outType)) {
        throw InvalidArgument("[dequantize] The result type must be floating, not " + std::string(dtypeName(outType)) +
                              ".");
    }
    ThreadPool& pool = resolveStream(stream).threadPool();
    const Array packed = contiguous(w);
    const Array scaleValues = contiguous(scales);
    const std::optional<Array> biasValues = biases ? std::optional<Array>(contiguous(*biases)) : std::nullopt;
    Shape outShape = w.shape();
    outShape.back() = k;
    Array out = Array::empty(outShape, outType);
    const std::int64_t words = w.dim(-1);
    const std::int64_t rows = words == 0 ? 0 : w.size() / words;
    const std::int64_t groups = scales.dim(-1);
    const int g = layout.groupSize;
    dispatchDtype(outType, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (isFloatingType<T>) {
            T* result = out.mutableData<T>();
            pool.parallelFor(static_cast<std::size_t>(rows), rowGrain(k), [&](std::size_t begin, std::size_t end) {
                // Scratch belongs to the task, so threads do not share it, and is reused across
                // its rows. The biases start at zero and stay so for formats without them, which
                // lets one formula serve all layouts.
                std::vector<float> rowScales(static_cast<std::size_t>(groups));
                std::vector<float> rowBiases(static_cast<std::size_t>(groups), 0.0f);
                for (auto row = static_cast<std::int64_t>(begin); row < static_cast<std::int64_t>(end); ++row) {
                    decodeScales(scaleValues, row, groups, 1, layout.traits.scales, rowScales.data(), groups);
                    if (biasValues) {
                        decodeScales(*biasValues, row, groups, 1, ScaleCodec::floating, rowBiases.data(), groups);
                    }
                    const std::uint32_t* codes = packed.data<std::uint32_t>() + row * words;
                    for (std::int64_t i = 0; i < k; ++i) {
                        const std::int64_t group = i / g;
                        const float value = decodeValue(layout.traits.values, readCode(codes, i, layout.bits));
                        // The arithmetic is done in float and rounded once to T. With the scale
                        // -3/11 and bias 3 from the affineGroup example, code 11 returns to zero,
                        // up to float rounding.
                        result[row * k + i] = T(value * rowScales[group] + rowBiases[group]);
                    }
                }
            });
        }
    });
    return out;
}

} // namespace tensor
