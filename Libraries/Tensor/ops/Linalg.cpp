#include "Libraries/Tensor/ops/Linalg.hpp"

#include "Libraries/Tensor/ScratchBuffer.hpp"
#include "Libraries/Tensor/kernels/Simd.hpp"
#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <cblas.h>

#include <algorithm>
#include <vector>

namespace tensor {
namespace {

struct BlasOperand {
    Array array;
    bool transposed;
    std::int64_t leading;
};

// BLAS reads a matrix whose rows or columns are dense; anything else is copied first.
BlasOperand blasOperand(const Array& matrix, Dtype computeType, const StreamOrDevice& stream) {
    // astype would also make a transposed view row-contiguous: a copy of the whole matrix at every product.
    Array x = matrix.dtype() == computeType ? matrix : astype(matrix, computeType, stream);
    const int n = x.ndim();
    const std::int64_t rows = x.shape()[n - 2];
    const std::int64_t cols = x.shape()[n - 1];
    const std::int64_t rowStride = x.strides()[n - 2];
    const std::int64_t colStride = x.strides()[n - 1];
    if ((colStride == 1 || cols == 1) && rowStride >= std::max<std::int64_t>(cols, 1)) {
        return {x, false, rowStride};
    }
    if ((rowStride == 1 || rows == 1) && colStride >= std::max<std::int64_t>(rows, 1)) {
        return {x, true, colStride};
    }
    x = contiguous(x, stream);
    return {x, false, std::max<std::int64_t>(cols, 1)};
}

// A matrix inside a batched view: element (i, j) is at base + offset + i * rowStride + j * colStride.
template <class T>
struct MatrixView {
    const T* base;
    std::int64_t rowStride;
    std::int64_t colStride;
};

// Rows [row0, row0 + rows) and columns [col0, col0 + cols) of a half-precision matrix as dense float32.
template <class T>
void convertTile(ThreadPool& pool, const MatrixView<T>& matrix, std::int64_t row0, std::int64_t rows,
                 std::int64_t col0, std::int64_t cols, float* tile) {
    pool.parallelFor(static_cast<std::size_t>(rows), 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            const T* source = matrix.base + (row0 + static_cast<std::int64_t>(r)) * matrix.rowStride + col0 * matrix.colStride;
            float* row = tile + static_cast<std::int64_t>(r) * cols;
            if (matrix.colStride == 1) {
                kernels::simd::toFloat32(dtypeOf<T>(), source, row, static_cast<std::size_t>(cols));
            } else {
                for (std::int64_t c = 0; c < cols; ++c) {
                    row[c] = static_cast<float>(source[c * matrix.colStride]);
                }
            }
        }
    });
}

// float16 and bfloat16 products: tiles of both operands are converted to float32, multiplied by sgemm into a
// float32 tile of the result and rounded back, so scratch memory stays bounded whatever the shapes.
template <class T>
void halfProduct(ThreadPool& pool, const MatrixView<T>& a, const MatrixView<T>& b, std::int64_t m, std::int64_t k,
                 std::int64_t n, T* out) {
    // 8 MiB of scratch: large enough output tiles for sgemm to run near its full rate.
    constexpr std::int64_t outputTile = 1024, depthTile = 512;
    const std::int64_t tm = std::min(m, outputTile), tn = std::min(n, outputTile), tk = std::min(k, depthTile);
    ScratchBuffer<float> aTile(static_cast<std::size_t>(tm * tk)), bTile(static_cast<std::size_t>(tk * tn)),
        cTile(static_cast<std::size_t>(tm * tn));
    for (std::int64_t i0 = 0; i0 < m; i0 += tm) {
        const std::int64_t rows = std::min(tm, m - i0);
        for (std::int64_t j0 = 0; j0 < n; j0 += tn) {
            const std::int64_t cols = std::min(tn, n - j0);
            for (std::int64_t k0 = 0; k0 < k; k0 += tk) {
                const std::int64_t depth = std::min(tk, k - k0);
                convertTile(pool, a, i0, rows, k0, depth, aTile.data());
                convertTile(pool, b, k0, depth, j0, cols, bTile.data());
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<blasint>(rows),
                            static_cast<blasint>(cols), static_cast<blasint>(depth), 1.0f, aTile.data(),
                            static_cast<blasint>(depth), bTile.data(), static_cast<blasint>(cols), k0 == 0 ? 0.0f : 1.0f,
                            cTile.data(), static_cast<blasint>(cols));
            }
            pool.parallelFor(static_cast<std::size_t>(rows), 16, [&](std::size_t begin, std::size_t end) {
                for (std::size_t r = begin; r < end; ++r) {
                    kernels::simd::fromFloat32(dtypeOf<T>(), cTile.data() + static_cast<std::int64_t>(r) * cols,
                                               out + (i0 + static_cast<std::int64_t>(r)) * n + j0,
                                               static_cast<std::size_t>(cols));
                }
            });
        }
    }
}

