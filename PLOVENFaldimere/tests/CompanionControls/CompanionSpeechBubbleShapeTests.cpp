#include "PLOVENFaldimere/CompanionControls/CompanionSpeechBubbleShape.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace ploven::companionSpeechBubbleShapeTests {
namespace {

// The measures an outline was drawn with, read back from its points.
struct BubbleMeasures {
    double cornerRadius = 0;
    double tailHalfWidth = 0;
    double bodyBottom = 0;
    QPointF tip;
};

BubbleMeasures bubbleMeasuresOf(const CompanionPath& path, const QRectF& rect) {
    const QPointF start = std::get<CompanionPathMove>(path.at(0)).to;
    const QPointF tailRight = std::get<CompanionPathLine>(path.at(5)).to;
    return {.cornerRadius = start.x() - rect.left(),
            .tailHalfWidth = tailRight.x() - rect.center().x(),
            .bodyBottom = tailRight.y(),
            .tip = std::get<CompanionPathLine>(path.at(6)).to};
}

}  // namespace

TEST(CompanionSpeechBubbleShape, AWideBubbleHasFullCornersAndAFullTailCentredUnderIt) {
    const CompanionPath expected{
        CompanionPathMove{{22, 0}},
        CompanionPathLine{{278, 0}},
        CompanionPathQuadCurve{{300, 22}, {300, 0}},
        CompanionPathLine{{300, 64}},
        CompanionPathQuadCurve{{278, 86}, {300, 86}},
        CompanionPathLine{{163, 86}},
        CompanionPathLine{{150, 100}},
        CompanionPathLine{{137, 86}},
        CompanionPathLine{{22, 86}},
        CompanionPathQuadCurve{{0, 64}, {0, 86}},
        CompanionPathLine{{0, 22}},
        CompanionPathQuadCurve{{22, 0}, {0, 0}},
        CompanionPathClose{},
    };
    EXPECT_EQ(CompanionSpeechBubbleShape::path(QRectF(0, 0, 300, 100)), expected);
}

TEST(CompanionSpeechBubbleShape, CornersAndTailShrinkWithTheRectangle) {
    const struct {
        QRectF rect;
        double radius;
        double tailHalfWidth;
        double bodyBottom;
        QPointF tip;
    } cases[] = {
        // A low bubble: the tail is a quarter of the height, the corners half the body's height.
        {QRectF(0, 0, 300, 40), 15, 13, 30, {150, 40}},
        // A narrow one: the corners take the whole half width and the tail becomes a spike.
        {QRectF(0, 0, 40, 100), 20, 0, 86, {20, 100}},
        {QRectF(0, 0, 44, 30), 11.25, 10.75, 22.5, {22, 30}},
        // Away from the origin the tail stays on the rectangle's own centre.
        {QRectF(40, 200, 300, 100), 22, 13, 286, {190, 300}},
        // Nothing to draw: every point collapses, the path still closes.
        {QRectF(0, 0, 120, 0), 0, 13, 0, {60, 0}},
    };
    for (const auto& c : cases) {
        const CompanionPath path = CompanionSpeechBubbleShape::path(c.rect);
        ASSERT_EQ(path.size(), 13u);
        EXPECT_TRUE(std::holds_alternative<CompanionPathClose>(path.back()));
        const BubbleMeasures measures = bubbleMeasuresOf(path, c.rect);
        const QString name = QStringLiteral("%1x%2 at %3,%4").arg(c.rect.width()).arg(c.rect.height()).arg(c.rect.x()).arg(c.rect.y());
        EXPECT_DOUBLE_EQ(measures.cornerRadius, c.radius) << name.toStdString();
        EXPECT_DOUBLE_EQ(measures.tailHalfWidth, c.tailHalfWidth) << name.toStdString();
        EXPECT_DOUBLE_EQ(measures.bodyBottom, c.bodyBottom) << name.toStdString();
        EXPECT_EQ(measures.tip, c.tip) << name.toStdString();
    }
}

TEST(CompanionBubbleHeightKey, TheTallestReportWinsAndTheScrollAreaKeepsWithin52And280) {
    EXPECT_EQ(CompanionBubbleHeightKey::defaultValue, 72);
    EXPECT_EQ(CompanionBubbleHeightKey::reduce(60, 90), 90);
    EXPECT_EQ(CompanionBubbleHeightKey::reduce(90, 60), 90);
    const struct {
        double measured;
        double scrollHeight;
    } cases[] = {{0, 52}, {20, 52}, {52, 52}, {72, 72}, {200.5, 200.5}, {280, 280}, {500, 280}};
    for (const auto& c : cases) {
        EXPECT_EQ(CompanionBubbleHeightKey::scrollHeight(c.measured), c.scrollHeight) << c.measured;
    }
}

}  // namespace ploven::companionSpeechBubbleShapeTests
