#pragma once

class QQmlEngine;

namespace ploven {

// Selects the Qt Quick Controls style every window of the application is drawn in: the Basic style,
// whose controls take their colours from the palette the themed root sets from the theme. Call it
// before the first QML engine is created.
void applyQuickControlsStyle();

// Lets `engine` find the application's QML modules, which are compiled into the executable, and its
// bundled icons.
void configureQmlEngine(QQmlEngine& engine);

}  // namespace ploven
