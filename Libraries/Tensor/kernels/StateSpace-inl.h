// Per-target step of a diagonal linear recurrence; included once per SIMD target by kernels/Simd.cpp.

#if defined(TENSOR_KERNELS_STATE_SPACE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TENSOR_KERNELS_STATE_SPACE_INL_H_
#undef TENSOR_KERNELS_STATE_SPACE_INL_H_
#else
#define TENSOR_KERNELS_STATE_SPACE_INL_H_
#endif

#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

// Turns on the current target's instruction set for the functions up to HWY_AFTER_NAMESPACE, so
// the kernel has to stay between the two.
HWY_BEFORE_NAMESPACE();
namespace tensor::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A row is covered by pairs of vectors, then single vectors, then scalars: with 8 lanes and n = 29
// that is 16, 8 and 5 states. out may equal in because states are loaded before their own places
// are stored, but buffers that overlap at a shift would read states already advanced.
void StateStepKernel(const float* in, float* out, std::size_t rows, std::size_t n, float decay, const float* x,
                     float inputScale, const float* b, const float* c, float* y, bool streamOut) {
    const hn::ScalableTag<float> d;
    const std::size_t lanes = hn::Lanes(d);
    const auto decays = hn::Set(d, decay);
    for (std::size_t r = 0; r < rows; ++r) {
        const float* s = in + r * n;
        float* o = out + r * n;
        // Streamed stores need whole aligned vectors.
        const bool stream = streamOut && reinterpret_cast<std::uintptr_t>(o) % (lanes * sizeof(float)) == 0;
        // The choice is made anew for each row, since alignment can change between rows: with 8
        // lanes and n = 12, row 1 starts 48 bytes after row 0, so both cannot be 32-byte aligned.
        const auto store = [&](decltype(hn::Zero(d)) v, float* at) {
            if (stream) {
                hn::Stream(v, d, at);
            } else {
                hn::StoreU(v, d, at);
            }
        };
        const float input = x[r] * inputScale;
        const auto inputs = hn::Set(d, input);
        // Two accumulators, so that the read-out's additions do not wait on one another.
        auto sum0 = hn::Zero(d), sum1 = hn::Zero(d);
        std::size_t j = 0;
        // Written as a sum because n - 2 * lanes would wrap around for short rows.
        for (; j + 2 * lanes <= n; j += 2 * lanes) {
            const auto v0 = hn::MulAdd(hn::LoadU(d, s + j), decays, hn::Mul(inputs, hn::LoadU(d, b + j)));
            const auto v1 =
                hn::MulAdd(hn::LoadU(d, s + j + lanes), decays, hn::Mul(inputs, hn::LoadU(d, b + j + lanes)));
            store(v0, o + j);
            store(v1, o + j + lanes);
            // The read-out takes the new state from the register; reading it back from o would
            // fetch what a streamed store has just sent past the caches.
            sum0 = hn::MulAdd(v0, hn::LoadU(d, c + j), sum0);
            sum1 = hn::MulAdd(v1, hn::LoadU(d, c + j + lanes), sum1);
        }
        for (; j + lanes <= n; j += lanes) {
            const auto v = hn::MulAdd(hn::LoadU(d, s + j), decays, hn::Mul(inputs, hn::LoadU(d, b + j)));
            store(v, o + j);
            sum0 = hn::MulAdd(v, hn::LoadU(d, c + j), sum0);
        }
        // With n = 0 both accumulators are still zero and y[r] becomes 0.
        float sum = hn::GetLane(hn::SumOfLanes(d, hn::Add(sum0, sum1)));
        for (; j < n; ++j) {
            const float v = s[j] * decay + input * b[j];
            o[j] = v;
            sum += v * c[j];
        }
        y[r] = sum;
    }
    if (streamOut) {
        hwy::FlushStream(); // the streamed rows are seen by the threads that read them next
    }
}

} // namespace tensor::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
