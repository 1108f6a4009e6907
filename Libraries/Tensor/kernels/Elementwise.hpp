/*
 * Runs an operation over whole arrays by splitting the output's shape into one-dimensional runs
 * that the thread pool may share. Each function takes typed base pointers and passes its operands'
 * strides to stridedLoop, which calls back with offsets, an element count and strides in the same
 * operand order, output last. The callback then tests the strides, since they decide which loop
 * can serve the run. A stride of 0 repeats a single input element, which is how broadcasting
 * appears here. Arrays must already hold the element types named by the template arguments,
 * because nothing here converts storage up front.
 */
#pragma once

// Elementwise loops over broadcast views. The operation functors compute in ComputeType<T> (float for the
// half types); the builders in ops/Elementwise choose the dtypes and check the arguments. A functor that
// names a vector operation (`simdBinary`, `simdUnary`) has its dense and scalar-broadcast runs handed to
// the vector loops of kernels/Simd where they serve the dtype; the rest takes the scalar loop.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/kernels/Simd.hpp"
#include "Libraries/Tensor/kernels/StridedLoop.hpp"

namespace tensor::kernels {

// a, b and out have out's shape (inputs broadcast as views); In is the inputs' element type.
template <class Op, class In, class Out>
void binaryLoop(ThreadPool& pool, const Array& a, const Array& b, Array& out) {
    using C = ComputeType<In>;
    const In* pa = a.data<In>();
    const In* pb = b.data<In>();
    Out* po = out.mutableData<Out>();
    // The order of this list fixes the callback's indices: 0 is a, 1 is b and 2 is out. Reordering
    // it means changing every index below.
    stridedLoop<3>(pool, out.shape(), {&a.strides(), &b.strides(), &out.strides()},
                   [&](const std::array<std::int64_t, 3>& offsets, std::int64_t count,
                       const std::array<std::int64_t, 3>& strides) {
                       const In* x = pa + offsets[0];
                       const In* y = pb + offsets[1];
                       Out* o = po + offsets[2];
                       // The vector call receives a single dtype for inputs and output, so an
                       // operation whose result type differs, such as a comparison of floats
                       // giving bool, is kept out at compile time.
                       if constexpr (requires { Op::simdBinary; } && std::is_same_v<In, Out>) {
                           // For a of shape [2, 1] broadcast to [2, 3], a's last stride is 0 and
                           // out's is 1, so a run along that axis still qualifies. The flags
                           // passed below tell the vector loop which side to repeat.
                           const bool dense = strides[2] == 1 && (strides[0] == 0 || strides[0] == 1) &&
                                              (strides[1] == 0 || strides[1] == 1);
                           if (dense && simd::supportsBinary(Op::simdBinary, dtypeOf<In>())) {
                               simd::binary(Op::simdBinary, dtypeOf<In>(), x, strides[0] == 0, y, strides[1] == 0, o,
                                            static_cast<std::size_t>(count));
                               // Ends this run only; other runs test their own strides.
                               return;
                           }
                       }
                       // Built afresh for each run, so Op must be default constructible and cannot
                       // carry state from one run to the next.
                       const Op op;
                       if (strides[0] == 1 && strides[1] == 1 && strides[2] == 1) {
                           for (std::int64_t i = 0; i < count; ++i) {
                               // Inputs are widened to C before the operation and the result is
                               // narrowed once afterwards, so a half type is rounded only on the
                               // way out.
                               o[i] = convertElement<Out>(op(static_cast<C>(x[i]), static_cast<C>(y[i])));
                           }
                       } else if (strides[0] == 1 && strides[1] == 0 && strides[2] == 1) {
                           // Only a repeated right operand is hoisted like this; a repeated left
                           // operand goes through the general loop, where its stride of 0 makes
                           // x[i * 0] read the same element each time.
                           const C scalar = static_cast<C>(*y);
                           for (std::int64_t i = 0; i < count; ++i) {
                               o[i] = convertElement<Out>(op(static_cast<C>(x[i]), scalar));
                           }
                       } else {
                           for (std::int64_t i = 0; i < count; ++i) {
                               o[i * strides[2]] = convertElement<Out>(
                                   op(static_cast<C>(x[i * strides[0]]), static_cast<C>(y[i * strides[1]])));
                           }
                       }
                   });
}

// Expects a to have out's shape already, as a view if it was broadcast. In and Out may differ, in
// which case the scalar loops do both the computing and the conversion.
template <class Op, class In, class Out>
void unaryLoop(ThreadPool& pool, const Array& a, Array& out) {
    using C = ComputeType<In>;
    const In* pa = a.data<In>();
    Out* po = out.mutableData<Out>();
    stridedLoop<2>(pool, out.shape(), {&a.strides(), &out.strides()},
                   [&](const std::array<std::int64_t, 2>& offsets, std::int64_t count,
                       const std::array<std::int64_t, 2>& strides) {
                       const In* x = pa + offsets[0];
                       Out* o = po + offsets[1];
                       if constexpr (requires { Op::simdUnary; } && std::is_same_v<In, Out>) {
                           // Unlike the binary case there is no flag for a repeated input, so a
                           // stride of 0 falls through to the last loop.
                           if (strides[0] == 1 && strides[1] == 1 && simd::supportsUnary(Op::simdUnary, dtypeOf<In>())) {
                               simd::unary(Op::simdUnary, dtypeOf<In>(), x, o, static_cast<std::size_t>(count));
                               return;
                           }
                       }
                       const Op op;
                       if (strides[0] == 1 && strides[1] == 1) {
                           for (std::int64_t i = 0; i < count; ++i) {
                               o[i] = convertElement<Out>(op(static_cast<C>(x[i])));
                           }
                       } else {
                           for (std::int64_t i = 0; i < count; ++i) {
                               o[i * strides[1]] = convertElement<Out>(op(static_cast<C>(x[i * strides[0]])));
                           }
                       }
                   });
}

// out = condition ? x : y, all of out's shape; T is the value type.
template <class T>
void selectLoop(ThreadPool& pool, const Array& condition, const Array& x, const Array& y, Array& out) {
    const bool* pc = condition.data<bool>();
    const T* px = x.data<T>();
    const T* py = y.data<T>();
    T* po = out.mutableData<T>();
    stridedLoop<4>(pool, out.shape(), {&condition.strides(), &x.strides(), &y.strides(), &out.strides()},
                   [&](const std::array<std::int64_t, 4>& offsets, std::int64_t count,
                       const std::array<std::int64_t, 4>& strides) {
                       // Selection copies values without computing on them, so the vector routine
                       // needs just the element width and no dtype, and there is no trip through
                       // ComputeType that could alter a value. Wider elements, such as 64-bit
                       // integers, take the loop below.
                       if constexpr (sizeof(T) <= 4) {
                           if (strides[0] == 1 && strides[1] == 1 && strides[2] == 1 && strides[3] == 1) {
                               simd::select(sizeof(T), pc + offsets[0], px + offsets[1], py + offsets[2], po + offsets[3],
                                            static_cast<std::size_t>(count));
                               return;
                           }
                       }
                       // Handles broadcast conditions or branches too: a scalar y has stride 0 and
                       // yields py[offsets[2]] wherever the condition is false.
                       for (std::int64_t i = 0; i < count; ++i) {
                           po[offsets[3] + i * strides[3]] = pc[offsets[0] + i * strides[0]]
                                                                 ? px[offsets[1] + i * strides[1]]
                                                                 : py[offsets[2] + i * strides[2]];
                       }
                   });
}

} // namespace tensor::kernels
