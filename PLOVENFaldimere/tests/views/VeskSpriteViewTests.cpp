#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENFaldimere/CompanionSprites/CompanionMotionCache.hpp"
#include "PLOVENFaldimere/CompanionSprites/VeskSpriteAtlas.hpp"
#include "PLOVENFaldimere/CompanionSprites/VeskSpriteView.hpp"
#include "PLOVENFaldimere/Theme/PLOVENThemeEnvironment.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QCoreApplication>
#include <QPainter>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace ploven::veskSpriteViewTests {
namespace {

using viewtest::ShownView;

// The cell of the 192 x 208 grid as a source rectangle in pixels.
QRectF cell(int column, int row) { return QRectF(column * 192, row * 208, 192, 208); }

class VeskSpriteViewTest : public ::testing::Test {
protected:
    // A sprite of one cell's size in a window of its own, on a clock the test moves.
    void show(const QByteArray& properties = "") {
        view_ = std::make_unique<ShownView>(
            "import QtQuick\nimport PLOVEN.Faldimere.CompanionSprites\n"
            "Item { VeskSpriteView { objectName: \"sprite\"; width: 192; height: 208; isAnimating: true; " +
                properties + " } }",
            QVariantMap{}, QSize(192, 208));
        sprite_ = qobject_cast<VeskSpriteView*>(view_->item("sprite"));
        ASSERT_TRUE(sprite_);
        sprite_->setMotionCache(&cache_);
        environment_.setCoordinator(&appearance_);
        sprite_->setEnvironment(&environment_);
        sprite_->setClock([this] { return time_; });
        settle();
    }

    void settle() { QCoreApplication::processEvents(); }
    void at(double time) {
        time_ = time;
        sprite_->advance();
        settle();
    }
    void deliver(const QString& animation, bool defers = true) {
        sprite_->setEventAnimation(animation);
        sprite_->setEventDefersUntilVisible(defers);
        sprite_->setEventID(QString::fromStdString(UUID::random().uuidString()));
        settle();
    }
    QRectF shown() const { return sprite_->presented().source; }
    // Lets the cache's loads finish and their results reach the view.
    void loadSheets() {
        QThreadPool::globalInstance()->waitForDone();
        settle();
        settle();
    }
    void TearDown() override { loadSheets(); }

    double time_ = 100;
    // Motion sheets from the packaged files, or failing, as the test says.
    bool sheetsFail_ = false;
    std::atomic<int> loads_ = 0;
    CompanionMotionCache cache_{[this](const CompanionMotionSheet& sheet) {
        ++loads_;
        if (sheetsFail_) throw VeskSpriteError(VeskSpriteError::Kind::integrityMismatch);
        return CompanionMotionCache::loadPackaged(sheet);
    }};
    // The host's environment, which carries the desktop's reduce-motion setting.
    PLOVENAppearanceCoordinator appearance_{std::make_shared<UserDefaults>(Locations::configRoot() / "sprite.conf")};
    PLOVENThemeEnvironment environment_;
    std::unique_ptr<ShownView> view_;
    VeskSpriteView* sprite_ = nullptr;
};

}  // namespace

TEST_F(VeskSpriteViewTest, DrawsTheSheetsCellAtTheClocksMoment) {
    show("outfit: \"giftWrap\"; animation: \"waiting\"");
    const auto atlas = spriteAtlas(VeskSpriteAtlas::bundled(CompanionPlovenOutfit::giftWrap));
    ASSERT_TRUE(atlas);
    const auto expected = [&](int column) {
        QImage picture(192, 208, QImage::Format_ARGB32_Premultiplied);
        picture.fill(view_->window()->color());
        QPainter painter(&picture);
        painter.drawImage(QPoint(0, 0), atlas->image().copy(cell(column, 6).toRect()));
        return picture;
    };
    const auto distance = [](const QImage& a, const QImage& b) {
        int worst = 0;
        const QImage x = a.convertToFormat(QImage::Format_ARGB32);
        const QImage y = b.convertToFormat(QImage::Format_ARGB32);
        for (int row = 0; row < x.height(); ++row) {
            for (int column = 0; column < x.width(); ++column) {
                const QRgb p = x.pixel(column, row);
                const QRgb q = y.pixel(column, row);
                worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                  std::abs(qBlue(p) - qBlue(q))});
            }
        }
        return worst;
    };
    // The loop of `waiting` (150 ms frames) from the moment it was installed.
    EXPECT_EQ(shown(), cell(0, 6));
    QImage first = view_->grab();
    ASSERT_EQ(first.size(), QSize(192, 208));
    EXPECT_LE(distance(first, expected(0)), 2);
    at(time_ + 0.16);
    EXPECT_EQ(shown(), cell(1, 6));
    const QImage second = view_->grab();
    EXPECT_LE(distance(second, expected(1)), 2);
    EXPECT_GT(distance(first, second), 40) << "two frames of the loop look the same";
    // 1.01 s later the loop is one cycle on.
    at(time_ + 1.01);
    EXPECT_EQ(shown(), cell(1, 6));
}

