#pragma once

// Operations on shape and layout. Those marked "view" share the input's storage; the others copy.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/Stream.hpp"

#include <optional>
#include <vector>

namespace tensor {

// Resolves a possibly negative axis against ndim; throws InvalidArgument naming `operation`.
int normalizeAxis(int axis, int ndim, const char* operation);

// View when the layout allows it, else a copy. One extent may be -1.
Array reshape(const Array& a, Shape shape, StreamOrDevice stream = {});
// Merges axes startAxis..endAxis into one (view when possible).
Array flatten(const Array& a, int startAxis = 0, int endAxis = -1, StreamOrDevice stream = {});
// View. Without axes the order is reversed.
Array transpose(const Array& a, std::vector<int> axes, StreamOrDevice stream = {});
Array transpose(const Array& a, StreamOrDevice stream = {});
Array swapAxes(const Array& a, int axis1, int axis2, StreamOrDevice stream = {});
Array moveAxis(const Array& a, int source, int destination, StreamOrDevice stream = {});
// View: a new axis of extent 1 at each position (counted in the result).
Array expandDims(const Array& a, std::vector<int> axes, StreamOrDevice stream = {});
Array expandDims(const Array& a, int axis, StreamOrDevice stream = {});
// View: drops the given axes of extent 1, or every such axis.
Array squeeze(const Array& a, std::vector<int> axes, StreamOrDevice stream = {});
Array squeeze(const Array& a, StreamOrDevice stream = {});

// Numpy broadcasting of shapes; throws InvalidArgument naming `operation` when they do not broadcast.
Shape broadcastShapes(const Shape& a, const Shape& b, const char* operation = "broadcast_shapes");
// View with zero strides on broadcast axes.
Array broadcastTo(const Array& a, const Shape& shape, StreamOrDevice stream = {});
std::vector<Array> broadcastArrays(const std::vector<Array>& arrays, StreamOrDevice stream = {});

// View of [start, stop) with a step per axis (negative steps walk backwards, as in Python slicing;
// bounds are clamped as Python clamps them). Axes not given keep their whole extent.
Array slice(const Array& a, const Shape& start, const Shape& stop, const Shape& strides = {}, StreamOrDevice stream = {});
// View of a strided slice along one axis.
Array sliceAxis(const Array& a, int axis, std::int64_t start, std::int64_t stop, std::int64_t step = 1, StreamOrDevice stream = {});

// A row-major copy unless the input already is row-major contiguous.
Array contiguous(const Array& a, StreamOrDevice stream = {});
// Conversion of every element (a copy; the same array when the dtype already matches).
Array astype(const Array& a, Dtype dtype, StreamOrDevice stream = {});
// Reinterprets the bytes as another dtype; the last axis scales by the size ratio.
Array view(const Array& a, Dtype dtype, StreamOrDevice stream = {});
// The array itself: there is no automatic differentiation to stop, so this only marks intent.
Array stopGradient(const Array& a, StreamOrDevice stream = {});
// View with explicit shape, strides (in elements) and offset; checked against the storage's extent (an empty
// view along its other axes, and it may start just past the last element).
Array asStrided(const Array& a, Shape shape, Strides strides, std::int64_t offset, StreamOrDevice stream = {});

} // namespace tensor
