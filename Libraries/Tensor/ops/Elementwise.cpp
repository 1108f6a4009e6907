/*
 * Computes elementwise arithmetic, comparisons, logic and activation functions over arrays. Small
 * functors define what happens to one element, and the templates binary and unary wrap them: they
 * convert the inputs to a compute dtype, allocate the output and hand the functor to a kernel loop
 * on the stream's thread pool. The public functions mostly just pick a functor, a compute dtype
 * and a result kind. That choice matters, because a functor that does not accept the compute dtype
 * is skipped without an error. The operators at the end turn plain numbers into scalar arrays and
 * call the same public functions.
 */
#include "Libraries/Tensor/ops/Elementwise.hpp"

#include "Libraries/Tensor/Stream.hpp"
#include "Libraries/Tensor/kernels/Arithmetic.hpp"
#include "Libraries/Tensor/kernels/Elementwise.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

namespace tensor {
namespace {

using kernels::wrapping;
using kernels::wrappingAdd;
using kernels::wrappingMultiply;
template <class T>
using Unsigned = kernels::UnsignedOf<T>;
template <class T>
constexpr bool isInt = kernels::isWrappingInteger<T>;

// The simdBinary tag names the matching vector operation in kernels::simd; functors that have no
// such counterpart leave it out. The scalar operator() must agree in meaning with the operation it
// names.
struct Add {
    static constexpr auto simdBinary = kernels::simd::BinaryOp::add;
    template <class T> T operator()(T x, T y) const { return wrappingAdd(x, y); }
};
struct Subtract {
    static constexpr auto simdBinary = kernels::simd::BinaryOp::subtract;
    template <class T> T operator()(T x, T y) const {
        // On Booleans the difference is taken modulo 2, which is exclusive or: true - true and
        // false - false are both false.
        if constexpr (std::is_same_v<T, bool>) return x != y;
        else return wrapping(x, y, [](auto p, auto q) { return static_cast<decltype(p)>(p - q); });
    }
};
struct Multiply {
    static constexpr auto simdBinary = kernels::simd::BinaryOp::multiply;
    template <class T> T operator()(T x, T y) const { return wrappingMultiply(x, y); }
};
struct Divide {
    static constexpr auto simdBinary = kernels::simd::BinaryOp::divide;
    static constexpr bool floatOnly = true;
   
