// The built-in palettes against the values the announcement views are drawn with, their order, and
// equality and hashing over every field.
#include "PLOVENPalette/AnnouncementPalette.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ploven::announcementPaletteTests {

// Narrows to float just as the palettes' own colours do, so that equal literals give exactly equal
// colours.
QColor rgb(double red, double green, double blue, double opacity = 1.0) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                            static_cast<float>(opacity));
}

// Checks the order first, by comparing each position with its named palette, and then the values
// against literals written out here. The second step is needed because the first would still pass
// if a palette's own values changed.
TEST(AnnouncementPaletteTests, PresetsHoldTheThreeBuiltInPalettesInOrderWithTheirValues) {
    struct Case {
        const char* name;
        PLOVENColorScheme scheme;
        QColor canvas, surface, raisedSurface, border, accent, secondaryAccent;
        double cornerRadius, panelPadding;
    };
    // Only the two Tech palettes, in preset order; the standard one is checked separately below.
    const Case cases[] = {
        {"Tech-Dark", PLOVENColorScheme::dark, rgb(0.018, 0.014, 0.014), rgb(0.06, 0.044, 0.042),
         rgb(0.09, 0.065, 0.06), rgb(0.8, 0.73, 0.68, 0.32), rgb(1.0, 0.25, 0.025), rgb(0.78, 0.02, 0.01), 18, 22},
        {"Tech-Light", PLOVENColorScheme::light, rgb(0.965, 0.937, 0.898), rgb(0.98, 0.96, 0.929),
         rgb(0.993, 0.98, 0.958), rgb(0.16, 0.1, 0.09, 0.3), rgb(0.631, 0.106, 0.133), rgb(0.851, 0.467, 0.341),
         18, 22},
    };
    const auto& presets = AnnouncementPalette::presets();
    // Fatal, because the indexing that follows relies on there being three.
    ASSERT_EQ(presets.size(), 3U);
    EXPECT_EQ(presets[0], AnnouncementPalette::standard());
    EXPECT_EQ(presets[1], AnnouncementPalette::techDark());
    EXPECT_EQ(presets[2], AnnouncementPalette::techLight());

    // The standard palette's colours are the desktop's own; its name, scheme and metrics are fixed.
    const AnnouncementPalette& standard = presets[0];
    EXPECT_EQ(standard.skinName, "Standard");
    EXPECT_EQ(standard.id(), "Standard");
    EXPECT_EQ(standard.colorScheme, PLOVENColorScheme::light);
    EXPECT_EQ(standard.cornerRadius, 14);
    EXPECT_EQ(standard.panelPadding, 20);

    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const Case& c = cases[index];
        // The offset skips the standard palette: case 0 is compared with preset 1, Tech-Dark, and
        // case 1 with preset 2, Tech-Light.
        const AnnouncementPalette& palette = presets[index + 1];
        // Names the palette in any failure, since every pass runs the same lines.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(palette.skinName, c.name);
        EXPECT_EQ(palette.id(), c.name);
        EXPECT_EQ(palette.colorScheme, c.scheme);
        EXPECT_EQ(palette.canvas, c.canvas);
        EXPECT_EQ(palette.surface, c.surface);
        EXPECT_EQ(palette.raisedSurface, c.raisedSurface);
        EXPECT_EQ(palette.border, c.border);
        EXPECT_EQ(palette.accent, c.accent);
        EXPECT_EQ(palette.secondaryAccent, c.secondaryAccent);
        EXPECT_EQ(palette.cornerRadius, c.cornerRadius);
        EXPECT_EQ(palette.panelPadding, c.panelPadding);
    }
    for (const AnnouncementPalette& palette : presets) {
        SCOPED_TRACE(palette.skinName.toStdString());
        EXPECT_TRUE(palette.usesSpaceEraTypography);
        EXPECT_EQ(palette.fontScale, 1.0);
    }
}

// Alters one field at a time on a fresh copy and expects both equality and the hash to notice. A
// field missing from the hash would leave the two hashes equal and fail under that field's name.
TEST(AnnouncementPaletteTests, EveryFieldTakesPartInEqualityAndTheIdentityIsTheNameAlone) {
    using Change = std::function<void(AnnouncementPalette&)>;
    // Each change must differ from Tech-Dark's own value or the inequality below would fail: the
    // scheme goes from dark to light, the radius from 18 to 18.5 and the padding from 22 to 22.5.
    // The half steps also catch a hash that drops fractions. The border keeps its colour and moves
    // only from 0.32 to 0.9 opacity. A new field in the struct needs a row here.
    const std::pair<const char*, Change> changes[] = {
        {"skinName", [](AnnouncementPalette& p) { p.skinName = QStringLiteral("Other"); }},
        {"colorScheme", [](AnnouncementPalette& p) { p.colorScheme = PLOVENColorScheme::light; }},
        {"canvas", [](AnnouncementPalette& p) { p.canvas = rgb(0.5, 0.5, 0.5); }},
        {"surface", [](AnnouncementPalette& p) { p.surface = rgb(0.5, 0.5, 0.5); }},
        {"raisedSurface", [](AnnouncementPalette& p) { p.raisedSurface = rgb(0.5, 0.5, 0.5); }},
        {"border (opacity only)", [](AnnouncementPalette& p) { p.border.setAlphaF(0.9F); }},
        {"accent", [](AnnouncementPalette& p) { p.accent = rgb(0.5, 0.5, 0.5); }},
        {"secondaryAccent", [](AnnouncementPalette& p) { p.secondaryAccent = rgb(0.5, 0.5, 0.5); }},
        {"cornerRadius", [](AnnouncementPalette& p) { p.cornerRadius = 18.5; }},
        {"panelPadding", [](AnnouncementPalette& p) { p.panelPadding = 22.5; }},
        {"usesSpaceEraTypography", [](AnnouncementPalette& p) { p.usesSpaceEraTypography = false; }},
        {"fontScale", [](AnnouncementPalette& p) { p.fontScale = 1.15; }},
    };
    const AnnouncementPalette base = AnnouncementPalette::techDark();
    AnnouncementPalette copy = base;
    EXPECT_EQ(copy, base);
    EXPECT_EQ(qHash(copy), qHash(base));
    for (const auto& [field, change] : changes) {
        SCOPED_TRACE(field);
        AnnouncementPalette changed = base;
        change(changed);
        EXPECT_NE(changed, base);
        // Unequal values may in general share a hash; this expects only that these particular
        // changes, with the default seed of 0, do not collide with the base.
        EXPECT_NE(qHash(changed), qHash(base));
        // `id()` returns the name, so the name's own row is the one change that may alter it.
        if (std::string(field) != "skinName") {
            EXPECT_EQ(changed.id(), base.id());
        }
    }
    // A copy is a value: changing it leaves the built-in palette alone.
    copy.fontScale = 1.3;
    // The palette is fetched anew, so this would show a change that had reached the shared
    // constant through the copy.
    EXPECT_EQ(AnnouncementPalette::techDark().fontScale, 1.0);
}

}  // namespace ploven::announcementPaletteTests
