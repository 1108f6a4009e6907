// The appearance vocabulary and its rules: raw values, themes, typography sizes, the space-era rule
// and the backdrop's geometry, as tables against the values the application is drawn with.
#include "PLOVENFaldimere/Theme/PLOVENSkinOption.hpp"
#include "PLOVENFaldimere/Theme/PLOVENTheme.hpp"
#include "PLOVENFaldimere/Theme/PLOVENThemeBackdropGeometry.hpp"
#include "PLOVENFaldimere/Theme/PLOVENTypography.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace ploven::plovenAppearanceTests {

using Skin = PLOVENInterfaceSkin;
using Scheme = PLOVENColorScheme;

TEST(PLOVENAppearanceTests, RawValuesRoundTripAndOnlyExactStringsConstruct) {
    // Each row is checked in both directions, skin to string and string back to skin, so a
    // spelling changed on one side only fails here.
    struct Case {
        Skin skin;
        const char* raw;
        const char* display;
        Scheme scheme;
    };
    for (const Case& c : {Case{Skin::standard, "standard", "Standard", Scheme::light},
                          Case{Skin::techDark, "tech-dark", "Tech-Dark", Scheme::dark},
                          Case{Skin::techLight, "tech-light", "Tech-Light", Scheme::light}}) {
        EXPECT_EQ(rawValue(c.skin), c.raw);
        EXPECT_EQ(displayName(c.skin), c.display);
        EXPECT_EQ(fixedColorScheme(c.skin), c.scheme);
        EXPECT_EQ(interfaceSkinFromRawValue(c.raw), c.skin);
    }
    struct SizeCase {
        PLOVENFontSize size;
        const char* raw;
        const char* display;
        double scale;
    };
    for (const SizeCase& c : {SizeCase{PLOVENFontSize::small, "small", "Small", 0.9},
                              SizeCase{PLOVENFontSize::standard, "standard", "Standard", 1.0},
                              SizeCase{PLOVENFontSize::large, "large", "Large", 1.15},
                              SizeCase{PLOVENFontSize::extraLarge, "extra-large", "Extra Large", 1.3}}) {
        EXPECT_EQ(rawValue(c.size), c.raw);
        EXPECT_EQ(displayName(c.size), c.display);
        EXPECT_DOUBLE_EQ(scaleFactor(c.size), c.scale);
        EXPECT_EQ(fontSizeFromRawValue(c.raw), c.size);
    }
    // Colour modes are spelled with a capital, unlike the lower-case strings of skins and sizes.
    // "Dark" therefore parses, while "dark" is refused further down.
    EXPECT_EQ(colorModeFromRawValue("System"), PLOVENColorMode::system);
    EXPECT_EQ(colorModeFromRawValue("Dark"), PLOVENColorMode::dark);
    // Display names, other cases and neighbours are no values.
    for (const char* raw : {"Tech-Dark", "TECH-DARK", "techDark", "", "standard "}) {
        // Nothing is trimmed or folded: the trailing blank in "standard " is enough for a refusal,
        // and a refusal is a result that tests as false.
        EXPECT_FALSE(interfaceSkinFromRawValue(raw)) << raw;
    }
    for (const char* raw : {"Extra Large", "extraLarge", "medium"}) {
        EXPECT_FALSE(fontSizeFromRawValue(raw)) << raw;
    }
    EXPECT_FALSE(colorModeFromRawValue("dark"));
    // The forced mode agrees with the fixed scheme in the first table: dark for techDark and light
    // for the other two. None of the three skins forces the system mode.
    EXPECT_EQ(forcedColorMode(Skin::techDark), PLOVENColorMode::dark);
    EXPECT_EQ(forcedColorMode(Skin::standard), PLOVENColorMode::light);
    EXPECT_EQ(forcedColorMode(Skin::techLight), PLOVENColorMode::light);
}