// Products of this many rows or fewer (decode steps) run on the framework's pool: sgemm wakes BLAS's own
// threads, which then spin on every core for a while after the call and take the time the pool's workers need
// for the products that follow.
constexpr std::int64_t fewRows = 8;

// out (m × n, row-major) = x (m × k) · y (k × n) for m ≤ fewRows, summed in float32. x is copied into dense rows;
// y is read in place in its own type, by columns when they are dense (one dot product per output, widening a
// half-precision column as it reads it) and by rows otherwise.
template <class Y>
void fewRowsProduct(ThreadPool& pool, const MatrixView<float>& x, const MatrixView<Y>& y, std::int64_t m,
                    std::int64_t k, std::int64_t n, float* out) {
    ScratchBuffer<float> rows(static_cast<std::size_t>(m * k));
    for (std::int64_t i = 0; i < m; ++i) {
        for (std::int64_t c = 0; c < k; ++c) {
            rows[static_cast<std::size_t>(i * k + c)] = x.base[i * x.rowStride + c * x.colStride];
        }
    }
    // Chunks of at least about 32 Ki multiply-adds, so that short products stay on the calling thread.
    const auto grain = static_cast<std::size_t>(std::max<std::int64_t>(1, (std::int64_t{1} << 15) / (m * k)));
    if (y.rowStride == 1) {
        pool.parallelFor(static_cast<std::size_t>(n), grain, [&](std::size_t begin, std::size_t end) {
            for (auto j = static_cast<std::int64_t>(begin); j < static_cast<std::int64_t>(end); ++j) {
                for (std::int64_t i = 0; i < m; ++i) {
                    out[i * n + j] = kernels::simd::dot(dtypeOf<Y>(), rows.data() + i * k, y.base + j * y.colStride,
                                                        static_cast<std::size_t>(k));
                }
            }
        });
        return;
    }
    constexpr std::int64_t block = 64;
    const std::size_t blocks = static_cast<std::size_t>((n + block - 1) / block);
    pool.parallelFor(blocks, std::max<std::size_t>(1, grain / block), [&](std::size_t begin, std::size_t end) {
        for (auto b = static_cast<std::int64_t>(begin); b < static_cast<std::int64_t>(end); ++b) {
            const std::int64_t j0 = b * block, width = std::min(block, n - j0);
            for (std::int64_t i = 0; i < m; ++i) {
                float sums[block] = {};
                const float* row = rows.data() + i * k;
                for (std::int64_t c = 0; c < k; ++c) {
                    const Y* source = y.base + c * y.rowStride + j0 * y.colStride;
                    const float factor = row[c];
                    if (y.colStride == 1) {
                        for (std::int64_t j = 0; j < width; ++j) {
                            sums[j] += factor * static_cast<float>(source[j]);
                        }
                    } else {
                        for (std::int64_t j = 0; j < width; ++j) {
                            sums[j] += factor * static_cast<float>(source[j * y.colStride]);
                        }
                    }
                }
                std::copy(sums, sums + width, out + i * n + j0);
            }
        }
    });
}

enum class Triangle { lower, upper };

