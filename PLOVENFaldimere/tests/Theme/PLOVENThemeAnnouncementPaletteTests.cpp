// The palette a theme hands the announcement views, for every skin and font size: the theme's own
// colours and metrics, the skin's name and fixed scheme, and the font size's scale.
#include "PLOVENPalette/AnnouncementPalette.hpp"
#include "PLOVENFaldimere/Theme/PLOVENTheme.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearance.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ploven::plovenThemeAnnouncementPaletteTests {

TEST(PLOVENThemeAnnouncementPaletteTests, ThePaletteOfEverySkinAndFontSizeMapsTheThemeFieldByField) {
    struct SkinCase {
        PLOVENInterfaceSkin skin;
        const char* name;
        PLOVENColorScheme scheme;
    };
    struct SizeCase {
        PLOVENFontSize size;
        double scale;
    };
    const SkinCase skins[] = {{PLOVENInterfaceSkin::standard, "Standard", PLOVENColorScheme::light},
                              {PLOVENInterfaceSkin::techDark, "Tech-Dark", PLOVENColorScheme::dark},
                              {PLOVENInterfaceSkin::techLight, "Tech-Light", PLOVENColorScheme::light}};
    const SizeCase sizes[] = {{PLOVENFontSize::small, 0.9},
                              {PLOVENFontSize::standard, 1.0},
                              {PLOVENFontSize::large, 1.15},
                              {PLOVENFontSize::extraLarge, 1.3}};
    for (const SkinCase& s : skins) {
        // The theme is resolved under the opposite of the skin's scheme too: the palette's scheme and
        // space-era flag follow the skin, its colours the theme it is asked of.
        for (const PLOVENColorScheme themeScheme : {PLOVENColorScheme::light, PLOVENColorScheme::dark}) {
            const PLOVENTheme theme = PLOVENTheme::resolve(s.skin, themeScheme);
            for (const SizeCase& z : sizes) {
                SCOPED_TRACE(std::string(s.name) + (themeScheme == PLOVENColorScheme::dark ? " dark " : " light ") +
                             std::to_string(z.scale));
                const AnnouncementPalette palette = theme.announcementPalette(z.size);
                EXPECT_EQ(palette.skinName, s.name);
                EXPECT_EQ(palette.colorScheme, s.scheme);
                EXPECT_EQ(palette.canvas, theme.canvas);
                EXPECT_EQ(palette.surface, theme.surface);
                EXPECT_EQ(palette.raisedSurface, theme.raisedSurface);
                EXPECT_EQ(palette.border, theme.border);
                EXPECT_EQ(palette.accent, theme.accent);
                EXPECT_EQ(palette.secondaryAccent, theme.secondaryAccent);
                EXPECT_EQ(palette.cornerRadius, theme.cornerRadius);
                EXPECT_EQ(palette.panelPadding, theme.panelPadding);
                EXPECT_TRUE(palette.usesSpaceEraTypography);
                EXPECT_DOUBLE_EQ(palette.fontScale, z.scale);
            }
        }
    }
}

TEST(PLOVENThemeAnnouncementPaletteTests, EachSkinsThemeAtTheStandardSizeIsItsBuiltInPalette) {
    // The built-in palettes are what the application draws the announcements with at the standard
    // size, each skin's theme resolved under its own scheme.
    struct Case {
        PLOVENInterfaceSkin skin;
        const AnnouncementPalette& palette;
    };
    for (const Case& c : {Case{PLOVENInterfaceSkin::standard, AnnouncementPalette::standard()},
                          Case{PLOVENInterfaceSkin::techDark, AnnouncementPalette::techDark()},
                          Case{PLOVENInterfaceSkin::techLight, AnnouncementPalette::techLight()}}) {
        SCOPED_TRACE(c.palette.skinName.toStdString());
        const PLOVENTheme theme = PLOVENTheme::resolve(c.skin, fixedColorScheme(c.skin));
        EXPECT_EQ(theme.announcementPalette(PLOVENFontSize::standard), c.palette);
        EXPECT_NE(theme.announcementPalette(PLOVENFontSize::large), c.palette);
    }
}

}  // namespace ploven::plovenThemeAnnouncementPaletteTests
