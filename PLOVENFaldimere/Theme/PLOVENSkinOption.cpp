/*
 * Derives the texts and the icon name of a picker card from the one stored value, `skin`; nothing
 * is cached. The scheme word comes from the skin's fixed scheme, not from the scheme in use at the
 * moment.
 */
#include "PLOVENFaldimere/Theme/PLOVENSkinOption.hpp"

#include <QCoreApplication>

namespace ploven {

QString PLOVENSkinOption::schemeWord() const {
    return fixedColorScheme(skin) == PLOVENColorScheme::dark ? QStringLiteral("Dark") : QStringLiteral("Light");
}

QString PLOVENSkinOption::summary() const {
    switch (skin) {
        case PLOVENInterfaceSkin::standard: return QStringLiteral("Native, balanced, and familiar.");
        case PLOVENInterfaceSkin::techDark:
            return QStringLiteral("Obsidian, metal, and molten accents from the PLOVEN logo.");
        case PLOVENInterfaceSkin::techLight:
            return QStringLiteral("Warm ivory, peach, and crimson \u2014 the space era in daylight.");
    }
    // Reached only for a value outside the enumerators; a new skin needs a case here and in
    // iconName.
    return {};
}

QString PLOVENSkinOption::iconName() const {
    switch (skin) {
        case PLOVENInterfaceSkin::standard: return QStringLiteral("window");
        case PLOVENInterfaceSkin::techDark: return QStringLiteral("sparkles");
        case PLOVENInterfaceSkin::techLight: return QStringLiteral("aperture");
    }
    return {};
}

QString PLOVENSkinOption::accessibilityLabel() const {
    // The two-argument arg() fills both places in one pass, so a "%2" inside the name would not be
    // replaced.
    return QCoreApplication::translate("PLOVENSkinOption", "%1 skin, %2 appearance").arg(displayNameText(), schemeWord());
}

}  // namespace ploven
