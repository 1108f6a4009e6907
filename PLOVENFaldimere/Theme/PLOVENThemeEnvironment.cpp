/*
 * Derives the theme and typography from the coordinator and keeps the results in theme_ and
 * typography_. setCoordinator() moves the signal connections to the new coordinator, and update()
 * then recomputes both values, as it also does when the skin or font size changes. Reduce-motion
 * is not cached: it is read from the coordinator on demand and its change signal is passed
 * straight on.
 */
#include "PLOVENFaldimere/Theme/PLOVENThemeEnvironment.hpp"

namespace ploven {

PLOVENThemeEnvironment::PLOVENThemeEnvironment(QObject* parent) : QObject(parent) {}

void PLOVENThemeEnvironment::setCoordinator(PLOVENAppearanceCoordinator* coordinator) {
    if (coordinator == coordinator_) {
        return;
    }
    // Has to be read before coordinator_ is replaced, since the getter asks the current
    // coordinator. The comparison at the end then signals only a real change, for example from no
    // coordinator (false) to one that reports true.
    const bool reducedBefore = reduceMotion();
    if (coordinator_ != nullptr) {
        // Drops every connection from the old coordinator to this object, so its later changes no
        // longer trigger update().
        disconnect(coordinator_, nullptr, this, nullptr);
    }
    coordinator_ = coordinator;
    if (coordinator_ != nullptr) {
        connect(coordinator_, &PLOVENAppearanceCoordinator::interfaceSkinChanged, this, &PLOVENThemeEnvironment::update);
        connect(coordinator_, &PLOVENAppearanceCoordinator::fontSizeChanged, this, &PLOVENThemeEnvironment::update);
        connect(coordinator_, &PLOVENAppearanceCoordinator::reduceMotionChanged, this,
                &PLOVENThemeEnvironment::reduceMotionChanged);
    }
    emit coordinatorChanged();
    update();
    if (reduceMotion() != reducedBefore) emit reduceMotionChanged();
}

void PLOVENThemeEnvironment::update() {
    PLOVENTheme theme = PLOVENTheme::fallback();
    PLOVENTypography typography;
    if (coordinator_ != nullptr) {
        const PLOVENInterfaceSkin skin = coordinator_->interfaceSkin();
        theme = PLOVENTheme::resolve(skin, fixedColorScheme(skin));
        typography = PLOVENTypography::forSkin(skin, coordinator_->fontSize());
    }
    // Theme and typography are compared separately, so a change of font size that leaves the theme
    // equal does not emit themeChanged().
    if (!(theme == theme_)) {
        theme_ = theme;
        emit themeChanged();
    }
    if (!(typography == typography_)) {
        typography_ = typography;
        emit typographyChanged();
    }
}

QString PLOVENThemeEnvironment::colorMode() const {
    if (coordinator_ == nullptr) {
        return qtText(rawValue(PLOVENColorMode::system));
    }
    return qtText(rawValue(forcedColorMode(coordinator_->interfaceSkin())));
}

QString PLOVENThemeEnvironment::accessibilityValue() const {
    return tr("%1 skin, %2 font size").arg(qtText(displayName(typography_.skin)), qtText(displayName(typography_.size)));
}

namespace {

// Maps text that names no skin to the standard one, so the preview and option lookups have a
// result for any string.
PLOVENInterfaceSkin skinOrStandard(const QString& raw) {
    return interfaceSkinFromRawValue(raw.toStdString()).value_or(PLOVENInterfaceSkin::standard);
}

}  // namespace

PLOVENTheme PLOVENThemeEnvironment::previewTheme(const QString& skinRawValue) const {
    const PLOVENInterfaceSkin skin = skinOrStandard(skinRawValue);
    return PLOVENTheme::resolve(skin, fixedColorScheme(skin));
}

PLOVENSkinOption PLOVENThemeEnvironment::skinOption(const QString& skinRawValue) const {
    return PLOVENSkinOption::of(skinOrStandard(skinRawValue));
}

QStringList PLOVENThemeEnvironment::skinRawValues() const {
    QStringList values;
    for (const PLOVENInterfaceSkin skin : allInterfaceSkins) {
        values.append(qtText(rawValue(skin)));
    }
    return values;
}

}  // namespace ploven