// Colour components are compared to three decimals, the precision they are given in.
void expectColour(const QColor& colour, double red, double green, double blue, double opacity, const std::string& what) {
    // The tolerance just covers a colour that was rounded to 8 bits per channel, where the largest
    // error is 1/510, about 0.00196. The text in what names the theme and field, because a failure
    // is reported at these shared lines and not at the caller's row.
    EXPECT_NEAR(colour.redF(), red, 0.002) << what;
    EXPECT_NEAR(colour.greenF(), green, 0.002) << what;
    EXPECT_NEAR(colour.blueF(), blue, 0.002) << what;
    EXPECT_NEAR(colour.alphaF(), opacity, 0.002) << what;
}

TEST(PLOVENAppearanceTests, TechThemesCarryTheirColumnsAndTechDarkFollowsTheScheme) {
    struct Row {
        const char* field;
        // A pointer to member lets one loop read the same field from each resolved theme, so
        // covering a further colour takes one more row and no new code.
        QColor PLOVENTheme::*member;
        // Expected red, green, blue and opacity, each from 0 to 1, for techDark under the light
        // scheme, techDark under the dark scheme, and techLight. The order must match the
        // unpacking in the loop below.
        std::array<double, 4> darkLight, darkDark, light;
    };
    const Row rows[] = {
        {"canvas", &PLOVENTheme::canvas, {0.925, 0.914, 0.902, 1}, {0.018, 0.014, 0.014, 1}, {0.965, 0.937, 0.898, 1}},
        {"sidebar", &PLOVENTheme::sidebar, {0.858, 0.837, 0.817, 1}, {0.035, 0.027, 0.026, 1}, {0.929, 0.878, 0.808, 1}},
        {"surface", &PLOVENTheme::surface, {0.969, 0.958, 0.945, 1}, {0.06, 0.044, 0.042, 1}, {0.98, 0.96, 0.929, 1}},
        {"raisedSurface", &PLOVENTheme::raisedSurface, {0.992, 0.985, 0.974, 1}, {0.09, 0.065, 0.06, 1}, {0.993, 0.98, 0.958, 1}},
        {"composerSurface", &PLOVENTheme::composerSurface, {0.952, 0.937, 0.92, 1}, {0.05, 0.035, 0.034, 1}, {0.958, 0.922, 0.868, 1}},
        {"userMessageSurface", &PLOVENTheme::userMessageSurface, {0.988, 0.838, 0.76, 1}, {0.205, 0.048, 0.025, 1}, {0.957, 0.788, 0.647, 1}},
        {"assistantMessageSurface", &PLOVENTheme::assistantMessageSurface, {0.938, 0.918, 0.895, 1}, {0.075, 0.054, 0.05, 1}, {0.945, 0.91, 0.855, 1}},
        {"border", &PLOVENTheme::border, {0.205, 0.17, 0.15, 0.34}, {0.8, 0.73, 0.68, 0.32}, {0.16, 0.1, 0.09, 0.3}},
        {"accent", &PLOVENTheme::accent, {0.72, 0.055, 0.025, 1}, {1.0, 0.25, 0.025, 1}, {0.631, 0.106, 0.133, 1}},
        {"secondaryAccent", &PLOVENTheme::secondaryAccent, {0.93, 0.25, 0.02, 1}, {0.78, 0.02, 0.01, 1}, {0.851, 0.467, 0.341, 1}},
        {"selection", &PLOVENTheme::selection, {0.72, 0.055, 0.025, 0.8}, {1.0, 0.25, 0.025, 0.88}, {0.631, 0.106, 0.133, 0.78}},
    };
    const PLOVENTheme darkLight = PLOVENTheme::resolve(Skin::techDark, Scheme::light);
    const PLOVENTheme darkDark = PLOVENTheme::resolve(Skin::techDark, Scheme::dark);
    const PLOVENTheme lightLight = PLOVENTheme::resolve(Skin::techLight, Scheme::light);
    const PLOVENTheme lightDark = PLOVENTheme::resolve(Skin::techLight, Scheme::dark);
    for (const Row& row : rows) {
        const auto& [r1, g1, b1, a1] = row.darkLight;
        const auto& [r2, g2, b2, a2] = row.darkDark;
        const auto& [r3, g3, b3, a3] = row.light;
        expectColour(darkLight.*row.member, r1, g1, b1, a1, std::string("tech-dark light ") + row.field);
        expectColour(darkDark.*row.member, r2, g2, b2, a2, std::string("tech-dark dark ") + row.field);
        expectColour(lightLight.*row.member, r3, g3, b3, a3, std::string("tech-light ") + row.field);
    }
    // The loop reads techLight under the light scheme only. Comparing the whole themes carries its
    // results over to the dark scheme and also covers fields that have no row in the table.
    EXPECT_EQ(lightLight, lightDark);
    EXPECT_EQ(darkLight.skin, Skin::techDark);
    EXPECT_EQ(lightDark.skin, Skin::techLight);
    EXPECT_NEAR(darkLight.shadowOpacity, 0.12, 1e-9);
    EXPECT_NEAR(darkDark.shadowOpacity, 0.32, 1e-9);
    EXPECT_NEAR(lightLight.shadowOpacity, 0.1, 1e-9);
    EXPECT_EQ(darkLight.shadowRadius, 8);
    EXPECT_EQ(darkDark.shadowRadius, 10);
    EXPECT_EQ(lightLight.shadowRadius, 7);
}

