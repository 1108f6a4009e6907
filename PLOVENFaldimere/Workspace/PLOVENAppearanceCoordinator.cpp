#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"

#include <string>

namespace ploven {

namespace {

PLOVENInterfaceSkin normalisedSkin(std::string_view stored) {
    if (stored == "business-office") return PLOVENInterfaceSkin::standard;
    if (stored == "hi-tech-space") return PLOVENInterfaceSkin::techDark;
    return interfaceSkinFromRawValue(stored).value_or(PLOVENInterfaceSkin::standard);
}

}  // namespace

PLOVENAppearanceCoordinator::PLOVENAppearanceCoordinator(std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)) {
    const std::string storedSkin = defaults_->string(skinKey).value_or(std::string(rawValue(PLOVENInterfaceSkin::standard)));
    interfaceSkin_ = normalisedSkin(storedSkin);
    if (storedSkin != rawValue(interfaceSkin_)) {
        defaults_->setString(skinKey, rawValue(interfaceSkin_));
    }
    const std::string storedSize = defaults_->string(fontSizeKey).value_or(std::string(rawValue(PLOVENFontSize::standard)));
    fontSize_ = fontSizeFromRawValue(storedSize).value_or(PLOVENFontSize::standard);
}

void PLOVENAppearanceCoordinator::setInterfaceSkin(PLOVENInterfaceSkin skin) {
    const bool changed = skin != interfaceSkin_;
    interfaceSkin_ = skin;
    defaults_->setString(skinKey, rawValue(skin));
    if (changed) {
        emit interfaceSkinChanged();
    }
}

void PLOVENAppearanceCoordinator::setReduceMotion(bool reduce) {
    if (reduce == reduceMotion_) return;
    reduceMotion_ = reduce;
    emit reduceMotionChanged();
}

void PLOVENAppearanceCoordinator::setFontSize(PLOVENFontSize size) {
    const bool changed = size != fontSize_;
    fontSize_ = size;
    defaults_->setString(fontSizeKey, rawValue(size));
    if (changed) {
        emit fontSizeChanged();
    }
}

QString PLOVENAppearanceCoordinator::interfaceSkinRawValue() const { return qtText(rawValue(interfaceSkin_)); }

void PLOVENAppearanceCoordinator::setInterfaceSkinRawValue(const QString& raw) {
    if (const auto skin = interfaceSkinFromRawValue(raw.toStdString())) {
        setInterfaceSkin(*skin);
    }
}

QString PLOVENAppearanceCoordinator::fontSizeRawValue() const { return qtText(rawValue(fontSize_)); }

void PLOVENAppearanceCoordinator::setFontSizeRawValue(const QString& raw) {
    if (const auto size = fontSizeFromRawValue(raw.toStdString())) {
        setFontSize(*size);
    }
}

}  // namespace ploven
