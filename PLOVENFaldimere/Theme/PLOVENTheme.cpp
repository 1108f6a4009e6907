/*
 * Builds a complete theme from a skin and a colour scheme. resolve picks the builder:
 * standardTheme returns a finished theme, while the tech builders set only surfaces, accents,
 * border, selection and shadow and must pass through withTechCommon for their text colours, marks
 * and metrics. A finished theme is then read by announcementPalette and iconSource, which change
 * nothing in it. The only stored state is the theme that fallback builds on first use.
 */
#include "PLOVENFaldimere/Theme/PLOVENTheme.hpp"

#include "PLOVENFaldimere/Theme/PLOVENIconProvider.hpp"
#include "PLOVENFaldimere/Theme/PLOVENTypography.hpp"

namespace ploven {

namespace {

// Channels and opacity run from 0 to 1, as fromRgbF expects, not from 0 to 255.
QColor rgb(double red, double green, double blue, double opacity = 1.0) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                            static_cast<float>(opacity));
}

// Replaces the alpha rather than scaling it; callers that want to scale multiply by the colour's
// own alphaF() first. The colour is taken by value, so the caller's stays as it was.
QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

// The desktop's own colours for the standard skin: window and control backgrounds, separator, accent
// and indigo, light and dark, in the values of the familiar system palettes.
struct SystemColours {
    QColor windowBackground;
    QColor controlBackground;
    QColor textBackground;
    QColor separator;
    QColor accent;
    QColor indigo;
    QColor label;
    QColor secondaryLabel;
    QColor red;
    QColor green;
};

// Both lists fill SystemColours by position. Since every field is a QColor, a reordered field or
// value would still compile and put colours in the wrong roles.
SystemColours systemColours(PLOVENColorScheme scheme) {
    if (scheme == PLOVENColorScheme::dark) {
        return {rgb(0.196, 0.196, 0.196), rgb(0.118, 0.118, 0.118), rgb(0.118, 0.118, 0.118), rgb(1, 1, 1, 0.1),
                rgb(0.039, 0.518, 1.0),   rgb(0.369, 0.361, 0.902), rgb(1, 1, 1, 0.85),        rgb(1, 1, 1, 0.62),
                rgb(1.0, 0.271, 0.227),   rgb(0.196, 0.843, 0.294)};
    }
    return {rgb(0.925, 0.925, 0.925), rgb(1, 1, 1),          rgb(1, 1, 1),         rgb(0, 0, 0, 0.1),
            rgb(0.0, 0.478, 1.0),     rgb(0.345, 0.337, 0.839), rgb(0, 0, 0, 0.85), rgb(0, 0, 0, 0.62),
            rgb(0.8, 0.1, 0.08),      rgb(0.11, 0.6, 0.2)};
}

// Sets the sizes that differ between the standard and the tech skins. The shadow is not among
// them: each builder sets its own.
void setMetrics(PLOVENTheme& theme, bool tech) {
    theme.cornerRadius = tech ? 18 : 14;
    theme.messageCornerRadius = tech ? 18 : 14;
    theme.panelPadding = tech ? 22 : 20;
    theme.contentSpacing = tech ? 26 : 24;
    theme.sidebarMinimumWidth = tech ? 200 : 190;
    theme.sidebarIdealWidth = tech ? 232 : 220;
    theme.sidebarMaximumWidth = tech ? 280 : 260;
}