Array triangle(const Array& a, int k, Triangle part, const StreamOrDevice& stream, const char* operation) {
    if (a.ndim() < 2) {
        throw InvalidArgument(std::string("[") + operation + "] Needs at least two dimensions, not " +
                              std::to_string(a.ndim()) + ".");
    }
    const std::int64_t rows = a.dim(-2), columns = a.dim(-1);
    const Array r = reshape(arange(0, static_cast<double>(rows), 1, Dtype::int64, stream), {rows, 1});
    const Array c = reshape(arange(0, static_cast<double>(columns), 1, Dtype::int64, stream), {1, columns});
    // Element (i, j) lies on diagonal j - i.
    const Array diagonal = subtract(c, r, stream);
    const Array keep = part == Triangle::lower ? lessEqual(diagonal, Array(std::int64_t{k}), stream)
                                               : greaterEqual(diagonal, Array(std::int64_t{k}), stream);
    return where(keep, a, zeros({}, a.dtype(), stream), stream);
}

// Offsets of batch element `index` in two broadcast operands.
std::pair<std::int64_t, std::int64_t> batchOffsets(const Shape& batch, const Array& x, const Array& y,
                                                   std::int64_t index) {
    std::int64_t rest = index, xOffset = 0, yOffset = 0;
    for (int axis = static_cast<int>(batch.size()) - 1; axis >= 0; --axis) {
        const std::int64_t i = rest % batch[axis];
        rest /= batch[axis];
        xOffset += i * x.strides()[axis];
        yOffset += i * y.strides()[axis];
    }
    return {xOffset, yOffset};
}

// A product of few rows (m ≤ fewRows) of float32, float16 or bfloat16 operands as `type`: the left operand
// widened to float32 (it is small), the right one read in its own type, so that a half-precision weight is not
// copied whole at every decode step.
Array fewRowsMatmul(const StreamOrDevice& stream, const Array& left, const Array& right, const Shape& batch,
                    const Shape& lhsShape, const Shape& rhsShape, const Shape& outShape, Dtype type) {
    ThreadPool& pool = resolveStream(stream).threadPool();
    const Array x = broadcastTo(astype(left, Dtype::float32, stream), lhsShape);
    // Read in place whatever its layout (astype would copy a transposed view whole).
    const bool readable = right.dtype() == Dtype::float32 || right.dtype() == Dtype::float16 ||
                          right.dtype() == Dtype::bfloat16;
    const Array y = broadcastTo(readable ? right : astype(right, Dtype::float32, stream), rhsShape);
    const int rank = x.ndim();
    const std::int64_t m = x.dim(-2), k = x.dim(-1), n = y.dim(-1);
    const std::int64_t batchCount = elementCount(batch, "matmul");
    Array sums = Array::empty(outShape, Dtype::float32);
    dispatchDtype(y.dtype(), [&](auto tag) {
        using Y = typename decltype(tag)::type;
        if constexpr (std::is_same_v<Y, float> || isHalfType<Y>) {
            for (std::int64_t index = 0; index < batchCount; ++index) {
                const auto [xOffset, yOffset] = batchOffsets(batch, x, y, index);
                fewRowsProduct<Y>(pool, {x.data<float>() + xOffset, x.strides()[rank - 2], x.strides()[rank - 1]},
                                  {y.data<Y>() + yOffset, y.strides()[rank - 2], y.strides()[rank - 1]}, m, k, n,
                                  sums.mutableData<float>() + index * m * n);
            }
        }
    });
    return astype(sums, type, stream);
}

} // namespace

float denseDot(const float* a, const float* b, std::int64_t k) {
    return kernels::simd::dot(Dtype::float32, a, b, static_cast<std::size_t>(k));
}

