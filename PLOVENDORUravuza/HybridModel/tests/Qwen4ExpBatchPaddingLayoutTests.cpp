/*
 * Checks how token rows of unequal length become one left-padded batch: the layout holds a common
 * width and a pad count per row, and the token, position and mask helpers work from it. The
 * nested-list results are pinned to literal numbers first, and the tensor forms are then held to
 * the same numbers. The remaining tests cover the exception for an empty batch and the comparison
 * of a prompt's ids with the built-in reference ids.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpBatchPaddingLayout.hpp"

#include <gtest/gtest.h>

namespace Qwen4ExpBatchPaddingLayoutTests {

using namespace ploven;

TEST(Qwen4ExpBatchPaddingLayout, LaysOutPadsAndPositionsUnequalRows) {
    // The width is the longest row and the padding is width minus length: 5 - 3 = 2, 5 - 5 = 0, 5
    // - 1 = 4.
    const auto layout = qwen4ExpComputeBatchPaddingLayout({3, 5, 1});
    EXPECT_EQ(layout, Qwen4ExpBatchPaddingLayout(5, {2, 0, 4}));
    EXPECT_EQ(qwen4ExpComputeBatchPaddingLayout({4}), Qwen4ExpBatchPaddingLayout(4, {0}));

    using Rows = std::vector<std::vector<std::int32_t>>;
    EXPECT_EQ(qwen4ExpLeftPadTokenIDs({{7, 8, 9}, {1, 2, 3, 4, 5}, {6}}, layout, 0),
              (Rows{{0, 0, 7, 8, 9}, {1, 2, 3, 4, 5}, {0, 0, 0, 0, 6}}));
    EXPECT_EQ(qwen4ExpLeftPaddedPositionIDs(layout, 0), (Rows{{0, 0, 0, 1, 2}, {0, 1, 2, 3, 4}, {0, 0, 0, 0, 0}}));
    // The offset moves real tokens only. Pad columns stay 0, so the first row begins at 10 in
    // column 2, not at 12.
    EXPECT_EQ(qwen4ExpLeftPaddedPositionIDs(layout, 10),
              (Rows{{0, 0, 10, 11, 12}, {10, 11, 12, 13, 14}, {0, 0, 0, 0, 10}}));
    EXPECT_EQ(qwen4ExpLeftPaddedDecodePositionIDs({3, 5, 1}, 0), (std::vector<std::int32_t>{3, 5, 1}));
    // A row's next position is its unpadded length plus the offset, 3 + 2 = 5; its padding does
    // not count.
    EXPECT_EQ(qwen4ExpLeftPaddedDecodePositionIDs({3, 5, 1}, 2), (std::vector<std::int32_t>{5, 7, 3}));

    using Mask = std::vector<std::vector<bool>>;
    EXPECT_EQ(
        qwen4ExpBatchPaddingValidityMask(layout, 0, 5),
        (Mask{{false, false, true, true, true}, {true, true, true, true, true}, {false, false, false, false, true}}));
    // Columns 5 and 6 lie past the largest padding, 4, so columns that follow the prompt are valid
    // in all three rows.
    EXPECT_EQ(qwen4ExpBatchPaddingValidityMask(layout, 5, 2), (Mask{{true, true}, {true, true}, {true, true}}));
}

TEST(Qwen4ExpBatchPaddingLayout, ArrayFormsMatchTheListForms) {
    const auto layout = qwen4ExpComputeBatchPaddingLayout({3, 5, 1});
    const auto prefill = qwen4ExpLeftPaddedPositionIDsArray(layout, 10);
    ASSERT_EQ(prefill.shape(), (tensor::Shape{3, 3, 5}));
    EXPECT_EQ(prefill.dtype(), tensor::Dtype::int32);
    std::vector<std::int32_t> plane;
    for (const auto& row : qwen4ExpLeftPaddedPositionIDs(layout, 10)) {
        plane.insert(plane.end(), row.begin(), row.end());
    }
    std::vector<std::int32_t> three = plane;
    // One plane is repeated along the leading axis. That axis and the row axis are both 3 here, so
    // the shape cannot tell them apart; the flattened order does.
    three.insert(three.end(), plane.begin(), plane.end());
    three.insert(three.end(), plane.begin(), plane.end());
    EXPECT_EQ(prefill.toVector<std::int32_t>(), three);

    const auto decode = qwen4ExpLeftPaddedDecodePositionIDsArray({3, 5, 1}, 2);
    ASSERT_EQ(decode.shape(), (tensor::Shape{3, 3, 1}));
    EXPECT_EQ(decode.toVector<std::int32_t>(), (std::vector<std::int32_t>{5, 7, 3, 5, 7, 3, 5, 7, 3}));

    const auto mask = qwen4ExpBatchPaddingValidityMaskArray(layout.leftPadding, 0, 5);
    ASSERT_EQ(mask.shape(), (tensor::Shape{3, 5}));
    EXPECT_EQ(mask.dtype(), tensor::Dtype::bool_);
    EXPECT_EQ(mask.toVector<bool>(), (std::vector<bool>{false, false, true, true, true, true, true, true, true, true,
                                                        false, false, false, false, true}));
}

TEST(Qwen4ExpBatchPaddingLayout, AnEmptyBatchIsRefusedWithItsSentence) {
    try {
        qwen4ExpComputeBatchPaddingLayout({});
        FAIL() << "an empty batch was laid out";
    } catch (const Qwen4ExpBatchPaddingError& error) {
        EXPECT_EQ(error.errorCase(), Qwen4ExpBatchPaddingError::Case::emptyBatch);
        EXPECT_STREQ(error.what(), "Le lot ne contient aucune séquence.");
    }
}

TEST(Qwen4ExpBatchPaddingLayout, ReferenceCheckComparesTheFirstEightIds) {
    const std::string prompt(qwen4ExpBatchReferencePrompt);
    EXPECT_EQ(prompt.size(), 78u);
    EXPECT_FALSE(qwen4ExpCheckBatchReference("Explique autre chose.", qwen4ExpBatchReferenceTokenIDs).has_value());

    // Whitespace around the prompt does not stop it from being recognised as the reference.
    const auto exact = qwen4ExpCheckBatchReference("  " + prompt + "\n", qwen4ExpBatchReferenceTokenIDs);
    ASSERT_TRUE(exact.has_value());
    EXPECT_TRUE(exact->matches());

    auto longer = qwen4ExpBatchReferenceTokenIDs;
    longer.push_back(1);
    longer.push_back(2);
    EXPECT_TRUE(qwen4ExpCheckBatchReference(prompt, longer)->matches());

    const std::vector<std::int32_t> prefix(qwen4ExpBatchReferenceTokenIDs.begin(),
                                           qwen4ExpBatchReferenceTokenIDs.begin() + 5);
    // Five ids agree as far as they go but are too few to match. A missing mismatch index
    // therefore does not mean success; matches() has to be asked.
    const auto shorter = qwen4ExpCheckBatchReference(prompt, prefix);
    EXPECT_FALSE(shorter->matches());
    EXPECT_FALSE(shorter->firstMismatchIndex().has_value());

    auto wrong = qwen4ExpBatchReferenceTokenIDs;
    wrong[3] = 0;
    EXPECT_EQ(qwen4ExpCheckBatchReference(prompt, wrong)->firstMismatchIndex(), 3u);
}

} // namespace Qwen4ExpBatchPaddingLayoutTests
