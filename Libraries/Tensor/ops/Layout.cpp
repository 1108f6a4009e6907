/*
 * Rearranges arrays by computing a new shape, strides and offset over the same storage, and copies
 * where the elements must be dense or converted. Strides and offsets count elements, and an offset
 * is measured from the start of the storage, so each view passes on its input's offset, adjusted
 * where needed. Axis arguments go through normalizeAxis before they index anything. The
 * axis-reordering functions build a permutation for transpose, and sliceAxis fills in bounds for
 * slice. reshape and view call contiguous first, because row-major strides describe the elements
 * correctly only when they are densely laid out.
 */
#include "Libraries/Tensor/ops/Layout.hpp"

#include "Libraries/Tensor/Stream.hpp"
#include "Libraries/Tensor/kernels/Copy.hpp"

#include <algorithm>
#include <numeric>

namespace tensor {
namespace {

// Only builds the exception; the bracketed prefix names the operation the user called, such as
// "[reshape] ...".
InvalidArgument error(const char* operation, const std::string& text) {
    return InvalidArgument(std::string("[") + operation + "] " + text);
}

} // namespace

// Accepts [-ndim, ndim) and returns a value in [0, ndim): with 3 dimensions -1 gives 2, while 3
// and -4 throw. With ndim 0 every axis throws.
int normalizeAxis(int axis, int ndim, const char* operation) {
    if (axis < -ndim || axis >= ndim) {
        throw error(operation, "Axis " + std::to_string(axis) + " is out of range for an array of " +
                                   std::to_string(ndim) + " dimensions.");
    }
    return axis < 0 ? axis + ndim : axis;
}

// Multiplies the given extents, derives the one marked -1, then lays row-major strides over a
// dense source. 12 elements as {3, -1} give known = 3 and an inferred extent of 4.
Array reshape(const Array& a, Shape shape, StreamOrDevice stream) {
    std::int64_t known = 1;
    int inferred = -1;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == -1) {
            if (inferred >= 0) {
                throw error("reshape", "Only one extent may be -1 in " + shapeText(shape) + ".");
            }
            inferred = static_cast<int>(i);
        } else if (shape[i] < 0) {
            throw error("reshape", "Negative extent in " + shapeText(shape) + ".");
        } else if (const std::optional<std::int64_t> product = checkedMultiply(known, shape[i])) {
            known = *product;
        } else {
            throw error("reshape", "Cannot reshape an array of shape " + shapeText(a.shape()) + " to " +
                                       shapeText(shape) + ".");
        }
    }
    if (inferred >= 0) {
        // With a zero among the other extents any value would fit the -1, so it is refused; the
        // test also guards the remainder from a zero divisor.
        if (known == 0 || a.size() % known != 0) {
            throw error("reshape", "Cannot infer the extent of " + shapeText(shape) + " for " +
                                       std::to_string(a.size()) + " elements.");
        }
        shape[inferred] = a.size() / known;
    }
    // Still needed when nothing was inferred, because the loop above checks the extents alone and
    // not their product against the array's size.
    if (elementCount(shape, "reshape") != a.size()) {
        throw error("reshape", "Cannot reshape an array of shape " + shapeText(a.shape()) + " to " +
                                   shapeText(shape) + ".");
    }
    // Returns a itself when it is already dense, so the result then shares a's storage; otherwise
    // the view is laid over the new copy.
    const Array source = contiguous(a, stream);
    // Computed in its own statement because the call below moves from shape, and the order in
    // which arguments are evaluated is unspecified.
    Strides strides = rowMajorStrides(shape);
    return Array::makeView(source, std::move(shape), std::move(strides), source.offset());
}

// Multiplies the extents from startAxis to endAxis inclusive: {2, 3, 4} over axes 0 to 1 becomes
// {6, 4}. A scalar becomes {1}, and a start after the end leaves the array as it is.
Array flatten(const Array& a, int startAxis, int endAxis, StreamOrDevice stream) {
    if (a.ndim() == 0) {
        return reshape(a, {1}, stream);
    }
    const int start = normalizeAxis(startAxis, a.ndim(), "flatten");
    const int end = normalizeAxis(endAxis, a.ndim(), "flatten");
    if (start > end) {
        return a;
    }
    Shape shape(a.shape().begin(), a.shape().begin() + start);
    shape.push_back(std::accumulate(a.shape().begin() + start, a.shape().begin() + end + 1, std::int64_t{1},
                                    std::multiplies<>()));
    shape.insert(shape.end(), a.shape().begin() + end + 1, a.shape().end());
    return reshape(a, std::move(shape), stream);
}

