/*
 * Backs the Companion settings page and its voice card with values read from the preferences,
 * reader, workspace and desktop at each call, so the two models hold hardly any state of their
 * own. Setters write through to the owner and emit nothing themselves; the owner's change signal,
 * connected in the constructors, comes back as the model's own notify signal. The exception is the
 * preview's wave, which lives here as an id and is announced by setGreeting. The voice card
 * resolves rows, selection and choice against one freshly built option list, so the three agree.
 */
#include "PLOVENFaldimere/Settings/CompanionSettingsModel.hpp"

#include "PLOVENCore/Catalogue/FeatureID.hpp"
#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/CompanionSprites/VeskSpriteAtlas.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Reader/ReaderService.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <algorithm>

namespace ploven {

namespace {

// The size is passed explicitly because a string_view need not end in a null character.
QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Taking the array by reference lets its length be deduced, and the array's order becomes the
// order of the picker.
template <typename Value, std::size_t count>
QVariantList valueTitleList(const Value (&values)[count]) {
    QVariantList list;
    for (const Value value : values) list.append(QVariantMap{{"value", textOf(rawValue(value))}, {"title", textOf(title(value))}});
    return list;
}

// A new outfit is offered on the page only once it is listed here; setOutfit does not consult this
// list and takes whatever raw value companionPlovenOutfit can parse.
constexpr CompanionPlovenOutfit outfits[] = {CompanionPlovenOutfit::original, CompanionPlovenOutfit::giftWrap,
                                             CompanionPlovenOutfit::tannenbaum};
constexpr CompanionSize sizes[] = {CompanionSize::compact, CompanionSize::standard, CompanionSize::large};

}  // namespace

// ---- The voice card ---------------------------------------------------------------------------------

CompanionVoiceSettingsModel::CompanionVoiceSettingsModel(ReaderService& reader, CompanionPreferences& preferences,
                                                         CompanionCharacter character, bool readerEnabled, QObject* parent)
    : QObject(parent), reader_(reader), preferences_(preferences), character_(character), readerEnabled_(readerEnabled) {
    // Rows, selection, issue and note depend on the saved profiles, the installed voices and the
    // stored choice, so a change to one of the three refreshes them all through the single changed
    // signal.
    connect(&reader_, &ReaderService::storedVoiceProfilesChanged, this, &CompanionVoiceSettingsModel::changed);
    connect(&reader_, &ReaderService::voiceCatalogChanged, this, &CompanionVoiceSettingsModel::changed);
    connect(&preferences_, &CompanionPreferences::configurationsChanged, this, &CompanionVoiceSettingsModel::changed);
}

std::vector<CompanionVoiceProfileOption> CompanionVoiceSettingsModel::currentOptions() const {
    return CompanionSettingsPresentation::voiceProfileOptions(reader_.voiceProfiles(), reader_.voiceCatalog(),
                                                              preferences_.voiceProfileID(character_));
}

QVariantList CompanionVoiceSettingsModel::options() const {
    QVariantList list;
    for (const auto& option : currentOptions()) {
        list.append(QVariantMap{{"title", toQString(option.title)}, {"id", toQString(option.id)}, {"enabled", option.enabled}});
    }
    return list;
}

// With profiles A and B the rows are the Reader settings, A and B, so a stored choice of B gives
// 2. No stored choice matches the first row's empty id and gives 0. A stored id without a profile
// matches the disabled row at the end, here 3.
int CompanionVoiceSettingsModel::selectedIndex() const {
    const auto options = currentOptions();
    const auto choice = preferences_.voiceProfileID(character_);
    const auto found = std::find_if(options.begin(), options.end(), [&](const auto& option) { return option.id == choice; });
    return found == options.end() ? 0 : static_cast<int>(found - options.begin());
}

QString CompanionVoiceSettingsModel::issue() const {
    return toQString(reader_.voiceProfilePlaybackIssue(preferences_.voiceProfileID(character_)));
}

QString CompanionVoiceSettingsModel::explanation() const {
    return toQString(CompanionSettingsPresentation::voiceExplanation(character_));
}

QString CompanionVoiceSettingsModel::noProfilesNote() const {
    return reader_.storedVoiceProfiles().empty() ? toQString(CompanionSettingsPresentation::noProfilesNote(character_)) : QString();
}

// The flag is fixed at construction, which is what allows this property and pickerEnabled to be
// declared constant.
QString CompanionVoiceSettingsModel::readerUnavailableNote() const {
    return readerEnabled_ ? QString() : textOf(CompanionSettingsPresentation::readerUnavailableNote);
}

void CompanionVoiceSettingsModel::choose(const QString& id) {
    if (!readerEnabled_) return;
    const std::optional<UUID> choice = id.isEmpty() ? std::nullopt : uuidFromQString(id);
    // Malformed text also parses to no value, which would otherwise read as a request to follow
    // the Reader settings, so it is told apart from an empty id here.
    if (!id.isEmpty() && !choice) return;
    const auto options = currentOptions();
    const auto found = std::find_if(options.begin(), options.end(), [&](const auto& option) { return option.id == choice; });
    // The id must still be in the current list: a profile removed while the picker was open is
    // refused, as is the disabled row.
    if (found == options.end() || !found->enabled) return;
    preferences_.setVoiceProfileID(choice, character_);
}

// ---- The page ---------------------------------------------------------------------------------------

CompanionSettingsModel::CompanionSettingsModel(Services services, QObject* parent)
    : QObject(parent),
      services_(services),
      voice_(new CompanionVoiceSettingsModel(*services_.reader, *services_.preferences, CompanionCharacter::ploven,
                                             services_.workspace->featureEnabled(FeatureID::sessionReader, {}), this)),
      modelPicker_(new CompanionModelPickerModel(*services_.workspace, *services_.desktop, CompanionCharacter::ploven, this)),
      voiceInput_(new CompanionVoiceInputSettingsModel(*services_.preferences, CompanionCharacter::ploven,
                                                       services_.desktop->voice().input(), this)),
      shownOutfit_(services_.preferences->plovenOutfit()) {
    // The initializers above already dereference the reader, preferences, workspace and desktop,
    // so those must be set. They rely on services_ being declared first, since members are
    // initialized in declaration order.
    CompanionPreferences& preferences = *services_.preferences;
    connect(voice_, &CompanionVoiceSettingsModel::manageProfilesRequested, this, &CompanionSettingsModel::manageVoiceProfilesRequested);
    connect(&preferences, &CompanionPreferences::configurationsChanged, this, [this] {
        // A change of outfit to anything but Tannenbaum, from here or elsewhere, drops the wave.
        const CompanionPlovenOutfit outfit = services_.preferences->plovenOutfit();
        // Comparing with the last seen outfit lets a pending wave survive configuration changes
        // that leave the outfit alone.
        if (outfit != shownOutfit_ && outfit != CompanionPlovenOutfit::tannenbaum) setGreeting(std::nullopt);
        shownOutfit_ = outfit;
        emit configurationChanged();
    });
    connect(&preferences, &CompanionPreferences::showsSidebarCompanionChanged, this, &CompanionSettingsModel::sidebarChanged);
    connect(&preferences, &CompanionPreferences::enabledChanged, this, &CompanionSettingsModel::shownChanged);
    // The show button and the loading state depend on these store flags as well as on the
    // companion being shown, so all of them share shownChanged.
    connect(services_.workspace, &WorkspaceModel::isSessionStoreLoadedChanged, this, &CompanionSettingsModel::shownChanged);
    connect(services_.workspace, &WorkspaceModel::didLoadSessionStoreSuccessfullyChanged, this, &CompanionSettingsModel::shownChanged);
    if (services_.appearance) {
        connect(services_.appearance, &PLOVENAppearanceCoordinator::reduceMotionChanged, this,
                &CompanionSettingsModel::reduceMotionChanged);
    }
}

QString CompanionSettingsModel::outfit() const { return textOf(rawValue(services_.preferences->plovenOutfit())); }

void CompanionSettingsModel::setOutfit(const QString& raw) {
    const auto next = companionPlovenOutfit(raw.toStdString());
    CompanionPreferences& preferences = *services_.preferences;
    // An unknown raw value and the outfit already worn both leave the preferences and any pending
    // wave untouched.
    if (!next || *next == preferences.plovenOutfit()) return;
    // The old outfit has to be read before the new one is stored, or no change would be seen and
    // nothing would wave.
    const bool greets = CompanionSettingsPresentation::greetsOnOutfitChange(preferences.plovenOutfit(), *next, reduceMotion(),
                                                                            preferences.animationsEnabled(preferences.character()));
    // A fresh id marks each wave as a new one, so returning to Tannenbaum later waves again; a
    // change that does not greet clears the pending wave.
    setGreeting(greets ? std::optional<UUID>(UUID::random()) : std::nullopt);
    // Stored after the greeting, so listeners to the configuration change already find the new
    // wave. Going from original to Tannenbaum, the handler in the constructor sees a different
    // outfit but keeps the wave, because the new one is Tannenbaum.
    preferences.setPlovenOutfit(*next);
}

QVariantList CompanionSettingsModel::outfitOptions() const { return valueTitleList(outfits); }
QVariantList CompanionSettingsModel::sizeOptions() const { return valueTitleList(sizes); }
QString CompanionSettingsModel::size() const { return textOf(rawValue(services_.preferences->size())); }

void CompanionSettingsModel::setSize(const QString& raw) {
    // Text that names no size is ignored and the stored size stays.
    if (const auto size = companionSize(raw.toStdString())) services_.preferences->setSize(*size);
}

bool CompanionSettingsModel::animationsEnabled() const { return services_.preferences->animationsEnabled(); }
void CompanionSettingsModel::setAnimationsEnabled(bool enabled) { services_.preferences->setAnimationsEnabled(enabled); }
bool CompanionSettingsModel::showsSidebarCompanion() const { return services_.preferences->showsSidebarCompanion(); }
void CompanionSettingsModel::setShowsSidebarCompanion(bool shows) { services_.preferences->setShowsSidebarCompanion(shows); }
QString CompanionSettingsModel::greetingID() const { return greeting_ ? toQString(*greeting_) : QString(); }
bool CompanionSettingsModel::isShown() const { return services_.preferences->enabled(); }

QString CompanionSettingsModel::showButtonTitle() const {
    return toQString(CompanionSettingsPresentation::showButtonTitle(isShown()));
}

bool CompanionSettingsModel::showButtonEnabled() const {
    return CompanionSettingsPresentation::showButtonEnabled(isShown(), services_.workspace->featureEnabled(FeatureID::sessionCompanion, {}),
                                                            services_.workspace->didLoadSessionStoreSuccessfully());
}

// Loaded and loaded successfully are separate flags: when the first is set without the second,
// this is false while the show button stays disabled.
bool CompanionSettingsModel::isSessionHistoryLoading() const { return !services_.workspace->isSessionStoreLoaded(); }
bool CompanionSettingsModel::reduceMotion() const { return services_.appearance && services_.appearance->reduceMotion(); }

QString CompanionSettingsModel::artworkError() const {
    // The result depends on the current outfit, so configurationChanged is enough to refresh it; a
    // null error means the artwork loaded.
    const VeskSpriteError* error = spriteError(VeskSpriteAtlas::bundled(services_.preferences->plovenOutfit()));
    return error ? QString::fromUtf8(error->what()) : QString();
}

void CompanionSettingsModel::toggleShown() {
    CompanionDesktopState& desktop = *services_.desktop;
    // Hiding comes before the guard below, so it needs neither the feature nor a loaded store.
    if (isShown()) {
        desktop.hide();
        return;
    }
    // Checked again because QML can invoke this whatever state the button is in.
    if (!showButtonEnabled()) return;
    // Without a conversation the companion stays hidden. The button's title follows from the
    // preferences' enabledChanged, not from here.
    if (desktop.ensureConversation(*services_.workspace)) desktop.show();
}

void CompanionSettingsModel::previewHidden() { setGreeting(std::nullopt); }

void CompanionSettingsModel::setGreeting(std::optional<UUID> greeting) {
    // Clearing a wave that is not pending happens often, for instance on each previewHidden, and
    // must not signal a change.
    if (greeting_ == greeting) return;
    greeting_ = greeting;
    emit greetingChanged();
}

}  // namespace ploven
