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
#include <memory>
#include <string>
#include <vector>

namespace tensor {
namespace {

using namespace quantized;

// Shared by all threads and read back through decodeActivations(); the products in this file do
// not consult it.
std::atomic<DecodeActivations> decodeActivationsSetting{DecodeActivations::int8};

// Needs at least two axes, since the end iterator is moved back by two; callers check x before
// they get here. [5, 3, M, K] gives [5, 3], and a plain matrix gives the empty shape, which stands
// for one matrix.
Shape batchShape(const Array& a) { return Shape(a.shape().begin(), a.shape().end() - 2); }

// Gives the type the caller gets back, whatever type the arithmetic runs in. bfloat16 activations
// with float32 scales give float32, and biases can widen the type once more.
Dtype productType(const char* operation, const Array& x, const Array& scales, const std::optional<Array>& biases) {
    if (!isFloating(x.dtype())) {
        throw InvalidArgument(std::string("[") + operation + "] The input must be floating, not " +
                              std::string(dtypeName(x.dtype())) + ".");
    }
    Dtype type = x.dtype();
    // Scales that are not floating say nothing about the precision of the result, so they are left
    // out of the promotion.
    if (isFloating(scales.dtype())) {
        type = promoteTypes(type, scales.dtype());
    }
    return biases ? promoteTypes(type, biases->dtype()) : type;
}

// The inner size is passed in because the last axis of w counts packed words, not values; for
// transposed weights it is the K that checkPackedOperands returned.
void checkInnerSize(const char* operation, const Array& x, std::int64_t inner, const Array& w) {
    // The scalar test comes first so that dim(-1) is not asked of an array without axes.
    if (x.ndim() == 0 || x.dim(-1) != inner) {
        throw InvalidArgument(std::string("[") + operation + "] An input of shape " + shapeText(x.shape()) +
                              " cannot be multiplied with quantised weights of shape " + shapeText(w.shape()) + ".");
    }
}

// out[i] = x[left[i]] @ dequantize(w[right[i]]).T over the pairs, as [batch..., M, N] float32. Each weight matrix
// is multiplied once with all the rows that use it; the matrices with few rows (a mixture's experts at decode)
// go through the pool together.
Array gatheredProduct(const Array& x, const PackedMatrices& matrices, const MatrixPairs& pairs, bool sorted,
                      ThreadPool& pool) {
    const std::int64_t m = x.dim(-2);
    const std::int64_t k = matrices.k;
    const std::int64_t n = matrices.n;
    // A contiguous copy makes matrix i start at i * m * k, which the pointer arithmetic below
    // relies on. The original x.dtype() is still handed to the products, because xf no longer
    // shows it.
    const Array xf = contiguous(astype(x, Dtype::float32));
    Shape outShape = pairs.batch;
    outShape.insert(outShape.end(), {m, n});
    Array out = Array::empty(outShape, Dtype::float32);
    const float* xs = xf.data<float>();
    float* result = out.mutableData<float>();
    // A run of several products multiplies a gathered copy of their rows into a gathered result.
    struct Gathered {
        // Here rowLength is a whole activation matrix (m * k floats) and productLength a whole
        // result (m * n). For products {1, 4} and rowLength 6, matrix left[1] lands at floats 0 to
        // 5 and matrix left[4] at 6 to 11, so one multiplication can run over them as adjacent
        // rows.
        Gathered(const MatrixPairs::Run& run, const float* xs, const MatrixPairs& pairs, std::int64_t rowLength,
                 std::int64_t productLength)
            : run(run), rows(run.products.size() * static_cast<std::size_t>(rowLength)),
              products(run.products.size() * static_cast<std::size_t>(productLength)) {
            for (std::size_t i = 0; i < run.products.size(); ++i) {
                const float* source = xs + pairs.left[run.products[i]] * rowLength;
                std::copy(source, source + rowLength, rows.data() + static_cast<std::int64_t>(i) * rowLength);
            }
        }
        // Undoes the gathering on the output side: slot i of the scratch result goes to the
        // position of pair run.products[i]. It may be called only after the multiplication has
        // filled products.
        void scatter(float* result, std::int64_t productLength) const {
            for (std::size_t i = 0; i < run.products.size(); ++i) {
                const float* product = products.data() + static_cast<std::int64_t>(i) * productLength;
                std::copy(product, product + productLength, result + run.products[i] * productLength);
            }
        }
        // A reference into the vector of runs, which therefore must outlive this object and must
        // not be resized.
        const MatrixPairs::Run& run;
        ScratchBuffer<float> rows;
        ScratchBuffer<float> products;
    };
    const std::vector<MatrixPairs::Run> runs = pairs.runsByRight(sorted);
    // Held by pointer so that growing the vector does not move the objects. The entries of
    // `together` keep raw pointers into their buffers, which must stay valid until the joint
    // multiplication and the scattering are done.
    std::vector<std::unique_ptr<Gathered>> gathered;
    std::vector<PackedProductRows> together;
    for (const MatrixPairs::Run& run : runs) {
        // All rows that meet this weight matrix: three products with m = 2 count as 6 rows, and
        // that sum, not m, decides the path.
        const auto rows = static_cast<std::int64_t>(run.products.size()) * m;
        // A single product is already contiguous on both sides, so it reads from xs and writes
        // into the result without scratch copies.
        if (run.products.size() == 1) {
            const std::int64_t p = run.products.front();
            const PackedProductRows product{run.matrix, xs + pairs.left[p] * m * k, rows, result + p * m * n};
            // A large run is multiplied at once with the whole pool; a small one is only queued,
            // and its output does not exist until multiplyPackedTogether has run.
            if (rows > decodePathRows) {
                multiplyPacked(matrices, product.index, product.x, rows, x.dtype(), product.out, pool);
            } else {
                together.push_back(product);
            }
        } else if (rows > decodePathRows) {
            // This copy lives for one iteration only, so the scratch memory of large runs does not
            // pile up.
            Gathered copy(run, xs, pairs, m * k, m * n);
            multiplyPacked(matrices, run.matrix, copy.rows.data(), rows, x.dtype(), copy.products.data(), pool);
            copy.scatter(result, m * n);
        } else {
            Gathered& copy = *gathered.emplace_back(std::make_unique<Gathered>(run, xs, pairs, m * k, m * n));
            together.push_back({run.matrix, copy.rows.data(), rows, copy.products.data()});
        }
    }
    multiplyPackedTogether(matrices, together, x.dtype(), pool);
    // Only queued runs with several products need this step; queued single products were written
    // straight into the result.
    for (const auto& copy : gathered) {
        copy->scatter(result, m * n);
    }
    return out;
}

} // namespace

void setDecodeActivations(DecodeActivations activations) { decodeActivationsSetting.store(activations); }

DecodeActivations decodeActivations() { return decodeActivationsSetting.load(); }

// Operands are checked before any work. Transposed weights then take one of two routes: a single
// matrix is multiplied with all rows of x at once, while a batch is turned into index pairs for
// gatheredProduct. Float results are computed in float32 and cast to the promoted type at the end.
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
        Shape outShape = x.shape();
        outShape.back() = matrices.n;
        // An x of shape [2, 5, 64] with k = 64 has 640 / 64 = 10 rows. When k is 0 the array is
        // empty and its size, 0, serves as the row count, which avoids dividing by zero.
        const std::int64_t rows = k == 0 ? x.size() : x.size() / k;
        if (x.dtype() == Dtype::bfloat16 &&
            (type == Dtype::float32 || type == Dtype::bfloat16 || type == Dtype::float16)) {
            const Array xb = contiguous(x);
            // Stored in the product's own type as it is made.
            Array direct = Array::empty(outShape, type);
            // A false return means the int8 path did not deliver the product; `direct` is then
            // dropped and the float path below computes everything afresh.
            if (multiplyPackedInt8(matrices, 0, xb.data<bfloat16_t>(), rows, type, direct.mutableRawData(), pool)) {
                return direct;
            }
        }
        Array out = Array::empty(outShape, Dtype::float32);
        const Array xf = contiguous(astype(x, Dtype::float32));
        multiplyPacked(matrices, 0, xf.data<float>(), rows, x.dtype(), out.mutableData<float>(), pool);
        return astype(out, type);
    }
    // Must come before batchShape(x), which would step in front of the shape's first axis for a
    // vector.
    if (x.ndim() < 2) {
        throw InvalidArgument("[quantizedMatmul] A vector cannot be multiplied with a batch of weight matrices of shape " +
                              shapeText(w.shape()) + ".");
    }
    const Shape xBatch = batchShape(x);
    const Shape wBatch = batchShape(w);
    const Shape batch = broadcastShapes(xBatch, wBatch, operation);
    // Numbers the matrices of each operand and broadcasts the numbers instead of the data. Batches
    // [2, 1] and [3] give [2, 3], with lhs {0,0,0, 1,1,1} and rhs {0,1,2, 0,1,2}: six pairs in
    // which each weight matrix occurs twice, so its rows can be multiplied in one go.
    const Array lhs = broadcastTo(reshape(arange(elementCount(xBatch, operation), Dtype::int64), xBatch), batch);
    const Array rhs = broadcastTo(reshape(arange(elementCount(wBatch, operation), Dtype::int64), wBatch), batch);
    const MatrixPairs pairs = resolveMatrixPairs(operation, lhs, rhs, xBatch, wBatch);
    // Sortedness is not claimed, because broadcasting can repeat the weight numbers out of order,
    // as in 0, 1, 2, 0, 1, 2.
    return astype(gatheredProduct(x, matrices, pairs, false, pool), type);
}

