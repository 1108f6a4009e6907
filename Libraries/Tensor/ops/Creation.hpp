#pragma once

// Arrays made from nothing but a shape and a value.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/Stream.hpp"

namespace tensor {

Array zeros(const Shape& shape, Dtype dtype = Dtype::float32, StreamOrDevice stream = {});
Array ones(const Shape& shape, Dtype dtype = Dtype::float32, StreamOrDevice stream = {});
// `value` broadcast to shape and converted to dtype.
Array full(const Shape& shape, const Array& value, Dtype dtype, StreamOrDevice stream = {});
Array full(const Shape& shape, const Array& value, StreamOrDevice stream = {});
Array zerosLike(const Array& a, StreamOrDevice stream = {});
Array onesLike(const Array& a, StreamOrDevice stream = {});
// start, start + step, ... below stop (above it for a negative step).
Array arange(double start, double stop, double step = 1, Dtype dtype = Dtype::float32, StreamOrDevice stream = {});
Array arange(std::int64_t stop, Dtype dtype = Dtype::int32, StreamOrDevice stream = {});
// `count` values evenly spaced from start to stop, both included (start alone for a count of 1).
Array linspace(double start, double stop, std::int64_t count = 50, Dtype dtype = Dtype::float32,
               StreamOrDevice stream = {});
// [rows, columns] with ones on diagonal k (k > 0 above the main diagonal, k < 0 below) and zeros elsewhere.
Array eye(std::int64_t rows, std::int64_t columns, int k = 0, Dtype dtype = Dtype::float32, StreamOrDevice stream = {});
Array eye(std::int64_t n, Dtype dtype = Dtype::float32, StreamOrDevice stream = {});
Array identity(std::int64_t n, Dtype dtype = Dtype::float32, StreamOrDevice stream = {});

} // namespace tensor