TEST_F(VeskSpriteViewTest, StillsWhenItMayNotAnimateAndConsumesEventsWithoutPlaying) {
    show("animation: \"waiting\"");
    const struct {
        const char* name;
        std::function<void(VeskSpriteView&)> block;
    } cases[] = {
        {"reduce motion", [this](VeskSpriteView&) { appearance_.setReduceMotion(true); }},
        {"not animating", [](VeskSpriteView& v) { v.setAnimating(false); }},
        {"hidden", [](VeskSpriteView& v) { v.setVisible(false); }},
    };
    for (const auto& c : cases) {
        c.block(*sprite_);
        settle();
        at(time_ + 0.4);
        EXPECT_EQ(shown(), cell(0, 6)) << c.name;
        deliver("jumping", true);
        EXPECT_FALSE(sprite_->motion().activeEvent()) << c.name;
        EXPECT_TRUE(sprite_->motion().hasConsumed(*UUID::parse(sprite_->eventID().toStdString()))) << c.name;
        appearance_.setReduceMotion(false);
        sprite_->setAnimating(true);
        sprite_->setVisible(true);
        settle();
        // The dropped event is not replayed once it could be.
        EXPECT_FALSE(sprite_->motion().activeEvent()) << c.name;
    }
    sprite_->setListening(true);
    deliver("waving");
    EXPECT_EQ(shown(), cell(1, 9));
    EXPECT_FALSE(sprite_->motion().activeEvent());
    EXPECT_TRUE(sprite_->motion().hasConsumed(*UUID::parse(sprite_->eventID().toStdString()))) << "listening";
    // Once listening ends the wave heard meanwhile does not play.
    sprite_->setListening(false);
    settle();
    EXPECT_FALSE(sprite_->motion().activeEvent());
    EXPECT_EQ(shown(), cell(0, 6));
}

TEST_F(VeskSpriteViewTest, PlaysEachEventOnceAndReturnsToItsBase) {
    show("animation: \"idle\"");
    deliver("jumping");
    const double started = time_;
    EXPECT_EQ(shown(), cell(0, 4));
    at(started + 0.45);
    EXPECT_EQ(shown(), cell(3, 4));
    // Delivered again on every update, it does not restart.
    sprite_->setAnimation("review");
    sprite_->setAnimation("idle");
    settle();
    EXPECT_EQ(shown(), cell(3, 4));
    at(started + 0.85);
    EXPECT_FALSE(sprite_->motion().activeEvent());
    EXPECT_EQ(shown(), cell(0, 0));

    // A new event replaces a running one at once.
    deliver("jumping");
    at(time_ + 0.2);
    deliver("failed");
    EXPECT_EQ(shown(), cell(0, 5));
    at(time_ + 1.25);
    EXPECT_EQ(shown(), cell(0, 0));

    // A wave while working is dropped; the loop keeps running from where it was.
    sprite_->setAnimation("working");
    settle();
    const double loopStart = time_;
    at(loopStart + 0.13);
    EXPECT_EQ(shown(), cell(1, 7));
    deliver("waving");
    EXPECT_FALSE(sprite_->motion().activeEvent());
    EXPECT_EQ(shown(), cell(1, 7));
    at(loopStart + 0.25);
    EXPECT_EQ(shown(), cell(2, 7));
}

TEST_F(VeskSpriteViewTest, LooksThroughTheAtlasWhenTheGazeSheetFails) {
    sheetsFail_ = true;
    show();
    sprite_->setLookSectorCount(64);
    const struct {
        int direction;
        QRectF cell;
    } cases[] = {{62, cell(0, 9)}, {63, cell(0, 9)}, {61, cell(7, 10)}, {8, cell(2, 9)}, {64, cell(0, 0)}};
    for (const auto& c : cases) {
        sprite_->setLookDirection(c.direction);
        settle();
        loadSheets();
        EXPECT_EQ(shown(), c.cell) << c.direction;
    }
    sprite_->setLookSectorCount(8);
    sprite_->setLookDirection(3);
    settle();
    EXPECT_EQ(shown(), cell(0, 0));
    EXPECT_FALSE(sprite_->currentSheet());
    EXPECT_EQ(loads_, 1) << "a failed sheet is not asked for again";

    // The wave falls back to the atlas's row, played once.
    sprite_->setLookDirection(-1);
    deliver("waving");
    loadSheets();
    EXPECT_EQ(shown(), cell(0, 3));
    at(time_ + 0.71);
    EXPECT_EQ(shown(), cell(0, 0));
}

