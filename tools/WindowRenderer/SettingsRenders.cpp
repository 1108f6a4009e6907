/*
 * Puts the settings window through its pages at two font sizes and hands each state to render
 * under a name that ends in the size, such as settings-info-news-standard. renderSettingsWindows
 * seeds models and voice profiles once, then for both sizes opens the pages and leaves the
 * maintenance states to renderMaintenance. Everything acts on the one delegate in the context, so
 * a tab, size or flag set for one image still holds for the next unless it is put back. Results
 * are joined with &=, which does not short-circuit, so a failed image does not stop the later
 * ones.
 */
#include "tools/WindowRenderer/SettingsRenders.hpp"

#include "PLOVENFaldimere/Settings/MaintenancePageModel.hpp"
#include "PLOVENFaldimere/Settings/SettingsViewModel.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Reader/ReaderService.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"

#include <QQuickWindow>
#include <QTemporaryDir>

#include <string>

namespace ploven::render {

namespace {

// A null window, or one whose settings property is absent or of another type, gives nullptr,
// because QVariant::value falls back to a default-constructed pointer.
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

// The maintenance tabs, an operation in progress under the page, its failed end, and a confirmation.
bool renderMaintenance(PLOVENApplicationDelegate& delegate, RenderContext& context, const std::string& suffix) {
    bool ok = true;
    openTall(delegate, "maintenance");
    MaintenancePageModel* page = settingsOf(delegate.settingsWindow())->maintenancePage();
    for (const char* tab : {"restore", "reset"}) {
        page->setSelectedTab(QString::fromLatin1(tab));
        ok &= render(delegate.settingsWindow(), context.folder, ("settings-maintenance-" + std::string(tab) + suffix).c_str());
    }
    PLOVENMaintenanceCoordinator& maintenance = delegate.maintenance();
    // One instant serves both calls below: the operation begins 75 seconds before it and the
    // update arrives at it, so the time between them does not depend on how fast the tool runs.
    const Date start = Date::now();
    maintenance.begin(PLOVENMaintenanceOperation::dataBackup, "Preparing backup", start.addingSeconds(-75));
    // 734'003'200 of 2'147'483'648 bytes is 700 MiB of 2 GiB, about 34 %, a progress that is
    // neither empty nor full.
    maintenance.update({.operation = PLOVENMaintenanceOperation::dataBackup,
                        .phase = "Hashing attachments",
                        .detail = "Quarterly report with a rather long file name that needs two lines.pdf",
                        .completed = 734'003'200,
                        .total = 2'147'483'648,
                        .unit = PLOVENMaintenanceProgressUnit::bytes},
                       start);
    // No openTall follows in this function, so this height holds for the remaining maintenance
    // images too.
    delegate.settingsWindow()->resize(980, 900);
    ok &= render(delegate.settingsWindow(), context.folder, ("settings-maintenance-running" + suffix).c_str());
    maintenance.setNotice("Failed: The backup contains an unsupported entry: PLOVEN-Data-Backup/link");
    // finish takes true for this failed end and false for the completed restore below. Both
    // notices are set before finish, while the operation is still open.
    maintenance.finish(true);
    ok &= render(delegate.settingsWindow(), context.folder, ("settings-maintenance-failed" + suffix).c_str());
    // A System Settings restore that had to adjust what it restored.
    maintenance.begin(PLOVENMaintenanceOperation::settingsRestore, "Preparing System Settings restore", start.addingSeconds(-4));
    maintenance.setNotice(MaintenancePagePresentation::systemSettingsRestoreNotice(
        {.defaultUnavailable = true, .memoryLimitMigrated = true, .companionShortcutUnavailable = true}, true));
    maintenance.finish(false);
    ok &= render(delegate.settingsWindow(), context.folder, ("settings-maintenance-settings-restored" + suffix).c_str());
    // Off for this one confirmation and on again after it, so that what follows, the next font
    // size included, starts with it on.
    page->setExportBeforeClear(false);
    page->prepareClearLocalData();
    ok &= render(delegate.settingsWindow(), context.folder, ("settings-maintenance-confirmation" + suffix).c_str());
    page->dismissConfirmation();
    page->setExportBeforeClear(true);
    // Both pre-reset backups asked for: the folder is chosen, then the confirmation says what comes first.
    page->setSelectedTab(QStringLiteral("reset"));
    // The output folder serves as the chosen backup folder. The confirmation is rendered and then
    // dismissed, so the reset is not confirmed from here.
    page->prepareFactoryReset(QUrl::fromLocalFile(context.folder));
    ok &= render(delegate.settingsWindow(), context.folder, ("settings-maintenance-reset-confirmation" + suffix).c_str());
    page->dismissConfirmation();
    page->setSelectedTab(QStringLiteral("backup"));
    // A backup folder chosen where the desktop shows no file dialog: an empty folder, chosen as shown.
    const QTemporaryDir backups;
    // The temporary folder is new and so empty, and it lives until the function returns, past the
    // chooser's render. A chooser that is not found skips the title but is still handed on as
    // null.
    QObject* chooser = delegate.settingsWindow()->findChild<QObject*>(QStringLiteral("maintenance-folder-dialog"));
    if (chooser) chooser->setProperty("title", QStringLiteral("Choose Folder for Data Backup"));
    ok &= renderFileChooser(delegate.settingsWindow(), chooser, backups.path(), {}, 0, context.folder,
                            ("settings-maintenance-choose-folder" + suffix).c_str());
    return ok;
}

}  // namespace

bool renderSettingsWindows(RenderContext& context) {
    auto& delegate = context.delegate;
    LocalModelLibrary& library = delegate.model().localModels();
    if (library.catalogue()) {
        // The first two curated models installed, the second disabled.
        const auto& models = library.catalogue()->models;
        // The bound keeps the loop inside a catalogue of fewer than two models. With one model,
        // that one is installed and none is disabled; with five, indexes 0 and 1 are installed and
        // index 1 is disabled.
        for (std::size_t index = 0; index < std::min<std::size_t>(2, models.size()); ++index) {
            library.setState(models[index].id, LocalModelState::installed);
        }
        if (models.size() > 1) library.setDisabledModelIDs({models[1].id});
    }
    // Two voice profiles, one of a voice this computer no longer has, for the Reader and Companion pages.
    ReaderService& reader = delegate.reader();
    // An existing list of profiles is left alone. The profile that saveCurrentProfile returns goes
    // into the vector as well, because the vector replaces the stored list and would otherwise
    // drop it.
    if (reader.storedVoiceProfiles().empty()) {
        std::vector<ReaderVoiceProfile> profiles{reader.saveCurrentProfile("Evening reading")};
        profiles.push_back({UUID::random(), "Retired voice", "retired/voice", 0.35F, 1.2F, 0.8F});
        reader.replaceVoiceProfiles(profiles);
    }
    bool ok = true;
    for (const char* size : {"standard", "extra-large"}) {
        // The same string is the raw font size and the file name suffix, so a size added to the
        // loop gets its own set of 22 images without overwriting another's.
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
        // The pages whose cards held the most, in the smallest window.
        for (const char* category : {"general", "advanced", "models"}) {
            delegate.openSettings(category);
            delegate.settingsWindow()->resize(900, 600);
            if (std::string(category) == "models") settingsOf(delegate.settingsWindow())->setSelectedModelsTab(QStringLiteral("catalogue"));
            ok &= render(delegate.settingsWindow(), context.folder, ("settings-" + std::string(category) + "-900x600" + suffix).c_str());
        }
        openTall(delegate, "info");
        settingsOf(delegate.settingsWindow())->setSelectedInfoTab(QStringLiteral("news"));
        ok &= render(delegate.settingsWindow(), context.folder, ("settings-info-news" + suffix).c_str());
        ok &= renderMaintenance(delegate, context, suffix);
    }
    // The appearance coordinator belongs to the delegate and outlives this function, so the size
    // is put back.
    delegate.appearanceCoordinator().setFontSizeRawValue(QStringLiteral("standard"));
    delegate.settingsWindow()->hide();
    return ok;
}

}  // namespace ploven::render
