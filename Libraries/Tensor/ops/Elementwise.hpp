#pragma once

// Elementwise operations with numpy broadcasting and the framework's type promotion. Integer arithmetic
// wraps on overflow; integer division and remainder by zero give 0. Floating-point math on integer or
// Boolean input computes in float32.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/Stream.hpp"

namespace tensor {

Array add(const Array& a, const Array& b, StreamOrDevice stream = {});
Array subtract(const Array& a, const Array& b, StreamOrDevice stream = {});
Array multiply(const Array& a, const Array& b, StreamOrDevice stream = {});
// True division: integer inputs give float32.
Array divide(const Array& a, const Array& b, StreamOrDevice stream = {});
Array floorDivide(const Array& a, const Array& b, StreamOrDevice stream = {});
// Floored remainder: the result takes the divisor's sign, as in Python.
Array remainder(const Array& a, const Array& b, StreamOrDevice stream = {});
Array power(const Array& a, const Array& b, StreamOrDevice stream = {});
// NaN wins in either operand.
Array maximum(const Array& a, const Array& b, StreamOrDevice stream = {});
Array minimum(const Array& a, const Array& b, StreamOrDevice stream = {});
Array logAddExp(const Array& a, const Array& b, StreamOrDevice stream = {});

Array equal(const Array& a, const Array& b, StreamOrDevice stream = {});
Array notEqual(const Array& a, const Array& b, StreamOrDevice stream = {});
Array less(const Array& a, const Array& b, StreamOrDevice stream = {});
Array lessEqual(const Array& a, const Array& b, StreamOrDevice stream = {});
Array greater(const Array& a, const Array& b, StreamOrDevice stream = {});
Array greaterEqual(const Array& a, const Array& b, StreamOrDevice stream = {});

Array logicalAnd(const Array& a, const Array& b, StreamOrDevice stream = {});
Array logicalOr(const Array& a, const Array& b, StreamOrDevice stream = {});
Array logicalNot(const Array& a, StreamOrDevice stream = {});

// Integer and Boolean inputs only.
Array bitwiseAnd(const Array& a, const Array& b, StreamOrDevice stream = {});
Array bitwiseOr(const Array& a, const Array& b, StreamOrDevice stream = {});
Array bitwiseXor(const Array& a, const Array& b, StreamOrDevice stream = {});
Array leftShift(const Array& a, const Array& b, StreamOrDevice stream = {});
Array rightShift(const Array& a, const Array& b, StreamOrDevice stream = {});

Array where(const Array& condition, const Array& x, const Array& y, StreamOrDevice stream = {});
Array clip(const Array& a, const Array& low, const Array& high, StreamOrDevice stream = {});

Array abs(const Array& a, StreamOrDevice stream = {});
Array negative(const Array& a, StreamOrDevice stream = {});
Array sign(const Array& a, StreamOrDevice stream = {});
Array floor(const Array& a, StreamOrDevice stream = {});
Array ceil(const Array& a, StreamOrDevice stream = {});
// Half to even.
Array round(const Array& a, StreamOrDevice stream = {});
Array square(const Array& a, StreamOrDevice stream = {});
Array sqrt(const Array& a, StreamOrDevice stream = {});
Array rsqrt(const Array& a, StreamOrDevice stream = {});
Array reciprocal(const Array& a, StreamOrDevice stream = {});
Array exp(const Array& a, StreamOrDevice stream = {});
Array log(const Array& a, StreamOrDevice stream = {});
Array log1p(const Array& a, StreamOrDevice stream = {});
Array sin(const Array& a, StreamOrDevice stream = {});
Array cos(const Array& a, StreamOrDevice stream = {});
Array tanh(const Array& a, StreamOrDevice stream = {});
Array erf(const Array& a, StreamOrDevice stream = {});
Array sigmoid(const Array& a, StreamOrDevice stream = {});
// x · sigmoid(x)
Array silu(const Array& a, StreamOrDevice stream = {});
// 0.5 · x · (1 + erf(x / √2))
Array gelu(const Array& a, StreamOrDevice stream = {});
// 0.5 · x · (1 + tanh(√(2/π) · (x + 0.044715 · x³)))
Array geluApproximate(const Array& a, StreamOrDevice stream = {});
// log(1 + exp(x)), computed without overflow.
Array softplus(const Array& a, StreamOrDevice stream = {});
Array isNaN(const Array& a, StreamOrDevice stream = {});
Array isInf(const Array& a, StreamOrDevice stream = {});

// A host number as an operand of `like`, so that it does not widen like's type: a floating-point number
// takes a floating array's dtype and is float32 otherwise; an integer takes like's dtype (int32 beside a
// Boolean array).
Array scalarLike(double value, const Array& like, StreamOrDevice stream = {});
Array scalarLike(std::int64_t value, const Array& like, StreamOrDevice stream = {});

Array operator+(const Array& a, const Array& b);
Array operator-(const Array& a, const Array& b);
Array operator*(const Array& a, const Array& b);
Array operator/(const Array& a, const Array& b);
Array operator-(const Array& a);
Array operator+(const Array& a, double b);
Array operator-(const Array& a, double b);
Array operator*(const Array& a, double b);
Array operator/(const Array& a, double b);
Array operator+(double a, const Array& b);
Array operator-(double a, const Array& b);
Array operator*(double a, const Array& b);
Array operator/(double a, const Array& b);
Array operator+(const Array& a, int b);
Array operator-(const Array& a, int b);
Array operator*(const Array& a, int b);
Array operator+(int a, const Array& b);
Array operator-(int a, const Array& b);
Array operator*(int a, const Array& b);

} // namespace tensor
