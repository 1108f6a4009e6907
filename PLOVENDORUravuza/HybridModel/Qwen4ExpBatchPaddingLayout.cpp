/*
 * Turns prompt lengths into left paddings and derives padded token rows, position ids and validity
 * masks from them. The layout is computed first and the list functions read it row by row. The
 * position arrays are built from those lists, while the mask array repeats the list form's test as
 * one broadcast comparison. Position ids pass through one checked narrowing to 32 bits, so a value
 * that does not fit stops the process instead of wrapping. No state is kept between calls.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpBatchPaddingLayout.hpp"

#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Join.hpp"
#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"

#include <algorithm>
#include <limits>

namespace ploven {

namespace {

// The range is checked before the cast: 2147483647 passes and 2147483648 stops the process, where
// a bare cast would yield a different position.
std::int32_t position32(std::int64_t value) {
    qwen4ExpPrecondition(value >= std::numeric_limits<std::int32_t>::min() &&
                             value <= std::numeric_limits<std::int32_t>::max(),
                         "Qwen4ExpBatchPaddingLayout: a position does not fit 32 bits");
    return std::int32_t(value);
}

// [3, batch, columns] from per-row lists of equal length.
tensor::Array threeComponents(const std::vector<std::vector<std::int32_t>>& rows, std::int64_t columns) {
    std::vector<std::int32_t> flat;
    flat.reserve(rows.size() * std::size_t(columns));
    for (const auto& row : rows) {
        // Rows are laid end to end in row-major order, so a row of another length would shift
        // every row after it.
        flat.insert(flat.end(), row.begin(), row.end());
    }
    const tensor::Array plane(flat, {std::int64_t(rows.size()), columns});
    // Stacking on axis 0 adds the leading dimension: a [2, 5] plane becomes [3, 2, 5].
    return tensor::stack({plane, plane, plane}, 0);
}

} // namespace

Qwen4ExpBatchPaddingError::Qwen4ExpBatchPaddingError(Case errorCase)
    : std::runtime_error("Le lot ne contient aucune séquence."), case_(errorCase) {}

Qwen4ExpBatchPaddingLayout::Qwen4ExpBatchPaddingLayout(std::int64_t maxLength, std::vector<std::int64_t> leftPadding)
    : maxLength(maxLength), leftPadding(std::move(leftPadding)) {
    qwen4ExpPrecondition(maxLength >= 0, "Qwen4ExpBatchPaddingLayout: negative maximum length");
    // The parameter was moved into the member of the same name, so the loop must go through this;
    // the bare name would be the emptied parameter and nothing would be checked.
    for (const std::int64_t padding : this->leftPadding) {
        qwen4ExpPrecondition(padding >= 0 && padding <= maxLength,
                             "Qwen4ExpBatchPaddingLayout: padding outside the row");
    }
}

std::optional<std::size_t> Qwen4ExpBatchReferenceCheck::firstMismatchIndex() const {
    // Only the common prefix is compared: expected {1, 2, 3} and actual {1, 2} give no index
    // although matches() is false, so an absent index alone does not prove equality.
    const std::size_t common = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (expected[i] != actual[i]) {
            return i;
        }
    }
    return std::nullopt;
}

Qwen4ExpBatchPaddingLayout qwen4ExpComputeBatchPaddingLayout(const std::vector<std::int64_t>& tokenCounts) {
    // Must come before max_element, which returns the end iterator for an empty list and could not
    // be dereferenced.
    if (tokenCounts.empty()) {
        throw Qwen4ExpBatchPaddingError(Qwen4ExpBatchPaddingError::Case::emptyBatch);
    }
    for (const std::int64_t count : tokenCounts) {
        qwen4ExpPrecondition(count >= 1, "Qwen4ExpBatchPaddingLayout: a row without tokens");
    }
    const std::int64_t maxLength = *std::max_element(tokenCounts.begin(), tokenCounts.end());
    std::vector<std::int64_t> padding;
    padding.reserve(tokenCounts.size());
    for (const std::int64_t count : tokenCounts) {
        // Counts {3, 5, 2} give maxLength 5 and paddings {2, 0, 3}; the longest row gets none.
        padding.push_back(maxLength - count);
    }
    return Qwen4ExpBatchPaddingLayout(maxLength, std::move(padding));
}

std::vector<std::vector<std::int32_t>> qwen4ExpLeftPadTokenIDs(const std::vector<std::vector<std::int32_t>>& rows,
                                                               const Qwen4ExpBatchPaddingLayout& layout,
                                                               std::int32_t padTokenID) {
    qwen4ExpPrecondition(std::int64_t(rows.size()) == layout.batchSize(),
                         "Qwen4ExpBatchPaddingLayout: row count differs from the layout");
    std::vector<std::vector<std::int32_t>> padded;
    padded.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::int64_t padding = layout.leftPadding[i];
        // Makes each padded row exactly maxLength long: with maxLength 5 and padding 2 the row
        // must hold 3 ids.
        qwen4ExpPrecondition(padding + std::int64_t(rows[i].size()) == layout.maxLength,
                             "Qwen4ExpBatchPaddingLayout: row length differs from the layout");
        std::vector<std::int32_t> row(std::size_t(padding), padTokenID);
        row.insert(row.end(), rows[i].begin(), rows[i].end());
        padded.push_back(std::move(row));
    }
    return padded;
}

std::vector<std::vector<std::int32_t>> qwen4ExpLeftPaddedPositionIDs(const Qwen4ExpBatchPaddingLayout& layout,
                                                                     std::int64_t offset) {
    std::vector<std::vector<std::int32_t>> positions;
    positions.reserve(layout.leftPadding.size());
    for (const std::int64_t padding : layout.leftPadding) {
        // Padding columns keep the 0 set here. With offset 0 the first real token also has
        // position 0, so only the mask tells the two apart.
        std::vector<std::int32_t> row(std::size_t(layout.maxLength), 0);
        for (std::int64_t j = padding; j < layout.maxLength; ++j) {
            // With offset 10, maxLength 5 and padding 2 the row is 0, 0, 10, 11, 12.
            row[std::size_t(j)] = position32(offset + j - padding);
        }
        positions.push_back(std::move(row));
    }
    return positions;
}

std::vector<std::int32_t> qwen4ExpLeftPaddedDecodePositionIDs(const std::vector<std::int64_t>& tokenCounts,
                                                              std::int64_t step) {
    qwen4ExpPrecondition(step >= 0, "Qwen4ExpBatchPaddingLayout: negative decode step");
    std::vector<std::int32_t> positions;
    positions.reserve(tokenCounts.size());
    for (const std::int64_t count : tokenCounts) {
        // Tested before the addition, because signed overflow is undefined; position32 then
        // applies the narrower 32-bit limit to the sum.
        qwen4ExpPrecondition(count <= std::numeric_limits<std::int64_t>::max() - step,
                             "Qwen4ExpBatchPaddingLayout: decode position overflows");
        // A prompt of 3 tokens holds positions 0 to 2, so step 0 gives 3 and step 1 gives 4,
        // however much padding the row has.
        positions.push_back(position32(count + step));
    }
    return positions;
}

std::vector<std::vector<bool>> qwen4ExpBatchPaddingValidityMask(const Qwen4ExpBatchPaddingLayout& layout,
                                                                std::int64_t columnOffset, std::int64_t columnCount) {
    qwen4ExpPrecondition(columnCount >= 0, "Qwen4ExpBatchPaddingLayout: negative column count");
    // Relies on the check above: with a non-negative count the subtraction cannot overflow, and
    // afterwards columnOffset + j cannot either.
    qwen4ExpPrecondition(columnOffset <= std::numeric_limits<std::int64_t>::max() - columnCount,
                         "Qwen4ExpBatchPaddingLayout: column window overflows");
    std::vector<std::vector<bool>> mask;
    mask.reserve(layout.leftPadding.size());
    for (const std::int64_t padding : layout.leftPadding) {
        std::vector<bool> row(std::size_t(columnCount), false);
        for (std::int64_t j = 0; j < columnCount; ++j) {
            // With padding 2, offset 1 and 3 columns the row is false, true, true. Columns at or
            // past maxLength are true for each row, since no padding exceeds maxLength, so a
            // window may reach into the decoded tokens.
            row[std::size_t(j)] = columnOffset + j >= padding;
        }
        mask.push_back(std::move(row));
    }
    return mask;
}

tensor::Array qwen4ExpLeftPaddedPositionIDsArray(const Qwen4ExpBatchPaddingLayout& layout, std::int64_t offset) {
    return threeComponents(qwen4ExpLeftPaddedPositionIDs(layout, offset), layout.maxLength);
}

tensor::Array qwen4ExpLeftPaddedDecodePositionIDsArray(const std::vector<std::int64_t>& tokenCounts,
                                                       std::int64_t step) {
    std::vector<std::vector<std::int32_t>> rows;
    for (const std::int32_t position : qwen4ExpLeftPaddedDecodePositionIDs(tokenCounts, step)) {
        // One column per row, which gives the shape [3, batch, 1].
        rows.push_back({position});
    }
    return threeComponents(rows, 1);
}

tensor::Array qwen4ExpBatchPaddingValidityMaskArray(const std::vector<std::int64_t>& leftPadding,
                                                    std::int64_t columnOffset, std::int64_t columnCount) {
    qwen4ExpPrecondition(columnCount >= 0, "Qwen4ExpBatchPaddingLayout: negative column count");
    qwen4ExpPrecondition(columnOffset <= std::numeric_limits<std::int64_t>::max() - columnCount,
                         "Qwen4ExpBatchPaddingLayout: column window overflows");
    std::vector<std::int32_t> columns;
    columns.reserve(std::size_t(columnCount));
    for (std::int64_t j = 0; j < columnCount; ++j) {
        columns.push_back(position32(columnOffset + j));
    }
    // Called only for its check: the end of the window, one past its last column, must fit 32 bits
    // too. This also covers an empty window, for which the loop checks nothing, and makes the
    // accepted range narrower than that of the list form.
    position32(columnOffset + columnCount);
    std::vector<std::int32_t> paddings;
    paddings.reserve(leftPadding.size());
    for (const std::int64_t padding : leftPadding) {
        paddings.push_back(position32(padding));
    }
    // Shapes [1, columnCount] and [batch, 1] broadcast to [batch, columnCount], so each column
    // number is compared with each row's padding.
    return tensor::greaterEqual(tensor::Array(columns, {1, columnCount}),
                                tensor::Array(paddings, {std::int64_t(paddings.size()), 1}));
}

std::optional<Qwen4ExpBatchReferenceCheck> qwen4ExpCheckBatchReference(std::string_view prompt,
                                                                       const std::vector<std::int32_t>& generated) {
    if (trimmingWhitespaceAndNewlines(prompt) != qwen4ExpBatchReferencePrompt) {
        return std::nullopt;
    }
    // A short answer is compared as it is: 5 generated ids give an actual list of 5, which fails
    // matches() because the lengths differ.
    const std::size_t taken = std::min<std::size_t>(generated.size(), qwen4ExpBatchReferenceTokenIDs.size());
    return Qwen4ExpBatchReferenceCheck{qwen4ExpBatchReferenceTokenIDs,
                                       std::vector<std::int32_t>(generated.begin(), generated.begin() + taken)};
}

} // namespace ploven