// Entry i of axes names the input axis that becomes output axis i. Shape {2, 3} with strides {3,
// 1} and axes {1, 0} becomes {3, 2} with strides {1, 3}; no element moves.
Array transpose(const Array& a, std::vector<int> axes, StreamOrDevice /*stream*/) {
    if (static_cast<int>(axes.size()) != a.ndim()) {
        throw error("transpose", "Expected " + std::to_string(a.ndim()) + " axes, got " +
                                     std::to_string(axes.size()) + ".");
    }
    std::vector<bool> seen(axes.size(), false);
    Shape shape;
    Strides strides;
    for (int& axis : axes) {
        // Written back in normalized form so that 1 and -1 of a 2-D array hit the same `seen`
        // entry. Matching length and no repeats together make axes a full permutation.
        axis = normalizeAxis(axis, a.ndim(), "transpose");
        if (seen[axis]) {
            throw error("transpose", "Axis " + std::to_string(axis) + " is repeated.");
        }
        seen[axis] = true;
        shape.push_back(a.shape()[axis]);
        strides.push_back(a.strides()[axis]);
    }
    return Array::makeView(a, std::move(shape), std::move(strides), a.offset());
}

Array transpose(const Array& a, StreamOrDevice /*stream*/) {
    std::vector<int> axes(a.ndim());
    // Counting up through reverse iterators writes the order backwards: three dimensions give {2,
    // 1, 0}.
    std::iota(axes.rbegin(), axes.rend(), 0);
    return transpose(a, std::move(axes));
}

// Swaps two entries of the identity permutation; naming the same axis twice leaves the order
// unchanged.
Array swapAxes(const Array& a, int axis1, int axis2, StreamOrDevice /*stream*/) {
    std::vector<int> axes(a.ndim());
    std::iota(axes.begin(), axes.end(), 0);
    std::swap(axes[normalizeAxis(axis1, a.ndim(), "swapaxes")], axes[normalizeAxis(axis2, a.ndim(), "swapaxes")]);
    return transpose(a, std::move(axes));
}

// The other axes keep their relative order, and destination is the position in the result.
Array moveAxis(const Array& a, int source, int destination, StreamOrDevice /*stream*/) {
    const int from = normalizeAxis(source, a.ndim(), "moveaxis");
    const int to = normalizeAxis(destination, a.ndim(), "moveaxis");
    std::vector<int> axes(a.ndim());
    std::iota(axes.begin(), axes.end(), 0);
    // Erasing before inserting makes `to` count in the final order: moving 0 to 2 in {0, 1, 2, 3}
    // gives {1, 2, 3}, then {1, 2, 0, 3}.
    axes.erase(axes.begin() + from);
    axes.insert(axes.begin() + to, from);
    return transpose(a, std::move(axes));
}

// Marks the new positions in the result, then deals a's axes into the unmarked ones in order.
// Shape {3, 4} with axes {0, -1} has 4 result dimensions and becomes {1, 3, 4, 1}.
Array expandDims(const Array& a, std::vector<int> axes, StreamOrDevice /*stream*/) {
    const int outDims = a.ndim() + static_cast<int>(axes.size());
    std::vector<bool> isNew(outDims, false);
    for (int axis : axes) {
        const int resolved = normalizeAxis(axis, outDims, "expand_dims");
        // Repeats must be refused: distinct marks leave exactly a.ndim() free slots, which keeps
        // `source` within a's axes below.
        if (isNew[resolved]) {
            throw error("expand_dims", "Axis " + std::to_string(axis) + " is repeated.");
        }
        isNew[resolved] = true;
    }
    Shape shape;
    Strides strides;
    int source = 0;
    for (int i = 0; i < outDims; ++i) {
        if (isNew[i]) {
            shape.push_back(1);
            // An axis of extent 1 is only ever indexed at 0, so its stride does not affect which
            // element is read.
            strides.push_back(0);
        } else {
            shape.push_back(a.shape()[source]);
            strides.push_back(a.strides()[source]);
            ++source;
        }
    }
    return Array::makeView(a, std::move(shape), std::move(strides), a.offset());
}