TEST(PLOVENAppearanceTests, MetricsOfTheStandardAndTheTechThemes) {
    const auto metricsOf = [](const PLOVENTheme& theme) {
        // The order here has to match the two expected arrays below: for the tech skins 18 and 18
        // are the corner radii, 22 the padding, 26 the spacing, and 200, 232 and 280 the sidebar
        // widths. The array type is deduced, so all seven fields must share one type, and that
        // type must be double to compare with the expected arrays.
        return std::array{theme.cornerRadius,        theme.messageCornerRadius, theme.panelPadding,
                          theme.contentSpacing,      theme.sidebarMinimumWidth, theme.sidebarIdealWidth,
                          theme.sidebarMaximumWidth};
    };
    const std::array<double, 7> tech{18, 18, 22, 26, 200, 232, 280};
    const std::array<double, 7> standard{14, 14, 20, 24, 190, 220, 260};
    // Both schemes are run against the same expected values, because metrics depend on the skin
    // alone.
    for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
        EXPECT_EQ(metricsOf(PLOVENTheme::resolve(Skin::techDark, scheme)), tech);
        EXPECT_EQ(metricsOf(PLOVENTheme::resolve(Skin::techLight, scheme)), tech);
        const PLOVENTheme plain = PLOVENTheme::resolve(Skin::standard, scheme);
        EXPECT_EQ(metricsOf(plain), standard);
        EXPECT_EQ(plain.shadowOpacity, 0);
        EXPECT_EQ(plain.shadowRadius, 0);
        // The standard skin's derived colours keep their rule under either scheme.
        EXPECT_NEAR(plain.userMessageSurface.alphaF(), 0.12, 0.002);
        // QColor::rgb() leaves the alpha out, reporting it as opaque, so this compares only the
        // colour: the user message surface is the accent at 0.12 opacity.
        EXPECT_EQ(plain.userMessageSurface.rgb(), plain.accent.rgb());
        EXPECT_NEAR(plain.selection.alphaF(), 0.72, 0.002);
    }
    // The standard skin follows the scheme (the desktop's colours), the fallback is its light form.
    EXPECT_NE(PLOVENTheme::resolve(Skin::standard, Scheme::light).canvas,
              PLOVENTheme::resolve(Skin::standard, Scheme::dark).canvas);
    EXPECT_EQ(PLOVENTheme::fallback(), PLOVENTheme::resolve(Skin::standard, Scheme::light));
}

