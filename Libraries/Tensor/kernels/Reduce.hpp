#pragma once

// Reduction and scan loops. A reducer provides `Acc init()`, `void add(Acc&, In, std::int64_t index)` and
// `Out finish(const Acc&, std::int64_t count)`; the loop hands each output the elements of its reduced axes in
// row-major order with their position among them (argmax needs it). A reducer may also provide
// `void addRun(Acc&, const In* run, std::int64_t count)` for a dense run of elements; the loop then hands it
// dense runs whole (the vector loops of kernels/Simd take them); `void addRunAt(Acc&, const In* run,
// std::int64_t count, std::int64_t position)` is the same with the run's first position (argmax). A reducer
// that provides `void merge(Acc&, const Acc& later)`, combining the accumulator of the elements that follow,
// lets the loop split one output's elements over the pool.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/kernels/Arithmetic.hpp"
#include "Libraries/Tensor/kernels/StridedLoop.hpp"

#include <algorithm>

namespace tensor::kernels {

// Elements one task of a split reduction adds up, and the outputs below which a reduction of many elements
// per output is split; both fixed, so results do not depend on the pool's size.
inline constexpr std::int64_t splitReductionBlock = std::int64_t{1} << 16;
inline constexpr std::int64_t splitReductionOutputs = 16;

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
    // Adds the reduced elements at positions [from, to) of the output starting at `start`, in row-major order.
    // index: scratch of innerDims entries.
    const auto addRange = [&](typename Reducer::Acc& acc, std::vector<std::int64_t>& index, std::int64_t start,
                              std::int64_t from, std::int64_t to) {
        if (from >= to) {
            return;
        }
        std::int64_t rest = from / run;
        for (int axis = innerDims - 2; axis >= 0; --axis) {
            index[axis] = rest % inner.shape[axis];
            rest /= inner.shape[axis];
        }
        std::int64_t within = from % run;
        for (std::int64_t position = from; position < to;) {
            std::int64_t offset = start + within * runStride;
            for (int axis = 0; axis < innerDims - 1; ++axis) {
                offset += index[axis] * inner.strides[0][axis];
            }
            const In* row = base + offset;
            const std::int64_t count = std::min(run - within, to - position);
            bool whole = false;
            if constexpr (requires(typename Reducer::Acc& a) { reducer.addRunAt(a, row, count, position); }) {
                if (runStride == 1) {
                    reducer.addRunAt(acc, row, count, position);
                    whole = true;
                }
            } else if constexpr (requires(typename Reducer::Acc& a) { reducer.addRun(a, row, count); }) {
                if (runStride == 1) {
                    reducer.addRun(acc, row, count);
                    whole = true;
                }
            }
            for (std::int64_t i = 0; !whole && i < count; ++i) {
                reducer.add(acc, row[i * runStride], position + i);
            }
            position += count;
            within = 0;
            for (int axis = innerDims - 2; axis >= 0; --axis) {
                if (++index[axis] < inner.shape[axis]) {
                    break;
                }
                index[axis] = 0;
            }
        }
    };
    const auto outerStart = [&](std::int64_t o) {
        std::int64_t start = 0;
        for (int axis = static_cast<int>(outerShape.size()) - 1; axis >= 0; --axis) {
            start += (o % outerShape[axis]) * outerStrides[axis];
            o /= outerShape[axis];
        }
        return start;
    };
    // A few outputs over many elements each (a sum of everything): each output's elements are split into
    // blocks reduced on the pool and merged in order.
    if constexpr (requires(typename Reducer::Acc& a) { reducer.merge(a, a); }) {
        if (outerCount < splitReductionOutputs && innerCount >= 2 * splitReductionBlock) {
            const std::int64_t blocks = (innerCount + splitReductionBlock - 1) / splitReductionBlock;
            // Wrapped, so that a bool accumulator is not packed into bits shared between threads.
            struct Partial {
                typename Reducer::Acc acc;
            };
            std::vector<Partial> partial(static_cast<std::size_t>(blocks), Partial{reducer.init()});
            for (std::int64_t o = 0; o < outerCount; ++o) {
                const std::int64_t start = outerStart(o);
                pool.parallelFor(static_cast<std::size_t>(blocks), 1, [&](std::size_t begin, std::size_t end) {
                    std::vector<std::int64_t> index(innerDims);
                    for (std::size_t b = begin; b < end; ++b) {
                        partial[b].acc = reducer.init();
                        const auto from = static_cast<std::int64_t>(b) * splitReductionBlock;
                        addRange(partial[b].acc, index, start, from, std::min(innerCount, from + splitReductionBlock));
                    }
                });
                auto acc = partial.front().acc;
                for (std::size_t b = 1; b < partial.size(); ++b) {
                    reducer.merge(acc, partial[b].acc);
                }
                po[o] = reducer.finish(acc, innerCount);
            }
            return;
        }
    }
    // Strided reduced elements while the outputs' last axis is dense (a mean over the streams of [..., S, H]):
    // a block of neighbouring outputs is reduced together, each reduced position adding one dense row of the
    // block, which hands every output its elements in the same order as reducing it alone.
    if (runStride != 1 && !outerShape.empty() && outerStrides.back() == 1 && outerShape.back() > 1) {
        const std::int64_t width = outerShape.back();
        // Narrower blocks where a row has few outputs, so that every thread gets some.
        const std::int64_t block = std::clamp<std::int64_t>(
            (width + static_cast<std::int64_t>(pool.threadCount()) - 1) / static_cast<std::int64_t>(pool.threadCount()),
            16, 256);
        const std::int64_t blocksPerRow = (width + block - 1) / block;
        const auto tasks = static_cast<std::size_t>(outerCount / width * blocksPerRow);
        const auto taskGrain =
            static_cast<std::size_t>(std::max<std::int64_t>(1, (1 << 15) / std::max<std::int64_t>(innerCount * block, 1)));
        pool.parallelFor(tasks, taskGrain, [&](std::size_t begin, std::size_t end) {
            // Wrapped, so that a bool accumulator is not packed into bits.
            struct Slot {
                typename Reducer::Acc acc;
            };
            std::vector<Slot> slots(static_cast<std::size_t>(block), Slot{reducer.init()});
            std::vector<std::int64_t> index(innerDims);
            for (std::size_t task = begin; task < end; ++task) {
                const std::int64_t first = static_cast<std::int64_t>(task) / blocksPerRow * width +
                                           static_cast<std::int64_t>(task) % blocksPerRow * block;
                const std::int64_t count = std::min(block, width - first % width);
                const In* row = base + outerStart(first);
                std::fill(slots.begin(), slots.begin() + count, Slot{reducer.init()});
                std::fill(index.begin(), index.end(), 0);
                for (std::int64_t position = 0; position < innerCount; ++position) {
                    std::int64_t offset = 0;
                    for (int axis = 0; axis < innerDims; ++axis) {
                        offset += index[axis] * inner.strides[0][axis];
                    }
                    for (std::int64_t j = 0; j < count; ++j) {
                        reducer.add(slots[static_cast<std::size_t>(j)].acc, row[offset + j], position);
                    }
                    for (int axis = innerDims - 1; axis >= 0; --axis) {
                        if (++index[axis] < inner.shape[axis]) {
                            break;
                        }
                        index[axis] = 0;
                    }
                }
                for (std::int64_t j = 0; j < count; ++j) {
                    po[first + j] = reducer.finish(slots[static_cast<std::size_t>(j)].acc, innerCount);
                }
            }
        });
        return;
    }
    const std::size_t grain = static_cast<std::size_t>(std::max<std::int64_t>(1, (1 << 15) / std::max<std::int64_t>(innerCount, 1)));
    pool.parallelFor(static_cast<std::size_t>(outerCount), grain, [&](std::size_t begin, std::size_t end) {
        std::vector<std::int64_t> index(innerDims);
        for (std::size_t o = begin; o < end; ++o) {
            auto acc = reducer.init();
            addRange(acc, index, outerStart(static_cast<std::int64_t>(o)), 0, innerCount);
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
