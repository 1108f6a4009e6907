/*
 * Reads and writes array elements at positions given by integer index arrays or by a slice,
 * returning a new array and leaving the input unchanged. Public entry points resolve the axis,
 * turn indices into validated non-negative int64 values, and make the data side contiguous so that
 * the loops can use plain pointer arithmetic. The scatter forms all reach one loop: the
 * single-axis form rearranges its updates into the multi-axis layout first. The writing operations
 * copy the input into a fresh output before they overwrite or add to selected elements, so that
 * order must be kept.
 */
#include "Libraries/Tensor/ops/Indexing.hpp"

#include "Libraries/Tensor/kernels/Arithmetic.hpp"
#include "Libraries/Tensor/kernels/Copy.hpp"
#include "Libraries/Tensor/kernels/StridedLoop.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <cstring>

namespace tensor {
namespace {

// Builds the exception without throwing it; callers write the throw themselves. The operation name
// leads the message, as in "[take] Indices must be integers".
InvalidArgument error(const char* operation, const std::string& text) {
    return InvalidArgument(std::string("[") + operation + "] " + text);
}

// Index values as int64 in row-major order, checked against the axis extent and wrapped.
std::vector<std::int64_t> checkedIndices(const Array& indices, std::int64_t extent, const char* operation) {
    // Boolean masks and floating-point indices are rejected here instead of being converted to
    // positions.
    if (!isInteger(indices.dtype())) {
        throw error(operation, "Indices must be integers, not " + std::string(dtypeName(indices.dtype())) + ".");
    }
    std::vector<std::int64_t> values = indices.toVector<std::int64_t>();
    if (indices.dtype() == Dtype::uint64) {
        // Values past int64 turn negative in the conversion above; re-read them as unsigned.
        const std::vector<std::uint64_t> raw = indices.toVector<std::uint64_t>();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Without this step the uint64 value 2^64 - 1 would arrive as -1 and select the last
            // element. Setting it to extent makes the range check below reject it.
            if (raw[i] > static_cast<std::uint64_t>(extent)) {
                values[i] = extent;
            }
        }
    }
    for (std::int64_t& value : values) {
        // The check must come before the wrap. With extent 5, -1 becomes 4 and -5 becomes 0, while
        // -6 and 5 throw. With extent 0 no index value passes, but an empty index array does.
        if (value < -extent || value >= extent) {
            throw error(operation, "Index " + std::to_string(value) + " is out of range for an axis of extent " +
                                       std::to_string(extent) + ".");
        }
        if (value < 0) {
            value += extent;
        }
    }
    return values;
}

// A shape seen as three nested loops around one axis. The fields start at 1, the empty product, so
// an axis at either end leaves its missing side at 1.
struct AxisSplit {
    std::int64_t outer = 1;
    std::int64_t extent = 1;
    std::int64_t inner = 1;
};

// Multiplies each dimension into the field for its side of the axis: shape {2, 3, 4, 5} at axis 2
// gives outer 6, extent 4, inner 5. The axis must already be normalized, since a negative one
// would put every dimension into inner.
AxisSplit splitAt(const Shape& shape, int axis) {
    AxisSplit split;
    for (int i = 0; i < static_cast<int>(shape.size()); ++i) {
        (i < axis ? split.outer : i == axis ? split.extent : split.inner) *= shape[i];
    }
    return split;
}

// Decides what duplicate indices do. With updates 2 and 3 both aimed at an element holding 10,
// replace leaves 3 and add leaves 15.
enum class Combine { replace, add };

// The one scatter loop. `out` is a fresh row-major array; index[k][m] is the position along axes[k] of the
// slice that updates row m (a contiguous [M, P] array of out's dtype, P the slice's element count) goes to.
// Slices are split over the pool; each element sees the rows in order, so later duplicates win.
void scatterSlices(ThreadPool& pool, Array& out, const std::vector<std::vector<std::int64_t>>& index,
                   const std::vector<int>& axes, const Array& updates, std::int64_t rowCount, Combine combine) {
    // With the indexed axes reduced to 1, this shape describes the slice that one update row
    // covers, and walking it with out's strides visits that slice at index 0 on those axes.
    Shape sliceShape = out.shape();
    for (int axis : axes) {
        sliceShape[axis] = 1;
    }
    const kernels::CollapsedLoop<1> loop = kernels::collapseLoop<1>(sliceShape, {&out.strides()});
    const std::int64_t run = loop.shape.back();
    const std::int64_t runStride = loop.strides[0].back();
    std::int64_t sliceSize = 1;
    for (std::int64_t extent : sliceShape) {
        sliceSize *= extent;
    }
    // This return must precede the division by run, which can be zero when the slice is empty.
    if (rowCount == 0 || sliceSize == 0) {
        return;
    }
    // Offsets in out of the start of every run of the slice.
    const std::int64_t runs = sliceSize / run;
    std::vector<std::int64_t> runOffsets(static_cast<std::size_t>(runs));
    const int dims = static_cast<int>(loop.shape.size());
    // Decodes the run number into coordinates of the outer loop dimensions, last one fastest. With
    // loop shape {2, 3, 4}, run 4 gives coordinate 1 in the middle dimension and 1 in the first.
    // This row-major order must match how a row of updates is laid out, because the loop below
    // finds the run's source at r * run.
    for (std::int64_t r = 0; r < runs; ++r) {
        std::int64_t rest = r, offset = 0;
        for (int d = dims - 2; d >= 0; --d) {
            offset += (rest % loop.shape[d]) * loop.strides[0][d];
            rest /= loop.shape[d];
        }
        runOffsets[static_cast<std::size_t>(r)] = offset;
    }
    // Offsets count elements, not bytes, and sum over the indexed axes. For out of shape {4, 5}
    // with strides {5, 1}, indices 2 and 3 give 2 * 5 + 3 * 1 = 13.
    std::vector<std::int64_t> rowOffsets(static_cast<std::size_t>(rowCount), 0);
    for (std::size_t k = 0; k < axes.size(); ++k) {
        for (std::int64_t m = 0; m < rowCount; ++m) {
            rowOffsets[static_cast<std::size_t>(m)] += index[k][static_cast<std::size_t>(m)] * out.strides()[axes[k]];
        }
    }
    dispatchDtype(out.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        using C = ComputeType<T>;
        T* o = out.mutableData<T>();
        const T* u = updates.data<T>();
        // One run is visited once per row, so it costs run * rowCount elements, and a task gets
        // about 16384 of them. With run 64 and 16 rows, the grain is 16 runs.
        const std::size_t grain = static_cast<std::size_t>(std::max<std::int64_t>(1, (1 << 14) / (run * rowCount)));
        // The split is over runs and not rows, because two rows may carry the same index.
        // Different runs cover disjoint elements whatever the row, so tasks never write the same
        // element and the additions need no locking.
        pool.parallelFor(static_cast<std::size_t>(runs), grain, [&](std::size_t begin, std::size_t end) {
            for (std::int64_t m = 0; m < rowCount; ++m) {
                for (std::size_t r = begin; r < end; ++r) {
                    T* to = o + rowOffsets[static_cast<std::size_t>(m)] + runOffsets[r];
                    const T* from = u + m * sliceSize + static_cast<std::int64_t>(r) * run;
                    for (std::int64_t i = 0; i < run; ++i) {
                        // Updates are dense, but the run in out may be strided, for instance when
                        // the last axis is the indexed one.
                        T& target = to[i * runStride];
                        if (combine == Combine::add) {
                            // The target is read again for every row, so duplicates accumulate.
                            // The sum is formed in the compute type and then converted back to the
                            // element type.
                            target = convertElement<T>(kernels::wrappingAdd(static_cast<C>(target), static_cast<C>(from[i])));
                        } else {
                            target = from[i];
                        }
                    }
                }
            }
        });
    });
}

