// gatherMm: float products of selected matrix pairs, one BLAS call per right matrix for all rows that use it.

#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/quantized/MatrixPairs.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"

#include <cblas.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tensor {
namespace {

using quantized::MatrixPairs;

// Row-major c (m x n) = a (m x k) times b (k x n), both tightly packed, so the leading dimensions
// are k, n and n. The zero beta makes BLAS overwrite c without reading it, so c may be
// uninitialized.
void gemm(std::int64_t m, std::int64_t n, std::int64_t k, const float* a, const float* b, float* c) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<blasint>(m), static_cast<blasint>(n),
                static_cast<blasint>(k), 1.0f, a, static_cast<blasint>(k), b, static_cast<blasint>(n), 0.0f, c,
                static_cast<blasint>(n));
}

void gemm(std::int64_t m, std::int64_t n, std::int64_t k, const double* a, const double* b, double* c) {
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<blasint>(m), static_cast<blasint>(n),
                static_cast<blasint>(k), 1.0, a, static_cast<blasint>(k), b, static_cast<blasint>(n), 0.0, c,
                static_cast<blasint>(n));
}

// Products that share a right matrix are stacked into one tall left matrix, because each output
// row depends only on its own left row. With m = 2, k = 4, n = 3 and three products on one matrix,
// the call multiplies 6 x 4 by 4 x 3, and each 2 x 3 piece of the result goes to its own product's
// place.
template <class T>
void gatheredGemm(const Array& a, const Array& b, const MatrixPairs& pairs, bool sorted, Array& out) {
    const std::int64_t m = a.dim(-2), k = a.dim(-1), n = b.dim(-1);
    const T* as = a.data<T>();
    const T* bs = b.data<T>();
    T* result = out.mutableData<T>();
    if (m == 0 || n == 0) {
        return;
    }
    std::vector<T> rows, products;
    for (const MatrixPairs::Run& run : pairs.runsByRight(sorted)) {
        const auto count = static_cast<std::int64_t>(run.products.size());
        const T* matrix = bs + run.matrix * k * n;
        // A sum over no terms is zero, and out was allocated without being filled, so the zeros
        // must be written here.
        if (k == 0) {
            for (const std::int64_t p : run.products) {
                std::fill(result + p * m * n, result + (p + 1) * m * n, T(0));
            }
            continue;
        }
        // A lone product reads and writes the arrays in place, which saves both copies.
        if (count == 1) {
            const std::int64_t p = run.products.front();
            gemm(m, n, k, as + pairs.left[p] * m * k, matrix, result + p * m * n);
            continue;
        }
        // The buffers are shared by all runs; every element used is overwritten below, so what an
        // earlier run left does not matter.
        rows.resize(static_cast<std::size_t>(count * m * k));
        products.resize(static_cast<std::size_t>(count * m * n));
        for (std::int64_t i = 0; i < count; ++i) {
            const T* source = as + pairs.left[run.products[i]] * m * k;
            std::copy(source, source + m * k, rows.begin() + i * m * k);
        }
        gemm(count * m, n, k, rows.data(), matrix, products.data());
        // A run's products need not be neighbours in the output, so each block is copied back by
        // its product number.
        for (std::int64_t i = 0; i < count; ++i) {
            std::copy(products.begin() + i * m * n, products.begin() + (i + 1) * m * n,
                      result + run.products[i] * m * n);
        }
    }
}

} // namespace

Array gatherMm(const Array& a, const Array& b, const std::optional<Array>& lhsIndices,
               const std::optional<Array>& rhsIndices, bool sortedIndices, StreamOrDevice stream) {
    (void)resolveStream(stream); // BLAS runs on its own threads
    // Checked first, since the code below reads the last two axes and cuts them off the shapes to
    // get the batch axes.
    if (a.ndim() < 2 || b.ndim() < 2) {
        throw InvalidArgument("[gatherMm] Operands need at least two axes, not shapes " + shapeText(a.shape()) +
                              " and " + shapeText(b.shape()) + ".");
    }
    const Dtype type = promoteTypes(a.dtype(), b.dtype());
    if (!isFloating(type)) {
        throw InvalidArgument("[gatherMm] Only floating-point operands are supported, not " +
                              std::string(dtypeName(type)) + ".");
    }
    if (a.dim(-1) != b.dim(-2)) {
        throw InvalidArgument("[gatherMm] Shapes " + shapeText(a.shape()) + " and " + shapeText(b.shape()) +
                              " cannot be multiplied.");
    }
    const MatrixPairs pairs =
        quantized::resolveMatrixPairs("gatherMm", lhsIndices, rhsIndices, Shape(a.shape().begin(), a.shape().end() - 2),
                                      Shape(b.shape().begin(), b.shape().end() - 2));
    // BLAS is called only for float and double, so narrower floating types are computed in float32
    // and converted back at the end.
    const Dtype computeType = type == Dtype::float64 ? Dtype::float64 : Dtype::float32;
    // The kernel finds matrices by plain offsets such as index * m * k, which holds only for
    // contiguous data.
    const Array left = contiguous(astype(a, computeType));
    const Array right = contiguous(astype(b, computeType));
    // Batch axes come first, then the matrix: batch {4} with 2 x 3 and 3 x 5 operands gives {4, 2,
    // 5}.
    Shape outShape = pairs.batch;
    outShape.insert(outShape.end(), {a.dim(-2), b.dim(-1)});
    Array out = Array::empty(outShape, computeType);
    if (computeType == Dtype::float64) {
        gatheredGemm<double>(left, right, pairs, sortedIndices, out);
    } else {
        gatheredGemm<float>(left, right, pairs, sortedIndices, out);
    }
    return astype(out, type);
}

} // namespace tensor