    template <class T> T operator()(T x, T y) const { return x / y; } // floats only
};
// Quotient rounded towards negative infinity, so that it pairs with Remainder: for -7 and 2 they
// give -4 and 1, and -4 * 2 + 1 = -7.
struct FloorDivide {
    template <class T> T operator()(T x, T y) const {
        if constexpr (std::is_floating_point_v<T>) {
            return std::floor(x / y);
        } else if constexpr (std::is_same_v<T, bool>) {
            return x && y;
        } else {
            // Integer division by zero is undefined in C++ and may trap, so it is defined here as
            // 0.
            if (y == 0) return 0;
            if constexpr (std::is_signed_v<T>) {
                // The lowest int32 or int64 divided by -1 does not fit its type and is undefined
                // behaviour; 0 - x through wrapping takes the place of that division.
                if (y == -1) return wrapping(T(0), x, [](auto p, auto q) { return static_cast<decltype(p)>(p - q); });
                T q = static_cast<T>(x / y);
                // C++ truncates towards zero, so an inexact quotient of operands with different
                // signs is one too high: -7 / 2 gives -3 and is lowered to -4.
                if (x % y != 0 && ((x < 0) != (y < 0))) --q;
                return q;
            } else {
                return static_cast<T>(x / y);
            }
        }
    }
};
// The result takes the sign of the divisor, unlike fmod and %, which follow the dividend.
struct Remainder {
    template <class T> T operator()(T x, T y) const {
        if constexpr (std::is_floating_point_v<T>) {
            T r = std::fmod(x, y);
            // fmod(-7, 3) is -1, and adding 3 gives 2. A NaN from a zero divisor stays NaN through
            // this line.
            if (r != 0 && ((r < 0) != (y < 0))) r += y;
            return r;
        } else if constexpr (std::is_same_v<T, bool>) {
            return false;
        } else {
            if (y == 0) return 0;
            if constexpr (std::is_signed_v<T>) {
                // x % -1 is mathematically 0, but for the lowest int32 or int64 the expression
                // itself is undefined, so it is not evaluated.
                if (y == -1) return 0;
                T r = static_cast<T>(x % y);
                // r and y have opposite signs here, so the sum cannot overflow: 7 % -3 leaves 1,
                // which becomes -2.
                if (r != 0 && ((r < 0) != (y < 0))) r = static_cast<T>(r + y);
                return r;
            } else {
                return static_cast<T>(x % y);
            }
        }
    }
};
struct Power {
    template <class T> T operator()(T x, T y) const {
        if constexpr (std::is_floating_point_v<T>) {
            return std::pow(x, y);
        } else if constexpr (std::is_same_v<T, bool>) {
            // Follows the 0 and 1 powers: anything to the power false is true, and false to the
            // power true is false.
            return x || !y;
        } else {
            if constexpr (std::is_signed_v<T>) {
                // A negative exponent means a reciprocal, which is an integer just for bases 1 and
                // -1; other bases, 0 included, give 0. For -1 the parity decides, and y % 2 is -1
                // for odd negative y, which still counts as true.
                if (y < 0) return x == 1 ? 1 : (x == -1 ? (y % 2 ? -1 : 1) : 0);
            }
            T result = 1;
            T base = x;
            // Squares and multiplies over the bits of the exponent. For 3 to the power 5 (binary
            // 101) result becomes 3, base goes 9 then 81, and the last bit gives 3 * 81 = 243. The
            // loop does not run for exponent 0, which leaves 1, even for base 0.
            for (auto e = static_cast<Unsigned<T>>(y); e != 0; e >>= 1) {
                if (e & 1) result = Multiply{}(result, base);
                base = Multiply{}(base, base);
            }
            return result;
        }
    }
};
struct Maximum {
    static constexpr auto simdBinary = kernels::simd::BinaryOp::maximum;
    template <class T> T operator()(T x, T y) const {
        if constexpr (std::is_floating_point_v<T>) {
            // A comparison with NaN is false, so without this test a NaN in x would be dropped in
            // favour of y. With it, NaN in either operand reaches the result.
            if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<T>::quiet_NaN();
        }
        return x > y ? x : y;
    }
};
struct Minimum {
    static constexpr auto simdBinary = kernels::simd::BinaryOp::minimum;
    template <class T> T operator()(T x, T y) const {
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<T>::quiet_NaN();
        }
        return x < y ? x : y;
    }
};
// Computes log(exp(x) + exp(y)) by factoring out the larger operand, so the exponent is never
// positive and exp cannot overflow. For x = y = 1000 it returns 1000 + log(2), about 1000.693,
// where exp(1000) itself would be infinite.
struct LogAddExp {
    static constexpr bool floatOnly = true;
   
