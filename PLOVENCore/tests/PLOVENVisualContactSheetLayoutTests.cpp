/*
 * Checks how a number of images and a sheet size become a square grid of cells, and how a source
 * rectangle is fitted into one of them. Out-of-range counts, sizes, indices and sources yield an
 * empty result instead of an exception, so the tests assert that a layout exists before
 * dereferencing it. The expected frames have their origin at the bottom left, so the first row has
 * the largest y.
 */
#include "PLOVENCore/RequestAssembly/PLOVENVisualContactSheetLayout.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ploven::plovenVisualContactSheetLayoutTests {

TEST(PLOVENVisualContactSheetLayoutTests, RefusesOutOfRangeInputs) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(PLOVENVisualContactSheetLayout::make(0, 1024));
    EXPECT_FALSE(PLOVENVisualContactSheetLayout::make(-3, 1024));
    for (double dimension : {0.0, -1.0, infinity, -infinity, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_FALSE(PLOVENVisualContactSheetLayout::make(4, dimension)) << dimension;
    }
}

TEST(PLOVENVisualContactSheetLayoutTests, GridIsTheRoundedUpSquareRoot) {
    struct Case {
        std::int64_t images, columns, rows;
    };
    // Columns are the square root rounded up, and rows are the images divided by columns, rounded
    // up: 10 gives 4 columns, then 10 / 4 gives 3 rows. The last two cases lie beyond the integers
    // a double holds exactly, and 3037000500 squared no longer fits in 64 signed bits.
    for (const Case& c : {Case{1, 1, 1}, {2, 2, 1}, {4, 2, 2}, {5, 3, 2}, {9, 3, 3}, {10, 4, 3}, {16, 4, 4},
                          {17, 5, 4}, {3037000499LL * 3037000499LL, 3037000499, 3037000499},
                          {std::numeric_limits<std::int64_t>::max(), 3037000500, 3037000500}}) {
        const auto layout = PLOVENVisualContactSheetLayout::make(c.images, 900);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->columnCount(), c.columns) << c.images;
        EXPECT_EQ(layout->rowCount(), c.rows) << c.images;
    }
}

TEST(PLOVENVisualContactSheetLayoutTests, CellsFillRowsFromTheTopLeft) {
    const auto single = PLOVENVisualContactSheetLayout::make(1, 1024);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->cellFrame(0), (Rect{0, 0, 1024, 1024}));

    const auto five = PLOVENVisualContactSheetLayout::make(5, 1024);
    ASSERT_TRUE(five);
    const double cell = 1024.0 / 3;
    EXPECT_DOUBLE_EQ(five->cellSize(), cell);
    EXPECT_EQ(five->cellFrame(0), (Rect{0, 1024 - cell, cell, cell}));
    EXPECT_EQ(five->cellFrame(2), (Rect{2 * cell, 1024 - cell, cell, cell}));
    // Image 4 is in row 1, column 1; the third row stays empty.
    EXPECT_EQ(five->cellFrame(4), (Rect{cell, 1024 - 2 * cell, cell, cell}));
    EXPECT_FALSE(five->cellFrame(-1));
    EXPECT_FALSE(five->cellFrame(5));
}

TEST(PLOVENVisualContactSheetLayoutTests, FittedFramesKeepAspectAndAreCentred) {
    const auto single = PLOVENVisualContactSheetLayout::make(1, 100);
    ASSERT_TRUE(single);
    // The smaller of the two scales wins: min(100 / 200, 100 / 100) = 0.5 gives 100 by 50, and the
    // spare height of 50 is halved into y = 25.
    EXPECT_EQ(single->fittedFrame({0, 0, 200, 100}, 0), (Rect{0, 25, 100, 50}));
    // The source's own origin (7, 9) has no effect on the result.
    EXPECT_EQ(single->fittedFrame({7, 9, 50, 200}, 0), (Rect{37.5, 0, 25, 100}));

    const auto four = PLOVENVisualContactSheetLayout::make(4, 200);
    ASSERT_TRUE(four);
    // Bottom-right cell is (100, 0, 100, 100); a small source is scaled up to touch its sides.
    EXPECT_EQ(four->fittedFrame({0, 0, 10, 5}, 3), (Rect{100, 25, 100, 50}));

    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Rect& degenerate : {Rect{0, 0, 0, 10}, Rect{0, 0, 10, -1}, Rect{0, 0, nan, 10},
                                   Rect{0, 0, 10, std::numeric_limits<double>::infinity()}}) {
        EXPECT_FALSE(single->fittedFrame(degenerate, 0));
    }
    // The source is valid here, so the refusal comes from the index alone.
    EXPECT_FALSE(single->fittedFrame({0, 0, 10, 10}, 1));
}

TEST(PLOVENVisualContactSheetLayoutTests, EqualityComparesInputs) {
    EXPECT_EQ(PLOVENVisualContactSheetLayout::make(5, 300), PLOVENVisualContactSheetLayout::make(5, 300));
    EXPECT_NE(PLOVENVisualContactSheetLayout::make(5, 300), PLOVENVisualContactSheetLayout::make(6, 300));
    EXPECT_NE(PLOVENVisualContactSheetLayout::make(5, 300), PLOVENVisualContactSheetLayout::make(5, 301));
}

}  // namespace ploven::plovenVisualContactSheetLayoutTests