PLOVENTheme standardTheme(PLOVENColorScheme scheme) {
    const SystemColours system = systemColours(scheme);
    PLOVENTheme theme;
    theme.skin = PLOVENInterfaceSkin::standard;
    theme.colorScheme = scheme;
    theme.canvas = system.windowBackground;
    theme.sidebar = system.windowBackground;
    theme.surface = system.controlBackground;
    // The control and text backgrounds have equal values in both schemes, so the standard skin's
    // surface and raised surface look the same.
    theme.raisedSurface = system.textBackground;
    theme.composerSurface = system.controlBackground;
    theme.userMessageSurface = withOpacity(system.accent, 0.12);
    theme.assistantMessageSurface = system.controlBackground;
    // Scales the separator's own alpha: 0.1 * 0.55 gives a border at about 0.055.
    theme.border = withOpacity(system.separator, system.separator.alphaF() * 0.55);
    theme.accent = system.accent;
    theme.secondaryAccent = system.indigo;
    theme.selection = withOpacity(system.accent, 0.72);
    theme.primaryText = system.label;
    theme.secondaryText = system.secondaryLabel;
    theme.warningText = system.red;
    theme.positive = system.green;
    // The standard skin does not go through withTechCommon, so its metrics are set here.
    setMetrics(theme, false);
    theme.shadowOpacity = 0;
    theme.shadowRadius = 0;
    return theme;
}

// The column of tech-dark for a light scheme. Text colours are still invalid and metrics zero
// until withTechCommon has run.
PLOVENTheme techDarkLightTheme() {
    PLOVENTheme theme;
    theme.skin = PLOVENInterfaceSkin::techDark;
    theme.colorScheme = PLOVENColorScheme::light;
    theme.canvas = rgb(0.925, 0.914, 0.902);
    theme.sidebar = rgb(0.858, 0.837, 0.817);
    theme.surface = rgb(0.969, 0.958, 0.945);
    theme.raisedSurface = rgb(0.992, 0.985, 0.974);
    theme.composerSurface = rgb(0.952, 0.937, 0.92);
    theme.userMessageSurface = rgb(0.988, 0.838, 0.76);
    theme.assistantMessageSurface = rgb(0.938, 0.918, 0.895);
    theme.border = rgb(0.205, 0.17, 0.15, 0.34);
    theme.accent = rgb(0.72, 0.055, 0.025);
    theme.secondaryAccent = rgb(0.93, 0.25, 0.02);
    // Derived from the accent, which must therefore be assigned first.
    theme.selection = withOpacity(theme.accent, 0.8);
    theme.shadowOpacity = 0.12;
    theme.shadowRadius = 8;
    return theme;
}

// The dark column of the same skin; a field added to one column is needed in the other too, or it
// keeps its default under one scheme.
PLOVENTheme techDarkDarkTheme() {
    PLOVENTheme theme;
    theme.skin = PLOVENInterfaceSkin::techDark;
    theme.colorScheme = PLOVENColorScheme::dark;
    theme.canvas = rgb(0.018, 0.014, 0.014);
    theme.sidebar = rgb(0.035, 0.027, 0.026);
    theme.surface = rgb(0.06, 0.044, 0.042);
    theme.raisedSurface = rgb(0.09, 0.065, 0.06);
    theme.composerSurface = rgb(0.05, 0.035, 0.034);
    theme.userMessageSurface = rgb(0.205, 0.048, 0.025);
    theme.assistantMessageSurface = rgb(0.075, 0.054, 0.05);
    theme.border = rgb(0.8, 0.73, 0.68, 0.32);
    theme.accent = rgb(1.0, 0.25, 0.025);
    theme.secondaryAccent = rgb(0.78, 0.02, 0.01);
    theme.selection = withOpacity(theme.accent, 0.88);
    theme.shadowOpacity = 0.32;
    theme.shadowRadius = 10;
    return theme;
}

PLOVENTheme techLightTheme() {
    PLOVENTheme theme;
    theme.skin = PLOVENInterfaceSkin::techLight;
    // Fixed to light whatever scheme was asked for, so isDark() is false and withTechCommon picks
    // dark text for the ivory surfaces.
    theme.colorScheme = PLOVENColorScheme::light;
    theme.canvas = rgb(0.965, 0.937, 0.898);
    theme.sidebar = rgb(0.929, 0.878, 0.808);
    theme.surface = rgb(0.98, 0.96, 0.929);
    theme.raisedSurface = rgb(0.993, 0.98, 0.958);
    theme.composerSurface = rgb(0.958, 0.922, 0.868);
    theme.userMessageSurface = rgb(0.957, 0.788, 0.647);
    theme.assistantMessageSurface = rgb(0.945, 0.91, 0.855);
    theme.border = rgb(0.16, 0.1, 0.09, 0.3);
    theme.accent = rgb(0.631, 0.106, 0.133);
    theme.secondaryAccent = rgb(0.851, 0.467, 0.341);
    theme.selection = withOpacity(theme.accent, 0.78);
    theme.shadowOpacity = 0.1;
    theme.shadowRadius = 7;
    return theme;
}