// The vector type has to be spelled out: a bare {axis} would prefer the int overload and call this
// function again without end.
Array expandDims(const Array& a, int axis, StreamOrDevice /*stream*/) { return expandDims(a, std::vector<int>{axis}); }

// Removing an axis of extent 1 drops a stride that is only ever multiplied by 0, so the same
// elements stay reachable. An axis named twice is simply marked twice.
Array squeeze(const Array& a, std::vector<int> axes, StreamOrDevice /*stream*/) {
    std::vector<bool> drop(a.ndim(), false);
    for (int axis : axes) {
        const int resolved = normalizeAxis(axis, a.ndim(), "squeeze");
        if (a.shape()[resolved] != 1) {
            throw error("squeeze", "Axis " + std::to_string(axis) + " has extent " +
                                       std::to_string(a.shape()[resolved]) + ", not 1.");
        }
        drop[resolved] = true;
    }
    Shape shape;
    Strides strides;
    for (int i = 0; i < a.ndim(); ++i) {
        if (!drop[i]) {
            shape.push_back(a.shape()[i]);
            strides.push_back(a.strides()[i]);
        }
    }
    return Array::makeView(a, std::move(shape), std::move(strides), a.offset());
}

// Without any axis of extent 1 the list stays empty and the result is a view of the same shape.
Array squeeze(const Array& a, StreamOrDevice /*stream*/) {
    std::vector<int> axes;
    for (int i = 0; i < a.ndim(); ++i) {
        if (a.shape()[i] == 1) {
            axes.push_back(i);
        }
    }
    return squeeze(a, std::move(axes));
}

// Aligns the shapes at their last axes and treats missing leading extents as 1: {3, 1} and {2, 1,
// 4} give {2, 3, 4}. An extent of 1 also stretches to 0, while 3 against 0 throws.
Shape broadcastShapes(const Shape& a, const Shape& b, const char* operation) {
    const std::size_t n = std::max(a.size(), b.size());
    Shape out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t x = i < n - a.size() ? 1 : a[i - (n - a.size())];
        const std::int64_t y = i < n - b.size() ? 1 : b[i - (n - b.size())];
        if (x != y && x != 1 && y != 1) {
            throw error(operation, "Shapes " + shapeText(a) + " and " + shapeText(b) + " cannot be broadcast.");
        }
        out[i] = x == 1 ? y : x;
    }
    return out;
}

Array broadcastTo(const Array& a, const Shape& shape, StreamOrDevice /*stream*/) {
    if (a.shape() == shape) {
        return a;
    }
    // Compatible shapes are not enough, since broadcasting may stretch the target instead: {3} and
    // {1} combine to {3}, which is not the requested {1}. The rank test also keeps `lead` from
    // wrapping below zero.
    if (shape.size() < a.shape().size() || broadcastShapes(a.shape(), shape, "broadcast_to") != shape) {
        throw error("broadcast_to", "Cannot broadcast shape " + shapeText(a.shape()) + " to " + shapeText(shape) + ".");
    }
    const std::size_t lead = shape.size() - a.shape().size();
    Strides strides(shape.size(), 0);
    for (std::size_t i = 0; i < a.shape().size(); ++i) {
        // Stride 0 makes every index on a stretched axis read the same element, so positions of
        // the result can share memory. Shape {3, 1} with strides {1, 1} broadcast to {2, 3, 4}
        // gets strides {0, 1, 0}.
        strides[lead + i] = a.shape()[i] == shape[lead + i] ? a.strides()[i] : 0;
    }
    return Array::makeView(a, shape, std::move(strides), a.offset());
}

// Folds all shapes into one before broadcasting any array. The empty starting shape is neutral, as
// its missing axes count as 1.
std::vector<Array> broadcastArrays(const std::vector<Array>& arrays, StreamOrDevice /*stream*/) {
    Shape shape;
    for (const Array& a : arrays) {
        shape = broadcastShapes(shape, a.shape(), "broadcast_arrays");
    }
    std::vector<Array> out;
    for (const Array& a : arrays) {
        out.push_back(broadcastTo(a, shape));
    }
    return out;
}

