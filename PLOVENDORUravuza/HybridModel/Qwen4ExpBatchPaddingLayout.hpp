#pragma once

// Left padding of prompts of different lengths into one batch: row i gets leftPadding[i] pad positions in
// front so that every row's last token sits in the last column. Position ids skip the padding; validity
// masks hide it. Also the fixed reference check of a generated answer used by batch diagnostics.
// Conditions named "requires" are preconditions: a violation stops the process.

#include "Libraries/Tensor/Array.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

class Qwen4ExpBatchPaddingError : public std::runtime_error {
public:
    enum class Case { emptyBatch };
    explicit Qwen4ExpBatchPaddingError(Case errorCase);
    Case errorCase() const { return case_; }
    friend bool operator==(const Qwen4ExpBatchPaddingError& a, const Qwen4ExpBatchPaddingError& b) {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

struct Qwen4ExpBatchPaddingLayout {
    std::int64_t maxLength = 0;
    std::vector<std::int64_t> leftPadding;

    // Requires maxLength ≥ 0 and every padding in 0 … maxLength.
    Qwen4ExpBatchPaddingLayout(std::int64_t maxLength, std::vector<std::int64_t> leftPadding);

    std::int64_t batchSize() const { return std::int64_t(leftPadding.size()); }
    friend bool operator==(const Qwen4ExpBatchPaddingLayout&, const Qwen4ExpBatchPaddingLayout&) = default;
};

struct Qwen4ExpBatchReferenceCheck {
    std::vector<std::int32_t> expected;
    std::vector<std::int32_t> actual;

    bool matches() const { return expected == actual; }
    // First differing index within the shorter list; absent when they agree there (even if lengths differ).
    std::optional<std::size_t> firstMismatchIndex() const;
    friend bool operator==(const Qwen4ExpBatchReferenceCheck&, const Qwen4ExpBatchReferenceCheck&) = default;
};

inline constexpr std::string_view qwen4ExpBatchReferencePrompt =
    "Explique en français qui est le président de la Chine et quel est son rôle.";
inline const std::vector<std::int32_t> qwen4ExpBatchReferenceTokenIDs = {2229,   85648, 401,   1147,
                                                                         183085, 1725,  41016, 90171};

// Throws emptyBatch for no rows; requires every count ≥ 1.
Qwen4ExpBatchPaddingLayout qwen4ExpComputeBatchPaddingLayout(const std::vector<std::int64_t>& tokenCounts);

// Requires one row per layout entry, each exactly maxLength − leftPadding[i] long.
std::vector<std::vector<std::int32_t>> qwen4ExpLeftPadTokenIDs(const std::vector<std::vector<std::int32_t>>& rows,
                                                               const Qwen4ExpBatchPaddingLayout& layout,
                                                               std::int32_t padTokenID);

// Per row, maxLength positions: 0 in padding columns, then offset, offset + 1, … for the real tokens.
std::vector<std::vector<std::int32_t>> qwen4ExpLeftPaddedPositionIDs(const Qwen4ExpBatchPaddingLayout& layout,
                                                                     std::int64_t offset);
// The position of each row's next token after its prompt and `step` decoded tokens; requires step ≥ 0.
std::vector<std::int32_t> qwen4ExpLeftPaddedDecodePositionIDs(const std::vector<std::int64_t>& tokenCounts,
                                                              std::int64_t step);
// Entry (i, j) is true when padded column columnOffset + j holds a real token of row i.
std::vector<std::vector<bool>> qwen4ExpBatchPaddingValidityMask(const Qwen4ExpBatchPaddingLayout& layout,
                                                                std::int64_t columnOffset, std::int64_t columnCount);

// The list forms above as arrays: int32 [3, batch, maxLength] and [3, batch, 1] (the three rotary components
// equal for text), and a Boolean [batch, columnCount].
tensor::Array qwen4ExpLeftPaddedPositionIDsArray(const Qwen4ExpBatchPaddingLayout& layout, std::int64_t offset);
tensor::Array qwen4ExpLeftPaddedDecodePositionIDsArray(const std::vector<std::int64_t>& tokenCounts, std::int64_t step);
tensor::Array qwen4ExpBatchPaddingValidityMaskArray(const std::vector<std::int64_t>& leftPadding,
                                                    std::int64_t columnOffset, std::int64_t columnCount);

// The reference check when the trimmed prompt is exactly the reference prompt: the expected ids against the
// first 8 generated ones. Absent for any other prompt.
std::optional<Qwen4ExpBatchReferenceCheck> qwen4ExpCheckBatchReference(std::string_view prompt,
                                                                       const std::vector<std::int32_t>& generated);

} // namespace ploven
