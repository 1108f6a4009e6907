/*
 * Rotates channel pairs by position-dependent angles, with the scaling variants reduced to data
 * fixed at construction. A RoPE holds either a base and a position scale, or an explicit array of
 * inverse angles plus a magnitude; whether frequencies_ is set picks the path in both calls and in
 * angles(). The Llama 3 and YaRN classes add no behaviour of their own: they compute that array
 * and magnitude and hand them to the protected constructor. initializeRope reads the JSON settings
 * and chooses which class to build.
 */
#include "Libraries/NN/RoPE.hpp"

#include "Libraries/Tensor/fast/Rope.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Join.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace nn {

namespace {

void checkDimensions(int dimensions) {
    if (dimensions <= 0 || dimensions % 2 != 0) {
        throw tensor::InvalidArgument("[RoPE] The rotated width must be a positive even number, not " +
                                      std::to_string(dimensions) + ".");
    }
}

// base^(2i/dimensions) for each channel pair i: the inverse of its angle per position.
std::vector<double> baseFrequencies(int dimensions, float base) {
    // The check is needed here as well as in the constructors: the derived classes compute their
    // frequencies as constructor arguments, before the RoPE body runs, and a negative width would
    // become a huge vector size.
    checkDimensions(dimensions);
    std::vector<double> frequencies(static_cast<std::size_t>(dimensions / 2));
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        // With dimensions 8 and base 10000 the values are 1, 10, 100 and 1000, so later pairs turn
        // more slowly. The power is taken in double and narrowed to float only in frequencyArray.
        frequencies[i] = std::pow(static_cast<double>(base), 2.0 * static_cast<double>(i) / dimensions);
    }
    return frequencies;
}

Array frequencyArray(const std::vector<double>& frequencies) {
    return Array(std::vector<float>(frequencies.begin(), frequencies.end()), {std::int64_t(frequencies.size())});
}

// Rescales the inverse angles by wavelength, the number of positions a pair needs for one full
// turn. Since the values are inverses, multiplying one by the factor slows its rotation.
Array llama3Frequencies(int dimensions, float base, const Llama3RoPEScaling& scaling) {
    // The strict order of the two frequency factors also keeps the divisor of `smooth` below from
    // being zero.
    if (scaling.factor <= 0 || scaling.highFrequencyFactor <= scaling.lowFrequencyFactor ||
        scaling.originalMaxPositionEmbeddings <= 0) {
        throw tensor::InvalidArgument("[Llama3RoPE] The factor and original context must be positive and the high "
                                      "frequency factor above the low one.");
    }
    const double context = static_cast<double>(scaling.originalMaxPositionEmbeddings);
    const double lowWavelength = context / scaling.lowFrequencyFactor;
    const double highWavelength = context / scaling.highFrequencyFactor;
    std::vector<double> frequencies = baseFrequencies(dimensions, base);
    for (double& frequency : frequencies) {
        const double wavelength = 2 * std::numbers::pi * frequency;
        if (wavelength > lowWavelength) {
            frequency *= scaling.factor;
        } else if (wavelength >= highWavelength) {
            // `smooth` runs from 0 at the low limit to 1 at the high one, so the band joins both
            // neighbours without a jump. With the default scaling the limits are 8192 and 2048; an
            // inverse angle of 1000 has wavelength about 6283, smooth is about 0.10, and the
            // result is about 4680, between 1000 (kept) and 8000 (fully stretched).
            const double smooth = (context / wavelength - scaling.lowFrequencyFactor) /
                                  (scaling.highFrequencyFactor - scaling.lowFrequencyFactor);
            const double angle = 1 / frequency;
            // The blend is made on the angles, not on their inverses, hence the two reciprocals.
            frequency = 1 / ((1 - smooth) * angle / scaling.factor + smooth * angle);
        }
    }
    return frequencyArray(frequencies);
}

// The channel-pair index (fractional) that turns `rotations` times over the context.
double correctionDimension(double rotations, int dimensions, float base, double context) {
    // Solves context / (2π · base^(2i/dimensions)) = rotations for i. More rotations give a
    // smaller index, because the early pairs turn fastest.
    return dimensions * std::log(context / (rotations * 2 * std::numbers::pi)) / (2 * std::log(static_cast<double>(base)));
}

double yarnMagnitude(double factor, double mscale) { return factor <= 1 ? 1.0 : 0.1 * mscale * std::log(factor) + 1.0; }

