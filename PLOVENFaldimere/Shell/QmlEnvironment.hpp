#pragma once

#include <filesystem>

class QQmlEngine;

namespace ploven {

// Selects the Qt Quick Controls style every window of the application is drawn in: the Basic style,
// whose controls take their colours from the palette the themed root sets from the theme. Call it
// before the first QML engine is created.
void applyQuickControlsStyle();

// Selects the offscreen platform with one screen of a desktop's size (1600 x 1000), described in a file
// written into `folder`, for the view tests and the tools that render windows without a display. Call
// it before the QGuiApplication is created; the folder must live as long as the application.
void selectOffscreenDesktopPlatform(const std::filesystem::path& folder);

// Lets `engine` find the application's QML modules, which are compiled into the executable, and its
// bundled icons.
void configureQmlEngine(QQmlEngine& engine);

}  // namespace ploven
