// The appearance reaching the views: the themed root's environment, palette and backdrop following the
// coordinator, the skin cards drawn in their own skins, and the brand mark's two sizes.
#include "PLOVENFaldimere/Theme/PLOVENThemeEnvironment.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QFont>
#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace ploven::appearanceViewTests {

using viewtest::ShownView;

// Each test gets a fresh fixture, so a skin set in one test cannot leak into the next: the
// coordinator keeps its settings in a file inside that fixture's own temporary folder.
class AppearanceViewTests : public ::testing::Test {
protected:
    AppearanceViewTests()
        : coordinator_(std::make_shared<UserDefaults>(std::filesystem::path(folder_.path().toStdString()) / "d.conf")) {}

    // Adds the fixture's coordinator to a view's starting properties, replacing any entry already
    // under that key. The variant carries a bare pointer and the fixture stays the owner, which
    // holds because views are locals of the test body and are gone before the fixture is
    // destroyed.
    QVariantMap withCoordinator(QVariantMap properties = {}) {
        properties.insert(QStringLiteral("coordinator"), QVariant::fromValue(&coordinator_));
        return properties;
    }

    // The colour of the pixel at the item's point (x, y), in the window's picture.
    static QColor pixel(ShownView& view, QPointF point) {
        // Every call grabs the window anew, so a reading shows the state at that moment and not an
        // earlier picture.
        const QImage image = view.grab();
        // The picture is in device pixels while callers pass logical points: at a ratio of 2, the
        // point (395, 5) is read at pixel (790, 10).
        const qreal ratio = view.window()->devicePixelRatio();
        return image.pixelColor((point * ratio).toPoint());
    }

    // Must stay declared before the coordinator. Members are initialised in declaration order and
    // the coordinator's settings path is built from this folder; destruction runs the other way,
    // so the folder outlives the coordinator.
    QTemporaryDir folder_;
    PLOVENAppearanceCoordinator coordinator_;
};

// The outer Item paints nothing itself, so pixels away from the label and field show the backdrop.
// The object names are what the tests look items up by, and the environment is exposed as a
// property so that C++ can read it back.
constexpr const char* themedProbe = R"(
    import QtQuick
    import QtQuick.Controls
    import PLOVEN.Faldimere.Theme
    PLOVENThemedRoot {
        id: root
        content: Component {
            Item {
                required property PLOVENThemeEnvironment environment
                objectName: "probe"
                Label { objectName: "probe-label"; text: "Sample" }
                TextField { objectName: "probe-field"; y: 40; placeholderText: "Hint" }
            }
        }
    })";

TEST_F(AppearanceViewTests, TheThemedRootFollowsASkinChangeInItsContentPaletteAndBackdrop) {
    ShownView view(QByteArray(themedProbe), withCoordinator(), QSize(400, 300));
    ASSERT_NE(view.root(), nullptr);
    QQuickItem* probe = view.item(QStringLiteral("probe"));
    ASSERT_NE(probe, nullptr);
    // Gives null when the property holds some other type, hence the assertion. The same pointer is
    // read again after the skin change, so the test also requires the existing environment to be
    // updated in place.
    auto* environment = probe->property("environment").value<PLOVENThemeEnvironment*>();
    ASSERT_NE(environment, nullptr);
    EXPECT_EQ(environment->theme().skin, PLOVENInterfaceSkin::standard);
    // The standard backdrop is the canvas colour alone, corner to corner.
    const QColor standardCanvas = PLOVENTheme::resolve(PLOVENInterfaceSkin::standard, PLOVENColorScheme::light).canvas;
    EXPECT_EQ(pixel(view, {395, 5}).rgb(), standardCanvas.rgb());
    EXPECT_EQ(pixel(view, {395, 295}).rgb(), standardCanvas.rgb());
    view.snapshot(QStringLiteral("themed-root-standard"));

    // Only the skin is set, on the coordinator and not on the view. The dark scheme expected below
    // therefore has to follow from the skin, and settle() has to come before anything is read
    // back.
    coordinator_.setInterfaceSkin(PLOVENInterfaceSkin::techDark);
    view.settle();
    const PLOVENTheme dark = PLOVENTheme::resolve(PLOVENInterfaceSkin::techDark, PLOVENColorScheme::dark);
    EXPECT_EQ(environment->theme(), dark);
    EXPECT_EQ(environment->colorMode(), "Dark");
    QQuickItem* label = view.item(QStringLiteral("probe-label"));
    ASSERT_NE(label, nullptr);
    // Controls inside take the dark scheme's text colour from the palette.
    EXPECT_EQ(label->property("color").value<QColor>().rgb(), dark.primaryText.rgb());
    EXPECT_EQ(view.item(QStringLiteral("probe-field"))->property("placeholderTextColor").value<QColor>().rgb(),
              dark.secondaryText.rgb());
    // The tech-dark backdrop has a gradient and line work over the canvas: its pixels are not all the
    // canvas colour, but stay dark.
    const QColor corner = pixel(view, {2, 2});
    // The two checks need each other: a bare canvas would pass the lightness limit, and a bright
    // backdrop would pass the inequality. Lightness runs from 0 to 1, so 0.15 is about 38 on a 0
    // to 255 scale.
    EXPECT_NE(corner.rgb(), dark.canvas.rgb());
    EXPECT_LT(corner.lightnessF(), 0.15);
    view.snapshot(QStringLiteral("themed-root-tech-dark"));
}