// Blends each pair between its own angle and that angle divided by the factor, by the pair's
// index. Pairs up to `low` are kept and those from `high` on are fully divided.
Array yarnFrequencies(int dimensions, float base, const YarnRoPEScaling& scaling) {
    if (scaling.factor <= 0 || scaling.originalMaxPositionEmbeddings <= 0) {
        throw tensor::InvalidArgument("[YarnRoPE] The factor and original context must be positive.");
    }
    const double context = static_cast<double>(scaling.originalMaxPositionEmbeddings);
    // Rounding outwards widens the ramp to whole pairs. For dimensions 64, base 10000 and the
    // default scaling, the indices 10.47 and 22.51 become low 10 and high 23.
    const double low = std::max(0.0, std::floor(correctionDimension(scaling.betaFast, dimensions, base, context)));
    double high = std::min(dimensions - 1.0, std::ceil(correctionDimension(scaling.betaSlow, dimensions, base, context)));
    // Equal ends would divide by zero in the ramp; the small gap turns it into a step instead,
    // with pair `low` kept and the next one fully divided.
    if (high == low) {
        high += 0.001;
    }
    std::vector<double> frequencies = baseFrequencies(dimensions, base);
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        const double ramp = std::clamp((static_cast<double>(i) - low) / (high - low), 0.0, 1.0);
        const double extrapolation = 1 - ramp; // share of the unscaled angle
        const double angle = 1 / frequencies[i];
        // With low 10, high 23 and factor 4, pair 16 has ramp 6/13 ≈ 0.46, and its angle is
        // multiplied by 0.46 / 4 + 0.54 ≈ 0.65.
        frequencies[i] = 1 / (angle / scaling.factor * (1 - extrapolation) + angle * extrapolation);
    }
    return frequencyArray(frequencies);
}

// An explicit factor wins. Otherwise the ratio of two magnitudes is used: with mscaleAllDim 0 the
// divisor is 1, so factor 4 and mscale 1 give about 1.139, while equal mscale values cancel to 1.
float yarnAttentionFactor(const YarnRoPEScaling& scaling) {
    if (scaling.attentionFactor) {
        return *scaling.attentionFactor;
    }
    return static_cast<float>(yarnMagnitude(scaling.factor, scaling.mscale) /
                              yarnMagnitude(scaling.factor, scaling.mscaleAllDim));
}

} // namespace

RoPE::RoPE(int dimensions, bool traditional, float base, float scale)
    : dimensions_(dimensions), traditional_(traditional), base_(base), scale_(scale) {
    checkDimensions(dimensions);
}

RoPE::RoPE(int dimensions, bool traditional, Array frequencies, float magnitude)
    : dimensions_(dimensions), traditional_(traditional), frequencies_(std::move(frequencies)), magnitude_(magnitude) {
    checkDimensions(dimensions);
}

// Multiplies just the channels that will be rotated; those past dimensions_ must come through
// unchanged, so a wider input is split, scaled in part and joined again in the same order.
Array RoPE::scaled(const Array& x) const {
    if (magnitude_ == 1) {
        return x;
    }
    if (x.dim(-1) == dimensions_) {
        return tensor::multiply(x, tensor::scalarLike(static_cast<double>(magnitude_), x));
    }
    const int last = x.ndim() - 1;
    const Array rotated = tensor::sliceAxis(x, last, 0, dimensions_);
    const Array rest = tensor::sliceAxis(x, last, dimensions_, x.dim(-1));
    return tensor::concatenate({tensor::multiply(rotated, tensor::scalarLike(static_cast<double>(magnitude_), x)), rest},
                               last);
}

Array RoPE::operator()(const Array& x, std::int64_t offset) const {
    if (frequencies_) {
        // The explicit array stands in for the base, so the base is passed as nullopt and the
        // position scale as 1; base_ and scale_ keep their defaults and play no part here.
        return tensor::fast::rope(scaled(x), dimensions_, traditional_, std::nullopt, 1, offset, frequencies_);
    }
    return tensor::fast::rope(x, dimensions_, traditional_, base_, scale_, offset);
}

Array RoPE::operator()(const Array& x, const Array& offset) const {
    if (frequencies_) {
        return tensor::fast::rope(scaled(x), dimensions_, traditional_, std::nullopt, 1, offset, frequencies_);
    }
    return tensor::fast::rope(x, dimensions_, traditional_, base_, scale_, offset);
}

// Must stay in step with the call operators: the same choice between frequencies_ and base_, and
// scale_ applied just on the base path. The magnitude is left to the caller, and both buffers need
// room for dimensions / 2 floats.
void RoPE::angles(std::int64_t position, float* cosines, float* sines) const {
    const std::vector<double> inverse = frequencies_
                                            ? tensor::fast::ropeInverseFrequencies(dimensions_, std::nullopt, frequencies_)
                                            : tensor::fast::ropeInverseFrequencies(dimensions_, base_, std::nullopt);
    // The product is formed in double, so large positions keep their precision until the cosine
    // and sine are narrowed.
    const double scaled = static_cast<double>(position) * static_cast<double>(frequencies_ ? 1.0f : scale_);
    for (std::size_t i = 0; i < inverse.size(); ++i) {
        cosines[i] = static_cast<float>(std::cos(scaled * inverse[i]));
        sines[i] = static_cast<float>(std::sin(scaled * inverse[i]));
    }
}

