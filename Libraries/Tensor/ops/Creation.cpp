/*
 * Builds arrays from constants or simple formulas. The constant fills all end in full, while
 * arange and linspace allocate their output and fill it in parallel chunks on the stream's thread
 * pool. eye has no loop of its own: it combines two arange results with elementwise operations.
 */
#include "Libraries/Tensor/ops/Creation.hpp"

#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <cmath>

namespace tensor {

Array full(const Shape& shape, const Array& value, Dtype dtype, StreamOrDevice stream) {
    // Converting before broadcasting means a scalar is converted once, not once for each output
    // element.
    return contiguous(broadcastTo(astype(value, dtype, stream), shape), stream);
}

Array full(const Shape& shape, const Array& value, StreamOrDevice stream) { return full(shape, value, value.dtype(), stream); }

Array zeros(const Shape& shape, Dtype dtype, StreamOrDevice stream) { return full(shape, Array(0), dtype, stream); }
Array ones(const Shape& shape, Dtype dtype, StreamOrDevice stream) { return full(shape, Array(1), dtype, stream); }
Array zerosLike(const Array& a, StreamOrDevice stream) { return zeros(a.shape(), a.dtype(), stream); }
Array onesLike(const Array& a, StreamOrDevice stream) { return ones(a.shape(), a.dtype(), stream); }

Array arange(double start, double stop, double step, Dtype dtype, StreamOrDevice stream) {
    if (step == 0 || !std::isfinite(start) || !std::isfinite(stop) || !std::isfinite(step)) {
        throw InvalidArgument("[arange] Start, stop and step must be finite and the step non-zero.");
    }
    const double count = std::ceil((stop - start) / step);
    // The bound lies just under 2^63, so the cast to int64 below cannot overflow. It also catches
    // a difference that overflowed to infinity.
    if (count > 9.0e18) {
        throw InvalidArgument("[arange] The range has too many elements.");
    }
    // Rounding up keeps stop excluded: 0 to 1 by 0.3 gives ceil(3.33) = 4 values. A step pointing
    // away from stop gives a negative count, hence an empty array.
    const std::int64_t n = count > 0 ? static_cast<std::int64_t>(count) : 0;
    Array out = Array::empty({n}, dtype);
    dispatchDtype(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* data = out.mutableData<T>();
        resolveStream(stream).threadPool().parallelFor(static_cast<std::size_t>(n), 1 << 15, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                // Computed from the index, so chunks are independent and rounding errors do not
                // add up.
                data[i] = convertElement<T>(start + static_cast<double>(i) * step);
            }
        });
    });
    return out;
}

Array arange(std::int64_t stop, Dtype dtype, StreamOrDevice stream) { return arange(0.0, static_cast<double>(stop), 1.0, dtype, stream); }

Array linspace(double start, double stop, std::int64_t count, Dtype dtype, StreamOrDevice stream) {
    if (count < 0 || !std::isfinite(start) || !std::isfinite(stop)) {
        throw InvalidArgument("[linspace] Start and stop must be finite and the count not negative.");
    }
    Array out = Array::empty({count}, dtype);
    // Five values from 0 to 1 have four gaps, so the step is 0.25. A count of 1 would divide by
    // zero.
    const double step = count > 1 ? (stop - start) / static_cast<double>(count - 1) : 0;
    dispatchDtype(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* data = out.mutableData<T>();
        resolveStream(stream).threadPool().parallelFor(static_cast<std::size_t>(count), 1 << 15, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                // The last value is stop itself, not start plus a rounded multiple of the step.
                const bool last = count > 1 && static_cast<std::int64_t>(i) == count - 1;
                data[i] = convertElement<T>(last ? stop : start + static_cast<double>(i) * step);
            }
        });
    });
    return out;
}

Array eye(std::int64_t rows, std::int64_t columns, int k, Dtype dtype, StreamOrDevice stream) {
    if (rows < 0 || columns < 0) {
        throw InvalidArgument("[eye] Extents must not be negative.");
    }
    const Array r = reshape(arange(0, static_cast<double>(rows), 1, Dtype::int64, stream), {rows, 1});
    const Array c = reshape(arange(0, static_cast<double>(columns), 1, Dtype::int64, stream), {1, columns});
    // Column minus row equals k just on diagonal k: for 3 x 3 and k = 1 that marks (0,1) and
    // (1,2). A k beyond the edges leaves zeros everywhere.
    return astype(equal(subtract(c, r, stream), Array(std::int64_t{k}), stream), dtype, stream);
}

Array eye(std::int64_t n, Dtype dtype, StreamOrDevice stream) { return eye(n, n, 0, dtype, stream); }
Array identity(std::int64_t n, Dtype dtype, StreamOrDevice stream) { return eye(n, n, 0, dtype, stream); }

} // namespace tensor