    template <class T> T operator()(T x, T y) const {
        if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<T>::quiet_NaN();
        const T high = std::max(x, y);
        const T low = std::min(x, y);
        // Needed because -inf minus -inf is NaN, while the log of a sum of two zeros is -inf.
        if (std::isinf(high) && high < 0) return high; // both -inf
        return high + std::log1p(std::exp(low - high));
    }
};
// The comparisons return bool for every element type, so they are paired with Result::boolean. By
// the floating-point rules NaN is unequal to everything, itself included: NotEqual gives true for
// it and the other five give false.
struct Equal { template <class T> bool operator()(T x, T y) const { return x == y; } };
struct NotEqual { template <class T> bool operator()(T x, T y) const { return x != y; } };
struct Less { template <class T> bool operator()(T x, T y) const { return x < y; } };
struct LessEqual { template <class T> bool operator()(T x, T y) const { return x <= y; } };
struct Greater { template <class T> bool operator()(T x, T y) const { return x > y; } };
struct GreaterEqual { template <class T> bool operator()(T x, T y) const { return x >= y; } };
struct LogicalAnd { static constexpr bool booleanOnly = true;
    template <class T> bool operator()(T x, T y) const { return x && y; } };
struct LogicalOr { static constexpr bool booleanOnly = true;
    template <class T> bool operator()(T x, T y) const { return x || y; } };
// Operands narrower than int are widened by the operator, hence the cast back to T. integerOnly
// also admits bool, where these act as logical operations.
struct BitwiseAnd { static constexpr bool integerOnly = true;
    template <class T> T operator()(T x, T y) const { return static_cast<T>(x & y); } };
struct BitwiseOr { static constexpr bool integerOnly = true;
    template <class T> T operator()(T x, T y) const { return static_cast<T>(x | y); } };
struct BitwiseXor { static constexpr bool integerOnly = true;
    template <class T> T operator()(T x, T y) const { return static_cast<T>(x ^ y); } };
// Shifts past the width give 0 (or the sign for a right shift of a negative value) instead of undefined
// behaviour.
struct LeftShift { static constexpr bool integerOnly = true;
    template <class T> T operator()(T x, T y) const {
    if constexpr (isInt<T>) {
        // Negative counts are caught together with those past the width: for int8 a count of 8 or
        // of -1 gives 0.
        if (y < 0 || static_cast<std::uint64_t>(y) >= sizeof(T) * 8) return 0;
        // Shifting the unsigned pattern avoids overflow of a signed value: int8 100 << 1 is 200,
        // which reads back as -56.
        return static_cast<T>(static_cast<Unsigned<T>>(x) << y);
    } else { return x && !y; } } };
struct RightShift { static constexpr bool integerOnly = true;
    template <class T> T operator()(T x, T y) const {
    if constexpr (isInt<T>) {
        // A negative count is treated like one past the width, leaving just copies of the sign: -1
        // for a negative x, otherwise 0.
        if (y < 0 || static_cast<std::uint64_t>(y) >= sizeof(T) * 8) return x < 0 ? T(-1) : T(0);
        return static_cast<T>(x >> y);
    } else { return x && !y; } } };

// Negates through Subtract so that the lowest integer is handled without signed overflow: int8
// -128 has no positive counterpart and stays -128. Unsigned and Boolean values pass unchanged.
struct Abs {
    static constexpr auto simdUnary = kernels::simd::UnaryOp::abs;
    template <class T> T operator()(T x) const {
    if constexpr (std::is_floating_point_v<T>) return std::fabs(x);
    else if constexpr (isInt<T> && std::is_signed_v<T>) return x < 0 ? Subtract{}(T(0), x) : x;
    else return x; } };
struct Negative {
    static constexpr auto simdUnary = kernels::simd::UnaryOp::negative;
    template <class T> T operator()(T x) const {
    // The Boolean branch exists for instantiation, since unary compiles the functor for bool too;
    // negative() throws before it could run. Unsigned values wrap, so uint8 1 becomes 255.
    if constexpr (std::is_same_v<T, bool>) return x; else return Subtract{}(T(0), x); } };
struct Sign { template <class T> T operator()(T x) const {
    // NaN fails both comparisons below and would come out as 0, so it is returned as it is.
    if constexpr (std::is_floating_point_v<T>) { if (std::isnan(x)) return x; }
    if constexpr (std::is_same_v<T, bool>) return x;
    else return x > T(0) ? T(1) : (x < T(0) ? T(-1) : T(0)); } };
struct Floor {
    static constexpr auto simdUnary = kernels::simd::UnaryOp::floor;
    static constexpr bool floatOnly = true;
    template <class T> T operator()(T x) const { return std::floor(x); } };
struct Ceil {
    static constexpr auto simdUnary = kernels::simd::UnaryOp::ceil;
    static constexpr bool floatOnly = true;
    template <class T> T operator()(T x) const { return std::ceil(x); } };
struct Round {
    static constexpr auto simdUnary = kernels::simd::UnaryOp::round;
    static constexpr bool floatOnly = true;
    // nearbyint follows the current rounding mode, by default halves to even: 2.5 gives 2 and 3.5
    // gives 4.
    template <class T> T operator()(T x) const { return std::nearbyint(x); } };
struct Square {
    static constexpr auto simdUnary = kernels::simd::UnaryOp::square;
    template <class T> T operator()(T x) const { return Multiply{}(x, x); } };
struct Sqrt {
    static constexpr auto simdUnary = kernels::simd::UnaryOp::sqrt;
    static constexpr bool floatOnly = true;
    template <class T> T operator()(T x) const { return std::sqrt(x); } };
struct Rsqrt {
    static constexpr auto simdUnary = kernels::simd::UnaryOp::rsqrt;
    static constexpr bool floatOnly = true;
    template <class T> T operator()(T x) const { return T(1) / std::sqrt(x); } };
struct Reciprocal {
    static constexpr auto simdUnary = kernels::simd::UnaryOp::reciprocal;
    static constexpr bool floatOnly = true;
    template <class T> T operator()(T x) const { return T(1) / x; } };
struct Exp {
    static constexpr auto simdUnary = kernels::simd::UnaryOp::exp;
    static constexpr bool floatOnly = true;
    template <class T> T operator()(T x) const { return std::exp(x); } };
struct Log {
    static constexpr auto simdUnary = kernels::simd::UnaryOp::log;
    static constexpr bool floatOnly = true;
    template <class T> T operator()(T x) const { return std::log(x); } };
// log1p keeps precision near zero, where 1 + x would round to 1 and a plain log would return 0.
struct Log1p {
    static constexpr bool floatOnly = true;
    template <class T> T operator()(T x) const { return std::log1p(x); } };
struct Sin {
    static constexpr bool floatOnly = true;
    template <class T> T operator()(T x) const { return std::sin(x); } };
struct Cos {
    static constexpr bool floatOnly = true;
    template <class T> T operator()(T x) const { return std::cos(x); } };
struct Tanh {
    static constexpr auto simdUnary = kernels::simd::UnaryOp::tanh;
    static constexpr bool floatOnly = true;
    template <class T> T operator()(T x) const { return std::tanh(x); } };
struct Erf {
    static constexpr bool floatOnly = true;
    template <class T> T operator()(T x) const { return std::erf(x); } };
struct Sigmoid {
    static constexpr auto simdUnary = kernels::simd::UnaryOp::sigmoid;
    static constexpr bool floatOnly = true;
    template <class T> T operator()(T x) const {
    // The two forms are equal algebraically, but each is used where its exp argument is not
    // positive, so exp cannot overflow. At x = 0 this gives 1 / (1 + 1) = 0.5; a NaN takes the
    // second form and stays NaN.
    if (x >= T(0)) return T(1) / (T(1) + std::exp(-x));
    const T e = std::exp(x);
    return e / (T(1) + e); } };
struct Silu {
    static constexpr auto simdUnary = kernels::simd::UnaryOp::silu;
    static constexpr bool floatOnly = true;
    template <class T> T operator()(T x) const { return x * Sigmoid{}(x); } };
// The exact form, x times the normal cumulative distribution, written with erf: for x = 1 that is
// 0.5 * (1 + 0.6827), about 0.8413.
struct Gelu {
    static constexpr bool floatOnly = true;
    template <class T> T operator()(T x) const {
    return T(0.5) * x * (T(1) + std::erf(x / std::sqrt(T(2)))); } };
// Replaces erf with a tanh of a cubic. For x = 1 it gives about 0.8412, close to but not bit-equal
// with Gelu, so the two are not interchangeable where exact results matter.
struct GeluApproximate {
    static constexpr auto simdUnary = kernels::simd::UnaryOp::geluApproximate;
    static constexpr bool floatOnly = true;
    template <class T> T operator()(T x) const {
    const T k = std::sqrt(T(2) / T(3.14159265358979323846));
    return T(0.5) * x * (T(1) + std::tanh(k * (x + T(0.044715) * x * x * x))); } };
// Equals log(1 + exp(x)), rearranged so that exp sees -|x| and cannot overflow: x = 100 gives 100
// plus a vanishing term, and x = 0 gives log(2).
struct Softplus {
    static constexpr bool floatOnly = true;
    template <class T> T operator()(T x) const {
    return std::max(x, T(0)) + std::log1p(std::exp(-std::fabs(x))); } };
// Integers and Booleans cannot hold NaN or infinity, so this test and the next are constant false
// for them.
struct IsNaN { template <class T> bool operator()(T x) const {
    if constexpr (std::is_floating_point_v<T>) return std::isnan(x); else return false; } };
struct IsInf { template <class T> bool operator()(T x) const {
    if constexpr (std::is_floating_point_v<T>) return std::isinf(x); else return false; } };
struct LogicalNot { static constexpr bool booleanOnly = true;
    template <class T> bool operator()(T x) const { return !x; } };

// Functors marked floatOnly, integerOnly (integers and Booleans) or booleanOnly are instantiated for those
// element types only; the builders never pass them others.
template <class Op>
constexpr bool floatOnly = requires { Op::floatOnly; };
// Just the presence of the member counts, not its value: a marker set to false would still
// restrict the functor.
template <class Op>
constexpr bool integerOnly = requires { Op::integerOnly; };
template <class Op>
constexpr bool booleanOnly = requires { Op::booleanOnly; };

// True when none of the markers on Op rules out T. An unmarked functor takes every element type.
template <class Op, class T>
constexpr bool accepts = (!floatOnly<Op> || isFloatingType<T>) && (!integerOnly<Op> || !isFloatingType<T>) &&
                         (!booleanOnly<Op> || std::is_same_v<T, bool>);

// Chooses both the dtype of the output array and the output element type of the kernel loop; the
// two must match.
enum class Result { same, boolean };

template <class Op, Result result>
Array binary(const StreamOrDevice& stream, const Array& a, const Array& b, Dtype computeDtype, const char* name) {
    const Shape shape = broadcastShapes(a.shape(), b.shape(), name);
    // Conversion comes before broadcasting, so a scalar operand is converted once however large
    // the result. Shapes [3, 1] and [4] both become [3, 4] here, which lets the kernel walk inputs
    // and output alike.
    const Array x = broadcastTo(a.dtype() == computeDtype ? a : astype(a, computeDtype, stream), shape);
    const Array y = broadcastTo(b.dtype() == computeDtype ? b : astype(b, computeDtype, stream), shape);
    Array out = Array::empty(shape, result == Result::boolean ? Dtype::bool_ : computeDtype);
    ThreadPool& pool = resolveStream(stream).threadPool();
    dispatchDtype(computeDtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // dispatchDtype needs the lambda to compile for each element type, and x & y on floats,
        // for one, would not. A type that is not accepted leaves out unwritten, so the caller must
        // pass a compute dtype that Op takes.
        if constexpr (accepts<Op, T>) {
            kernels::binaryLoop<Op, T, std::conditional_t<result == Result::boolean, bool, T>>(pool, x, y, out);
        }
    });
    return out;
}

