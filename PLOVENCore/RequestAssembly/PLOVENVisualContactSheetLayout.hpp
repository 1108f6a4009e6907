#pragma once

#include "PLOVENCore/Foundation/Geometry.hpp"

#include <cstdint>
#include <optional>

namespace ploven {

// A square grid placing several images (the sampled frames of a video) on one square canvas.
// Image 0 sits top-left; images fill rows left to right, rows top to bottom. Cells are square,
// so with fewer rows than columns the bottom of the canvas stays empty.
class PLOVENVisualContactSheetLayout {
public:
    // Nothing for fewer than one image or a dimension that is not finite and positive.
    static std::optional<PLOVENVisualContactSheetLayout> make(std::int64_t imageCount, double dimension);

    std::int64_t imageCount() const { return imageCount_; }
    double dimension() const { return dimension_; }
    // The square root of the image count, rounded up.
    std::int64_t columnCount() const { return columnCount_; }
    std::int64_t rowCount() const;
    double cellSize() const;

    // The cell of image `index`; nothing outside 0 ..< imageCount.
    std::optional<Rect> cellFrame(std::int64_t index) const;
    // The source fitted into its cell without distortion and centred; nothing for a degenerate
    // source or an index out of range.
    std::optional<Rect> fittedFrame(const Rect& sourceExtent, std::int64_t index) const;

    friend bool operator==(const PLOVENVisualContactSheetLayout&, const PLOVENVisualContactSheetLayout&) = default;

private:
    PLOVENVisualContactSheetLayout(std::int64_t imageCount, double dimension, std::int64_t columnCount)
        : imageCount_(imageCount), dimension_(dimension), columnCount_(columnCount) {}

    std::int64_t imageCount_;
    double dimension_;
    std::int64_t columnCount_;
};

}  // namespace ploven
