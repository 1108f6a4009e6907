// Per-target loads and stores of rows between the framework's float element types and float32 lanes, over the
// lane formats of kernels/FloatLanes-inl.h. Kernels compute in float32 whatever the storage type. Included from
// the kernel -inl.h files of this folder once per Highway target.

#if defined(TENSOR_FAST_ROW_CONVERSION_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TENSOR_FAST_ROW_CONVERSION_INL_H_
#undef TENSOR_FAST_ROW_CONVERSION_INL_H_
#else
#define TENSOR_FAST_ROW_CONVERSION_INL_H_
#endif

#include "Libraries/Tensor/DtypeDispatch.hpp"
#include "Libraries/Tensor/HalfTypes.hpp"
#include "Libraries/Tensor/fast/RowOffsets.hpp"
#include "Libraries/Tensor/kernels/FloatLanes-inl.h"

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

HWY_BEFORE_NAMESPACE();
namespace tensor::fast::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using FloatTag = hn::ScalableTag<float>;
using FloatVec = hn::Vec<FloatTag>;

// Room for one vector of floats on any target, for partial vectors at the ends of rows.
inline constexpr std::size_t maxFloatLanes = HWY_MAX_BYTES / sizeof(float);

// The kernels' lane format of each storage type.
template <class T>
using LaneFormat = std::conditional_t<std::is_same_v<T, float>, kernels::HWY_NAMESPACE::F32,
                                      std::conditional_t<std::is_same_v<T, float16_t>, kernels::HWY_NAMESPACE::F16,
                                                         kernels::HWY_NAMESPACE::BF16>>;

template <class T>
HWY_INLINE FloatVec loadAsFloat(FloatTag d, const T* source) {
    return LaneFormat<T>::load(d, reinterpret_cast<const typename LaneFormat<T>::Storage*>(source));
}

template <class T>
HWY_INLINE void storeFromFloat(FloatTag d, FloatVec value, T* destination) {
    LaneFormat<T>::store(d, value, reinterpret_cast<typename LaneFormat<T>::Storage*>(destination));
}

// The first `count` (at most one vector) elements as floats; the remaining lanes are zero.
template <class T>
HWY_INLINE FloatVec loadAsFloatPartial(FloatTag d, const T* source, std::size_t count) {
    if (count == hn::Lanes(d)) {
        return loadAsFloat(d, source);
    }
    alignas(64) float lanes[maxFloatLanes] = {};
    for (std::size_t i = 0; i < count; ++i) {
        lanes[i] = static_cast<float>(source[i]);
    }
    return hn::LoadU(d, lanes);
}

template <class T>
HWY_INLINE void storeFromFloatPartial(FloatTag d, FloatVec value, T* destination, std::size_t count) {
    if (count == hn::Lanes(d)) {
        storeFromFloat(d, value, destination);
        return;
    }
    alignas(64) float lanes[maxFloatLanes];
    hn::StoreU(value, d, lanes);
    for (std::size_t i = 0; i < count; ++i) {
        destination[i] = T(lanes[i]);
    }
}

// count elements converted to float into destination, then zeros up to `paddedCount`.
template <class T>
HWY_INLINE void loadRowAsFloat(const T* source, std::size_t count, float* destination, std::size_t paddedCount) {
    const FloatTag d;
    const std::size_t lanes = hn::Lanes(d);
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        hn::StoreU(loadAsFloat(d, source + i), d, destination + i);
    }
    for (; i < count; ++i) {
        destination[i] = static_cast<float>(source[i]);
    }
    for (; i < paddedCount; ++i) {
        destination[i] = 0.0f;
    }
}

template <class T>
HWY_INLINE void storeRowFromFloat(const float* source, std::size_t count, T* destination) {
    const FloatTag d;
    const std::size_t lanes = hn::Lanes(d);
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        storeFromFloat(d, hn::LoadU(d, source + i), destination + i);
    }
    for (; i < count; ++i) {
        destination[i] = T(source[i]);
    }
}

// Calls rowBody(inputRow, outputRow, row, chunkState) for every row of a job over float32, float16 or bfloat16
// rows, split over the job's pool; each chunk of rows gets its own working state from makeChunkState().
template <class Job, class MakeChunkState, class RowBody>
void forEachFloatRow(const Job& job, MakeChunkState makeChunkState, RowBody rowBody) {
    dispatchDtype(job.dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (isHalfType<T> || std::is_same_v<T, float>) {
            const T* input = static_cast<const T*>(job.input);
            T* output = static_cast<T*>(job.output);
            const auto rows = static_cast<std::size_t>(job.rows.count());
            job.pool->parallelFor(rows, rowGrain(job.width), [&](std::size_t begin, std::size_t end) {
                auto state = makeChunkState();
                for (std::size_t r = begin; r < end; ++r) {
                    const auto row = static_cast<std::int64_t>(r);
                    rowBody(input + job.rows(row), output + row * job.width, row, state);
                }
            });
        }
    });
}

} // namespace tensor::fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