// The counterpart of binary for one input, with the same rule: computeDtype must be one that Op
// accepts, or the output is never filled.
template <class Op, Result result>
Array unary(const StreamOrDevice& stream, const Array& a, Dtype computeDtype) {
    const Array x = a.dtype() == computeDtype ? a : astype(a, computeDtype, stream);
    Array out = Array::empty(a.shape(), result == Result::boolean ? Dtype::bool_ : computeDtype);
    ThreadPool& pool = resolveStream(stream).threadPool();
    dispatchDtype(computeDtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (accepts<Op, T>) {
            kernels::unaryLoop<Op, T, std::conditional_t<result == Result::boolean, bool, T>>(pool, x, out);
        }
    });
    return out;
}

// For functions with fractional results: integer and Boolean inputs are computed in the type
// floatingResultType gives, which satisfies the floatOnly marker.
template <class Op>
Array floatUnary(const StreamOrDevice& stream, const Array& a) {
    return unary<Op, Result::same>(stream, a, floatingResultType(a.dtype()));
}

template <class Op>
Array integerBinary(const StreamOrDevice& stream, const Array& a, const Array& b, const char* name) {
    const Dtype type = promoteTypes(a.dtype(), b.dtype());
    // Without this check a floating type would pass to binary, which would skip the kernel and
    // return an unfilled array.
    if (isFloating(type)) {
        throw InvalidArgument(std::string("[") + name + "] Needs integer or Boolean inputs, not " +
                              std::string(dtypeName(type)) + ".");
    }
    return binary<Op, Result::same>(stream, a, b, type, name);
}

} // namespace

