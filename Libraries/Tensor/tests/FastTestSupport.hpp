#pragma once

// Helpers for the kernel tests: cases run once per SIMD target that the machine and the build have, and results
// are compared with double-precision references computed from the inputs' stored values.

#include "Libraries/Tensor/Tensor.hpp"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tensor::kerneltest {

// A test run once per Highway target that the machine and the build have (the target names the instance).
class SimdTargetTest : public ::testing::TestWithParam<std::int64_t> {
protected:
    void SetUp() override { hwy::SetSupportedTargetsForTest(GetParam()); }
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

inline std::string simdTargetName(const ::testing::TestParamInfo<std::int64_t>& info) {
    return hwy::TargetName(info.param);
}

inline Array randomArray(const Shape& shape, Dtype dtype, std::uint64_t seed, double standardDeviation = 1) {
    return random::normal(shape, 0, standardDeviation, dtype, random::key(seed));
}

inline std::vector<double> hostValues(const Array& a) { return a.toVector<double>(); }

// Relative error allowed in a result of float32 arithmetic rounded once to dtype.
inline double storageTolerance(Dtype dtype) {
    switch (dtype) {
    case Dtype::float16: return 1.0 / 1024;
    case Dtype::bfloat16: return 1.0 / 128;
    default: return 2e-5;
    }
}

inline void expectClose(const std::vector<double>& got, const std::vector<double>& expected, double tolerance,
                        const std::string& what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i], expected[i], tolerance * std::max(1.0, std::fabs(expected[i]))) << what << " at " << i;
    }
}

// Sets how decode steps multiply activations for one scope.
class ScopedDecodeActivations {
public:
    explicit ScopedDecodeActivations(DecodeActivations activations) : previous_(decodeActivations()) {
        setDecodeActivations(activations);
    }
    ~ScopedDecodeActivations() { setDecodeActivations(previous_); }
    ScopedDecodeActivations(const ScopedDecodeActivations&) = delete;
    ScopedDecodeActivations& operator=(const ScopedDecodeActivations&) = delete;

private:
    DecodeActivations previous_;
};

inline const std::vector<Dtype>& kernelDtypes() {
    static const std::vector<Dtype> dtypes{Dtype::float32, Dtype::float16, Dtype::bfloat16};
    return dtypes;
}

} // namespace tensor::kerneltest
