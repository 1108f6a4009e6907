#pragma once

// Elementwise operations with numpy broadcasting and the framework's type promotion. Integer arithmetic
// wraps on overflow; integer division and remainder by zero give 0. Floating-point math on integer or
// Boolean input computes in float32.

#include "Libraries/Tensor/Array.hpp"

namespace tensor {

Array add(const Array& a, const Array& b);
Array subtract(const Array& a, const Array& b);
Array multiply(const Array& a, const Array& b);
// True division: integer inputs give float32.
Array divide(const Array& a, const Array& b);
Array floorDivide(const Array& a, const Array& b);
// Floored remainder: the result takes the divisor's sign, as in Python.
Array remainder(const Array& a, const Array& b);
Array power(const Array& a, const Array& b);
// NaN wins in either operand.
Array maximum(const Array& a, const Array& b);
Array minimum(const Array& a, const Array& b);
Array logAddExp(const Array& a, const Array& b);

Array equal(const Array& a, const Array& b);
Array notEqual(const Array& a, const Array& b);
Array less(const Array& a, const Array& b);
Array lessEqual(const Array& a, const Array& b);
Array greater(const Array& a, const Array& b);
Array greaterEqual(const Array& a, const Array& b);

Array logicalAnd(const Array& a, const Array& b);
Array logicalOr(const Array& a, const Array& b);
Array logicalNot(const Array& a);

// Integer and Boolean inputs only.
Array bitwiseAnd(const Array& a, const Array& b);
Array bitwiseOr(const Array& a, const Array& b);
Array bitwiseXor(const Array& a, const Array& b);
Array leftShift(const Array& a, const Array& b);
Array rightShift(const Array& a, const Array& b);

Array where(const Array& condition, const Array& x, const Array& y);
Array clip(const Array& a, const Array& low, const Array& high);

Array abs(const Array& a);
Array negative(const Array& a);
Array sign(const Array& a);
Array floor(const Array& a);
Array ceil(const Array& a);
// Half to even.
Array round(const Array& a);
Array square(const Array& a);
Array sqrt(const Array& a);
Array rsqrt(const Array& a);
Array reciprocal(const Array& a);
Array exp(const Array& a);
Array log(const Array& a);
Array log1p(const Array& a);
Array sin(const Array& a);
Array cos(const Array& a);
Array tanh(const Array& a);
Array erf(const Array& a);
Array sigmoid(const Array& a);
// x · sigmoid(x)
Array silu(const Array& a);
// 0.5 · x · (1 + erf(x / √2))
Array gelu(const Array& a);
// 0.5 · x · (1 + tanh(√(2/π) · (x + 0.044715 · x³)))
Array geluApproximate(const Array& a);
// log(1 + exp(x)), computed without overflow.
Array softplus(const Array& a);
Array isNaN(const Array& a);
Array isInf(const Array& a);

// A host number as an operand of `like`, so that it does not widen like's type: a floating-point number
// takes a floating array's dtype and is float32 otherwise; an integer takes like's dtype (int32 beside a
// Boolean array).
Array scalarLike(double value, const Array& like);
Array scalarLike(std::int64_t value, const Array& like);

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