Array add(const Array& a, const Array& b, StreamOrDevice stream) { return binary<Add, Result::same>(stream, a, b, promoteTypes(a.dtype(), b.dtype()), "add"); }
Array subtract(const Array& a, const Array& b, StreamOrDevice stream) { return binary<Subtract, Result::same>(stream, a, b, promoteTypes(a.dtype(), b.dtype()), "subtract"); }
Array multiply(const Array& a, const Array& b, StreamOrDevice stream) { return binary<Multiply, Result::same>(stream, a, b, promoteTypes(a.dtype(), b.dtype()), "multiply"); }
Array divide(const Array& a, const Array& b, StreamOrDevice stream) {
    // The inputs are promoted together first and the result is then made floating, so integers
    // divide with a fraction: 7 / 2 is 3.5, where floorDivide keeps the integer type and gives 3.
    return binary<Divide, Result::same>(stream, a, b, floatingResultType(promoteTypes(a.dtype(), b.dtype())), "divide");
}
Array floorDivide(const Array& a, const Array& b, StreamOrDevice stream) { return binary<FloorDivide, Result::same>(stream, a, b, promoteTypes(a.dtype(), b.dtype()), "floor_divide"); }
Array remainder(const Array& a, const Array& b, StreamOrDevice stream) { return binary<Remainder, Result::same>(stream, a, b, promoteTypes(a.dtype(), b.dtype()), "remainder"); }
// The exponent shares the promoted type of the base, so with two integer arrays 2 to the power -1
// is 0, not 0.5.
Array power(const Array& a, const Array& b, StreamOrDevice stream) { return binary<Power, Result::same>(stream, a, b, promoteTypes(a.dtype(), b.dtype()), "power"); }
Array maximum(const Array& a, const Array& b, StreamOrDevice stream) { return binary<Maximum, Result::same>(stream, a, b, promoteTypes(a.dtype(), b.dtype()), "maximum"); }
Array minimum(const Array& a, const Array& b, StreamOrDevice stream) { return binary<Minimum, Result::same>(stream, a, b, promoteTypes(a.dtype(), b.dtype()), "minimum"); }
Array logAddExp(const Array& a, const Array& b, StreamOrDevice stream) {
    return binary<LogAddExp, Result::same>(stream, a, b, floatingResultType(promoteTypes(a.dtype(), b.dtype())), "logaddexp");
}