TEST_F(VeskSpriteViewTest, TurnsItsHeadAcrossTheGazeSheetOnceItArrives) {
    show();
    sprite_->setLookDirection(5);
    settle();
    // The atlas pose while the sheet loads, then gaze cell 20 with a fade from the atlas.
    EXPECT_EQ(shown(), cell(5, 9));
    loadSheets();
    const CompanionMotionSheet gaze{CompanionCharacter::ploven, CompanionPlovenOutfit::original,
                                    CompanionMotionSheet::Kind::gaze};
    EXPECT_EQ(sprite_->currentSheet(), gaze);
    EXPECT_EQ(shown(), cell(4, 2));
    EXPECT_TRUE(sprite_->presented().fadingImage);
    at(time_ + 0.1);
    EXPECT_FALSE(sprite_->presented().fadingImage);

    // From sector 5 to sector 6: the head passes cells 21 to 24 and rests on 24.
    const double turnStart = time_;
    sprite_->setLookDirection(6);
    settle();
    ASSERT_TRUE(sprite_->gazeTurn());
    EXPECT_EQ(sprite_->gazeTurn()->indices, (std::vector<int>{20, 21, 22, 23, 24}));
    EXPECT_EQ(shown(), cell(4, 2));
    const CompanionGazeTurn& turn = *sprite_->gazeTurn();
    at(turnStart + turn.keyTimes[2] * turn.duration + 0.001);
    EXPECT_EQ(shown(), cell(6, 2));
    // A new direction mid-turn continues from the pose reached.
    sprite_->setLookDirection(4);
    settle();
    ASSERT_TRUE(sprite_->gazeTurn());
    EXPECT_EQ(sprite_->gazeTurn()->indices.front(), 22);
    EXPECT_EQ(shown(), cell(6, 2));
    at(time_ + 1);
    EXPECT_EQ(shown(), cell(0, 2));

    // Back to no direction: the atlas's first idle frame, faded from the gaze pose.
    sprite_->setLookDirection(-1);
    settle();
    EXPECT_FALSE(sprite_->currentSheet());
    EXPECT_EQ(shown(), cell(0, 0));
    EXPECT_TRUE(sprite_->presented().fadingImage);
}

TEST_F(VeskSpriteViewTest, WavesFromItsWaveSheetOnceTheSheetIsThere) {
    show();
    deliver("waving");
    // Waiting for the sheet: the idle still, the event active but not running.
    EXPECT_EQ(shown(), cell(0, 0));
    EXPECT_TRUE(sprite_->motion().activeEvent());
    loadSheets();
    const double started = time_;
    const CompanionMotionSheet wave{CompanionCharacter::ploven, CompanionPlovenOutfit::original,
                                    CompanionMotionSheet::Kind::wave};
    EXPECT_EQ(sprite_->currentSheet(), wave);
    EXPECT_EQ(shown(), cell(0, 0));
    at(started + 0.5 + 0.001);
    EXPECT_EQ(shown(), cell(4, 1));
    at(started + 1.0);
    EXPECT_FALSE(sprite_->motion().activeEvent());
    EXPECT_FALSE(sprite_->currentSheet());
    EXPECT_EQ(shown(), cell(0, 0));

    // An outfit change while a wave waits drops it.
    sprite_->setOutfit("tannenbaum");
    settle();
    deliver("waving");
    ASSERT_TRUE(sprite_->motion().activeEvent());
    sprite_->setOutfit("original");
    settle();
    EXPECT_FALSE(sprite_->motion().activeEvent());
}

TEST_F(VeskSpriteViewTest, AnEventForAViewNeverShownWaitsUntilItCanBeSeen) {
    show();
    QQmlComponent component(&view_->engine());
    component.setData("import PLOVEN.Faldimere.CompanionSprites\nVeskSpriteView { width: 96; height: 104; isAnimating: true }",
                      QUrl());
    std::unique_ptr<VeskSpriteView> loose(qobject_cast<VeskSpriteView*>(component.create()));
    ASSERT_TRUE(loose);
    loose->setClock([this] { return time_; });
    const QString deferring = QString::fromStdString(UUID::random().uuidString());
    loose->setEventAnimation("jumping");
    loose->setEventDefersUntilVisible(true);
    loose->setEventID(deferring);
    settle();
    EXPECT_FALSE(loose->motion().hasConsumed(*UUID::parse(deferring.toStdString())));
    loose->setParentItem(view_->window()->contentItem());
    settle();
    EXPECT_TRUE(loose->motion().activeEvent());
    EXPECT_EQ(loose->presented().source, cell(0, 4));
    loose->setParentItem(nullptr);
    settle();
    EXPECT_FALSE(loose->motion().activeEvent()) << "leaving the window ends the event for good";

    // Without deferral the event is consumed and dropped at once.
    const QString plain = QString::fromStdString(UUID::random().uuidString());
    loose->setEventDefersUntilVisible(false);
    loose->setEventID(plain);
    settle();
    EXPECT_TRUE(loose->motion().hasConsumed(*UUID::parse(plain.toStdString())));
    EXPECT_FALSE(loose->motion().activeEvent());
}

}  // namespace ploven::veskSpriteViewTests
