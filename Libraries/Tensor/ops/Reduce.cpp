/*
 * Reduces arrays over chosen axes and builds running sums, log-sum-exp and softmax on the same
 * tools. The public reductions name a reducer and an output-type alias to reduce, which splits the
 * axes, dispatches on the dtype, allocates the result and runs kernels::reduceLoop. Reducers hold
 * no state themselves: it lives in an Acc that init creates, add or a run method feeds, merge
 * combines and finish turns into one output element. The second argument of merge must cover later
 * elements, because argmax and argmin settle ties by position. logSumExp and softmax are composed
 * from the public reductions and elementwise operations.
 */
#include "Libraries/Tensor/ops/Reduce.hpp"

#include "Libraries/Tensor/Stream.hpp"
#include "Libraries/Tensor/kernels/Reduce.hpp"
#include "Libraries/Tensor/kernels/Simd.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <cmath>
#include <limits>
#include <numeric>

namespace tensor {
namespace {

// Wide accumulators: 64-bit for integers, float32 for halves, the type itself for float and double.
template <class T>
using SumType = std::conditional_t<std::is_same_v<T, bool>, std::int64_t,
                                   std::conditional_t<std::is_integral_v<T>,
                                                      std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>,
                                                      ComputeType<T>>>;

// Element types whose dense runs the vector reductions take.
template <class T>
constexpr bool vectorReduced = std::is_same_v<T, float> || isHalfType<T>;

// Reduces a dense run to one float through the vector kernel. The result is a float for half types
// too, so callers accumulate it without rounding back to In between runs.
template <class In>
float vectorReduce(kernels::simd::ReduceOp op, const In* run, std::int64_t count) {
    return kernels::simd::reduce(op, dtypeOf<In>(), run, static_cast<std::size_t>(count));
}

// Adds in SumType and converts to Out only in finish, so intermediate totals are not held in a
// narrow element type. addRun exists only for float and the half types; other types, double
// included, have add alone.
template <class In, class Out>
struct SumReducer {
    using Acc = SumType<In>;
    Acc init() const { return 0; }
    // The inner cast takes the element to its arithmetic type before it is widened to Acc, so a
    // true Boolean counts as 1. wrappingAdd is used because plain signed overflow would be
    // undefined behaviour.
    void add(Acc& acc, In value, std::int64_t) const { acc = kernels::wrappingAdd(acc, static_cast<Acc>(static_cast<ComputeType<In>>(value))); }
    void addRun(Acc& acc, const In* run, std::int64_t count) const requires vectorReduced<In> {
        acc += vectorReduce(kernels::simd::ReduceOp::sum, run, count);
    }
    void merge(Acc& acc, const Acc& later) const { acc = kernels::wrappingAdd(acc, later); }
    Out finish(const Acc& acc, std::int64_t) const { return convertElement<Out>(acc); }
};

// Works like SumReducer but starts from 1, the neutral factor, so merging a part that received no
// elements changes nothing. There is no run method, so products are built element by element.
template <class In, class Out>
struct ProdReducer {
    using Acc = SumType<In>;
    Acc init() const { return 1; }
    void add(Acc& acc, In value, std::int64_t) const { acc = kernels::wrappingMultiply(acc, static_cast<Acc>(static_cast<ComputeType<In>>(value))); }
    void merge(Acc& acc, const Acc& later) const { acc = kernels::wrappingMultiply(acc, later); }
    Out finish(const Acc& acc, std::int64_t) const { return convertElement<Out>(acc); }
};

// Accumulates in double only when the output is double, otherwise in float. Integers are converted
// before they are added, so int8 values 100 and 100 total 200 and average 100 instead of
// overflowing int8.
template <class In, class Out>
struct MeanReducer {
    using Acc = std::conditional_t<std::is_same_v<Out, double>, double, float>;
    Acc init() const { return 0; }
    void add(Acc& acc, In value, std::int64_t) const { acc += convertElement<Acc>(value); }
    void addRun(Acc& acc, const In* run, std::int64_t count) const requires(vectorReduced<In> && std::is_same_v<Acc, float>) {
        acc += vectorReduce(kernels::simd::ReduceOp::sum, run, count);
    }
    void merge(Acc& acc, const Acc& later) const { acc += later; }
    // The division happens once, here, after all parts are merged; averaging partial means would
    // weight unequal parts wrongly. With a count of 0 this is 0/0, which gives NaN.
    Out finish(const Acc& acc, std::int64_t count) const { return convertElement<Out>(acc / static_cast<Acc>(count)); }
};

// Keeps the largest or smallest value, with NaN tracked apart from it. Ordered comparisons with
// NaN are false, so without the flag a NaN would be dropped and would not reach the result.
template <class In, bool isMax>
struct ExtremeReducer {
    using C = ComputeType<In>;
    struct Acc {
        // The best value kept so far; it stops mattering once nan is set.
        C value;
        // Once set it stays set through every later add and merge, and finish then returns NaN.
        bool nan;
    };
    Acc init() const {
        if constexpr (std::is_same_v<C, bool>) {
            // The neutral Boolean start: false for max, true for min.
            return {!isMax, false};
        } else {
            // Floats start at an infinity so that a slice of nothing but that infinity reduces to it.
            using Limits = std::numeric_limits<C>;
            const C high = Limits::has_infinity ? Limits::infinity() : Limits::max();
            // lowest() rather than min(), since for floating types min() is the smallest positive
            // normal value and not the most negative one.
            const C low = Limits::has_infinity ? -Limits::infinity() : Limits::lowest();
            return {isMax ? low : high, false};
        }
    }
    void add(Acc& acc, In raw, std::int64_t) const {
        const C value = static_cast<C>(raw);
        if constexpr (std::is_floating_point_v<C>) {
            if (std::isnan(value)) {
                acc.nan = true;
                return;
            }
        }
        keepBetter(acc, value);
    }
    void addRun(Acc& acc, const In* run, std::int64_t count) const requires vectorReduced<In> {
        const float value = vectorReduce(isMax ? kernels::simd::ReduceOp::max : kernels::simd::ReduceOp::min, run, count);
        if (std::isnan(value)) {
            // The run's other values can be ignored, because finish returns NaN whatever value
            // holds.
            acc.nan = true;
        } else {
            keepBetter(acc, static_cast<C>(value));
        }
    }
    void merge(Acc& acc, const Acc& later) const {
        acc.nan = acc.nan || later.nan;
        keepBetter(acc, later.value);
    }
    static void keepBetter(Acc& acc, C value) {
        // The comparison is strict, so an equal value leaves the stored one in place.
        if (isMax ? value > acc.value : value < acc.value) {
            acc.value = value;
        }
    }
    In finish(const Acc& acc, std::int64_t) const {
        if constexpr (std::is_floating_point_v<C>) {
            if (acc.nan) return convertElement<In>(std::numeric_limits<C>::quiet_NaN());
        }
        return convertElement<In>(acc.value);
    }
};

// Tracks the best value together with its position. Ties go to the element added first, so
// elements and merged parts must arrive in increasing position.
template <class In, bool isMax>
struct ArgReducer {
    using C = ComputeType<In>;
    struct Acc {
        C value;
        // Position of value within the slice; -1 means nothing has been added yet, so value is not
        // meaningful.
        std::int64_t index;
    };
    Acc init() const { return {C(0), -1}; }
    void add(Acc& acc, In raw, std::int64_t index) const {
        const C value = static_cast<C>(raw);
        // The first element is taken unconditionally, which is why init needs no infinity or
        // numeric limit as a start.
        if (acc.index < 0) {
            acc = {value, index};
            return;
        }
        bool better = isMax ? value > acc.value : value < acc.value;
        if constexpr (std::is_floating_point_v<C>) {
            // The first NaN wins, as a NaN compares above and below everything.
            better = !std::isnan(acc.value) && (better || std::isnan(value));
        }
        if (better) {
            acc = {value, index};
        }
    }
    // The extremes of short blocks by the vector loop, then the first block holding the answer (the first with a
    // NaN, or else the first with the best extreme) element by element: the same element add would choose.
    void addRunAt(Acc& acc, const In* run, std::int64_t count, std::int64_t position) const requires vectorReduced<In> {
        constexpr std::int64_t block = 256;
        std::int64_t chosen = 0;
        float chosenValue = 0;
        for (std::int64_t at = 0; at < count; at += block) {
            // The last block may be short: a run of 600 is read as blocks of 256, 256 and 88.
            const float value = vectorReduce(isMax ? kernels::simd::ReduceOp::max : kernels::simd::ReduceOp::min,
                                             run + at, std::min(block, count - at));
            if (std::isnan(value)) {
                // No later block can win over this one, and an extreme chosen earlier loses to a
                // NaN, so the search ends here.
                chosen = at;
                break;
            }
            // Strict comparison keeps the earliest block on a tie. If the maximum appears at 300
            // and again at 520, the block starting at 256 stays chosen and only elements 256 to
            // 511 are rescanned.
            if (at == 0 || (isMax ? value > chosenValue : value < chosenValue)) {
                chosen = at;
                chosenValue = value;
            }
        }
        for (std::int64_t i = chosen; i < std::min(count, chosen + block); ++i) {
            // Going through add also compares against what earlier runs left in acc; position
            // turns the offset in the run into a position in the slice.
            add(acc, run[i], position + i);
        }
    }
    // The earlier elements win ties, as in add.
    void merge(Acc& acc, const Acc& later) const {
        // A part that saw no elements carries a placeholder value of 0, which must not compete.
        if (later.index >= 0) {
            add(acc, convertElement<In>(later.value), later.index);
        }
    }
    // The -1 of an untouched accumulator would become 4294967295 here; argmax and argmin avoid
    // that by having reduce refuse empty axes.
    std::uint32_t finish(const Acc& acc, std::int64_t) const { return static_cast<std::uint32_t>(acc.index); }
};

// Computes a logical or (any) or a logical and (all), starting from the neutral value: false for
// any, true for all.
template <class In, bool isAny>
struct BoolReducer {
    using Acc = bool;
    Acc init() const { return !isAny; }
    void add(Acc& acc, In value, std::int64_t) const {
        // Any value other than zero is true, including NaN, since NaN != 0 holds.
        const bool truth = static_cast<ComputeType<In>>(value) != ComputeType<In>(0);
        acc = isAny ? (acc || truth) : (acc && truth);
    }
    void merge(Acc& acc, const Acc& later) const { acc = isAny ? (acc || later) : (acc && later); }
    bool finish(const Acc& acc, std::int64_t) const { return acc; }
};

// The input's axes divided into kept and reduced, both in ascending order whatever order the
// caller gave, plus the result's shape.
struct Axes {
    std::vector<int> kept;
    std::vector<int> reduced;
    Shape outShape;
};

// For shape [2, 3, 4] and axis 1, kept is {0, 2}, reduced is {1} and outShape is [2, 4], or [2, 1,
// 4] with keepDims. An empty axes list reduces nothing and leaves the shape unchanged; callers
// wanting every axis pass allAxes.
Axes splitAxes(const Array& a, const std::vector<int>& axes, bool keepDims, const char* operation) {
    std::vector<bool> isReduced(a.ndim(), false);
    for (int axis : axes) {
        const int resolved = normalizeAxis(axis, a.ndim(), operation);
        // Tested after normalization, so {1, -1} on a two-dimensional array counts as a repeat.
        if (isReduced[resolved]) {
            throw InvalidArgument(std::string("[") + operation + "] Axis " + std::to_string(axis) + " is repeated.");
        }
        isReduced[resolved] = true;
    }
    Axes result;
    for (int i = 0; i < a.ndim(); ++i) {
        if (isReduced[i]) {
            result.reduced.push_back(i);
            if (keepDims) {
                result.outShape.push_back(1);
            }
        } else {
            result.kept.push_back(i);
            result.outShape.push_back(a.shape()[i]);
        }
    }
    return result;
}

std::vector<int> allAxes(const Array& a) {
    std::vector<int> axes(a.ndim());
    std::iota(axes.begin(), axes.end(), 0);
    return axes;
}

// Output element types as functions of the input's, so each reduction is built for the one output type it
// can produce.
template <class In>
using SumOutput = std::conditional_t<std::is_same_v<In, bool>, std::int32_t, In>;
// Floating inputs keep their type; integers and Booleans give float.
template <class In>
using MeanOutput = std::conditional_t<isFloatingType<In>, In, float>;
template <class In>
using SameOutput = In;
template <class In>
using IndexOutput = std::uint32_t;
template <class In>
using BoolOutput = bool;

// Shared driver for the reductions. With refuseEmpty, a zero-length reduced axis throws, because
// an extreme of nothing has no value; a zero-length kept axis is allowed and yields an empty
// result. So max of a [0, 3] array works over axis 1 but throws over axis 0.
template <template <class, class> class Reducer, template <class> class OutputOf>
Array reduce(const StreamOrDevice& stream, const Array& a, const std::vector<int>& axes, bool keepDims, const char* operation,
             bool refuseEmpty = false) {
    const Axes split = splitAxes(a, axes, keepDims, operation);
    if (refuseEmpty) {
        for (int axis : split.reduced) {
            if (a.shape()[axis] == 0) {
                throw InvalidArgument(std::string("[") + operation + "] Cannot reduce an empty axis.");
            }
        }
    }
    return dispatchDtype(a.dtype(), [&](auto inTag) {
        using In = typename decltype(inTag)::type;
        using Out = OutputOf<In>;
        Array out = Array::empty(split.outShape, dtypeOf<Out>());
        kernels::reduceLoop<Reducer<In, Out>, In, Out>(resolveStream(stream).threadPool(), a, split.kept, split.reduced,
                                                         out, Reducer<In, Out>{});
        return out;
    });
}

// These aliases fix the Boolean parameter so that the reducers fit the two-parameter template
// reduce expects. Out goes unused, as those reducers settle their own output type.
template <class In, class Out> using MaxReducer = ExtremeReducer<In, true>;
template <class In, class Out> using MinReducer = ExtremeReducer<In, false>;
template <class In, class Out> using ArgMaxReducer = ArgReducer<In, true>;
template <class In, class Out> using ArgMinReducer = ArgReducer<In, false>;
template <class In, class Out> using AnyReducer = BoolReducer<In, true>;
template <class In, class Out> using AllReducer = BoolReducer<In, false>;

} // namespace

Array sum(const Array& a, const std::vector<int>& axes, bool keepDims, StreamOrDevice stream) {
    return reduce<SumReducer, SumOutput>(stream, a, axes, keepDims, "sum");
}
Array sum(const Array& a, int axis, bool keepDims, StreamOrDevice stream) { return sum(a, std::vector<int>{axis}, keepDims, stream); }
Array sum(const Array& a, bool keepDims, StreamOrDevice stream) { return sum(a, allAxes(a), keepDims, stream); }

Array prod(const Array& a, const std::vector<int>& axes, bool keepDims, StreamOrDevice stream) {
    return reduce<ProdReducer, SumOutput>(stream, a, axes, keepDims, "prod");
}

Array mean(const Array& a, const std::vector<int>& axes, bool keepDims, StreamOrDevice stream) {
    return reduce<MeanReducer, MeanOutput>(stream, a, axes, keepDims, "mean");
}
Array mean(const Array& a, int axis, bool keepDims, StreamOrDevice stream) { return mean(a, std::vector<int>{axis}, keepDims, stream); }
Array mean(const Array& a, bool keepDims, StreamOrDevice stream) { return mean(a, allAxes(a), keepDims, stream); }

Array max(const Array& a, const std::vector<int>& axes, bool keepDims, StreamOrDevice stream) {
    return reduce<MaxReducer, SameOutput>(stream, a, axes, keepDims, "max", true);
}
Array max(const Array& a, int axis, bool keepDims, StreamOrDevice stream) { return max(a, std::vector<int>{axis}, keepDims, stream); }
Array max(const Array& a, bool keepDims, StreamOrDevice stream) { return max(a, allAxes(a), keepDims, stream); }
Array min(const Array& a, const std::vector<int>& axes, bool keepDims, StreamOrDevice stream) {
    return reduce<MinReducer, SameOutput>(stream, a, axes, keepDims, "min", true);
}
Array min(const Array& a, int axis, bool keepDims, StreamOrDevice stream) { return min(a, std::vector<int>{axis}, keepDims, stream); }
Array min(const Array& a, bool keepDims, StreamOrDevice stream) { return min(a, allAxes(a), keepDims, stream); }

Array argmax(const Array& a, int axis, bool keepDims, StreamOrDevice stream) {
    return reduce<ArgMaxReducer, IndexOutput>(stream, a, {axis}, keepDims, "argmax", true);
}
Array argmin(const Array& a, int axis, bool keepDims, StreamOrDevice stream) {
    return reduce<ArgMinReducer, IndexOutput>(stream, a, {axis}, keepDims, "argmin", true);
}

Array any(const Array& a, const std::vector<int>& axes, bool keepDims, StreamOrDevice stream) {
    return reduce<AnyReducer, BoolOutput>(stream, a, axes, keepDims, "any");
}
Array any(const Array& a, bool keepDims, StreamOrDevice stream) { return any(a, allAxes(a), keepDims, stream); }
Array all(const Array& a, const std::vector<int>& axes, bool keepDims, StreamOrDevice stream) {
    return reduce<AllReducer, BoolOutput>(stream, a, axes, keepDims, "all");
}
Array all(const Array& a, bool keepDims, StreamOrDevice stream) { return all(a, allAxes(a), keepDims, stream); }

// Subtracts each slice's peak before exp and adds it back after log, so large inputs don't
// overflow. For [1000, 1000] it computes log(1 + 1) + 1000, about 1000.693, where exp(1000) alone
// would be infinite in float32. Empty reduced axes throw, through max.
Array logSumExp(const Array& a, const std::vector<int>& axes, bool keepDims, StreamOrDevice stream) {
    const Dtype type = floatingResultType(a.dtype());
    // Half types are computed in float32 throughout and rounded back only in the final astype.
    const Array x = astype(a, isFloating(type) && sizeOf(type) < 4 ? Dtype::float32 : type, stream);
    const Array peak = max(x, axes, true, stream);
    // An all -inf (or +inf) slice has no finite shift; shifting by 0 keeps its exact result.
    const Array shift = where(isInf(peak, stream), Array(0.0f), peak, stream);
    // The sum keeps its reduced axes at length 1 so that shift, which has the same shape, lines
    // up; they are squeezed out afterwards if the caller did not want them.
    Array out = add(log(sum(exp(subtract(x, shift, stream), stream), axes, true, stream), stream), shift, stream);
    if (!keepDims) {
        out = squeeze(out, axes);
    }
    return astype(out, type, stream);
}
Array logSumExp(const Array& a, int axis, bool keepDims, StreamOrDevice stream) { return logSumExp(a, std::vector<int>{axis}, keepDims, stream); }

// Moves the scanned axis to the end for the kernel loop and moves it back afterwards. Boolean
// input gives int32, as in sum.
Array cumsum(const Array& a, int axis, bool reverse, bool inclusive, StreamOrDevice stream) {
    if (a.ndim() == 0) {
        // A scalar is treated as one element, so the result has shape [1] and the axis argument is
        // not consulted.
        return cumsum(reshape(a, {1}), 0, reverse, inclusive, stream);
    }
    const int resolved = normalizeAxis(axis, a.ndim(), "cumsum");
    const Array moved = moveAxis(a, resolved, -1);
    const Array out = dispatchDtype(a.dtype(), [&](auto inTag) {
        using In = typename decltype(inTag)::type;
        using Out = SumOutput<In>;
        Array result = Array::empty(moved.shape(), dtypeOf<Out>());
        kernels::cumsumLoop<In, Out>(resolveStream(stream).threadPool(), moved, reverse, inclusive, result);
        return result;
    });
    // Undoes the earlier move: with shape [2, 3, 4] and axis 0, the loop works on [3, 4, 2] and
    // this restores [2, 3, 4].
    return moveAxis(out, -1, resolved);
}

// Subtracting the maximum makes the largest exponent 0, so for finite input each exp is at most 1
// and the divisor at least 1; [1000, 1000] gives [0.5, 0.5]. An empty reduced axis throws, through
// max.
Array softmax(const Array& a, const std::vector<int>& axes, bool precise, StreamOrDevice stream) {
    const Dtype type = floatingResultType(a.dtype());
    // Only half types are widened, so precise changes nothing for float32 or float64.
    const bool widen = precise && sizeOf(type) < 4;
    const Array x = astype(a, widen ? Dtype::float32 : type, stream);
    // The maximum, like the sum below, keeps its reduced axes so that it broadcasts against x.
    const Array e = exp(subtract(x, max(x, axes, true, stream), stream), stream);
    return astype(divide(e, sum(e, axes, true, stream), stream), type, stream);
}
Array softmax(const Array& a, int axis, bool precise, StreamOrDevice stream) { return softmax(a, std::vector<int>{axis}, precise, stream); }

} // namespace tensor
