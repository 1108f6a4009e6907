#pragma once

// Where the rows (runs along the last axis) of a view start, for kernels that work row by row. The rows are
// numbered in row-major order of the leading axes; the last axis itself must have stride 1.

#include "Libraries/Tensor/Array.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace tensor::fast {

class RowOffsets {
public:
    explicit RowOffsets(const Array& a) {
        assert(a.ndim() >= 1 && (a.dim(-1) <= 1 || a.strides().back() == 1));
        for (int axis = 0; axis + 1 < a.ndim(); ++axis) {
            if (a.shape()[axis] == 1) {
                continue;
            }
            // Merge with the previous axis when the two walk memory as one.
            if (!shape_.empty() && strides_.back() == a.strides()[axis] * a.shape()[axis]) {
                shape_.back() *= a.shape()[axis];
                strides_.back() = a.strides()[axis];
            } else {
                shape_.push_back(a.shape()[axis]);
                strides_.push_back(a.strides()[axis]);
            }
        }
        for (std::int64_t extent : shape_) {
            count_ *= extent;
        }
    }

    std::int64_t count() const { return count_; }

    std::int64_t operator()(std::int64_t row) const {
        std::int64_t offset = 0;
        for (int axis = static_cast<int>(shape_.size()) - 1; axis >= 0; --axis) {
            offset += (row % shape_[axis]) * strides_[axis];
            row /= shape_[axis];
        }
        return offset;
    }

private:
    Shape shape_;
    Strides strides_;
    std::int64_t count_ = 1;
};

// Rows per chunk when rows of `width` elements are split over a pool: about 16K elements, so that a chunk
// outweighs its scheduling.
inline std::size_t rowGrain(std::int64_t width) {
    return static_cast<std::size_t>(std::max<std::int64_t>(1, (1 << 14) / std::max<std::int64_t>(width, 1)));
}

} // namespace tensor::fast