// Validates everything about axes, indices and update shape before allocating, then hands
// normalized data to scatterSlices. Updates are shaped as the broadcast index shape followed by
// a's shape with 1 on the indexed axes.
Array scatterMulti(const Array& a, const std::vector<Array>& indices, const Array& updates,
                   const std::vector<int>& axes, Combine combine, const StreamOrDevice& stream, const char* operation) {
    if (indices.size() != axes.size()) {
        throw error(operation, std::to_string(indices.size()) + " index arrays for " + std::to_string(axes.size()) +
                                   " axes.");
    }
    std::vector<int> resolved;
    std::vector<bool> seen(a.ndim(), false);
    for (int axis : axes) {
        const int r = normalizeAxis(axis, a.ndim(), operation);
        // Compared after normalization, so axes 1 and -1 of a two-dimensional array count as a
        // repeat.
        if (seen[r]) {
            throw error(operation, "Axis " + std::to_string(axis) + " is repeated.");
        }
        seen[r] = true;
        resolved.push_back(r);
    }
    Shape indexShape;
    for (const Array& i : indices) {
        indexShape = broadcastShapes(indexShape, i.shape(), operation);
    }
    std::vector<std::vector<std::int64_t>> index;
    for (std::size_t k = 0; k < indices.size(); ++k) {
        // Broadcasting comes first so that every index list has one entry per update row, in the
        // same row-major order.
        index.push_back(checkedIndices(broadcastTo(indices[k], indexShape), a.shape()[resolved[k]], operation));
    }
    Shape updateShape = indexShape;
    for (int axis = 0; axis < a.ndim(); ++axis) {
        // For a of shape {4, 5, 6}, axis 1 and three indices, this gives {3, 4, 1, 6}: three rows
        // of 24 elements.
        updateShape.push_back(seen[axis] ? 1 : a.shape()[axis]);
    }
    // Updates may be broadcast up to this shape but may not enlarge it.
    if (broadcastShapes(updates.shape(), updateShape, operation) != updateShape) {
        throw error(operation, "Updates of shape " + shapeText(updates.shape()) + " do not fit " +
                                   shapeText(updateShape) + ".");
    }
    ThreadPool& pool = resolveStream(stream).threadPool();
    Array out = Array::empty(a.shape(), a.dtype());
    // Array::empty provides only storage, so elements that no index selects get their values from
    // this copy.
    kernels::copyInto(pool, a, out);
    // The conversion to a's dtype is required because scatterSlices reads the updates through a
    // pointer of out's element type.
    const Array source = contiguous(astype(broadcastTo(updates, updateShape), a.dtype(), stream), stream);
    scatterSlices(pool, out, index, resolved, source, elementCount(indexShape, operation), combine);
    return out;
}