Llama3RoPE::Llama3RoPE(int dimensions, bool traditional, float base, const Llama3RoPEScaling& scaling)
    : RoPE(dimensions, traditional, llama3Frequencies(dimensions, base, scaling), 1) {}

YarnRoPE::YarnRoPE(int dimensions, bool traditional, float base, const YarnRoPEScaling& scaling)
    : RoPE(dimensions, traditional, yarnFrequencies(dimensions, base, scaling), yarnAttentionFactor(scaling)) {}

namespace {

// Reads an optional numeric setting as the type of its fallback. An absent key and an explicit
// null both give the fallback; any other non-number, such as a string or a boolean, throws.
template <class T>
T number(const nlohmann::json& object, const char* key, T fallback) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return fallback;
    }
    if (!found->is_number()) {
        throw tensor::InvalidArgument(std::string("[RoPE] \"rope_scaling\" field \"") + key + "\" must be a number.");
    }
    return found->get<T>();
}

} // namespace

std::shared_ptr<RoPE> initializeRope(int dimensions, float base, bool traditional, const nlohmann::json& ropeScaling,
                                     std::optional<std::int64_t> maxPositionEmbeddings) {
    if (ropeScaling.is_null()) {
        return std::make_shared<RoPE>(dimensions, traditional, base);
    }
    if (!ropeScaling.is_object()) {
        throw tensor::InvalidArgument("[RoPE] \"rope_scaling\" must be an object.");
    }
    std::string type = "default";
    // "rope_type" is tried first and wins when both keys hold strings. A value that is not a
    // string is passed over, and with no string at all the type stays "default".
    for (const char* key : {"rope_type", "type"}) {
        if (const auto found = ropeScaling.find(key); found != ropeScaling.end() && found->is_string()) {
            type = found->get<std::string>();
            break;
        }
    }
    if (type == "default") {
        return std::make_shared<RoPE>(dimensions, traditional, base);
    }
    if (type == "linear") {
        const float factor = number(ropeScaling, "factor", 1.0f);
        if (factor <= 0) {
            throw tensor::InvalidArgument("[RoPE] The linear scaling factor must be positive.");
        }
        // The factor divides positions: factor 4 gives scale 0.25, so position 8 is rotated as
        // position 2 would be.
        return std::make_shared<RoPE>(dimensions, traditional, base, 1 / factor);
    }
    if (type == "llama3") {
        Llama3RoPEScaling scaling;
        scaling.factor = number(ropeScaling, "factor", scaling.factor);
        scaling.lowFrequencyFactor = number(ropeScaling, "low_freq_factor", scaling.lowFrequencyFactor);
        scaling.highFrequencyFactor = number(ropeScaling, "high_freq_factor", scaling.highFrequencyFactor);
        scaling.originalMaxPositionEmbeddings =
            number(ropeScaling, "original_max_position_embeddings", scaling.originalMaxPositionEmbeddings);
        return std::make_shared<Llama3RoPE>(dimensions, traditional, base, scaling);
    }
    if (type == "yarn") {
        YarnRoPEScaling scaling;
        scaling.factor = number(ropeScaling, "factor", scaling.factor);
        // The original context comes from the settings if given, then from the model's
        // maxPositionEmbeddings, then from the struct's default.
        scaling.originalMaxPositionEmbeddings = number(ropeScaling, "original_max_position_embeddings",
                                                       maxPositionEmbeddings.value_or(scaling.originalMaxPositionEmbeddings));
        scaling.betaFast = number(ropeScaling, "beta_fast", scaling.betaFast);
        scaling.betaSlow = number(ropeScaling, "beta_slow", scaling.betaSlow);
        scaling.mscale = number(ropeScaling, "mscale", scaling.mscale);
        scaling.mscaleAllDim = number(ropeScaling, "mscale_all_dim", scaling.mscaleAllDim);
        // Left unset when the key is absent, so that yarnAttentionFactor derives the magnitude
        // from the mscale values.
        if (ropeScaling.contains("attention_factor")) {
            scaling.attentionFactor = number(ropeScaling, "attention_factor", 1.0f);
        }
        return std::make_shared<YarnRoPE>(dimensions, traditional, base, scaling);
    }
    throw tensor::InvalidArgument("[RoPE] Unsupported \"rope_scaling\" type \"" + type + "\".");
}

} // namespace nn