TEST_F(AppearanceViewTests, WithoutTheBackdropTheThemeStillApplies) {
    QVariantMap properties = withCoordinator({{QStringLiteral("drawsBackdrop"), false}});
    // Set before the view is built, so this covers a skin picked up at load, where the test above
    // covers a change while shown.
    coordinator_.setInterfaceSkin(PLOVENInterfaceSkin::techLight);
    ShownView view(QByteArray(themedProbe), properties, QSize(300, 200));
    ASSERT_NE(view.root(), nullptr);
    QQuickItem* backdrop = view.item(QStringLiteral("ploven-theme-backdrop"));
    ASSERT_NE(backdrop, nullptr);
    // The backdrop item is still created and found by name; switching it off only hides it.
    EXPECT_FALSE(backdrop->isVisible());
    const PLOVENTheme light = PLOVENTheme::resolve(PLOVENInterfaceSkin::techLight, PLOVENColorScheme::light);
    EXPECT_EQ(view.item(QStringLiteral("probe-label"))->property("color").value<QColor>().rgb(), light.primaryText.rgb());
}

TEST_F(AppearanceViewTests, SkinCardsPreviewTheirOwnSkinAndSelectOnClick) {
    // Selection makes a round trip: a card's select signal writes the coordinator's skin, and
    // isSelected is bound to that same value. The window is wide enough for the three skins looked
    // up here: 3 × 230 for the cards, 2 × 12 between them and 2 × 12 of padding make 738 of 740.
    ShownView view(QByteArray(R"(
        import QtQuick
        import QtQuick.Controls
        import PLOVEN.Faldimere.Theme
        PLOVENThemedRoot {
            id: root
            content: Component {
                Row {
                    id: cards
                    required property PLOVENThemeEnvironment environment
                    spacing: 12
                    padding: 12
                    Repeater {
                        model: cards.environment.skinRawValues()
                        PLOVENSkinOptionCard {
                            required property string modelData
                            width: 230
                            environment: cards.environment
                            skin: modelData
                            isSelected: root.coordinator.interfaceSkin === modelData
                            onSelect: root.coordinator.interfaceSkin = modelData
                        }
                    }
                }
            }
        })"),
        withCoordinator(), QSize(740, 230));
    ASSERT_NE(view.root(), nullptr);
    QQuickItem* darkCard = view.item(QStringLiteral("skin-option-tech-dark"));
    ASSERT_NE(darkCard, nullptr);
    // Drawn in the dark palette although the window is in the standard skin.
    const QColor darkSurface = PLOVENTheme::resolve(PLOVENInterfaceSkin::techDark, PLOVENColorScheme::dark).surface;
    // The sample point is taken from the card's real size, near its bottom right corner, then
    // mapped to the scene because pixel() expects window coordinates. A card 230 by 168 is read at
    // its own point (210, 160).
    EXPECT_EQ(pixel(view, darkCard->mapToScene({darkCard->width() - 20, darkCard->height() - 8})).rgb(), darkSurface.rgb());
    EXPECT_GE(darkCard->height(), 168);
    view.snapshot(QStringLiteral("skin-cards-standard"));

    view.click(QStringLiteral("skin-option-tech-light"));
    // Checks the write to the coordinator; the isSelected checks below cover the way back,
    // including that the standard card lets go.
    EXPECT_EQ(coordinator_.interfaceSkin(), PLOVENInterfaceSkin::techLight);
    QQuickItem* lightCard = view.item(QStringLiteral("skin-option-tech-light"));
    EXPECT_TRUE(lightCard->property("isSelected").toBool());
    EXPECT_FALSE(view.item(QStringLiteral("skin-option-standard"))->property("isSelected").toBool());
    view.snapshot(QStringLiteral("skin-cards-tech-light"));
}