// The single-axis form: updates shaped a.shape[:axis] + I + a.shape[axis+1:] become I + the slice shape.
Array scatterAlongAxis(const Array& a, const Array& indices, const Array& updates, int axis, Combine combine,
                       const StreamOrDevice& stream, const char* operation) {
    // Example for the steps below: a of shape {4, 5, 6}, axis 1 and indices of shape {2, 3} give
    // takeShape {4, 2, 3, 6}, the shape take would return.
    const int resolved = normalizeAxis(axis, a.ndim(), operation);
    Shape takeShape(a.shape().begin(), a.shape().begin() + resolved);
    takeShape.insert(takeShape.end(), indices.shape().begin(), indices.shape().end());
    takeShape.insert(takeShape.end(), a.shape().begin() + resolved + 1, a.shape().end());
    // Broadcasting must happen before the transpose, while the dimensions still line up with
    // takeShape from the right.
    const Array shaped = broadcastTo(updates, takeShape);
    const int indexDims = indices.ndim();
    // Moves the index dimensions to the front and keeps the others in order. In the example the
    // order is {1, 2, 0, 3}, giving {2, 3, 4, 6}.
    std::vector<int> order;
    for (int i = 0; i < indexDims; ++i) {
        order.push_back(resolved + i);
    }
    for (int i = 0; i < static_cast<int>(takeShape.size()); ++i) {
        if (i < resolved || i >= resolved + indexDims) {
            order.push_back(i);
        }
    }
    // Puts back the indexed axis with extent 1, as scatterMulti expects: {2, 3, 4, 1, 6} in the
    // example.
    const Array moved = expandDims(transpose(shaped, order), indexDims + resolved);
    return scatterMulti(a, {indices}, moved, {resolved}, combine, stream, operation);
}

// Selects which side of alongAxis is addressed through the index: the source for take, the
// destination for put.
enum class Direction { take, put };

