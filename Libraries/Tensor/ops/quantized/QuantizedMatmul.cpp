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

// Rows first … first + count - 1 of packed matrix `index`, as a packed matrix of its own.
PackedMatrices packedRows(const PackedMatrices& m, std::int64_t index, std::int64_t first, std::int64_t count) {
    const auto rows = [&](const Array& table) {
        const Array flat = reshape(table, {-1, table.dim(-1)});
        return sliceAxis(flat, 0, index * m.n + first, index * m.n + first + count);
    };
    return {m.layout, rows(m.words), rows(m.scales), m.biases ? std::optional<Array>(rows(*m.biases)) : std::nullopt,
            count, m.k};
}

// The activation rows of every product of a run, one after the other.
void gatherRunRows(const float* xs, const MatrixPairs& pairs, const MatrixPairs::Run& run, std::int64_t m,
                   std::int64_t k, float* rows) {
    for (std::size_t i = 0; i < run.products.size(); ++i) {
        const float* source = xs + pairs.left[static_cast<std::size_t>(run.products[i])] * m * k;
        std::copy(source, source + m * k, rows + static_cast<std::int64_t>(i) * m * k);
    }
}

// Every run reads few enough rows to take the decode path (a token's chosen experts): the runs share one round
// of the pool, split by weight rows over all their matrices, instead of a round per matrix, which left most
// threads waiting through each small product's start and end.
void fewRowsGatheredProduct(const float* xs, const PackedMatrices& matrices, const MatrixPairs& pairs,
                            const std::vector<MatrixPairs::Run>& runs, std::int64_t m, Dtype source, float* result,
                            ThreadPool& pool) {
    const std::int64_t k = matrices.k, n = matrices.n;
    std::vector<std::int64_t> rowOffsets(runs.size() + 1, 0);
    for (std::size_t r = 0; r < runs.size(); ++r) {
        rowOffsets[r + 1] = rowOffsets[r] + static_cast<std::int64_t>(runs[r].products.size()) * m;
    }
    ScratchBuffer<float> rows(static_cast<std::size_t>(rowOffsets.back() * k));
    for (std::size_t r = 0; r < runs.size(); ++r) {
        gatherRunRows(xs, pairs, runs[r], m, k, rows.data() + rowOffsets[r] * k);
    }
    const auto total = static_cast<std::size_t>(static_cast<std::int64_t>(runs.size()) * n);
    pool.parallelFor(total, 16, [&](std::size_t begin, std::size_t end) {
        for (auto at = static_cast<std::int64_t>(begin); at < static_cast<std::int64_t>(end);) {
            const auto r = static_cast<std::size_t>(at / n);
            const std::int64_t first = at % n, count = std::min(n - first, static_cast<std::int64_t>(end) - at);
            const MatrixPairs::Run& run = runs[r];
            const std::int64_t activationRows = rowOffsets[r + 1] - rowOffsets[r];
            ScratchBuffer<float> part(static_cast<std::size_t>(activationRows * count));
            // Inside a chunk the product runs on this thread alone.
            multiplyPacked(packedRows(matrices, run.matrix, first, count), 0, rows.data() + rowOffsets[r] * k,
                           activationRows, source, part.data(), pool);
            for (std::int64_t row = 0; row < activationRows; ++row) {
                const std::int64_t product = run.products[static_cast<std::size_t>(row / m)];
                std::copy(part.data() + row * count, part.data() + (row + 1) * count,
                          result + (product * m + row % m) * n + first);
            }
            at += count;
        }
    });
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
    const std::vector<MatrixPairs::Run> runs = pairs.runsByRight(sorted);
    const bool fewRowsEach = runs.size() > 1 && k > 0 && n > 0 && std::all_of(runs.begin(), runs.end(), [&](const auto& run) {
        return static_cast<std::int64_t>(run.products.size()) * m <= decodePathRows;
    });
    if (fewRowsEach && m > 0) {
        fewRowsGatheredProduct(xs, matrices, pairs, runs, m, x.dtype(), result, pool);
        return out;
    }
    for (const MatrixPairs::Run& run : runs) {
        const auto count = static_cast<std::int64_t>(run.products.size());
        if (count == 1) {
            const std::int64_t p = run.products.front();
            multiplyPacked(matrices, run.matrix, xs + pairs.left[p] * m * k, m, x.dtype(), result + p * m * n, pool);
            continue;
        }
        ScratchBuffer<float> rows(static_cast<std::size_t>(count * m * k));
        ScratchBuffer<float> products(static_cast<std::size_t>(count * m * n));
        gatherRunRows(xs, pairs, run, m, k, rows.data());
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
