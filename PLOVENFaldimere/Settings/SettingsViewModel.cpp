/*
 * Builds the page models that the given services allow and relays their owners' values to QML. The
 * constructor decides once which models exist; each becomes a child of this object, and a page
 * whose services are missing keeps a null model. Category and tab choices are held here, and names
 * that are not recognised are ignored. The friendly name and the output budget are written through
 * to their stores and read back from them, so no second copy can drift. Change signals of the
 * maintenance coordinator and the personalisation preferences are forwarded as this object's own.
 */
#include "PLOVENFaldimere/Settings/SettingsViewModel.hpp"

#include "PLOVENCore/Catalogue/FeatureID.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetPreferenceKeys.hpp"
#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"
#include "PLOVENFaldimere/Foundation/PLOVENReleaseIdentity.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENPersonalisationPreferences.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QLocale>

#include <algorithm>

namespace ploven {

namespace {

// The length is passed explicitly because a string_view need not end in a null character.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// The parameter is moved into services_ before the body runs, so the body must read services_ and
// never services.
SettingsViewModel::SettingsViewModel(std::string_view initialCategory, Services services, QObject* parent)
    : QObject(parent), selectedCategory_(requestedSettingsCategory(initialCategory)), services_(std::move(services)) {
    // Both models tabs depend on the same test, so they exist together or not at all, although
    // only the memory model is given the defaults. It receives a function instead of a snapshot
    // and can thus measure the machine again later.
    if (services_.workspace && services_.defaults) {
        memory_ = new SettingsMemoryModel(*services_.workspace, services_.defaults, [] { return SystemMemorySnapshot::current(); },
                                          this);
        installedModels_ = new InstalledModelsSettingsModel(*services_.workspace, this);
    }
    if (services_.workspace && services_.reader) {
        // Left empty when the feature is enabled. Otherwise the workspace's own message is
        // preferred and the general policy text fills in. The feature is asked about only here, so
        // a later change shows when the settings are next opened.
        std::optional<std::string> unavailable;
        if (!services_.workspace->featureEnabled(FeatureID::sessionReader, {})) {
            unavailable = services_.workspace->buildUnavailableMessage().value_or(std::string(ReaderSettingsModel::policyDisabledText));
        }
        reader_ = new ReaderSettingsModel(*services_.reader, std::move(unavailable), this);
        // A test phrase stops when its page goes away.
        connect(this, &SettingsViewModel::selectedCategoryChanged, reader_, [this] {
            // Runs on every change to a category other than the Reader, also when the Reader page
            // was not the one left, so pageHidden has to tolerate calls with nothing playing.
            if (selectedCategory_ != SettingsCategory::reader) reader_->pageHidden();
        });
    }
    // These four are required; appearance is passed along even when null. The test includes the
    // one for the Reader model above, so the Reader page that the voice profiles link leads to has
    // its model whenever this one exists.
    if (services_.workspace && services_.reader && services_.companionPreferences && services_.companionDesktop) {
        companion_ = new CompanionSettingsModel({.preferences = services_.companionPreferences,
                                                 .desktop = services_.companionDesktop,
                                                 .workspace = services_.workspace,
                                                 .reader = services_.reader,
                                                 .appearance = services_.appearance},
                                                this);
        connect(companion_, &CompanionSettingsModel::manageVoiceProfilesRequested, this,
                [this] { setSelectedCategory(SettingsCategory::reader); });
    }
    if (services_.maintenance) {
        maintenancePage_ = new MaintenancePageModel(*services_.maintenance, services_.workspace, this);
        maintenancePage_->defaults = services_.defaults;
        maintenancePage_->resetPreferencesAfterFactoryReset = services_.resetPreferencesAfterFactoryReset;
        maintenancePage_->companionDesktop = services_.companionDesktop;
        SystemSettingsTransfer transfer({.appearance = services_.appearance,
                                         .defaults = services_.defaults,
                                         .reader = services_.reader,
                                         .workspace = services_.workspace,
                                         .companionDesktop = services_.companionDesktop,
                                         .launchPreferences = services_.launchPreferences,
                                         .personalisation = services_.personalisation,
                                         .companionPreferences = services_.companionPreferences,
                                         .shortcuts = services_.shortcutManager});
        // The transfer is handed over only if it reports itself complete, since any of the
        // pointers gathered above may be null. Otherwise the page's systemSettings is left as it
        // was constructed.
        if (transfer.isComplete()) maintenancePage_->systemSettings = std::move(transfer);
        // Only the signal is forwarded. maintenanceRunning() asks the coordinator each time, so
        // there is no flag here to keep in step.
        connect(services_.maintenance, &PLOVENMaintenanceCoordinator::isRunningChanged, this,
                &SettingsViewModel::maintenanceRunningChanged);
    }
    if (services_.personalisation) {
        connect(services_.personalisation, &PLOVENPersonalisationPreferences::friendlyNameChanged, this,
                &SettingsViewModel::friendlyNameChanged);
    }
}

// Gives the frame with the shortcut manager alone: every other service stays null, so no page
// model is created, the friendly name is empty and output budgeting reads as automatic.
SettingsViewModel::SettingsViewModel(std::string_view initialCategory, CompanionShortcutManager* shortcutManager,
                                     QObject* parent)
    : SettingsViewModel(initialCategory, Services{.shortcutManager = shortcutManager}, parent) {}

// The property is CONSTANT and has no change signal, so this must be called before QML first reads
// it. Setting the parent ties the model's lifetime to this object; null is accepted and leaves the
// page without a model.
void SettingsViewModel::setLocalModels(QObject* localModels) {
    localModels_ = localModels;
    if (localModels_) localModels_->setParent(this);
}

// The same rule holds as for setLocalModels: hand the section in before the view binds to it.
void SettingsViewModel::setAnnouncementSection(QObject* section) {
    announcementSection_ = section;
    if (announcementSection_) announcementSection_->setParent(this);
}

// The page title and subtitle notify through the same signal, so this one emission refreshes them
// along with the selection.
void SettingsViewModel::setSelectedCategory(SettingsCategory category) {
    assignIfChanged(selectedCategory_, category, [this] { emit selectedCategoryChanged(); });
}

QVariantList SettingsViewModel::categories() const {
    QVariantList list;
    for (const auto& info : settingsCategories()) {
        // QML reads these entries by key, so renaming a key breaks the category list without a
        // compile error. The rawValue is the text that selectedCategory reads and writes.
        list.append(QVariantMap{{"rawValue", qt(info.rawValue)}, {"title", qt(info.sidebarTitle)}, {"icon", qt(info.icon)}});
    }
    return list;
}

QString SettingsViewModel::selectedCategoryText() const { return qt(settingsCategoryInfo(selectedCategory_).rawValue); }

void SettingsViewModel::setSelectedCategoryText(const QString& raw) {
    // A text that names no category leaves the selection alone and emits nothing.
    if (const auto category = settingsCategoryFromRawValue(raw.toStdString())) setSelectedCategory(*category);
}

QString SettingsViewModel::pageTitle() const { return qt(settingsCategoryInfo(selectedCategory_).pageTitle); }

QString SettingsViewModel::pageSubtitle() const { return qt(settingsCategoryInfo(selectedCategory_).pageSubtitle); }

void SettingsViewModel::setSelectedModelsTab(const QString& tab) {
    // A tab added to the page has to be added here too, or selecting it has no effect.
    if (tab != QLatin1String("memory") && tab != QLatin1String("models") && tab != QLatin1String("catalogue")) return;
    assignIfChanged(selectedModelsTab_, tab, [this] { emit selectedModelsTabChanged(); });
}

void SettingsViewModel::setSelectedInfoTab(const QString& tab) {
    if (tab != QLatin1String("overview") && tab != QLatin1String("news")) return;
    assignIfChanged(selectedInfoTab_, tab, [this] { emit selectedInfoTabChanged(); });
}

// Without a coordinator nothing can be running, so the window may close.
bool SettingsViewModel::maintenanceRunning() const { return services_.maintenance && services_.maintenance->isRunning(); }

QString SettingsViewModel::friendlyName() const {
    return services_.personalisation ? QString::fromStdString(services_.personalisation->friendlyName()) : QString();
}

void SettingsViewModel::setFriendlyName(const QString& name) {
    if (!services_.personalisation) return;
    // Copied before the write so that the comparison below sees the old name. When the stored name
    // changes, the preferences' own signal arrives through the connection made in the constructor.
    // When it does not, for example when the typed text is cleaned back to a stored "Ada", the
    // signal has to be emitted here or the field would keep the typed text.
    const std::string before = services_.personalisation->friendlyName();
    services_.personalisation->setFriendlyName(name.toStdString());
    // The field shows the cleaned text, also when cleaning left the stored name as it was.
    if (services_.personalisation->friendlyName() == before) emit friendlyNameChanged();
}

// Zero stands for automatic, so missing defaults and a key that was never stored both read as
// automatic. The stored number is returned without clamping.
qint64 SettingsViewModel::manualMaximumOutputTokens() const {
    if (!services_.defaults) return 0;
    return services_.defaults->integer(PLOVENOutputBudgetPreferenceKeys::manualMaximumTokens).value_or(0);
}

// Emits even when the number is the same as before. With 262144 stored, a typed 300000 is clamped
// to 262144 again, and only the signal makes the field drop the typed text. The automatic switch
// is derived from the same value and follows the same signal.
void SettingsViewModel::storeManualMaximumOutputTokens(std::int64_t tokens) {
    if (!services_.defaults) return;
    services_.defaults->setInteger(PLOVENOutputBudgetPreferenceKeys::manualMaximumTokens, tokens);
    emit manualMaximumOutputTokensChanged();
}

void SettingsViewModel::setAutomaticOutputBudgeting(bool automatic) {
    // Turning automatic on overwrites the manual number with 0, so the earlier choice is not
    // remembered: 8000 becomes 0, and turning automatic off again gives 4096.
    storeManualMaximumOutputTokens(automatic ? 0 : manualOutputTokensOnTurningOff);
}

std::int64_t SettingsViewModel::clampedManualOutputTokens(std::int64_t tokens) {
    // The lower bound is 1 because 0 would mean automatic: 0 and -5 both become 1. The template
    // argument is spelled out so that the int literal and the 64-bit values share one type.
    return std::clamp<std::int64_t>(tokens, 1, largestManualOutputTokens);
}

void SettingsViewModel::setManualMaximumOutputTokensText(const QString& text) {
    bool parsed = false;
    // Parsing follows the default locale, including its group separators, so "4,096" is 4096 in an
    // English one. Text that is not a whole number, or one too large for 64 bits, leaves parsed
    // false.
    const qlonglong value = QLocale().toLongLong(text.trimmed(), &parsed);
    if (!parsed) {
        // The field shows the stored value again.
        emit manualMaximumOutputTokensChanged();
        return;
    }
    // The clamped value is at least 1, so typing in the field cannot switch to automatic; that
    // goes through setAutomaticOutputBudgeting.
    storeManualMaximumOutputTokens(clampedManualOutputTokens(value));
}

QString SettingsViewModel::version() const {
    // Version and build are both taken from the main bundle's information, so they describe the
    // running application and need no constant here.
    return QString::fromStdString(PLOVENReleaseIdentity::productVersion(PLOVENBundleInfo::main()));
}

QString SettingsViewModel::build() const {
    return QString::fromStdString(PLOVENReleaseIdentity::buildNumber(PLOVENBundleInfo::main()));
}

}  // namespace ploven
