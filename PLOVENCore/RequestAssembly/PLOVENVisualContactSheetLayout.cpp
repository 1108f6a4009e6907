/*
 * Works out by arithmetic alone where each image goes on a square canvas. make refuses bad input
 * and fixes the column count once; row count, cell size and frames are derived from it on demand,
 * and their divisions rely on make having ensured at least one image.
 */
#include "PLOVENCore/RequestAssembly/PLOVENVisualContactSheetLayout.hpp"

#include <algorithm>
#include <cmath>

namespace ploven {

namespace {

// The smallest c with c * c >= n, exact where a floating-point square root is not.
std::int64_t ceilingSquareRoot(std::int64_t n) {
    // The rounded root may be off either way, so the loops step it down and then up: for 5 it
    // starts at 2, and 2 * 2 < 5 moves it to 3.
    auto root = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(n)));
    const auto target = static_cast<std::uint64_t>(n);
    while (root > 0 && (root - 1) * (root - 1) >= target) --root;
    while (root * root < target) ++root;
    return static_cast<std::int64_t>(root);
}

bool isPositiveFinite(double value) { return std::isfinite(value) && value > 0; }

}  // namespace

std::optional<PLOVENVisualContactSheetLayout> PLOVENVisualContactSheetLayout::make(std::int64_t imageCount,
                                                                                   double dimension) {
    if (imageCount < 1 || !isPositiveFinite(dimension)) return std::nullopt;
    return PLOVENVisualContactSheetLayout(imageCount, dimension, ceilingSquareRoot(imageCount));
}

std::int64_t PLOVENVisualContactSheetLayout::rowCount() const {
    return imageCount_ / columnCount_ + (imageCount_ % columnCount_ == 0 ? 0 : 1);
}

double PLOVENVisualContactSheetLayout::cellSize() const { return dimension_ / static_cast<double>(columnCount_); }

std::optional<Rect> PLOVENVisualContactSheetLayout::cellFrame(std::int64_t index) const {
    if (index < 0 || index >= imageCount_) return std::nullopt;
    const double size = cellSize();
    const auto row = static_cast<double>(index / columnCount_);
    const auto column = static_cast<double>(index % columnCount_);
    // y grows upwards, hence the subtraction: on a 300 canvas with 5 images, index 4 is row 1,
    // column 1, and its frame starts at (100, 100).
    return Rect{size * column, dimension_ - size * (row + 1), size, size};
}

std::optional<Rect> PLOVENVisualContactSheetLayout::fittedFrame(const Rect& sourceExtent, std::int64_t index) const {
    if (!isPositiveFinite(sourceExtent.width) || !isPositiveFinite(sourceExtent.height)) return std::nullopt;
    const std::optional<Rect> cell = cellFrame(index);
    if (!cell) return std::nullopt;
    // The smaller ratio makes both sides fit, and small sources are enlarged: 200 x 100 in a cell
    // of 100 gives 0.5, so 100 x 50.
    const double scale = std::min(cell->height / sourceExtent.height, cell->width / sourceExtent.width);
    const double width = sourceExtent.width * scale;
    const double height = sourceExtent.height * scale;
    return Rect{cell->midX() - width / 2, cell->midY() - height / 2, width, height};
}

}  // namespace ploven
