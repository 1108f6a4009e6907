#pragma once

// What a skin picker card says about one skin: its name, the scheme it is drawn in, its description
// and icon, and its accessibility label ("Tech-Dark skin, Dark appearance").

#include "PLOVENFaldimere/Workspace/PLOVENAppearance.hpp"

#include <QObject>
#include <QString>
#include <QtQmlIntegration>

namespace ploven {

class PLOVENSkinOption {
    Q_GADGET
    QML_VALUE_TYPE(plovenSkinOption)
    QML_UNCREATABLE("Skin options come from the theme environment.")
    Q_PROPERTY(QString rawValue READ rawValueText CONSTANT)
    Q_PROPERTY(QString displayName READ displayNameText CONSTANT)
    Q_PROPERTY(QString schemeWord READ schemeWord CONSTANT)
    Q_PROPERTY(QString summary READ summary CONSTANT)
    Q_PROPERTY(QString iconName READ iconName CONSTANT)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel CONSTANT)

public:
    static PLOVENSkinOption of(PLOVENInterfaceSkin skin) { return PLOVENSkinOption{skin}; }

    QString rawValueText() const { return qtText(rawValue(skin)); }
    QString displayNameText() const { return qtText(displayName(skin)); }
    // "Dark" for tech-dark, "Light" otherwise.
    QString schemeWord() const;
    QString summary() const;
    QString iconName() const;
    QString accessibilityLabel() const;

    PLOVENInterfaceSkin skin = PLOVENInterfaceSkin::standard;
};

}  // namespace ploven
