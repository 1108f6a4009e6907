#pragma once

// Gathering and scattering by index arrays, and slice updates. Index arrays are integers; negative indices
// count from the end; an index outside [-n, n) is refused with InvalidArgument.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/Stream.hpp"

#include <vector>

namespace tensor {

// Result shape a.shape[:axis] + indices.shape + a.shape[axis+1:].
Array take(const Array& a, const Array& indices, int axis, StreamOrDevice stream = {});
// Over the flattened array.
Array take(const Array& a, const Array& indices, StreamOrDevice stream = {});
// indices broadcast against a except along axis; picks a's element at indices' value along the axis.
Array takeAlongAxis(const Array& a, const Array& indices, int axis, StreamOrDevice stream = {});
// A copy of a with values written at the positions takeAlongAxis would read; later duplicates win.
Array putAlongAxis(const Array& a, const Array& indices, const Array& values, int axis, StreamOrDevice stream = {});
// A copy of a with updates (shaped as take(a, indices, axis) would be, or broadcast to it) written along
// the axis; later duplicates win.
Array scatter(const Array& a, const Array& indices, const Array& updates, int axis, StreamOrDevice stream = {});
// As scatter, adding into the copy so duplicates accumulate.
Array scatterAdd(const Array& a, const Array& indices, const Array& updates, int axis, StreamOrDevice stream = {});
// Several index arrays, one per axis of `axes`, broadcast together to a shape I: every position of I picks
// one slice of a (the indexed axes at the index values, every other axis whole). `updates`, of shape I +
// a.shape with the indexed axes at extent 1 (or broadcast to it), gives each picked slice; later duplicates win.
Array scatter(const Array& a, const std::vector<Array>& indices, const Array& updates, const std::vector<int>& axes,
              StreamOrDevice stream = {});
// As the multi-index scatter, adding so duplicates accumulate.
Array scatterAdd(const Array& a, const std::vector<Array>& indices, const Array& updates,
                 const std::vector<int>& axes, StreamOrDevice stream = {});
// A copy of a with `update` (broadcast to the slice) written into slice(a, start, stop, strides).
Array sliceUpdate(const Array& a, const Array& update, const Shape& start, const Shape& stop,
                  const Shape& strides = {}, StreamOrDevice stream = {});

} // namespace tensor