// The one loop of takeAlongAxis and putAlongAxis: element (outer, j, inner) of the index-shaped side pairs with
// element (outer, index, inner) of the side whose axis has `extent` positions. Taking copies from the latter
// into the former, putting the other way.
void alongAxis(const std::vector<std::int64_t>& index, const AxisSplit& split, std::int64_t extent,
               std::size_t item, const std::byte* from, std::byte* to, Direction direction) {
    for (std::int64_t outer = 0; outer < split.outer; ++outer) {
        for (std::int64_t j = 0; j < split.extent; ++j) {
            for (std::int64_t i = 0; i < split.inner; ++i) {
                // With split {2, 3, 4}, extent 5 and index value 4, element (1, 2, 3) has position
                // (1 * 3 + 2) * 4 + 3 = 23 and other (1 * 5 + 4) * 4 + 3 = 39. Both count elements
                // and are scaled by item, so the loop works on bytes for any dtype.
                const std::int64_t position = (outer * split.extent + j) * split.inner + i;
                const std::int64_t other = (outer * extent + index[position]) * split.inner + i;
                if (direction == Direction::take) {
                    std::memcpy(to + position * item, from + other * item, item);
                } else {
                    // The loop is serial and j ascends, so when indices repeat along the axis the
                    // last value stays.
                    std::memcpy(to + other * item, from + position * item, item);
                }
            }
        }
    }
}

} // namespace

// Replaces the chosen axis by the whole index shape: {4, 5, 6} taken on axis 1 with indices {2, 3}
// gives {4, 2, 3, 6}. Each index copies one block of the dimensions after the axis.
Array take(const Array& a, const Array& indices, int axis, StreamOrDevice stream) {
    const int resolved = normalizeAxis(axis, a.ndim(), "take");
    const std::vector<std::int64_t> index = checkedIndices(indices, a.shape()[resolved], "take");
    Shape shape(a.shape().begin(), a.shape().begin() + resolved);
    shape.insert(shape.end(), indices.shape().begin(), indices.shape().end());
    shape.insert(shape.end(), a.shape().begin() + resolved + 1, a.shape().end());
    const Array source = contiguous(a, stream);
    Array out = Array::empty(shape, a.dtype());
    const AxisSplit split = splitAt(a.shape(), resolved);
    const std::size_t rowBytes = static_cast<std::size_t>(split.inner) * a.itemsize();
    const auto* in = static_cast<const std::byte*>(source.rawData());
    auto* o = static_cast<std::byte*>(out.mutableRawData());
    const std::int64_t count = static_cast<std::int64_t>(index.size());
    // A task covers about 64 KiB: rows of 4096 bytes go 16 at a time. The inner max avoids
    // dividing by zero for empty rows, and the outer one keeps the grain at least 1 for large
    // rows.
    resolveStream(stream).threadPool().parallelFor(
        static_cast<std::size_t>(split.outer * count), std::max<std::size_t>(1, 65536 / std::max<std::size_t>(rowBytes, 1)),
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r) {
                // Row r of the output is a pair of outer position and index entry: with count 3,
                // row 7 is outer 2, entry 1. With no indices there are no rows, so the division by
                // count is not reached.
                const std::int64_t outer = static_cast<std::int64_t>(r) / count;
                const std::int64_t j = static_cast<std::int64_t>(r) % count;
                std::memcpy(o + r * rowBytes, in + static_cast<std::size_t>(outer * split.extent + index[j]) * rowBytes,
                            rowBytes);
            }
        });
    return out;
}

// Without an axis, indices count through the flattened array: in shape {2, 3}, index 4 is element
// (1, 1).
Array take(const Array& a, const Array& indices, StreamOrDevice stream) {
    return take(flatten(a, 0, -1, stream), indices, 0, stream);
}

