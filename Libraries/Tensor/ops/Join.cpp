/*
 * Joins, cuts, pads and repeats arrays by combining the view operations of Layout with bulk
 * copies. Joining sizes the result first, then copies each input through a slice view of it; stack
 * and edge padding shape their pieces and hand them to concatenate. split copies nothing and
 * returns slices of its input. repeat and tile describe the repetition as a broadcast view with
 * extra axes, let contiguous lay it out densely and merge the axes with reshape. Arguments are
 * checked before the result is allocated, and extents are computed with overflow-checked
 * arithmetic.
 */
#include "Libraries/Tensor/ops/Join.hpp"

#include "Libraries/Tensor/Stream.hpp"
#include "Libraries/Tensor/kernels/Copy.hpp"
#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

namespace tensor {
namespace {

// Builds the exception without throwing it, so callers write `throw error(...)`; error("pad", "x")
// reads "[pad] x".
InvalidArgument error(const char* operation, const std::string& text) {
    return InvalidArgument(std::string("[") + operation + "] " + text);
}

} // namespace

// Makes two passes: the first validates shapes, sums the extents and promotes the dtype, the
// second copies. Extents 2 and 3 along the axis give 5, filled through the slices [0, 2) and [2,
// 5). Scalars are refused by normalizeAxis, since they have no axis to join along.
Array concatenate(const std::vector<Array>& arrays, int axis, StreamOrDevice stream) {
    if (arrays.empty()) {
        throw error("concatenate", "Needs at least one array.");
    }
    const int ndim = arrays.front().ndim();
    const int resolved = normalizeAxis(axis, ndim, "concatenate");
    Dtype type = arrays.front().dtype();
    Shape shape = arrays.front().shape();
    // The joining axis starts at zero because the loop below adds every input's extent, the first
    // one's included.
    shape[resolved] = 0;
    for (const Array& a : arrays) {
        if (a.ndim() != ndim) {
            throw error("concatenate", "All arrays need " + std::to_string(ndim) + " dimensions.");
        }
        for (int i = 0; i < ndim; ++i) {
            if (i != resolved && a.shape()[i] != arrays.front().shape()[i]) {
                throw error("concatenate", "Shapes " + shapeText(arrays.front().shape()) + " and " +
                                               shapeText(a.shape()) + " differ off the joining axis.");
            }
        }
        shape[resolved] = resultExtent(checkedAdd(shape[resolved], a.shape()[resolved]), "concatenate");
        type = promoteTypes(type, a.dtype());
    }
    Array out = Array::empty(shape, type);
    std::int64_t start = 0;
    for (const Array& a : arrays) {
        // A view into out, so copying into it fills out itself; copyInto converts when the input's
        // dtype differs from the promoted one.
        Array destination = sliceAxis(out, resolved, start, start + a.shape()[resolved]);
        kernels::copyInto(resolveStream(stream).threadPool(), a, destination);
        start += a.shape()[resolved];
    }
    return out;
}

Array stack(const std::vector<Array>& arrays, int axis, StreamOrDevice stream) {
    if (arrays.empty()) {
        throw error("stack", "Needs at least one array.");
    }
    // The axis is counted in the result, which has one dimension more than the inputs: for 2-D
    // inputs -1 means 2, a new last axis. Scalars can therefore be stacked along axis 0.
    const int resolved = normalizeAxis(axis, arrays.front().ndim() + 1, "stack");
    std::vector<Array> expanded;
    for (const Array& a : arrays) {
        if (a.shape() != arrays.front().shape()) {
            throw error("stack", "Shapes " + shapeText(arrays.front().shape()) + " and " + shapeText(a.shape()) +
                                     " differ.");
        }
        expanded.push_back(expandDims(a, resolved));
    }
    return concatenate(expanded, resolved, stream);
}

std::vector<Array> split(const Array& a, int parts, int axis, StreamOrDevice /*stream*/) {
    const int resolved = normalizeAxis(axis, a.ndim(), "split");
    // The test for parts <= 0 must come first, as it keeps the remainder from dividing by zero. An
    // axis of extent 0 passes and yields `parts` empty views.
    if (parts <= 0 || a.shape()[resolved] % parts != 0) {
        throw error("split", "Axis extent " + std::to_string(a.shape()[resolved]) + " does not split into " +
                                 std::to_string(parts) + " equal parts.");
    }
    std::vector<std::int64_t> indices;
    const std::int64_t length = a.shape()[resolved] / parts;
    // Collects inner boundaries only, since the index overload adds the final piece itself: extent
    // 12 in 3 parts gives indices 4 and 8.
    for (int i = 1; i < parts; ++i) {
        indices.push_back(i * length);
    }
    return split(a, indices, resolved);
}

// Yields one piece more than there are indices; an empty list gives the whole axis as a single
// view.
std::vector<Array> split(const Array& a, const std::vector<std::int64_t>& indices, int axis, StreamOrDevice /*stream*/) {
    const int resolved = normalizeAxis(axis, a.ndim(), "split");
    std::vector<Array> out;
    std::int64_t start = 0;
    for (std::int64_t index : indices) {
        // Clamping to [start, extent] keeps the pieces in order and inside the axis, and keeps
        // start <= extent for the next round. On extent 5, indices {3, 2} give [0, 3), [3, 3) and
        // [3, 5). A negative index is not counted from the end but clamps to start.
        const std::int64_t stop = std::clamp<std::int64_t>(index, start, a.shape()[resolved]);
        out.push_back(sliceAxis(a, resolved, start, stop));
        start = stop;
    }
    out.push_back(sliceAxis(a, resolved, start, a.shape()[resolved]));
    return out;
}

Array pad(const Array& a, const std::vector<std::pair<std::int64_t, std::int64_t>>& widths, const Array& value,
          PadMode mode, StreamOrDevice stream) {
    if (static_cast<int>(widths.size()) != a.ndim()) {
        throw error("pad", "Expected widths for " + std::to_string(a.ndim()) + " axes, got " +
                               std::to_string(widths.size()) + ".");
    }
    Shape shape = a.shape();
    for (int i = 0; i < a.ndim(); ++i) {
        if (widths[i].first < 0 || widths[i].second < 0) {
            throw error("pad", "Pad widths must not be negative.");
        }
        // Edge mode repeats a border element, which an empty axis lacks. Zero widths on such an
        // axis are still accepted.
        if (mode == PadMode::edge && a.shape()[i] == 0 && (widths[i].first || widths[i].second)) {
            throw error("pad", "Edge padding needs a non-empty axis.");
        }
        const std::optional<std::int64_t> before = checkedAdd(shape[i], widths[i].first);
        shape[i] = resultExtent(before ? checkedAdd(*before, widths[i].second) : std::nullopt, "pad");
    }
    if (mode == PadMode::constant) {
        if (value.size() != 1) {
            throw error("pad", "The pad value must be a scalar.");
        }
        // Fills the whole result with the pad value, then overwrites the interior. The reshape to
        // {} lets a one-element array of any rank serve as the value; the result keeps a's dtype.
        Array out = full(shape, reshape(value, {}), a.dtype(), stream);
        Shape start, stop;
        for (int i = 0; i < a.ndim(); ++i) {
            start.push_back(widths[i].first);
            stop.push_back(widths[i].first + a.shape()[i]);
        }
        // The interior starts after the leading pad: extent 3 with widths (1, 2) gives extent 6
        // and the slice [1, 4).
        Array inner = slice(out, start, stop);
        kernels::copyInto(resolveStream(stream).threadPool(), a, inner);
        return out;
    }
    // Edge: pad one axis at a time with broadcast copies of the border slices.
    Array current = a;
    // Each round pads the result of the previous one, so the borders of later axes already contain
    // the earlier padding and the corners get filled too.
    for (int i = 0; i < a.ndim(); ++i) {
        const std::int64_t n = current.shape()[i];
        std::vector<Array> pieces;
        Shape before = current.shape(), after = current.shape();
        before[i] = widths[i].first;
        after[i] = widths[i].second;
        // The border slice has extent 1 along i, so it broadcasts to any width; width 0 gives an
        // empty piece that adds nothing.
        pieces.push_back(broadcastTo(sliceAxis(current, i, 0, 1), before));
        pieces.push_back(current);
        pieces.push_back(broadcastTo(sliceAxis(current, i, n - 1, n), after));
        current = concatenate(pieces, i, stream);
    }
    return current;
}

// Puts the copies on a new axis right after the repeated one, so equal elements end up adjacent:
// [1, 2] with repeats 2 becomes [[1, 1], [2, 2]] and merges to [1, 1, 2, 2].
Array repeat(const Array& a, std::int64_t repeats, int axis, StreamOrDevice stream) {
    const int resolved = normalizeAxis(axis, a.ndim(), "repeat");
    if (repeats < 0) {
        throw error("repeat", "Repeats must not be negative.");
    }
    // [.., n, ..] -> [.., n, repeats, ..] broadcast, then merged.
    Shape expanded = a.shape();
    expanded.insert(expanded.begin() + resolved + 1, repeats);
    Shape shape = a.shape();
    shape[resolved] = resultExtent(checkedMultiply(shape[resolved], repeats), "repeat");
    return reshape(contiguous(broadcastTo(expandDims(a, resolved + 1), expanded), stream), shape);
}

// Puts the copies on a new axis before each original one, so whole runs repeat rather than single
// elements. For [1, 2] with reps {2, 2}, {1, 1, 1, 2} broadcasts to {2, 1, 2, 2} and merges to {2,
// 4}, each row being [1, 2, 1, 2].
Array tile(const Array& a, const std::vector<std::int64_t>& reps, StreamOrDevice stream) {
    const int ndim = std::max<int>(a.ndim(), static_cast<int>(reps.size()));
    // The shorter of shape and reps is padded with leading ones, so both line up at the last axis.
    Shape inShape(ndim - a.ndim(), 1);
    inShape.insert(inShape.end(), a.shape().begin(), a.shape().end());
    std::vector<std::int64_t> allReps(ndim - reps.size(), 1);
    allReps.insert(allReps.end(), reps.begin(), reps.end());
    // [n0, n1, ..] -> [r0, n0, r1, n1, ..] broadcast, then merged.
    Shape interleavedIn, interleavedOut, shape;
    for (int i = 0; i < ndim; ++i) {
        if (allReps[i] < 0) {
            throw error("tile", "Repetitions must not be negative.");
        }
        interleavedIn.insert(interleavedIn.end(), {1, inShape[i]});
        interleavedOut.insert(interleavedOut.end(), {allReps[i], inShape[i]});
        shape.push_back(resultExtent(checkedMultiply(allReps[i], inShape[i]), "tile"));
    }
    return reshape(contiguous(broadcastTo(reshape(a, interleavedIn, stream), interleavedOut), stream), shape);
}

} // namespace tensor
