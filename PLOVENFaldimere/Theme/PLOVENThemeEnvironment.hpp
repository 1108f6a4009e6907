#pragma once

// What the themed root places around a window's content: the theme and the typography resolved for
// the coordinator's current skin and font size, followed whenever either changes. Every view takes it
// as its `environment` property. Without a coordinator it holds the standard theme under the light
// scheme and the standard typography without the space-era typeface.
// It also hands on the desktop's reduce-motion setting that the coordinator carries (off without one).

#include "PLOVENFaldimere/Theme/PLOVENSkinOption.hpp"
#include "PLOVENFaldimere/Theme/PLOVENTheme.hpp"
#include "PLOVENFaldimere/Theme/PLOVENTypography.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQmlIntegration>

namespace ploven {

class PLOVENThemeEnvironment : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ploven::PLOVENAppearanceCoordinator* coordinator READ coordinator WRITE setCoordinator NOTIFY coordinatorChanged)
    Q_PROPERTY(ploven::PLOVENTheme theme READ theme NOTIFY themeChanged)
    Q_PROPERTY(ploven::PLOVENTypography typography READ typography NOTIFY typographyChanged)
    // The colour mode forced on the window ("Light", "Dark"); "System" without a coordinator.
    Q_PROPERTY(QString colorMode READ colorMode NOTIFY themeChanged)
    // "Tech-Dark skin, Standard font size".
    Q_PROPERTY(QString accessibilityValue READ accessibilityValue NOTIFY typographyChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)

public:
    explicit PLOVENThemeEnvironment(QObject* parent = nullptr);

    PLOVENAppearanceCoordinator* coordinator() const { return coordinator_; }
    void setCoordinator(PLOVENAppearanceCoordinator* coordinator);

    const PLOVENTheme& theme() const { return theme_; }
    const PLOVENTypography& typography() const { return typography_; }
    QString colorMode() const;
    QString accessibilityValue() const;
    bool reduceMotion() const { return coordinator_ != nullptr && coordinator_->reduceMotion(); }

    // Resolves a theme for `skin` in its own fixed scheme, whatever the window's: skin previews.
    Q_INVOKABLE ploven::PLOVENTheme previewTheme(const QString& skinRawValue) const;
    // The card texts of a skin; the standard skin's for an unknown raw value.
    Q_INVOKABLE ploven::PLOVENSkinOption skinOption(const QString& skinRawValue) const;
    // The skins' raw values in picker order.
    Q_INVOKABLE QStringList skinRawValues() const;

signals:
    void coordinatorChanged();
    void themeChanged();
    void typographyChanged();
    void reduceMotionChanged();

private:
    void update();

    QPointer<PLOVENAppearanceCoordinator> coordinator_;
    PLOVENTheme theme_ = PLOVENTheme::fallback();
    PLOVENTypography typography_;
};

}  // namespace ploven
