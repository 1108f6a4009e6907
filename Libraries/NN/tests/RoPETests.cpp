/*
 * Checks rotary position embeddings against a double-precision loop that rotates channel pairs one
 * at a time. Frequencies here are divisors of the position, so a larger value means a slower turn.
 * Default and linear scaling are compared with divisors computed from the base. For the llama3 and
 * yarn variants the divisors are read back from the object, checked against the expected scaling,
 * and then fed to the loop to check the rotation itself. The last test covers refused
 * configurations.
 */
#include "Libraries/NN/RoPE.hpp"
#include "Libraries/NN/tests/NNTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

namespace nn_rope_tests {

using namespace nn::testsupport;
using nn::Array;
using tensor::Dtype;

// x [B, H, T, D] rotated in double precision: pair i turns by (offset + t) · scale / frequencies[i].
std::vector<double> referenceRope(const Array& x, int dims, bool traditional, const std::vector<double>& frequencies,
                                  std::int64_t offset, double scale = 1, double magnitude = 1) {
    std::vector<double> values = hostValues(x);
    const std::int64_t d = x.dim(-1);
    const std::int64_t t = x.dim(-2);
    const std::int64_t rows = x.size() / d;
    for (std::int64_t row = 0; row < rows; ++row) {
        // Rows run through T fastest, so row % t recovers the time step whatever the batch and
        // head. For shape [1, 2, 5, 12] row 7 is step 2 of the second head, and with offset 3 it
        // sits at position 5 before scaling.
        const double position = static_cast<double>(offset + row % t) * scale;
        double* v = values.data() + row * d;
        for (int i = 0; i < dims / 2; ++i) {
            // The traditional layout pairs neighbours, the other pairs the two halves of the
            // rotated channels: with dims 8, pair 1 is channels 2 and 3 in the first and 1 and 5
            // in the second. Channels from dims onwards are never touched, so they get neither
            // rotation nor magnitude.
            const std::int64_t a = traditional ? 2 * i : i;
            const std::int64_t b = traditional ? 2 * i + 1 : i + dims / 2;
            const double angle = position / frequencies[i];
            // Both inputs are copied out first, since v[a] is overwritten before v[b] is computed
            // from the same pair.
            const double first = v[a] * magnitude;
            const double second = v[b] * magnitude;
            v[a] = first * std::cos(angle) - second * std::sin(angle);
            v[b] = first * std::sin(angle) + second * std::cos(angle);
        }
    }
    return values;
}

std::vector<double> powersOfBase(int dims, double base) {
    std::vector<double> frequencies;
    for (int i = 0; i < dims / 2; ++i) {
        // With dims 8 and base 10000 this gives 1, 10, 100 and 1000.
        frequencies.push_back(std::pow(base, 2.0 * i / dims));
    }
    return frequencies;
}

TEST(RoPETests, DefaultAndLinearScalingRotateAsThePlainLoop) {
    const Array x = randomArray({1, 2, 5, 12}, Dtype::float32, 21);
    for (const bool traditional : {false, true}) {
        // Dims 8 on 12 channels leaves the last four unrotated, which checks the pass-through as
        // well.
        for (const int dims : {12, 8}) {
            const nn::RoPE rope(dims, traditional, 10000);
            expectClose(hostValues(rope(x, 3)), referenceRope(x, dims, traditional, powersOfBase(dims, 10000), 3), 1e-5,
                        "default");
            const auto linear =
                nn::initializeRope(dims, 10000, traditional, nlohmann::json{{"type", "linear"}, {"factor", 4.0}});
            // A linear factor of 4 divides the whole position, offset included: step 1 at offset 3
            // turns as position 1 instead of 4.
            expectClose(hostValues((*linear)(x, 3)),
                        referenceRope(x, dims, traditional, powersOfBase(dims, 10000), 3, 0.25), 1e-5, "linear");
        }
    }
    // Offsets per batch entry.
    const Array pair = randomArray({2, 1, 3, 8}, Dtype::float32, 22);
    const nn::RoPE rope(8);
    // One offset per batch entry: the first starts at position 0 and the second at 7, so each
    // slice is compared with its own reference run.
    const Array rotated = rope(pair, Array(std::vector<std::int32_t>{0, 7}, {2}));
    const auto first = referenceRope(tensor::sliceAxis(pair, 0, 0, 1), 8, false, powersOfBase(8, 10000), 0);
    const auto second = referenceRope(tensor::sliceAxis(pair, 0, 1, 2), 8, false, powersOfBase(8, 10000), 7);
    expectClose(hostValues(tensor::sliceAxis(rotated, 0, 0, 1)), first, 1e-5, "entry 0");
    expectClose(hostValues(tensor::sliceAxis(rotated, 0, 1, 2)), second, 1e-5, "entry 1");
}

TEST(RoPETests, Llama3ScalingStretchesOnlyLongWavelengths) {
    // Llama 3.2's published rope_scaling.
    const nlohmann::json scaling{{"rope_type", "llama3"},
                                 {"factor", 32.0},
                                 {"low_freq_factor", 1.0},
                                 {"high_freq_factor", 4.0},
                                 {"original_max_position_embeddings", 8192}};
    const auto rope = nn::initializeRope(64, 500000, false, scaling);
    ASSERT_TRUE(std::dynamic_pointer_cast<nn::Llama3RoPE>(rope));
    const auto frequencies = hostValues(*rope->frequencies());
    const auto base = powersOfBase(64, 500000);
    int kept = 0;
    int stretched = 0;
    int blended = 0;
    for (std::size_t i = 0; i < base.size(); ++i) {
        // The wavelength is the number of positions in a full turn. The limits are 8192 / 4 = 2048
        // and 8192 / 1 = 8192. Pair 14 has a divisor near 311 and a wavelength near 1957, so it is
        // kept; pair 16 has about 707 and 4443 and is blended; pair 18 has about 1605 and 10087
        // and is stretched 32 times.
        const double wavelength = 2 * std::numbers::pi * base[i];
        if (wavelength < 8192.0 / 4) {
            EXPECT_NEAR(frequencies[i], base[i], base[i] * 1e-6) << i;
            ++kept;
        } else if (wavelength > 8192.0) {
            EXPECT_NEAR(frequencies[i], base[i] * 32, base[i] * 32 * 1e-6) << i;
            ++stretched;
        } else {
            EXPECT_GT(frequencies[i], base[i]) << i;
            EXPECT_LT(frequencies[i], base[i] * 32) << i;
            ++blended;
        }
    }
    // Without these counts a branch that no pair reaches would pass unnoticed.
    EXPECT_GT(kept, 0);
    EXPECT_GT(stretched, 0);
    EXPECT_GT(blended, 0);
    const Array x = randomArray({1, 1, 4, 64}, Dtype::float32, 23);
    expectClose(hostValues((*rope)(x, 100)), referenceRope(x, 64, false, frequencies, 100), 1e-4, "llama3 rotation");
}

TEST(RoPETests, YarnInterpolatesLowFrequenciesAndScalesTheRotatedChannels) {
    const nlohmann::json scaling{{"type", "yarn"}, {"factor", 4.0}, {"original_max_position_embeddings", 4096}};
    const auto rope = nn::initializeRope(32, 10000, false, scaling);
    ASSERT_TRUE(std::dynamic_pointer_cast<nn::YarnRoPE>(rope));
    const auto frequencies = hostValues(*rope->frequencies());
    const auto base = powersOfBase(32, 10000);
    // Fast pairs keep their angle, the slowest ones are interpolated by the factor.
    EXPECT_NEAR(frequencies.front(), base.front(), 1e-6);
    EXPECT_NEAR(frequencies.back(), base.back() * 4, base.back() * 4 * 1e-6);
    for (std::size_t i = 1; i < base.size(); ++i) {
        // The stretch relative to the base must not fall from one pair to the next as it climbs
        // from 1 to 4.
        EXPECT_GE(frequencies[i] / base[i], frequencies[i - 1] / base[i - 1] * (1 - 1e-6)) << i; // float32 rounding
    }
    // With no attention factor given, the magnitude follows from the scaling factor: 0.1 · ln 4 +
    // 1 is about 1.139. It multiplies the 32 rotated channels only, not the remaining 8 of the 40.
    const double magnitude = 0.1 * std::log(4.0) + 1;
    const Array x = randomArray({1, 1, 3, 40}, Dtype::float32, 24);
    const Array y = (*rope)(x, 5);
    expectClose(hostValues(y), referenceRope(x, 32, false, frequencies, 5, 1, magnitude), 1e-5, "yarn");
    // The channels past the rotated ones pass unchanged.
    expectClose(hostValues(tensor::sliceAxis(y, 3, 32, 40)), hostValues(tensor::sliceAxis(x, 3, 32, 40)), 0, "pass");

    // An explicit attention factor of 1 replaces the derived magnitude, so the reference runs with
    // its default of 1. The original length is left out here, yet the frequencies obtained with
    // 4096 must still apply.
    const auto explicitFactor = nn::initializeRope(
        32, 10000, false, nlohmann::json{{"type", "yarn"}, {"factor", 4.0}, {"attention_factor", 1.0}});
    expectClose(hostValues((*explicitFactor)(x, 5)), referenceRope(x, 32, false, frequencies, 5), 1e-5,
                "attention factor");
}

TEST(RoPETests, ConfigurationErrorsNameTheBadValue) {
    struct Case {
        nlohmann::json scaling;
        std::string expected;
    };
    // Each message has to contain the given text, so a user can find the offending key or value.
    // The cases are an unknown type, a factor given as a string, a zero factor, an array in place
    // of an object, and a low frequency factor above the high one. The type is accepted under
    // either "type" or "rope_type".
    const std::vector<Case> cases{
        {{{"type", "dynamic-ntk"}}, "\"dynamic-ntk\""},
        {{{"rope_type", "linear"}, {"factor", "4"}}, "\"factor\""},
        {{{"rope_type", "linear"}, {"factor", 0}}, "factor"},
        {nlohmann::json::array(), "\"rope_scaling\""},
        {{{"rope_type", "llama3"}, {"low_freq_factor", 4.0}, {"high_freq_factor", 1.0}}, "high frequency"},
    };
    for (const Case& c : cases) {
        try {
            nn::initializeRope(16, 10000, false, c.scaling);
            ADD_FAILURE() << c.scaling.dump() << " accepted";
        } catch (const tensor::InvalidArgument& error) {
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
        }
    }
    // An odd number of dimensions cannot be split into pairs.
    EXPECT_THROW(nn::RoPE(7), tensor::InvalidArgument);
    // The default type yields a working object without a frequency table, so callers have to test
    // frequencies() before dereferencing it.
    EXPECT_FALSE(nn::initializeRope(16, 10000, false, nlohmann::json{{"rope_type", "default"}})->frequencies());
}

} // namespace nn_rope_tests
