/*
 * Copies a view into another of the same shape, converting elements where the dtypes differ. Two
 * nested dispatches turn both dtypes into static types, and stridedLoop then hands runs of
 * elements to a body that picks a bulk routine or an element loop.
 */
#include "Libraries/Tensor/kernels/Copy.hpp"

#include "Libraries/Tensor/kernels/Simd.hpp"
#include "Libraries/Tensor/kernels/StridedLoop.hpp"

#include <cstring>

namespace tensor::kernels {

void copyInto(ThreadPool& pool, const Array& source, Array& destination) {
    assert(source.shape() == destination.shape());
    dispatchDtype(source.dtype(), [&](auto sourceTag) {
        using S = typename decltype(sourceTag)::type;
        dispatchDtype(destination.dtype(), [&](auto destinationTag) {
            using D = typename decltype(destinationTag)::type;
            const S* in = source.data<S>();
            D* out = destination.mutableData<D>();
            stridedLoop<2>(pool, source.shape(), {&source.strides(), &destination.strides()},
                           [&](const std::array<std::int64_t, 2>& offsets, std::int64_t count,
                               const std::array<std::int64_t, 2>& strides) {
                               const S* s = in + offsets[0];
                               D* d = out + offsets[1];
                               // Strides count elements, not bytes, because they index typed
                               // pointers. Both sides must be contiguous for the bulk paths, since
                               // those ignore strides.
                               const bool dense = strides[0] == 1 && strides[1] == 1;
                               if constexpr (std::is_same_v<S, D>) {
                                   if (dense) {
                                       std::memcpy(d, s, static_cast<std::size_t>(count) * sizeof(S));
                                       return;
                                   }
                               } else if constexpr (isHalfType<S> && std::is_same_v<D, float>) {
                                   // Vector conversion covers half types to and from float32;
                                   // other pairs, such as float16 to bfloat16, take the element
                                   // loop even when dense.
                                   if (dense) {
                                       simd::toFloat32(dtypeOf<S>(), s, d, static_cast<std::size_t>(count));
                                       return;
                                   }
                               } else if constexpr (std::is_same_v<S, float> && isHalfType<D>) {
                                   if (dense) {
                                       simd::fromFloat32(dtypeOf<D>(), s, d, static_cast<std::size_t>(count));
                                       return;
                                   }
                               }
                               for (std::int64_t i = 0; i < count; ++i) {
                                   // Handles any stride: a source stride of 0 repeats one element
                                   // along the run, and a stride of 2 skips every other one.
                                   d[i * strides[1]] = convertElement<D>(s[i * strides[0]]);
                               }
                           });
        });
    });
}

} // namespace tensor::kernels
