/*
 * Turns the optional index arrays of a gathered matrix product into two flat lists, where entry p
 * of each names the operand matrix that product p multiplies. Indices are defaulted or
 * type-checked first, then broadcast against each other, and only then range-checked and
 * flattened. The runs are built from the right list alone.
 */
#include "Libraries/Tensor/ops/quantized/MatrixPairs.hpp"

#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <algorithm>
#include <numeric>
#include <string>

namespace tensor::quantized {
namespace {

Array indicesOrDefault(const char* operation, const char* name, const std::optional<Array>& indices,
                       const Shape& batch) {
    if (!indices) {
        return reshape(arange(elementCount(batch, operation), Dtype::int64), batch);
    }
    if (!isInteger(indices->dtype())) {
        throw InvalidArgument(std::string("[") + operation + "] " + name + " must be integers, not " +
                              std::string(dtypeName(indices->dtype())) + ".");
    }
    return *indices;
}

std::vector<std::int64_t> checkedIndices(const char* operation, const char* name, const Array& indices,
                                         const Shape& batch, std::int64_t count) {
    std::vector<std::int64_t> values = broadcastTo(indices, batch).toVector<std::int64_t>();
    for (const std::int64_t value : values) {
        // Negative values are rejected, not counted from the end.
        if (value < 0 || value >= count) {
            throw InvalidArgument(std::string("[") + operation + "] " + name + " holds " + std::to_string(value) +
                                  ", outside the " + std::to_string(count) + " matrices of its operand.");
        }
    }
    return values;
}

} // namespace

std::vector<MatrixPairs::Run> MatrixPairs::runsByRight(bool alreadyGrouped) const {
    std::vector<std::int64_t> order(right.size());
    std::iota(order.begin(), order.end(), 0);
    if (!alreadyGrouped) {
        // Stability keeps the products of one matrix in ascending order: right = {1, 0, 1} sorts
        // to order {1, 0, 2}, giving runs 0:{1} and 1:{0, 2}.
        std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) { return right[a] < right[b]; });
    }
    std::vector<Run> runs;
    for (const std::int64_t product : order) {
        // Only neighbours are merged, so unsorted input passed as already grouped still covers
        // each product, but a matrix can then appear in several runs.
        if (runs.empty() || runs.back().matrix != right[product]) {
            runs.push_back({right[product], {}});
        }
        runs.back().products.push_back(product);
    }
    return runs;
}

MatrixPairs resolveMatrixPairs(const char* operation, const std::optional<Array>& lhsIndices,
                               const std::optional<Array>& rhsIndices, const Shape& leftBatch,
                               const Shape& rightBatch) {
    const Array lhs = indicesOrDefault(operation, "lhsIndices", lhsIndices, leftBatch);
    const Array rhs = indicesOrDefault(operation, "rhsIndices", rhsIndices, rightBatch);
    MatrixPairs pairs;
    // With batches {2, 1} and {3} and no indices, the shape is {2, 3}, left is 0 0 0 1 1 1 and
    // right is 0 1 2 0 1 2.
    pairs.batch = broadcastShapes(lhs.shape(), rhs.shape(), operation);
    pairs.left = checkedIndices(operation, "lhsIndices", lhs, pairs.batch, elementCount(leftBatch, operation));
    pairs.right = checkedIndices(operation, "rhsIndices", rhs, pairs.batch, elementCount(rightBatch, operation));
    return pairs;
}

} // namespace tensor::quantized