// Comparisons run in the promoted type of both inputs; just the output is Boolean.
Array equal(const Array& a, const Array& b, StreamOrDevice stream) { return binary<Equal, Result::boolean>(stream, a, b, promoteTypes(a.dtype(), b.dtype()), "equal"); }
Array notEqual(const Array& a, const Array& b, StreamOrDevice stream) { return binary<NotEqual, Result::boolean>(stream, a, b, promoteTypes(a.dtype(), b.dtype()), "not_equal"); }
Array less(const Array& a, const Array& b, StreamOrDevice stream) { return binary<Less, Result::boolean>(stream, a, b, promoteTypes(a.dtype(), b.dtype()), "less"); }
Array lessEqual(const Array& a, const Array& b, StreamOrDevice stream) { return binary<LessEqual, Result::boolean>(stream, a, b, promoteTypes(a.dtype(), b.dtype()), "less_equal"); }
Array greater(const Array& a, const Array& b, StreamOrDevice stream) { return binary<Greater, Result::boolean>(stream, a, b, promoteTypes(a.dtype(), b.dtype()), "greater"); }
Array greaterEqual(const Array& a, const Array& b, StreamOrDevice stream) { return binary<GreaterEqual, Result::boolean>(stream, a, b, promoteTypes(a.dtype(), b.dtype()), "greater_equal"); }

// Both inputs are converted to bool before the functor sees them, whatever their dtypes, as the
// booleanOnly marker demands.
Array logicalAnd(const Array& a, const Array& b, StreamOrDevice stream) { return binary<LogicalAnd, Result::boolean>(stream, a, b, Dtype::bool_, "logical_and"); }
Array logicalOr(const Array& a, const Array& b, StreamOrDevice stream) { return binary<LogicalOr, Result::boolean>(stream, a, b, Dtype::bool_, "logical_or"); }
Array logicalNot(const Array& a, StreamOrDevice stream) { return unary<LogicalNot, Result::boolean>(stream, a, Dtype::bool_); }