// Turns each named axis into a first position, a count and a scaled stride; axes after the named
// ones keep their extent and stride.
Array slice(const Array& a, const Shape& start, const Shape& stop, const Shape& strides, StreamOrDevice /*stream*/) {
    if (start.size() > static_cast<std::size_t>(a.ndim()) || stop.size() != start.size() ||
        (!strides.empty() && strides.size() != start.size())) {
        throw error("slice", "Start, stop and strides must name the same leading axes of shape " +
                                 shapeText(a.shape()) + ".");
    }
    Shape shape = a.shape();
    Strides viewStrides = a.strides();
    std::int64_t offset = a.offset();
    for (std::size_t axis = 0; axis < start.size(); ++axis) {
        const std::int64_t n = a.shape()[axis];
        const std::int64_t step = strides.empty() ? 1 : strides[axis];
        if (step == 0) {
            throw error("slice", "The step of axis " + std::to_string(axis) + " is zero.");
        }
        // Going forward, n is a valid bound because stop is exclusive; going backward, -1 plays
        // that role as the place before element 0. Since a stop of -1 means n - 1, a backward
        // slice reaches element 0 only with a stop below -n.
        auto resolve = [&](std::int64_t index) {
            if (index < 0) {
                index += n;
            }
            return step > 0 ? std::clamp<std::int64_t>(index, 0, n) : std::clamp<std::int64_t>(index, -1, n - 1);
        };
        const std::int64_t first = resolve(start[axis]);
        const std::int64_t last = resolve(stop[axis]);
        // Counted without adding or negating the step, which may be anything down to INT64_MIN.
        const std::int64_t count = step > 0 ? (last > first ? (last - first - 1) / step + 1 : 0)
                                            : (first > last ? 1 - (first - last - 1) / step : 0);
        // With n = 10, [1, 8) in steps of 3 counts (8 - 1 - 1) / 3 + 1 = 3, at 1, 4 and 7. With n
        // = 5, start 4, stop -6 and step -2, last resolves to -1 and the count is 1 - 4 / -2 = 3,
        // at 4, 2 and 0.
        shape[axis] = count;
        // An empty slice may have `first` at n or -1, outside the axis, so the offset moves only
        // when there is an element to point at.
        if (count > 0) {
            offset += first * a.strides()[axis];
        }
        // A step that walks past the axis leaves one position, whose stride is never used (and may not fit).
        viewStrides[axis] = count > 1 ? a.strides()[axis] * step : a.strides()[axis];
    }
    return Array::makeView(a, std::move(shape), std::move(viewStrides), offset);
}

// Names every axis up to the chosen one, giving the earlier ones their full range. For {4, 5, 6},
// axis 1 and [1, 3) this passes starts {0, 1} and stops {4, 3}; axis 2 stays whole.
Array sliceAxis(const Array& a, int axis, std::int64_t start, std::int64_t stop, std::int64_t step, StreamOrDevice /*stream*/) {
    const int resolved = normalizeAxis(axis, a.ndim(), "slice");
    Shape starts(resolved + 1, 0), stops(a.shape().begin(), a.shape().begin() + resolved + 1),
        steps(resolved + 1, 1);
    starts[resolved] = start;
    stops[resolved] = stop;
    steps[resolved] = step;
    return slice(a, starts, stops, steps);
}

// The result may be a itself, sharing its storage, so writing into it can change a. Its offset
// need not be zero, which is why reshape and view carry that offset along.
Array contiguous(const Array& a, StreamOrDevice stream) {
    if (a.isRowContiguous()) {
        return a;
    }
    Array out = Array::empty(a.shape(), a.dtype());
    kernels::copyInto(resolveStream(stream).threadPool(), a, out);
    return out;
}

Array astype(const Array& a, Dtype dtype, StreamOrDevice stream) {
    // A matching dtype alone is not enough to skip the copy: a transposed or otherwise non-dense
    // array is still written out in row-major order.
    if (a.dtype() == dtype && a.isRowContiguous()) {
        return a;
    }
    Array out = Array::empty(a.shape(), dtype);
    kernels::copyInto(resolveStream(stream).threadPool(), a, out);
    return out;
}