TEST_F(AppearanceViewTests, TheBrandMarkSwitchesSpacingAndWeightAtSeventyTwoPoints) {
    struct Case {
        double iconSize;
        double rowSpacing;
        double columnSpacing;
        int weight;
    };
    // The pair brackets the switch: 72 itself already takes the wide, thin form, and 71.9 still
    // takes the narrow, medium one. Each pass builds its own view, since the icon size is handed
    // over as a starting property.
    for (const Case& c : {Case{72, 18, 4, QFont::Thin}, Case{71.9, 12, 2, QFont::Medium}}) {
        ShownView view(QByteArray(R"(
            import QtQuick
            import PLOVEN.Faldimere.Theme
            PLOVENThemedRoot {
                id: root
                required property real iconSize
                content: Component {
                    Item {
                        id: holder
                        required property PLOVENThemeEnvironment environment
                        PLOVENApplicationBrandMark {
                            objectName: "brand-mark"
                            environment: holder.environment
                            iconSize: root.iconSize
                            textStyle: "title3"
                            showsCodename: true
                        }
                    }
                }
            })"),
            withCoordinator({{QStringLiteral("iconSize"), c.iconSize}}), QSize(400, 160));
        ASSERT_NE(view.root(), nullptr);
        QQuickItem* mark = view.item(QStringLiteral("brand-mark"));
        ASSERT_NE(mark, nullptr);
        EXPECT_DOUBLE_EQ(mark->property("spacing").toDouble(), c.rowSpacing);
        QQuickItem* title = view.item(QStringLiteral("ploven-official-product-title"));
        ASSERT_NE(title, nullptr);
        // The column spacing is read from the title's parent, so the title must remain a direct
        // child of the column that sets it.
        EXPECT_DOUBLE_EQ(title->parentItem()->property("spacing").toDouble(), c.columnSpacing);
        // The expected tracking is 0.04 × 16 = 0.64, or 40.96 steps of 1/64. Stored as 40 steps it
        // is 0.625 and as 41 it is 0.640625, and both lie within the one-step tolerance.
        const QFont font = title->property("font").value<QFont>();
        EXPECT_EQ(font.weight(), c.weight);
        // Title 3 at the standard size, tracked by 0.04 of its size.
        EXPECT_NEAR(font.letterSpacing(), 0.04 * 16, 1.0 / 64);  // kept in 1/64 pixel steps
        EXPECT_EQ(title->property("text").toString(), "PLOVEN");
        QQuickItem* codename = view.item(QStringLiteral("ploven-product-codename"));
        ASSERT_NE(codename, nullptr);
        EXPECT_EQ(codename->property("text").toString(), "Codename Faldimere");
        // The size goes into the name, giving brand-mark-72 and brand-mark-71.9, so the two cases
        // stay apart.
        view.snapshot(QStringLiteral("brand-mark-%1").arg(c.iconSize));
    }
}

}  // namespace ploven::appearanceViewTests