Array bitwiseAnd(const Array& a, const Array& b, StreamOrDevice stream) { return integerBinary<BitwiseAnd>(stream, a, b, "bitwise_and"); }
Array bitwiseOr(const Array& a, const Array& b, StreamOrDevice stream) { return integerBinary<BitwiseOr>(stream, a, b, "bitwise_or"); }
Array bitwiseXor(const Array& a, const Array& b, StreamOrDevice stream) { return integerBinary<BitwiseXor>(stream, a, b, "bitwise_xor"); }
Array leftShift(const Array& a, const Array& b, StreamOrDevice stream) { return integerBinary<LeftShift>(stream, a, b, "left_shift"); }
Array rightShift(const Array& a, const Array& b, StreamOrDevice stream) { return integerBinary<RightShift>(stream, a, b, "right_shift"); }

Array where(const Array& condition, const Array& x, const Array& y, StreamOrDevice stream) {
    // The condition has no say in the result dtype, but its shape does take part: condition [2, 1]
    // with x [3] and a scalar y gives [2, 3].
    const Dtype type = promoteTypes(x.dtype(), y.dtype());
    const Shape shape = broadcastShapes(broadcastShapes(condition.shape(), x.shape(), "where"), y.shape(), "where");
    const Array c = broadcastTo(astype(condition, Dtype::bool_, stream), shape);
    const Array xs = broadcastTo(astype(x, type, stream), shape);
    const Array ys = broadcastTo(astype(y, type, stream), shape);
    Array out = Array::empty(shape, type);
    ThreadPool& pool = resolveStream(stream).threadPool();
    dispatchDtype(type, [&](auto tag) { kernels::selectLoop<typename decltype(tag)::type>(pool, c, xs, ys, out); });
    return out;
}

// The upper bound is applied last and wins if the bounds cross: 5 with low 8 and high 3 becomes 8,
// then 3. A NaN in the input or a bound carries through, and the result dtype is promoted with
// both bounds.
Array clip(const Array& a, const Array& low, const Array& high, StreamOrDevice stream) { return minimum(maximum(a, low, stream), high, stream); }

Array abs(const Array& a, StreamOrDevice stream) { return unary<Abs, Result::same>(stream, a, a.dtype()); }
Array negative(const Array& a, StreamOrDevice stream) {
    // The Negative functor returns Booleans unchanged, so the call is refused instead of silently
    // doing nothing.
    if (a.dtype() == Dtype::bool_) {
        throw InvalidArgument("[negative] Boolean arrays cannot be negated; use logicalNot.");
    }
    return unary<Negative, Result::same>(stream, a, a.dtype());
}
Array sign(const Array& a, StreamOrDevice stream) { return unary<Sign, Result::same>(stream, a, a.dtype()); }
// Integers are already whole, so floor, ceil and round return the input itself. They must not
// reach unary, whose floatOnly check would leave the output unfilled.
Array floor(const Array& a, StreamOrDevice stream) { return isFloating(a.dtype()) ? unary<Floor, Result::same>(stream, a, a.dtype()) : a; }
Array ceil(const Array& a, StreamOrDevice stream) { return isFloating(a.dtype()) ? unary<Ceil, Result::same>(stream, a, a.dtype()) : a; }
Array round(const Array& a, StreamOrDevice stream) { return isFloating(a.dtype()) ? unary<Round, Result::same>(stream, a, a.dtype()) : a; }
Array square(const Array& a, StreamOrDevice stream) { return unary<Square, Result::same>(stream, a, a.dtype()); }
Array sqrt(const Array& a, StreamOrDevice stream) { return floatUnary<Sqrt>(stream, a); }
Array rsqrt(const Array& a, StreamOrDevice stream) { return floatUnary<Rsqrt>(stream, a); }
Array reciprocal(const Array& a, StreamOrDevice stream) { return floatUnary<Reciprocal>(stream, a); }
Array exp(const Array& a, StreamOrDevice stream) { return floatUnary<Exp>(stream, a); }
Array log(const Array& a, StreamOrDevice stream) { return floatUnary<Log>(stream, a); }
Array log1p(const Array& a, StreamOrDevice stream) { return floatUnary<Log1p>(stream, a); }
Array sin(const Array& a, StreamOrDevice stream) { return floatUnary<Sin>(stream, a); }
Array cos(const Array& a, StreamOrDevice stream) { return floatUnary<Cos>(stream, a); }
Array tanh(const Array& a, StreamOrDevice stream) { return floatUnary<Tanh>(stream, a); }
Array erf(const Array& a, StreamOrDevice stream) { return floatUnary<Erf>(stream, a); }
Array sigmoid(const Array& a, StreamOrDevice stream) { return floatUnary<Sigmoid>(stream, a); }
Array silu(const Array& a, StreamOrDevice stream) { return floatUnary<Silu>(stream, a); }
Array gelu(const Array& a, StreamOrDevice stream) { return floatUnary<Gelu>(stream, a); }
Array geluApproximate(const Array& a, StreamOrDevice stream) { return floatUnary<GeluApproximate>(stream, a); }
Array softplus(const Array& a, StreamOrDevice stream) { return floatUnary<Softplus>(stream, a); }
// Tests in the input's own dtype, with no conversion that could turn a large finite value into
// infinity.
Array isNaN(const Array& a, StreamOrDevice stream) { return unary<IsNaN, Result::boolean>(stream, a, a.dtype()); }
Array isInf(const Array& a, StreamOrDevice stream) { return unary<IsInf, Result::boolean>(stream, a, a.dtype()); }