// Menu items take their icons as addresses of the icon provider, drawn in the theme's text colour.
TEST(PLOVENAppearanceTests, AnIconSourceNamesTheIconInThePrimaryTextColour) {
    PLOVENTheme theme = PLOVENTheme::resolve(PLOVENInterfaceSkin::techDark, PLOVENColorScheme::dark);
    // The half-transparent alpha is there to show that it does not reach the address: 0x12, 0xAB,
    // 0xEF and 0x80 give 12abef, six lower-case digits with no alpha.
    theme.primaryText = QColor(0x12, 0xAB, 0xEF, 0x80);
    EXPECT_EQ(theme.iconSource(QStringLiteral("pin-slash")), QStringLiteral("image://ploven-icon/pin-slash/12abef"));
    EXPECT_EQ(theme.iconSource(QString()), QString()) << "no name asks for no picture";
}

TEST(PLOVENAppearanceTests, TextOnEveryThemeIsReadable) {
    // WCAG contrast of the primary text against the surfaces text is set on, at least 7:1; secondary
    // text at least 4.5:1.
    const auto luminance = [](const QColor& colour, const QColor& under) {
        const double alpha = colour.alphaF();
        const auto channel = [&](double top, double bottom) {
            // Translucent text is blended over its background first, since contrast concerns the
            // colour that is seen. White at opacity 0.5 on black, for example, counts as 0.5 in
            // each channel.
            const double mixed = top * alpha + bottom * (1 - alpha);
            // Turns the sRGB value into linear light, with a straight line near black and a power
            // curve above it. A mixed value of 0.5 becomes about 0.214; weighting the raw values
            // instead would give wrong ratios.
            return mixed <= 0.03928 ? mixed / 12.92 : std::pow((mixed + 0.055) / 1.055, 2.4);
        };
        // The three weights add up to 1, so black yields 0 and white yields 1.
        return 0.2126 * channel(colour.redF(), under.redF()) + 0.7152 * channel(colour.greenF(), under.greenF()) +
               0.0722 * channel(colour.blueF(), under.blueF());
    };
    const auto contrast = [&](const QColor& text, const QColor& background) {
        const double a = luminance(text, background) + 0.05;
        // Blending the background over itself returns it unchanged, c * a + c * (1 - a) = c, so an
        // alpha of its own has no effect on the result.
        const double b = luminance(background, background) + 0.05;
        // Dividing the larger by the smaller makes the order of text and background irrelevant.
        // White on black gives 1.05 / 0.05 = 21, the highest ratio, and equal colours give 1.
        return std::max(a, b) / std::min(a, b);
    };
    for (const Skin skin : allInterfaceSkins) {
        for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
            const PLOVENTheme theme = PLOVENTheme::resolve(skin, scheme);
            for (const QColor& background : {theme.canvas, theme.surface, theme.raisedSurface}) {
                EXPECT_GE(contrast(theme.primaryText, background), 7.0) << rawValue(skin) << " " << int(scheme);
                EXPECT_GE(contrast(theme.secondaryText, background), 4.5) << rawValue(skin) << " " << int(scheme);
            }
        }
    }
}

