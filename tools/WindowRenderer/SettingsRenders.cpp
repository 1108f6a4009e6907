#include "tools/WindowRenderer/SettingsRenders.hpp"

#include "PLOVENFaldimere/Settings/SettingsViewModel.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"

#include <QQuickWindow>

#include <string>

namespace ploven::render {

namespace {

SettingsViewModel* settingsOf(QQuickWindow* window) {
    return window ? window->property("settings").value<SettingsViewModel*>() : nullptr;
}

// Opens the category in a window tall enough to show the whole page.
QQuickWindow* openTall(PLOVENApplicationDelegate& delegate, const char* category) {
    delegate.openSettings(category);
    QQuickWindow* window = delegate.settingsWindow();
    if (window) window->resize(980, 1600);
    return window;
}

}  // namespace

bool renderSettingsWindows(RenderContext& context) {
    auto& delegate = context.delegate;
    LocalModelLibrary& library = delegate.model().localModels();
    if (library.catalogue()) {
        // The first two curated models installed, the second disabled.
        const auto& models = library.catalogue()->models;
        for (std::size_t index = 0; index < std::min<std::size_t>(2, models.size()); ++index) {
            library.setState(models[index].id, LocalModelState::installed);
        }
        if (models.size() > 1) library.setDisabledModelIDs({models[1].id});
    }
    bool ok = true;
    for (const char* size : {"standard", "extra-large"}) {
        delegate.appearanceCoordinator().setFontSizeRawValue(QString::fromLatin1(size));
        const std::string suffix = std::string("-") + size;
        for (const char* category : {"general", "personalisation", "models", "maintenance", "reader", "companion", "advanced", "info"}) {
            ok &= render(openTall(delegate, category), context.folder, ("settings-" + std::string(category) + suffix).c_str());
        }
        openTall(delegate, "models");
        for (const char* tab : {"models", "catalogue"}) {
            settingsOf(delegate.settingsWindow())->setSelectedModelsTab(QString::fromLatin1(tab));
            ok &= render(delegate.settingsWindow(), context.folder, ("settings-models-" + std::string(tab) + suffix).c_str());
        }
        openTall(delegate, "info");
        settingsOf(delegate.settingsWindow())->setSelectedInfoTab(QStringLiteral("news"));
        ok &= render(delegate.settingsWindow(), context.folder, ("settings-info-news" + suffix).c_str());
    }
    delegate.appearanceCoordinator().setFontSizeRawValue(QStringLiteral("standard"));
    delegate.settingsWindow()->hide();
    return ok;
}

}  // namespace ploven::render
