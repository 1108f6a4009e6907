#include "Libraries/Tensor/ops/Creation.hpp"

#include "Libraries/Tensor/ops/Layout.hpp"

#include <cmath>

namespace tensor {

Array full(const Shape& shape, const Array& value, Dtype dtype) {
    return contiguous(broadcastTo(astype(value, dtype), shape));
}

Array full(const Shape& shape, const Array& value) { return full(shape, value, value.dtype()); }

Array zeros(const Shape& shape, Dtype dtype) { return full(shape, Array(0), dtype); }
Array ones(const Shape& shape, Dtype dtype) { return full(shape, Array(1), dtype); }
Array zerosLike(const Array& a) { return zeros(a.shape(), a.dtype()); }
Array onesLike(const Array& a) { return ones(a.shape(), a.dtype()); }

Array arange(double start, double stop, double step, Dtype dtype) {
    if (step == 0 || !std::isfinite(start) || !std::isfinite(stop) || !std::isfinite(step)) {
        throw InvalidArgument("[arange] Start, stop and step must be finite and the step non-zero.");
    }
    const double count = std::ceil((stop - start) / step);
    if (count > 9.0e18) {
        throw InvalidArgument("[arange] The range has too many elements.");
    }
    const std::int64_t n = count > 0 ? static_cast<std::int64_t>(count) : 0;
    Array out = Array::empty({n}, dtype);
    dispatchDtype(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* data = out.mutableData<T>();
        for (std::int64_t i = 0; i < n; ++i) {
            data[i] = convertElement<T>(start + static_cast<double>(i) * step);
        }
    });
    return out;
}

Array arange(std::int64_t stop, Dtype dtype) { return arange(0.0, static_cast<double>(stop), 1.0, dtype); }

} // namespace tensor