TEST(PLOVENAppearanceTests, TypographyScalesEveryStyleAndTheSpaceEraRuleFollowsSkinAndScheme) {
    // A style of 14 points: 12.6 small, 16.1 large, 18.2 extra large.
    struct Case {
        PLOVENFontSize size;
        double expected;
    };
    for (const Case& c : {Case{PLOVENFontSize::small, 12.6}, Case{PLOVENFontSize::standard, 14},
                          Case{PLOVENFontSize::large, 16.1}, Case{PLOVENFontSize::extraLarge, 18.2}}) {
        // The members not named here keep their defaults, so the size is the one thing that varies
        // between the cases.
        const PLOVENTypography typography{.size = c.size};
        EXPECT_NEAR(typography.pointSize(PLOVENTextStyle::body), c.expected, 1e-9);
        for (const PLOVENTextStyle style : allTextStyles) {
            // The table fixes the result for body, as in 14 * 1.15 = 16.1; this extends it to the
            // other styles by requiring the same factor for each. The tolerance absorbs
            // floating-point rounding in the product.
            EXPECT_NEAR(typography.pointSize(style), PLOVENTypography::preferredPointSize(style) * scaleFactor(c.size), 1e-9);
        }
    }
    // Every style has its own place in the hierarchy: titles above body, captions below.
    EXPECT_GT(PLOVENTypography::preferredPointSize(PLOVENTextStyle::largeTitle),
              PLOVENTypography::preferredPointSize(PLOVENTextStyle::title));
    EXPECT_GT(PLOVENTypography::preferredPointSize(PLOVENTextStyle::title3),
              PLOVENTypography::preferredPointSize(PLOVENTextStyle::body));
    EXPECT_LT(PLOVENTypography::preferredPointSize(PLOVENTextStyle::caption2),
              PLOVENTypography::preferredPointSize(PLOVENTextStyle::body));

    // Of the six pairs of skin and scheme, the standard skin under the dark scheme is the one
    // without the space-era type.
    EXPECT_TRUE(PLOVENTypography::shouldUseSpaceEraProportionalTypography(Skin::standard, Scheme::light));
    EXPECT_FALSE(PLOVENTypography::shouldUseSpaceEraProportionalTypography(Skin::standard, Scheme::dark));
    for (const Skin skin : {Skin::techDark, Skin::techLight}) {
        for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
            EXPECT_TRUE(PLOVENTypography::shouldUseSpaceEraProportionalTypography(skin, scheme));
        }
    }
    // Built for a skin's own scheme the flag is set for all three skins.
    for (const Skin skin : allInterfaceSkins) {
        // forSkin is given no scheme. The standard skin is fixed to light, where the rule holds,
        // so its flag is set like that of the tech skins.
        EXPECT_TRUE(PLOVENTypography::forSkin(skin, PLOVENFontSize::large).usesSpaceEraProportionalTypography);
        EXPECT_EQ(PLOVENTypography::forSkin(skin, PLOVENFontSize::large).size, PLOVENFontSize::large);
    }
    // Outside any themed root: the standard typography without the flag.
    EXPECT_EQ(PLOVENTypography{}, (PLOVENTypography{PLOVENFontSize::standard, Skin::standard, false}));
    for (const char* name : {"largeTitle", "headline", "caption2"}) {
        // The loop variable hides the function of the same name, so the call has to be qualified
        // with the namespace.
        EXPECT_EQ(ploven::name(*textStyleFromName(name)), name);
    }
    EXPECT_FALSE(textStyleFromName("Headline"));
}

TEST(PLOVENAppearanceTests, SkinOptionTextsAndLabels) {
    const PLOVENSkinOption dark = PLOVENSkinOption::of(Skin::techDark);
    EXPECT_EQ(dark.schemeWord(), "Dark");
    // The label is put together from the skin's display name and its scheme word: "Tech-Dark" and
    // "Dark" here, "Standard" and "Light" below.
    EXPECT_EQ(dark.accessibilityLabel(), "Tech-Dark skin, Dark appearance");
    EXPECT_EQ(dark.summary(), "Obsidian, metal, and molten accents from the PLOVEN logo.");
    EXPECT_EQ(PLOVENSkinOption::of(Skin::standard).accessibilityLabel(), "Standard skin, Light appearance");
    EXPECT_EQ(PLOVENSkinOption::of(Skin::standard).summary(), "Native, balanced, and familiar.");
    EXPECT_EQ(PLOVENSkinOption::of(Skin::techLight).summary(),
              QString::fromUtf8("Warm ivory, peach, and crimson \u2014 the space era in daylight."));
}

