#pragma once

// Every colour and metric the views use, resolved from a skin and a colour scheme. An immutable value:
// a change of skin makes a new theme. Views read it as `theme.canvas`, `theme.cornerRadius`, ...
// (metrics in points, which are device-independent pixels here).

#include "PLOVENPalette/AnnouncementPalette.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearance.hpp"

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQmlIntegration>

namespace ploven {

class PLOVENTheme {
    Q_GADGET
    QML_VALUE_TYPE(plovenTheme)
    QML_UNCREATABLE("A theme is resolved by the themed root.")
    Q_PROPERTY(QString skinRawValue READ skinRawValue CONSTANT)
    Q_PROPERTY(bool isDark READ isDark CONSTANT)
    Q_PROPERTY(QColor canvas MEMBER canvas CONSTANT)
    Q_PROPERTY(QColor sidebar MEMBER sidebar CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor raisedSurface MEMBER raisedSurface CONSTANT)
    Q_PROPERTY(QColor composerSurface MEMBER composerSurface CONSTANT)
    Q_PROPERTY(QColor userMessageSurface MEMBER userMessageSurface CONSTANT)
    Q_PROPERTY(QColor assistantMessageSurface MEMBER assistantMessageSurface CONSTANT)
    Q_PROPERTY(QColor border MEMBER border CONSTANT)
    Q_PROPERTY(QColor accent MEMBER accent CONSTANT)
    Q_PROPERTY(QColor secondaryAccent MEMBER secondaryAccent CONSTANT)
    Q_PROPERTY(QColor selection MEMBER selection CONSTANT)
    Q_PROPERTY(QColor primaryText MEMBER primaryText CONSTANT)
    Q_PROPERTY(QColor secondaryText MEMBER secondaryText CONSTANT)
    Q_PROPERTY(QColor warningText MEMBER warningText CONSTANT)
    Q_PROPERTY(QColor positive MEMBER positive CONSTANT)
    Q_PROPERTY(double cornerRadius MEMBER cornerRadius CONSTANT)
    Q_PROPERTY(double messageCornerRadius MEMBER messageCornerRadius CONSTANT)
    Q_PROPERTY(double panelPadding MEMBER panelPadding CONSTANT)
    Q_PROPERTY(double contentSpacing MEMBER contentSpacing CONSTANT)
    Q_PROPERTY(double sidebarMinimumWidth MEMBER sidebarMinimumWidth CONSTANT)
    Q_PROPERTY(double sidebarIdealWidth MEMBER sidebarIdealWidth CONSTANT)
    Q_PROPERTY(double sidebarMaximumWidth MEMBER sidebarMaximumWidth CONSTANT)
    Q_PROPERTY(double shadowOpacity MEMBER shadowOpacity CONSTANT)
    Q_PROPERTY(double shadowRadius MEMBER shadowRadius CONSTANT)

public:
    // The theme of a skin under a colour scheme: the standard skin's colours are the desktop's own
    // for that scheme; tech-dark has a light and a dark column; tech-light is the same under both.
    static PLOVENTheme resolve(PLOVENInterfaceSkin skin, PLOVENColorScheme colorScheme);
    // What a view sees outside any themed root: the standard skin under the light scheme.
    static const PLOVENTheme& fallback();

    // The palette the announcement views draw with: this theme's colours and metrics, the skin's name,
    // fixed scheme and space-era rule, and the font size's scale.
    AnnouncementPalette announcementPalette(PLOVENFontSize fontSize) const;

    QString skinRawValue() const;
    bool isDark() const { return colorScheme == PLOVENColorScheme::dark; }
    // The address of a bundled icon drawn in the primary text colour, for controls that take an icon
    // source (menu items); empty for no name, which asks for no picture.
    Q_INVOKABLE QString iconSource(const QString& name) const;

    PLOVENInterfaceSkin skin = PLOVENInterfaceSkin::standard;
    PLOVENColorScheme colorScheme = PLOVENColorScheme::light;
    QColor canvas;
    QColor sidebar;
    QColor surface;
    QColor raisedSurface;
    QColor composerSurface;
    QColor userMessageSurface;
    QColor assistantMessageSurface;
    QColor border;
    QColor accent;
    QColor secondaryAccent;
    QColor selection;
    // The text colours of the scheme (the desktop's label colours), and the colours of warnings and of
    // a positive mark ("Default"): the views draw no colour of their own.
    QColor primaryText;
    QColor secondaryText;
    QColor warningText;
    QColor positive;
    double cornerRadius = 0;
    double messageCornerRadius = 0;
    double panelPadding = 0;
    double contentSpacing = 0;
    double sidebarMinimumWidth = 0;
    double sidebarIdealWidth = 0;
    double sidebarMaximumWidth = 0;
    double shadowOpacity = 0;
    double shadowRadius = 0;

    friend bool operator==(const PLOVENTheme&, const PLOVENTheme&) = default;
};

}  // namespace ploven
