#include "Libraries/Tensor/ops/Indexing.hpp"

#include "Libraries/Tensor/Stream.hpp"
#include "Libraries/Tensor/kernels/Arithmetic.hpp"
#include "Libraries/Tensor/kernels/Copy.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <cstring>

namespace tensor {
namespace {

ThreadPool& pool() { return defaultStream().threadPool(); }

// Index values as int64 in row-major order, checked against the axis extent and wrapped.
std::vector<std::int64_t> checkedIndices(const Array& indices, std::int64_t extent, const char* operation) {
    if (!isInteger(indices.dtype())) {
        throw InvalidArgument(std::string("[") + operation + "] Indices must be integers, not " +
                              std::string(dtypeName(indices.dtype())) + ".");
    }
    std::vector<std::int64_t> values = indices.toVector<std::int64_t>();
    if (indices.dtype() == Dtype::uint64) {
        // Values past int64 turn negative in the conversion above; re-read them as unsigned.
        const std::vector<std::uint64_t> raw = indices.toVector<std::uint64_t>();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] > static_cast<std::uint64_t>(extent)) {
                values[i] = extent;
            }
        }
    }
    for (std::int64_t& value : values) {
        if (value < -extent || value >= extent) {
            throw InvalidArgument(std::string("[") + operation + "] Index " + std::to_string(value) +
                                  " is out of range for an axis of extent " + std::to_string(extent) + ".");
        }
        if (value < 0) {
            value += extent;
        }
    }
    return values;
}

struct AxisSplit {
    std::int64_t outer = 1;
    std::int64_t extent = 1;
    std::int64_t inner = 1;
};

AxisSplit splitAt(const Shape& shape, int axis) {
    AxisSplit split;
    for (int i = 0; i < static_cast<int>(shape.size()); ++i) {
        (i < axis ? split.outer : i == axis ? split.extent : split.inner) *= shape[i];
    }
    return split;
}

enum class Combine { replace, add };

Array scatterImpl(const Array& a, const Array& indices, const Array& updates, int axis, Combine combine,
                  const char* operation) {
    const int resolved = normalizeAxis(axis, a.ndim(), operation);
    const std::vector<std::int64_t> index = checkedIndices(indices, a.shape()[resolved], operation);
    Shape updateShape(a.shape().begin(), a.shape().begin() + resolved);
    updateShape.insert(updateShape.end(), indices.shape().begin(), indices.shape().end());
    updateShape.insert(updateShape.end(), a.shape().begin() + resolved + 1, a.shape().end());
    Array out = Array::empty(a.shape(), a.dtype());
    kernels::copyInto(pool(), a, out);
    const Array source = contiguous(astype(broadcastTo(updates, updateShape), a.dtype()));
    const AxisSplit split = splitAt(a.shape(), resolved);
    const std::int64_t count = static_cast<std::int64_t>(index.size());
    dispatchDtype(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* o = out.mutableData<T>();
        const T* u = source.data<T>();
        for (std::int64_t outer = 0; outer < split.outer; ++outer) {
            for (std::int64_t j = 0; j < count; ++j) {
                T* row = o + (outer * split.extent + index[j]) * split.inner;
                const T* from = u + (outer * count + j) * split.inner;
                for (std::int64_t i = 0; i < split.inner; ++i) {
                    if (combine == Combine::add) {
                        using C = ComputeType<T>;
                        row[i] = convertElement<T>(kernels::wrappingAdd(static_cast<C>(row[i]), static_cast<C>(from[i])));
                    } else {
                        row[i] = from[i];
                    }
                }
            }
        }
    });
    return out;
}

} // namespace

Array take(const Array& a, const Array& indices, int axis) {
    const int resolved = normalizeAxis(axis, a.ndim(), "take");
    const std::vector<std::int64_t> index = checkedIndices(indices, a.shape()[resolved], "take");
    Shape shape(a.shape().begin(), a.shape().begin() + resolved);
    shape.insert(shape.end(), indices.shape().begin(), indices.shape().end());
    shape.insert(shape.end(), a.shape().begin() + resolved + 1, a.shape().end());
    const Array source = contiguous(a);
    Array out = Array::empty(shape, a.dtype());
    const AxisSplit split = splitAt(a.shape(), resolved);
    const std::size_t rowBytes = static_cast<std::size_t>(split.inner) * a.itemsize();
    const auto* in = static_cast<const std::byte*>(source.rawData());
    auto* o = static_cast<std::byte*>(out.mutableRawData());
    const std::int64_t count = static_cast<std::int64_t>(index.size());
    pool().parallelFor(static_cast<std::size_t>(split.outer * count), std::max<std::size_t>(1, 65536 / std::max<std::size_t>(rowBytes, 1)),
                       [&](std::size_t begin, std::size_t end) {
                           for (std::size_t r = begin; r < end; ++r) {
                               const std::int64_t outer = static_cast<std::int64_t>(r) / count;
                               const std::int64_t j = static_cast<std::int64_t>(r) % count;
                               std::memcpy(o + r * rowBytes,
                                           in + static_cast<std::size_t>(outer * split.extent + index[j]) * rowBytes,
                                           rowBytes);
                           }
                       });
    return out;
}

