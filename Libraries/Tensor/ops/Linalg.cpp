#include "Libraries/Tensor/ops/Linalg.hpp"

#include "Libraries/Tensor/ops/Layout.hpp"

#include <cblas.h>

namespace tensor {
namespace {

struct BlasOperand {
    Array array;
    bool transposed;
    std::int64_t leading;
};

// BLAS reads a matrix whose rows or columns are dense; anything else is copied first.
BlasOperand blasOperand(const Array& matrix, Dtype computeType) {
    Array x = astype(matrix, computeType);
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
    x = contiguous(x);
    return {x, false, std::max<std::int64_t>(cols, 1)};
}

} // namespace

Array matmul(const Array& a, const Array& b) {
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
    Shape batch = broadcastShapes(leftBatch, rightBatch, "matmul");
    const Dtype computeType = type == Dtype::float64 ? Dtype::float64 : Dtype::float32;
    BlasOperand lhs = blasOperand(left, computeType);
    BlasOperand rhs = blasOperand(right, computeType);
    Shape lhsShape = batch, rhsShape = batch, outShape = batch;
    lhsShape.insert(lhsShape.end(), {m, k});
    rhsShape.insert(rhsShape.end(), {k, n});
    outShape.insert(outShape.end(), {m, n});
    const Array x = broadcastTo(lhs.array, lhsShape);
    const Array y = broadcastTo(rhs.array, rhsShape);
    Array out = Array::empty(outShape, computeType);
    const std::int64_t batchCount = elementCount(batch, "matmul");
    const int batchDims = static_cast<int>(batch.size());
    for (std::int64_t index = 0; index < batchCount; ++index) {
        std::int64_t rest = index, xOffset = 0, yOffset = 0;
        for (int axis = batchDims - 1; axis >= 0; --axis) {
            const std::int64_t i = rest % batch[axis];
            rest /= batch[axis];
            xOffset += i * x.strides()[axis];
            yOffset += i * y.strides()[axis];
        }
        if (m == 0 || n == 0) {
            break;
        }
        const auto ta = lhs.transposed ? CblasTrans : CblasNoTrans;
        const auto tb = rhs.transposed ? CblasTrans : CblasNoTrans;
        if (computeType == Dtype::float32) {
            cblas_sgemm(CblasRowMajor, ta, tb, static_cast<blasint>(m), static_cast<blasint>(n), static_cast<blasint>(k),
                        1.0f, x.data<float>() + xOffset, static_cast<blasint>(lhs.leading), y.data<float>() + yOffset,
                        static_cast<blasint>(rhs.leading), 0.0f, out.mutableData<float>() + index * m * n,
                        static_cast<blasint>(n));
        } else {
            cblas_dgemm(CblasRowMajor, ta, tb, static_cast<blasint>(m), static_cast<blasint>(n), static_cast<blasint>(k),
                        1.0, x.data<double>() + xOffset, static_cast<blasint>(lhs.leading), y.data<double>() + yOffset,
                        static_cast<blasint>(rhs.leading), 0.0, out.mutableData<double>() + index * m * n,
                        static_cast<blasint>(n));
        }
    }
    Array result = astype(out, type);
    if (a.ndim() == 1) {
        result = squeeze(result, {-2});
    }
    if (b.ndim() == 1) {
        result = squeeze(result, {-1});
    }
    return result;
}

} // namespace tensor