Array scalarLike(double value, const Array& like, StreamOrDevice stream) {
    // The scalar is floating even beside an integer array, so multiplying integers by 0.5 does not
    // cut the factor to 0.
    return astype(Array(std::vector<double>{value}, Shape{}), floatingResultType(like.dtype()), stream);
}

Array scalarLike(std::int64_t value, const Array& like, StreamOrDevice stream) {
    // Takes the dtype of the array, so adding 1 keeps an integer or floating array as it is.
    // Beside a Boolean array the scalar is int32, since bool could not hold a number such as 2.
    return astype(Array(value), like.dtype() == Dtype::bool_ ? Dtype::int32 : like.dtype(), stream);
}

// The operators have no stream parameter and run on the default one; call the named functions to
// choose another.
Array operator+(const Array& a, const Array& b) { return add(a, b); }
Array operator-(const Array& a, const Array& b) { return subtract(a, b); }
Array operator*(const Array& a, const Array& b) { return multiply(a, b); }
Array operator/(const Array& a, const Array& b) { return divide(a, b); }
Array operator-(const Array& a) { return negative(a); }
Array operator+(const Array& a, double b) { return add(a, scalarLike(b, a)); }
Array operator-(const Array& a, double b) { return subtract(a, scalarLike(b, a)); }
Array operator*(const Array& a, double b) { return multiply(a, scalarLike(b, a)); }
Array operator/(const Array& a, double b) { return divide(a, scalarLike(b, a)); }
// The scalar stays on the left, which matters for subtraction and division.
Array operator+(double a, const Array& b) { return add(scalarLike(a, b), b); }
Array operator-(double a, const Array& b) { return subtract(scalarLike(a, b), b); }
Array operator*(double a, const Array& b) { return multiply(scalarLike(a, b), b); }
Array operator/(double a, const Array& b) { return divide(scalarLike(a, b), b); }
// Without the int overloads, a + 1 would take the double one and turn an integer array floating.
// The explicit int64 picks the integer scalarLike, as a bare int would be ambiguous between its
// two overloads. Division has no int form: an int divisor converts to double, and divide gives a
// floating result anyway.
Array operator+(const Array& a, int b) { return add(a, scalarLike(std::int64_t{b}, a)); }
Array operator-(const Array& a, int b) { return subtract(a, scalarLike(std::int64_t{b}, a)); }
Array operator*(const Array& a, int b) { return multiply(a, scalarLike(std::int64_t{b}, a)); }
Array operator+(int a, const Array& b) { return add(scalarLike(std::int64_t{a}, b), b); }
Array operator-(int a, const Array& b) { return subtract(scalarLike(std::int64_t{a}, b), b); }
Array operator*(int a, const Array& b) { return multiply(scalarLike(std::int64_t{a}, b), b); }

} // namespace tensor