Array take(const Array& a, const Array& indices) { return take(flatten(a), indices, 0); }

Array takeAlongAxis(const Array& a, const Array& indices, int axis) {
    const int resolved = normalizeAxis(axis, a.ndim(), "take_along_axis");
    if (indices.ndim() != a.ndim()) {
        throw InvalidArgument("[take_along_axis] Indices need " + std::to_string(a.ndim()) + " dimensions.");
    }
    Shape aShape = a.shape(), iShape = indices.shape();
    aShape[resolved] = 1;
    iShape[resolved] = 1;
    Shape shape = broadcastShapes(aShape, iShape, "take_along_axis");
    shape[resolved] = indices.shape()[resolved];
    const std::vector<std::int64_t> index = checkedIndices(broadcastTo(indices, shape), a.shape()[resolved], "take_along_axis");
    Shape sourceShape = shape;
    sourceShape[resolved] = a.shape()[resolved];
    const Array source = contiguous(broadcastTo(a, sourceShape));
    Array out = Array::empty(shape, a.dtype());
    const AxisSplit split = splitAt(shape, resolved);
    const std::int64_t extent = a.shape()[resolved];
    const std::size_t item = a.itemsize();
    const auto* in = static_cast<const std::byte*>(source.rawData());
    auto* o = static_cast<std::byte*>(out.mutableRawData());
    for (std::int64_t outer = 0; outer < split.outer; ++outer) {
        for (std::int64_t j = 0; j < split.extent; ++j) {
            for (std::int64_t i = 0; i < split.inner; ++i) {
                const std::int64_t position = (outer * split.extent + j) * split.inner + i;
                const std::int64_t from = (outer * extent + index[position]) * split.inner + i;
                std::memcpy(o + position * item, in + from * item, item);
            }
        }
    }
    return out;
}

Array putAlongAxis(const Array& a, const Array& indices, const Array& values, int axis) {
    const int resolved = normalizeAxis(axis, a.ndim(), "put_along_axis");
    if (indices.ndim() != a.ndim()) {
        throw InvalidArgument("[put_along_axis] Indices need " + std::to_string(a.ndim()) + " dimensions.");
    }
    Shape shape = a.shape();
    shape[resolved] = indices.shape()[resolved];
    const std::vector<std::int64_t> index = checkedIndices(broadcastTo(indices, shape), a.shape()[resolved], "put_along_axis");
    const Array source = contiguous(astype(broadcastTo(values, shape), a.dtype()));
    Array out = Array::empty(a.shape(), a.dtype());
    kernels::copyInto(pool(), a, out);
    const AxisSplit split = splitAt(shape, resolved);
    const std::int64_t extent = a.shape()[resolved];
    const std::size_t item = a.itemsize();
    const auto* in = static_cast<const std::byte*>(source.rawData());
    auto* o = static_cast<std::byte*>(out.mutableRawData());
    for (std::int64_t outer = 0; outer < split.outer; ++outer) {
        for (std::int64_t j = 0; j < split.extent; ++j) {
            for (std::int64_t i = 0; i < split.inner; ++i) {
                const std::int64_t position = (outer * split.extent + j) * split.inner + i;
                const std::int64_t to = (outer * extent + index[position]) * split.inner + i;
                std::memcpy(o + to * item, in + position * item, item);
            }
        }
    }
    return out;
}

Array scatter(const Array& a, const Array& indices, const Array& updates, int axis) {
    return scatterImpl(a, indices, updates, axis, Combine::replace, "scatter");
}

Array scatterAdd(const Array& a, const Array& indices, const Array& updates, int axis) {
    return scatterImpl(a, indices, updates, axis, Combine::add, "scatter_add");
}

Array sliceUpdate(const Array& a, const Array& update, const Shape& start, const Shape& stop, const Shape& strides) {
    Array out = Array::empty(a.shape(), a.dtype());
    kernels::copyInto(pool(), a, out);
    Array target = slice(out, start, stop, strides);
    kernels::copyInto(pool(), broadcastTo(update, target.shape()), target);
    return out;
}

} // namespace tensor