TEST(PLOVENAppearanceTests, BackdropGeometryIsCentredOnTheAreaAndScaledByItsShorterSide) {
    const auto dark = PLOVENThemeBackdropGeometry::make(Skin::techDark, QSizeF(400, 300));
    // The centre is not the middle of the area, (200, 150): it lies 32 to the right of it and 21
    // above.
    EXPECT_EQ(dark.centre, QPointF(232, 129));
    // This is the L of the comments below, 0.92 of the shorter side: 0.92 * 300 = 276. The
    // expected diameters and ray lengths are multiples of it.
    EXPECT_NEAR(dark.baseLength, 276, 1e-9);
    // The count is asserted because the lines below index into the strokes; with fewer, the test
    // has to stop here. The order counts as well: circles first, then rays, then marks.
    ASSERT_EQ(dark.strokes.size(), 3u);
    const auto& orbits = dark.strokes[0];
    ASSERT_EQ(orbits.circles.size(), 4u);
    // The last circle is the largest, 0.9 * 276 = 248.4, and the first has a diameter of 0.28 *
    // 276 = 77.28.
    EXPECT_NEAR(orbits.circles.back().diameter, 248.4, 1e-9);
    EXPECT_NEAR(orbits.circles.front().diameter, 0.28 * 276, 1e-9);
    EXPECT_NEAR(orbits.lineWidth, 0.8, 1e-12);
    // Rays run from 0.16 L to 0.46 L; the first along the positive x axis.
    const auto& rays = dark.strokes[1];
    ASSERT_EQ(rays.polylines.size(), 8u);
    EXPECT_NEAR(rays.polylines[0].points[0].x(), 232 + 0.16 * 276, 1e-9);
    EXPECT_NEAR(rays.polylines[0].points[1].x(), 232 + 0.46 * 276, 1e-9);
    // Index 2 is a quarter turn from the first ray, which fits eight rays 45° apart. Its far end
    // lies at y = 129 + 126.96 = 255.96, below the centre.
    EXPECT_NEAR(rays.polylines[2].points[1].y(), 129 + 0.46 * 276, 1e-9);  // 90°, y downwards
    // The first mark: (32, 60) to (160, 60), then 18 right and down.
    const auto& marks = dark.strokes[2];
    ASSERT_EQ(marks.polylines.size(), 4u);
    // Comparing whole vectors also fixes the number of points and their order along the line.
    EXPECT_EQ(marks.polylines[0].points, (std::vector<QPointF>{{32, 60}, {160, 60}, {178, 78}}));

    const auto light = PLOVENThemeBackdropGeometry::make(Skin::techLight, QSizeF(400, 300));
    ASSERT_EQ(light.strokes.size(), 2u);
    ASSERT_EQ(light.strokes[0].polylines.size(), 5u);
    const auto& outer = light.strokes[0].polylines.back();
    EXPECT_TRUE(outer.closed);
    ASSERT_EQ(outer.points.size(), 8u);
    // Taken relative to the centre, the corner can be checked as a radius and an angle. The radius
    // is 0.45 * 276 = 124.2. The angle of 22.5° is half the 45° between the corners of a regular
    // octagon, so a flat side and not a corner faces each axis.
    const QPointF first = outer.points[0] - light.centre;
    EXPECT_NEAR(std::hypot(first.x(), first.y()), 0.45 * 276, 1e-9);
    EXPECT_NEAR(std::atan2(first.y(), first.x()) * 180 / 3.14159265358979, 22.5, 1e-9);

    // For the standard skin make still returns a geometry, but one without strokes, so there is
    // nothing to draw.
    EXPECT_TRUE(PLOVENThemeBackdropGeometry::make(Skin::standard, QSizeF(400, 300)).strokes.empty());
}

}  // namespace ploven::plovenAppearanceTests