// Equal element sizes keep any layout and never copy. Otherwise the last axis is rescaled, which
// needs dense data because neighbouring elements are split or fused: a 4-byte {2, 6} becomes {2,
// 3} for 8-byte elements and {2, 12} for 2-byte ones.
Array view(const Array& a, Dtype dtype, StreamOrDevice stream) {
    const std::size_t from = a.itemsize();
    const std::size_t to = sizeOf(dtype);
    if (from == to) {
        return Array::fromStorage(a.storage(), dtype, a.shape(), a.strides(), a.offset());
    }
    if (a.ndim() == 0) {
        throw error("view", "A scalar cannot change its element size from " + std::to_string(from) + " to " +
                                std::to_string(to) + " bytes.");
    }
    Shape shape = a.shape();
    // Element sizes are powers of two, so one divides the other.
    if (to < from) {
        shape.back() = resultExtent(checkedMultiply(shape.back(), static_cast<std::int64_t>(from / to)), "view");
    } else if (shape.back() % static_cast<std::int64_t>(to / from) != 0) {
        throw error("view", "The last axis of shape " + shapeText(a.shape()) + " does not fill whole " +
                                std::string(dtypeName(dtype)) + " elements.");
    } else {
        shape.back() /= static_cast<std::int64_t>(to / from);
    }
    Array dense = contiguous(a, stream);
    // The start must fall on a whole element of the new type. From 4 to 8 bytes, offset 2 is byte
    // 8 and becomes element 1, while offset 3 is byte 12 and forces a copy. Going to a smaller
    // type always divides evenly.
    const std::int64_t byteOffset = dense.offset() * static_cast<std::int64_t>(from);
    if (byteOffset % static_cast<std::int64_t>(to) != 0) { // a slice starting mid-element of the new type
        Array fresh = Array::empty(a.shape(), a.dtype());
        kernels::copyInto(resolveStream(stream).threadPool(), a, fresh);
        dense = fresh;
    }
    Strides strides = rowMajorStrides(shape);
    return Array::fromStorage(dense.storage(), dtype, std::move(shape), std::move(strides),
                              dense.offset() * static_cast<std::int64_t>(from) / static_cast<std::int64_t>(to));
}

Array stopGradient(const Array& a, StreamOrDevice /*stream*/) { return a; }

// The offset counts from the start of the storage and replaces a's own offset, so the view may
// reach elements outside a as long as the storage holds them.
Array asStrided(const Array& a, Shape shape, Strides strides, std::int64_t offset, StreamOrDevice /*stream*/) {
    if (shape.size() != strides.size()) {
        throw error("as_strided", "Shape " + shapeText(shape) + " and strides " + shapeText(strides) +
                                      " differ in length.");
    }
    const std::int64_t count = elementCount(shape, "as_strided");
    const std::int64_t capacity = static_cast<std::int64_t>(a.storage()->bytes() / a.itemsize());
    // The lowest and highest element the view reaches. An empty view is held to its other axes too, since
    // loops still multiply its strides by its extents; it may sit just past the last element.
    std::int64_t low = offset;
    std::int64_t high = offset;
    bool fits = true;
    for (std::size_t i = 0; i < shape.size() && fits; ++i) {
        // An axis reaches (extent - 1) * stride from its start; raising the extent to at least 1
        // makes an empty axis reach 0 instead of one stride backwards.
        const std::optional<std::int64_t> reach = checkedMultiply(std::max<std::int64_t>(shape[i], 1) - 1, strides[i]);
        // Negative reaches lower `low` and the others raise `high`, since the two extremes lie at
        // different corners of the view. In a storage of 10 elements, shape {3, 2} with strides
        // {4, 1} reaches 8 + 1 = 9 from offset 0 and fits; from offset 1 it reaches 10 and is
        // refused.
        std::int64_t& bound = reach && *reach < 0 ? low : high;
        const std::optional<std::int64_t> moved = reach ? checkedAdd(bound, *reach) : std::nullopt;
        // An overflow in either the product or the sum ends the loop and counts as not fitting.
        fits = moved.has_value();
        bound = moved.value_or(bound);
    }
    const std::int64_t last = count > 0 ? capacity - 1 : capacity;
    if (!fits || low < 0 || high > last) {
        throw error("as_strided", "The view reaches past the array's storage.");
    }
    return Array::makeView(a, std::move(shape), std::move(strides), offset);
}

} // namespace tensor
