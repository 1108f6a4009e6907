#pragma once

// Reduction and scan loops. A reducer provides `Acc init()`, `void add(Acc&, In, std::int64_t index)` and
// `Out finish(const Acc&, std::int64_t count)`; the loop hands each output the elements of its reduced axes in
// row-major order with their position among them (argmax needs it). A reducer may also provide
// `void addRun(Acc&, const In* run, std::int64_t count)` for a dense run of elements; the loop then hands it
// dense runs whole (the vector loops of kernels/Simd take them).

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/kernels/Arithmetic.hpp"
#include "Libraries/Tensor/kernels/StridedLoop.hpp"

#include <algorithm>

namespace tensor::kernels {

// `kept` and `reduced` split the input's axes; out is row-major over the kept axes.
template <class Reducer, class In, class Out>
void reduceLoop(ThreadPool& pool, const Array& input, const std::vector<int>& kept, const std::vector<int>& reduced,
                Array& out, const Reducer& reducer) {
    std::vector<std::int64_t> outerShape, outerStrides, innerShape, innerStrides;
    for (int axis : kept) {
        outerShape.push_back(input.shape()[axis]);
        outerStrides.push_back(input.strides()[axis]);
    }
    for (int axis : reduced) {
        innerShape.push_back(input.shape()[axis]);
        innerStrides.push_back(input.strides()[axis]);
    }
    const CollapsedLoop<1> inner = collapseLoop<1>(innerShape, {&innerStrides});
    std::int64_t innerCount = 1;
    for (std::int64_t extent : innerShape) {
        innerCount *= extent;
    }
    std::int64_t outerCount = 1;
    for (std::int64_t extent : outerShape) {
        outerCount *= extent;
    }
    const In* base = input.data<In>();
    Out* po = out.mutableData<Out>();
    const int innerDims = static_cast<int>(inner.shape.size());
    const std::int64_t run = inner.shape.back();
    const std::int64_t runStride = inner.strides[0].back();
    const std::size_t grain = static_cast<std::size_t>(std::max<std::int64_t>(1, (1 << 15) / std::max<std::int64_t>(innerCount, 1)));
    pool.parallelFor(static_cast<std::size_t>(outerCount), grain, [&](std::size_t begin, std::size_t end) {
        std::vector<std::int64_t> index(innerDims);
        for (std::size_t o = begin; o < end; ++o) {
            std::int64_t rest = static_cast<std::int64_t>(o);
            std::int64_t start = 0;
            for (int axis = static_cast<int>(outerShape.size()) - 1; axis >= 0; --axis) {
                start += (rest % outerShape[axis]) * outerStrides[axis];
                rest /= outerShape[axis];
            }
            auto acc = reducer.init();
            std::fill(index.begin(), index.end(), 0);
            std::int64_t position = 0;
            if (innerCount > 0) {
                for (;;) {
                    std::int64_t offset = start;
                    for (int axis = 0; axis < innerDims - 1; ++axis) {
                        offset += index[axis] * inner.strides[0][axis];
                    }
                    const In* row = base + offset;
                    bool whole = false;
                    if constexpr (requires(typename Reducer::Acc& a) { reducer.addRun(a, row, run); }) {
                        if (runStride == 1) {
                            reducer.addRun(acc, row, run);
                            whole = true;
                        }
                    }
                    for (std::int64_t i = 0; !whole && i < run; ++i) {
                        reducer.add(acc, row[i * runStride], position + i);
                    }
                    position += run;
                    int axis = innerDims - 2;
                    for (; axis >= 0; --axis) {
                        if (++index[axis] < inner.shape[axis]) {
                            break;
                        }
                        index[axis] = 0;
                    }
                    if (axis < 0) {
                        break;
                    }
                }
            }
            po[o] = reducer.finish(acc, innerCount);
        }
    });
}

// Inclusive or exclusive running sum along the last axis of `input` (a view), written row-major into out.
template <class In, class Out>
void cumsumLoop(ThreadPool& pool, const Array& input, bool reverse, bool inclusive, Array& out) {
    using Acc = ComputeType<Out>;
    const int ndim = input.ndim();
    const std::int64_t length = input.shape().back();
    const std::int64_t stride = input.strides().back();
    const std::int64_t rows = length == 0 ? 0 : input.size() / length;
    const In* base = input.data<In>();
    Out* po = out.mutableData<Out>();
    pool.parallelFor(static_cast<std::size_t>(rows), 64, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            std::int64_t rest = static_cast<std::int64_t>(r);
            std::int64_t offset = 0;
            for (int axis = ndim - 2; axis >= 0; --axis) {
                offset += (rest % input.shape()[axis]) * input.strides()[axis];
                rest /= input.shape()[axis];
            }
            const In* row = base + offset;
            Out* o = po + static_cast<std::int64_t>(r) * length;
            Acc acc = 0;
            for (std::int64_t step = 0; step < length; ++step) {
                const std::int64_t i = reverse ? length - 1 - step : step;
                const Acc value = convertElement<Acc>(row[i * stride]);
                if (inclusive) {
                    acc = wrappingAdd(acc, value);
                    o[i] = convertElement<Out>(acc);
                } else {
                    o[i] = convertElement<Out>(acc);
                    acc = wrappingAdd(acc, value);
                }
            }
        }
    });
}

} // namespace tensor::kernels