// Returns one result per entry of weights, in their order, as separate calls of quantizedMatmul
// with transposed weights would. The shared path is an optimisation that can be declined at two
// points, by the checks up front or by the kernel call, and both lead to the loop at the end.
std::vector<Array> quantizedMatmuls(const Array& x, std::span<const QuantizedArrays> weights,
                                    std::optional<int> groupSize, std::optional<int> bits, QuantizationMode mode,
                                    StreamOrDevice stream) {
    const char* operation = "quantizedMatmuls";
    const Layout layout = resolveLayout(operation, groupSize, bits, mode);
    // The shared path takes what quantizedMatmul's int8 prefill path takes: bfloat16 rows times single matrices
    // of one width, into a type it stores directly.
    const auto shared = [&] {
        if (weights.size() < 2 || x.dtype() != Dtype::bfloat16) {
            return false;
        }
        for (const QuantizedArrays& w : weights) {
            const std::int64_t k = checkPackedOperands(operation, layout, w.weight, w.scales, w.biases);
            const Dtype type = productType(operation, x, w.scales, w.biases);
            // A wrong inner size returns false here instead of throwing; the loop at the end then
            // reaches quantizedMatmul, which reports it with both shapes.
            if (w.weight.ndim() != 2 || x.ndim() == 0 || x.dim(-1) != k ||
                (type != Dtype::float32 && type != Dtype::bfloat16 && type != Dtype::float16)) {
                return false;
            }
        }
        return true;
    };
    if (shared()) {
        const std::int64_t k = x.dim(-1);
        const std::int64_t rows = k == 0 ? x.size() : x.size() / k;
        const Array xb = contiguous(x);
        std::vector<PackedMatrices> matrices;
        std::vector<Array> results;
        std::vector<PrefillProduct> products;
        matrices.reserve(weights.size());
        for (const QuantizedArrays& w : weights) {
            matrices.push_back(packedMatrices(layout, w.weight, w.scales, w.biases, k));
            Shape outShape = x.shape();
            outShape.back() = matrices.back().n;
            results.push_back(Array::empty(outShape, productType(operation, x, w.scales, w.biases)));
        }
        // The addresses are taken only after both vectors are complete, since adding elements
        // could otherwise move what the products point to.
        for (std::size_t i = 0; i < weights.size(); ++i) {
            products.push_back({&matrices[i], 0, results[i].mutableRawData()});
        }
        // Of one result type, as the products store it.
        const bool oneType = std::all_of(results.begin(), results.end(),
                                         [&](const Array& r) { return r.dtype() == results.front().dtype(); });
        // One type is passed for all products, so a mix, such as float32 scales in one entry and
        // bfloat16 in another, goes through the separate calls. If the call returns false, the
        // prepared results are discarded.
        if (oneType && multiplyPackedInt8(products, xb.data<bfloat16_t>(), rows, results.front().dtype(),
                                          resolveStream(stream).threadPool())) {
            return results;
        }
    }
    std::vector<Array> results;
    // Also covers an empty list, which yields an empty vector once the layout has been resolved.
    for (const QuantizedArrays& w : weights) {
        results.push_back(quantizedMatmul(x, w.weight, w.scales, w.biases, true, groupSize, bits, mode, stream));
    }
    return results;
}

// The index arrays choose which matrix of x meets which matrix of w. They count over the batch
// axes of each operand, so the last two axes take no part in them.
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
        // Decodes every matrix of w, including those that no index selects, before gatherMm picks
        // the ones it needs.
        const Array weights = dequantize(w, scales, biases, groupSize, bits, mode, Dtype::float32, stream);
        return astype(gatherMm(x, weights, lhsIndices, rhsIndices, sortedIndices, stream), type);
    }
    checkInnerSize(operation, x, k, w);
    const MatrixPairs pairs = resolveMatrixPairs(operation, lhsIndices, rhsIndices, batchShape(x), batchShape(w));
    const PackedMatrices matrices = packedMatrices(layout, w, scales, biases, k);
    // Here sortedIndices is passed on from the caller to the grouping by weight matrix, unlike in
    // quantizedMatmul.
    return astype(gatheredProduct(x, matrices, pairs, sortedIndices, resolveStream(stream).threadPool()), type);
}

} // namespace tensor