Array matmul(const Array& a, const Array& b, StreamOrDevice stream) {
    if (a.ndim() == 0 || b.ndim() == 0) {
        throw InvalidArgument("[matmul] Operands must have at least one dimension.");
    }
    const Dtype type = promoteTypes(a.dtype(), b.dtype());
    if (!isFloating(type)) {
        throw InvalidArgument("[matmul] Only floating-point operands are supported, not " +
                              std::string(dtypeName(type)) + ".");
    }
    const Array left = a.ndim() == 1 ? expandDims(a, 0) : a;
    const Array right = b.ndim() == 1 ? expandDims(b, 1) : b;
    const std::int64_t m = left.dim(-2), k = left.dim(-1), n = right.dim(-1);
    if (right.dim(-2) != k) {
        throw InvalidArgument("[matmul] Shapes " + shapeText(a.shape()) + " and " + shapeText(b.shape()) +
                              " cannot be multiplied.");
    }
    const Shape leftBatch(left.shape().begin(), left.shape().end() - 2);
    const Shape rightBatch(right.shape().begin(), right.shape().end() - 2);
    const Shape batch = broadcastShapes(leftBatch, rightBatch, "matmul");
    Shape lhsShape = batch, rhsShape = batch, outShape = batch;
    lhsShape.insert(lhsShape.end(), {m, k});
    rhsShape.insert(rhsShape.end(), {k, n});
    outShape.insert(outShape.end(), {m, n});
    const std::int64_t batchCount = elementCount(batch, "matmul");
    Array result;
    if (k == 0 || m == 0 || n == 0) {
        result = zeros(outShape, type, stream);
    } else if (m <= fewRows && (type == Dtype::float32 || type == Dtype::float16 || type == Dtype::bfloat16)) {
        result = fewRowsMatmul(stream, left, right, batch, lhsShape, rhsShape, outShape, type);
    } else if (type == Dtype::float16 || type == Dtype::bfloat16) {
        const Array x = broadcastTo(astype(left, type, stream), lhsShape);
        const Array y = broadcastTo(astype(right, type, stream), rhsShape);
        result = Array::empty(outShape, type);
        ThreadPool& pool = resolveStream(stream).threadPool();
        dispatchDtype(type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            if constexpr (isHalfType<T>) {
                const int rank = x.ndim();
                for (std::int64_t index = 0; index < batchCount; ++index) {
                    const auto [xOffset, yOffset] = batchOffsets(batch, x, y, index);
                    halfProduct<T>(pool, {x.data<T>() + xOffset, x.strides()[rank - 2], x.strides()[rank - 1]},
                                   {y.data<T>() + yOffset, y.strides()[rank - 2], y.strides()[rank - 1]}, m, k, n,
                                   result.mutableData<T>() + index * m * n);
                }
            }
        });
    } else {
        const Dtype computeType = type == Dtype::float64 ? Dtype::float64 : Dtype::float32;
        const BlasOperand lhs = blasOperand(left, computeType, stream);
        const BlasOperand rhs = blasOperand(right, computeType, stream);
        const Array x = broadcastTo(lhs.array, lhsShape);
        const Array y = broadcastTo(rhs.array, rhsShape);
        result = Array::empty(outShape, computeType);
        const auto ta = lhs.transposed ? CblasTrans : CblasNoTrans;
        const auto tb = rhs.transposed ? CblasTrans : CblasNoTrans;
        for (std::int64_t index = 0; index < batchCount; ++index) {
            const auto [xOffset, yOffset] = batchOffsets(batch, x, y, index);
            if (computeType == Dtype::float32) {
                cblas_sgemm(CblasRowMajor, ta, tb, static_cast<blasint>(m), static_cast<blasint>(n), static_cast<blasint>(k),
                            1.0f, x.data<float>() + xOffset, static_cast<blasint>(lhs.leading), y.data<float>() + yOffset,
                            static_cast<blasint>(rhs.leading), 0.0f, result.mutableData<float>() + index * m * n,
                            static_cast<blasint>(n));
            } else {
                cblas_dgemm(CblasRowMajor, ta, tb, static_cast<blasint>(m), static_cast<blasint>(n), static_cast<blasint>(k),
                            1.0, x.data<double>() + xOffset, static_cast<blasint>(lhs.leading), y.data<double>() + yOffset,
                            static_cast<blasint>(rhs.leading), 0.0, result.mutableData<double>() + index * m * n,
                            static_cast<blasint>(n));
            }
        }
    }
    if (a.ndim() == 1) {
        result = squeeze(result, {-2});
    }
    if (b.ndim() == 1) {
        result = squeeze(result, {-1});
    }
    return result;
}

Array outer(const Array& a, const Array& b, StreamOrDevice stream) {
    return multiply(reshape(a, {-1, 1}, stream), reshape(b, {1, -1}, stream), stream);
}

Array tril(const Array& a, int k, StreamOrDevice stream) { return triangle(a, k, Triangle::lower, stream, "tril"); }
Array triu(const Array& a, int k, StreamOrDevice stream) { return triangle(a, k, Triangle::upper, stream, "triu"); }

} // namespace tensor