// The tech skins' text colours follow the scheme of their column; warnings and positive marks are the
// desktop's red and green for that scheme.
PLOVENTheme withTechCommon(PLOVENTheme theme) {
    // Goes by the scheme the builder stored, not the one requested from resolve; the two differ
    // for tech-light under a dark scheme.
    const SystemColours system = systemColours(theme.colorScheme);
    // White at 0.92 on dark, black at 0.88 on tech-light's ivory; on tech-dark's lighter greys black
    // at 0.92, so that secondary text stays readable there.
    if (theme.colorScheme == PLOVENColorScheme::dark) {
        theme.primaryText = rgb(1, 1, 1, 0.92);
    } else {
        theme.primaryText = rgb(0, 0, 0, theme.skin == PLOVENInterfaceSkin::techLight ? 0.88 : 0.92);
    }
    // Same hue, fainter: an alpha of 0.92 becomes about 0.57, and tech-light's 0.88 about 0.55.
    // Needs primaryText set above.
    theme.secondaryText = withOpacity(theme.primaryText, theme.primaryText.alphaF() * 0.62);
    theme.warningText = system.red;
    theme.positive = system.green;
    setMetrics(theme, true);
    return theme;
}

}  // namespace

PLOVENTheme PLOVENTheme::resolve(PLOVENInterfaceSkin skin, PLOVENColorScheme colorScheme) {
    switch (skin) {
        case PLOVENInterfaceSkin::standard: return standardTheme(colorScheme);
        case PLOVENInterfaceSkin::techDark:
            return withTechCommon(colorScheme == PLOVENColorScheme::dark ? techDarkDarkTheme() : techDarkLightTheme());
        // The requested scheme is dropped here, as this skin has a single column.
        case PLOVENInterfaceSkin::techLight: return withTechCommon(techLightTheme());
    }
    // Only a value outside the enumerators gets here, and it still yields a complete theme.
    return standardTheme(colorScheme);
}

const PLOVENTheme& PLOVENTheme::fallback() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const PLOVENTheme theme = resolve(PLOVENInterfaceSkin::standard, PLOVENColorScheme::light);
    return theme;
}

AnnouncementPalette PLOVENTheme::announcementPalette(PLOVENFontSize fontSize) const {
    // The skin's fixed scheme, not this theme's colorScheme: tech-dark resolved under light passes
    // on its light colours together with the fixed scheme. The typography rule is asked with the
    // same value.
    const PLOVENColorScheme scheme = fixedColorScheme(skin);
    return {.skinName = qtText(displayName(skin)),
            .colorScheme = scheme,
            .canvas = canvas,
            .surface = surface,
            .raisedSurface = raisedSurface,
            .border = border,
            .accent = accent,
            .secondaryAccent = secondaryAccent,
            .cornerRadius = cornerRadius,
            .panelPadding = panelPadding,
            .usesSpaceEraTypography = PLOVENTypography::shouldUseSpaceEraProportionalTypography(skin, scheme),
            .fontScale = scaleFactor(fontSize)};
}

QString PLOVENTheme::skinRawValue() const {
    return qtText(rawValue(skin));
}

QString PLOVENTheme::iconSource(const QString& name) const {
    if (name.isEmpty()) return {};
    // The provider expects the colour without "#", hence mid(1): white text gives "ffffff". HexRgb
    // leaves out the alpha, so the icon is drawn opaque even though the text is slightly
    // transparent.
    return QStringLiteral("image://%1/%2/%3")
        .arg(QString::fromUtf8(PLOVENIconProvider::providerName), name, primaryText.name(QColor::HexRgb).mid(1));
}

}  // namespace ploven