Array takeAlongAxis(const Array& a, const Array& indices, int axis, StreamOrDevice stream) {
    const int resolved = normalizeAxis(axis, a.ndim(), "take_along_axis");
    if (indices.ndim() != a.ndim()) {
        throw error("take_along_axis", "Indices need " + std::to_string(a.ndim()) + " dimensions.");
    }
    Shape aShape = a.shape(), iShape = indices.shape();
    // The axis is set to 1 on both sides so that only the other dimensions have to broadcast; a
    // and indices may differ freely along the axis itself. For a {4, 5} and indices {1, 2} on axis
    // 1, the result is {4, 2}.
    aShape[resolved] = 1;
    iShape[resolved] = 1;
    Shape shape = broadcastShapes(aShape, iShape, "take_along_axis");
    shape[resolved] = indices.shape()[resolved];
    const std::vector<std::int64_t> index =
        checkedIndices(broadcastTo(indices, shape), a.shape()[resolved], "take_along_axis");
    // The source is broadcast to the result's dimensions but keeps a's own extent on the axis, so
    // alongAxis can use the same outer and inner sizes for both sides.
    Shape sourceShape = shape;
    sourceShape[resolved] = a.shape()[resolved];
    const Array source = contiguous(broadcastTo(a, sourceShape), stream);
    Array out = Array::empty(shape, a.dtype());
    alongAxis(index, splitAt(shape, resolved), a.shape()[resolved], a.itemsize(),
              static_cast<const std::byte*>(source.rawData()), static_cast<std::byte*>(out.mutableRawData()),
              Direction::take);
    return out;
}

Array putAlongAxis(const Array& a, const Array& indices, const Array& values, int axis, StreamOrDevice stream) {
    const int resolved = normalizeAxis(axis, a.ndim(), "put_along_axis");
    if (indices.ndim() != a.ndim()) {
        throw error("put_along_axis", "Indices need " + std::to_string(a.ndim()) + " dimensions.");
    }
    // The result keeps a's shape, so indices and values are broadcast to a and not the reverse as
    // takeAlongAxis allows. Only the axis takes its extent from indices.
    Shape shape = a.shape();
    shape[resolved] = indices.shape()[resolved];
    const std::vector<std::int64_t> index =
        checkedIndices(broadcastTo(indices, shape), a.shape()[resolved], "put_along_axis");
    const Array source = contiguous(astype(broadcastTo(values, shape), a.dtype(), stream), stream);
    Array out = Array::empty(a.shape(), a.dtype());
    // The copy must precede the put, which overwrites only the indexed positions.
    kernels::copyInto(resolveStream(stream).threadPool(), a, out);
    alongAxis(index, splitAt(shape, resolved), a.shape()[resolved], a.itemsize(),
              static_cast<const std::byte*>(source.rawData()), static_cast<std::byte*>(out.mutableRawData()),
              Direction::put);
    return out;
}

Array scatter(const Array& a, const Array& indices, const Array& updates, int axis, StreamOrDevice stream) {
    return scatterAlongAxis(a, indices, updates, axis, Combine::replace, stream, "scatter");
}

Array scatterAdd(const Array& a, const Array& indices, const Array& updates, int axis, StreamOrDevice stream) {
    return scatterAlongAxis(a, indices, updates, axis, Combine::add, stream, "scatter_add");
}

// Index arrays are paired by position after broadcasting: {0, 2} and {1, 3} on axes {0, 1} address
// elements (0, 1) and (2, 3), not a two-by-two grid.
Array scatter(const Array& a, const std::vector<Array>& indices, const Array& updates, const std::vector<int>& axes,
              StreamOrDevice stream) {
    return scatterMulti(a, indices, updates, axes, Combine::replace, stream, "scatter");
}

Array scatterAdd(const Array& a, const std::vector<Array>& indices, const Array& updates,
                 const std::vector<int>& axes, StreamOrDevice stream) {
    return scatterMulti(a, indices, updates, axes, Combine::add, stream, "scatter_add");
}

Array sliceUpdate(const Array& a, const Array& update, const Shape& start, const Shape& stop, const Shape& strides,
                  StreamOrDevice stream) {
    ThreadPool& pool = resolveStream(stream).threadPool();
    Array out = Array::empty(a.shape(), a.dtype());
    kernels::copyInto(pool, a, out);
    // The target is a view on out's storage, so writing to it changes the array returned below. It
    // is taken from out and not from a, which keeps the input unchanged.
    Array target = slice(out, start, stop, strides);
    kernels::copyInto(pool, broadcastTo(update, target.shape()), target);
    return out;
}

} // namespace tensor
