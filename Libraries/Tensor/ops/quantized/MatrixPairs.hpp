#pragma once

// Which left and right batch matrices each product of a gathered matrix product multiplies, and the products
// grouped by right matrix so that every weight matrix is read once for all the rows that use it.

#include "Libraries/Tensor/Array.hpp"

#include <optional>
#include <vector>

namespace tensor::quantized {

struct MatrixPairs {
    Shape batch;                    // the result's batch shape
    std::vector<std::int64_t> left;  // per product, the index into the left operand's flattened batch
    std::vector<std::int64_t> right; // per product, the index into the right operand's flattened batch

    struct Run {
        std::int64_t matrix;               // right matrix
        std::vector<std::int64_t> products; // products that use it, in order
    };
    // Products grouped by right matrix; `alreadyGrouped` only saves the sort.
    std::vector<Run> runsByRight(bool alreadyGrouped) const;
};

// Absent indices stand for every batch matrix in order, shaped like the batch axes. Throws InvalidArgument for
// non-integer indices, shapes that do not broadcast, or an index outside its operand's batch.
MatrixPairs resolveMatrixPairs(const char* operation, const std::optional<Array>& lhsIndices,
                               const std::optional<Array>& rhsIndices, const Shape& leftBatch,
                               const Shape& rightBatch);

} // namespace tensor::quantized
