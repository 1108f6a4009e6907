#pragma once

// The user's two appearance choices, the interface skin and the font size, kept in the user defaults.
// One instance for the run of the application, handed to the themed root of every window; the settings
// and the setup assistant write it. Main thread.
//
// Stored skins of older versions are migrated once at creation ("business-office" becomes standard,
// "hi-tech-space" tech-dark) and any other unknown skin becomes standard; both are written back. An
// unknown font size counts as standard but is left as stored. Setting a value notifies only when it
// changes; it is persisted either way.
//
// It also carries the desktop's reduce-motion setting, which is not stored: the application keeps it
// current from the desktop's settings, so that every window's views read it where they read the theme.

#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearance.hpp"

#include <QObject>
#include <QString>

#include <memory>
#include <string_view>

namespace ploven {

class PLOVENAppearanceCoordinator : public QObject {
    Q_OBJECT
    // The raw values ("tech-dark", "extra-large"), for views: a value that is none is ignored.
    Q_PROPERTY(QString interfaceSkin READ interfaceSkinRawValue WRITE setInterfaceSkinRawValue NOTIFY interfaceSkinChanged)
    Q_PROPERTY(QString fontSize READ fontSizeRawValue WRITE setFontSizeRawValue NOTIFY fontSizeChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)

public:
    static constexpr std::string_view skinKey = "PLOVENSelectedSkinID";
    static constexpr std::string_view fontSizeKey = "PLOVENFontSizeID";

    explicit PLOVENAppearanceCoordinator(std::shared_ptr<UserDefaults> defaults, QObject* parent = nullptr);

    PLOVENInterfaceSkin interfaceSkin() const { return interfaceSkin_; }
    void setInterfaceSkin(PLOVENInterfaceSkin skin);
    PLOVENFontSize fontSize() const { return fontSize_; }
    void setFontSize(PLOVENFontSize size);

    QString interfaceSkinRawValue() const;
    void setInterfaceSkinRawValue(const QString& raw);
    QString fontSizeRawValue() const;
    void setFontSizeRawValue(const QString& raw);

    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool reduce);

signals:
    void interfaceSkinChanged();
    void fontSizeChanged();
    void reduceMotionChanged();

private:
    std::shared_ptr<UserDefaults> defaults_;
    PLOVENInterfaceSkin interfaceSkin_ = PLOVENInterfaceSkin::standard;
    PLOVENFontSize fontSize_ = PLOVENFontSize::standard;
    bool reduceMotion_ = false;
};

}  // namespace ploven
