// quantizedMatmul and gatherQmm: argument checking, then every (activation matrix, weight matrix) product is
// grouped by weight matrix and handed to the packed product with all the rows that use that matrix.

#include "Libraries/Tensor/ScratchBuffer.hpp"
#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/Linalg.hpp"
#include "Libraries/Tensor/ops/quantized/MatrixPairs.hpp"
#include "Libraries/Tensor/ops/quantized/PackedProduct.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace tensor {
namespace {

using namespace quantized;

std::atomic<DecodeActivations> decodeActivationsSetting{DecodeActivations::int8};

Shape batchShape(const Array& a) { return Shape(a.shape().begin(), a.shape().end() - 2); }

Dtype productType(const char* operation, const Array& x, const Array& scales, const std::optional<Array>& biases) {
    if (!isFloating(x.dtype())) {
        throw InvalidArgument(std::string("[") + operation + "] The input must be floating, not " +
                              std::string(dtypeName(x.dtype())) + ".");
    }
    Dtype type = x.dtype();
    if (isFloating(scales.dtype())) {
        type = promoteTypes(type, scales.dtype());
    }
    return biases ? promoteTypes(type, biases->dtype()) : type;
}

void checkInnerSize(const char* operation, const Array& x, std::int64_t inner, const Array& w) {
    if (x.ndim() == 0 || x.dim(-1) != inner) {
        throw InvalidArgument(std::string("[") + operation + "] An input of shape " + shapeText(x.shape()) +
                              " cannot be multiplied with quantised weights of shape " + shapeText(w.shape()) + ".");
    }
}

// out[i] = x[left[i]] @ dequantize(w[right[i]]).T over the pairs, as [batch..., M, N] float32.
Array gatheredProduct(const Array& x, const PackedMatrices& matrices, const MatrixPairs& pairs, bool sorted,
                      ThreadPool& pool) {
    const std::int64_t m = x.dim(-2);
    const std::int64_t k = matrices.k;
    const std::int64_t n = matrices.n;
    const Array xf = contiguous(astype(x, Dtype::float32));
    Shape outShape = pairs.batch;
    outShape.insert(outShape.end(), {m, n});
    Array out = Array::empty(outShape, Dtype::float32);
    const float* xs = xf.data<float>();
    float* result = out.mutableData<float>();
    for (const MatrixPairs::Run& run : pairs.runsByRight(sorted)) {
        const auto count = static_cast<std::int64_t>(run.products.size());
        if (count == 1) {
            const std::int64_t p = run.products.front();
            multiplyPacked(matrices, run.matrix, xs + pairs.left[p] * m * k, m, x.dtype(), result + p * m * n, pool);
            continue;
        }
        ScratchBuffer<float> rows(static_cast<std::size_t>(count * m * k));
        ScratchBuffer<float> products(static_cast<std::size_t>(count * m * n));
        for (std::int64_t i = 0; i < count; ++i) {
            const float* source = xs + pairs.left[run.products[i]] * m * k;
            std::copy(source, source + m * k, rows.data() + i * m * k);
        }
        multiplyPacked(matrices, run.matrix, rows.data(), count * m, x.dtype(), products.data(), pool);
        for (std::int64_t i = 0; i < count; ++i) {
            std::copy(products.data() + i * m * n, products.data() + (i + 1) * m * n, result + run.products[i] * m * n);
        }
    }
    return out;
}

} // namespace

void setDecodeActivations(DecodeActivations activations) { decodeActivationsSetting.store(activations); }

DecodeActivations decodeActivations() { return decodeActivationsSetting.load(); }

Array quantizedMatmul(const Array& x, const Array& w, const Array& scales, const std::optional<Array>& biases,
                      bool transpose, std::optional<int> groupSize, std::optional<int> bits, QuantizationMode mode,
                      StreamOrDevice stream) {
    const char* operation = "quantizedMatmul";
    const Layout layout = resolveLayout(operation, groupSize, bits, mode);
    const std::int64_t k = checkPackedOperands(operation, layout, w, scales, biases);
    const Dtype type = productType(operation, x, scales, biases);
    if (!transpose) {
        // Weights stored [K, N]: groups run along the output axis, so there is nothing to gain from decoding
        // them in the product.
        checkInnerSize(operation, x, w.dim(-2), w);
        const Array weights = dequantize(w, scales, biases, groupSize, bits, mode, Dtype::float32, stream);
        return astype(matmul(astype(x, Dtype::float32), weights), type);
    }
    checkInnerSize(operation, x, k, w);
    ThreadPool& pool = resolveStream(stream).threadPool();
    const PackedMatrices matrices = packedMatrices(layout, w, scales, biases, k);
    if (w.ndim() == 2) {
        // One weight matrix: every leading axis of x is rows of one product.
        const Array xf = contiguous(astype(x, Dtype::float32));
        Shape outShape = x.shape();
        outShape.back() = matrices.n;
        Array out = Array::empty(outShape, Dtype::float32);
        multiplyPacked(matrices, 0, xf.data<float>(), k == 0 ? x.size() : x.size() / k,
                       x.dtype(), out.mutableData<float>(), pool);
        return astype(out, type);
    }
    if (x.ndim() < 2) {
        throw InvalidArgument("[quantizedMatmul] A vector cannot be multiplied with a batch of weight matrices of shape " +
                              shapeText(w.shape()) + ".");
    }
    const Shape xBatch = batchShape(x);
    const Shape wBatch = batchShape(w);
    const Shape batch = broadcastShapes(xBatch, wBatch, operation);
    const Array lhs = broadcastTo(reshape(arange(elementCount(xBatch, operation), Dtype::int64), xBatch), batch);
    const Array rhs = broadcastTo(reshape(arange(elementCount(wBatch, operation), Dtype::int64), wBatch), batch);
    const MatrixPairs pairs = resolveMatrixPairs(operation, lhs, rhs, xBatch, wBatch);
    return astype(gatheredProduct(x, matrices, pairs, false, pool), type);
}

Array gatherQmm(const Array& x, const Array& w, const Array& scales, const std::optional<Array>& biases,
                const std::optional<Array>& lhsIndices, const std::optional<Array>& rhsIndices, bool transpose,
                std::optional<int> groupSize, std::optional<int> bits, QuantizationMode mode, bool sortedIndices,
                StreamOrDevice stream) {
    const char* operation = "gatherQmm";
    const Layout layout = resolveLayout(operation, groupSize, bits, mode);
    const std::int64_t k = checkPackedOperands(operation, layout, w, scales, biases);
    const Dtype type = productType(operation, x, scales, biases);
    if (x.ndim() < 2) {
        throw InvalidArgument("[gatherQmm] The input needs at least two axes, not shape " + shapeText(x.shape()) + ".");
    }
    if (!transpose) {
        checkInnerSize(operation, x, w.dim(-2), w);
        const Array weights = dequantize(w, scales, biases, groupSize, bits, mode, Dtype::float32, stream);
        return astype(gatherMm(x, weights, lhsIndices, rhsIndices, sortedIndices, stream), type);
    }
    checkInnerSize(operation, x, k, w);
    const MatrixPairs pairs = resolveMatrixPairs(operation, lhsIndices, rhsIndices, batchShape(x), batchShape(w));
    const PackedMatrices matrices = packedMatrices(layout, w, scales, biases, k);
    return astype(gatheredProduct(x, matrices, pairs, sortedIndices, resolveStream(stream).threadPool()), type);
}

} // namespace tensor
