#pragma once

// Arrays made from nothing but a shape and a value.

#include "Libraries/Tensor/Array.hpp"

namespace tensor {

Array zeros(const Shape& shape, Dtype dtype = Dtype::float32);
Array ones(const Shape& shape, Dtype dtype = Dtype::float32);
// `value` broadcast to shape and converted to dtype.
Array full(const Shape& shape, const Array& value, Dtype dtype);
Array full(const Shape& shape, const Array& value);
Array zerosLike(const Array& a);
Array onesLike(const Array& a);
// start, start + step, ... below stop (above it for a negative step).
Array arange(double start, double stop, double step = 1, Dtype dtype = Dtype::float32);
Array arange(std::int64_t stop, Dtype dtype = Dtype::int32);

} // namespace tensor
