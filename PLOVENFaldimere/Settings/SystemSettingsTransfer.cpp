/*
 * Copies the live settings out of their stores into one snapshot value and writes such a value
 * back. Capturing is a single synchronous pass that fills in a default where the defaults store
 * has no entry. Applying is a coroutine: it first works out and checks what can be refused up
 * front, then writes store by store without any rollback, and waits for the workspace before
 * touching the model selections. The companion's settings go through two static helpers, one for
 * each direction, which share a fixed character.
 */
#include "PLOVENFaldimere/Settings/SystemSettingsTransfer.hpp"

#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENCore/OutputFormats/PLOVENReasoningPreferenceKeys.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetPreferenceKeys.hpp"
#include "PLOVENCore/SessionData/PLOVENUserFriendlyName.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"
#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Companion/CompanionPreferences.hpp"
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutManager.hpp"
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutStore.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Reader/ReaderService.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENLaunchPreferences.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENPersonalisationPreferences.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QCoro/QCoroSignal>
#include <QPointer>

#include <algorithm>
#include <array>
#include <set>

namespace ploven {

namespace {

// Capture and apply both pass this constant to the per-character settings, so the values are
// written back to the character they were read from.
constexpr CompanionCharacter snapshotCharacter = CompanionCharacter::ploven;

// The stored switches that follow the Nemotron one, in the order they are written.
struct ReasoningSwitch {
    std::string_view key;
    // Fits plain bool fields only. The Nemotron switch is optional in the snapshot, so it cannot
    // be in the table and is read and written on its own.
    bool PLOVENSystemSettingsSnapshot::*field;
};
// One table drives both directions: capture reads each key into its field and apply writes the
// field back under the same key, so an entry added here is covered both ways.
constexpr std::array laterReasoningSwitches{
    ReasoningSwitch{PLOVENReasoningPreferenceKeys::reasoningPanelExpanded, &PLOVENSystemSettingsSnapshot::reasoningPanelExpanded},
    ReasoningSwitch{PLOVENReasoningPreferenceKeys::includeReasoningInExports,
                    &PLOVENSystemSettingsSnapshot::includeReasoningInExports},
    ReasoningSwitch{PLOVENReasoningPreferenceKeys::retainRawModelStreamForDiagnostics,
                    &PLOVENSystemSettingsSnapshot::retainRawModelStreamForDiagnostics},
};

// "business-office" and "hi-tech-space" were the skins' earlier names.
PLOVENInterfaceSkin skinToApply(std::string_view raw) {
    if (raw == "business-office") return PLOVENInterfaceSkin::standard;
    if (raw == "hi-tech-space") return PLOVENInterfaceSkin::techDark;
    // An identifier that names no skin ends as the standard one here instead of stopping the
    // restore.
    return interfaceSkinFromRawValue(raw).value_or(PLOVENInterfaceSkin::standard);
}

}  // namespace

// The other members dereference the stores without testing them, so a transfer must pass this
// check before it captures or applies anything.
bool SystemSettingsTransfer::isComplete() const {
    return stores_.appearance && stores_.defaults && stores_.reader && stores_.workspace && stores_.companionDesktop &&
           stores_.launchPreferences && stores_.personalisation && stores_.companionPreferences && stores_.shortcuts;
}

bool SystemSettingsTransfer::isReaderVoiceUnavailable(const std::string& voiceIdentifier) const {
    // The voice catalogue is asked on each call, so the answer can change when the available
    // voices do.
    return !voiceIdentifier.empty() && !stores_.reader->voiceCatalog().byIdentifier.contains(voiceIdentifier);
}

PLOVENCompanionSettingsSnapshot SystemSettingsTransfer::captureCompanion(const CompanionPreferences& preferences,
                                                                         const CompanionShortcutManager& shortcuts) {
    PLOVENCompanionSettingsSnapshot snapshot;
    snapshot.sizeID = std::string(rawValue(preferences.size(snapshotCharacter)));
    snapshot.animationsEnabled = preferences.animationsEnabled(snapshotCharacter);
    // With no choice, the model and its revision both stay empty. They are set as a pair because
    // applyCompanion() rebuilds a choice only when it finds both.
    if (const auto choice = preferences.modelChoice(snapshotCharacter)) {
        snapshot.modelID = choice->id;
        snapshot.modelRevision = choice->revision;
    }
    snapshot.voiceProfileID = preferences.voiceProfileID(snapshotCharacter);
    snapshot.voiceLocaleIdentifier = preferences.voiceLocaleIdentifier(snapshotCharacter);
    snapshot.speaksVoiceReplies = preferences.speaksVoiceReplies(snapshotCharacter);
    snapshot.showsVoiceChatTranscript = preferences.showsVoiceChatTranscript(snapshotCharacter);
    // Without a shortcut the field stays empty, and applying the snapshot then passes an empty
    // shortcut on to configureDirect().
    if (const auto& direct = shortcuts.store().plovenDirectShortcut()) {
        snapshot.directShortcut = PLOVENCompanionShortcutSnapshot{direct->keyCode, direct->modifiers, direct->keyLabel};
    }
    // Stored beside the model itself, so that an empty model with this flag set can be told from
    // an empty model without it.
    snapshot.modelChoiceInitialized = preferences.hasInitializedModelChoice();
    snapshot.showsSidebarCompanion = preferences.showsSidebarCompanion();
    snapshot.plovenOutfitID = std::string(rawValue(preferences.plovenOutfit()));
    return snapshot;
}

bool SystemSettingsTransfer::applyCompanion(const PLOVENCompanionSettingsSnapshot& snapshot, CompanionPreferences& preferences,
                                            CompanionShortcutManager& shortcuts) {
    // Validation comes before the first setter, so an invalid snapshot changes nothing. Only
    // PLOVENBackupError is turned into false; any other exception reaches the caller.
    try {
        snapshot.validate();
    } catch (const PLOVENBackupError&) {
        return false;
    }
    // The size, like the outfit below, is dereferenced without a test: this relies on validate()
    // having refused identifiers that name none.
    preferences.setSize(*companionSize(snapshot.sizeID), snapshotCharacter);
    preferences.setAnimationsEnabled(snapshot.animationsEnabled, snapshotCharacter);
    // The sidebar switch and the outfit are optional in a snapshot; when one is absent, the live
    // setting stays as it is.
    if (snapshot.showsSidebarCompanion) preferences.setShowsSidebarCompanion(*snapshot.showsSidebarCompanion);
    if (snapshot.plovenOutfitID) preferences.setPlovenOutfit(*companionPlovenOutfit(*snapshot.plovenOutfitID));
    std::optional<CompanionModelChoice> choice;
    // A model without a revision, or a revision without a model, counts as no choice.
    if (snapshot.modelID && snapshot.modelRevision) choice = CompanionModelChoice{*snapshot.modelID, *snapshot.modelRevision};
    // A snapshot that does not carry the flag is restored as if the choice had been initialized.
    preferences.restoreModelChoice(choice, snapshot.modelChoiceInitialized.value_or(true));
    preferences.setVoiceProfileID(snapshot.voiceProfileID, snapshotCharacter);
    // An empty locale or one longer than 100 characters is skipped and the present locale stays.
    // That does not affect the result: 100 characters are accepted, 101 are passed over, and the
    // function can still return true.
    if (!snapshot.voiceLocaleIdentifier.empty() && characterCount(snapshot.voiceLocaleIdentifier) <= 100) {
        preferences.setVoiceLocaleIdentifier(snapshot.voiceLocaleIdentifier, snapshotCharacter);
    }
    preferences.setSpeaksVoiceReplies(snapshot.speaksVoiceReplies, snapshotCharacter);
    preferences.setShowsVoiceChatTranscript(snapshot.showsVoiceChatTranscript, snapshotCharacter);
    std::optional<CompanionShortcut> direct;
    if (const auto& saved = snapshot.directShortcut) direct = CompanionShortcut{saved->keyCode, saved->modifiers, saved->keyLabel};
    // Comes last because its result is the function's result: when the shortcut is refused, the
    // settings above are stored already.
    return shortcuts.configureDirect(direct, snapshotCharacter, true);
}

PLOVENSystemSettingsSnapshot SystemSettingsTransfer::systemSettingsSnapshot() const {
    const UserDefaults& defaults = *stores_.defaults;
    const LocalModelLibrary& library = stores_.workspace->localModels();
    PLOVENSystemSettingsSnapshot snapshot;
    const PLOVENInterfaceSkin skin = stores_.appearance->interfaceSkin();
    // Only a two-way summary: skins other than Tech-Dark are all recorded as "Light". The exact
    // skin is in interfaceSkinID, which is what applying the snapshot sets the skin from.
    snapshot.appearance = skin == PLOVENInterfaceSkin::techDark ? "Dark" : "Light";
    snapshot.interfaceSkinID = std::string(rawValue(skin));
    snapshot.fontSizeID = std::string(rawValue(stores_.appearance->fontSize()));
    // An entry missing from the defaults is captured as a value: the minimum budget here, 0 output
    // tokens and false for the switches below. A later restore therefore writes it explicitly.
    snapshot.localMemoryGiB = defaults.integer(LocalMemoryBudget::defaultsKey).value_or(LocalMemoryBudget::minimumGiB);
    snapshot.manualMaximumOutputTokens = defaults.integer(PLOVENOutputBudgetPreferenceKeys::manualMaximumTokens).value_or(0);
    snapshot.separatesModelReasoning = defaults.boolean(PLOVENReasoningPreferenceKeys::separatesReasoning).value_or(false);
    for (const auto& entry : laterReasoningSwitches) snapshot.*entry.field = defaults.boolean(entry.key).value_or(false);
    snapshot.nemotronThinkingEnabled = defaults.boolean(PLOVENReasoningPreferenceKeys::nemotronThinkingEnabled).value_or(false);
    snapshot.readerVoiceIdentifier = stores_.reader->selectedVoiceIdentifier();
    snapshot.readerRate = stores_.reader->rate();
    snapshot.readerPitch = stores_.reader->pitch();
    snapshot.readerVolume = stores_.reader->volume();
    snapshot.readerVoiceProfiles = stores_.reader->storedVoiceProfiles();
    snapshot.automaticallyResumesInterruptedDownloads = library.automaticallyResumesInterruptedDownloads();
    snapshot.automaticModelCaching = library.automaticModelCaching();
    snapshot.preferredModelID = library.preferredSessionModelID();
    snapshot.fallbackModelID = library.protectedFallbackModelID();
    // A set: already in ascending order.
    snapshot.disabledModelIDs.assign(library.disabledModelIDs().begin(), library.disabledModelIDs().end());
    snapshot.launchDestinationID = std::string(rawValue(stores_.launchPreferences->destination()));
    snapshot.userFriendlyName = PLOVENUserFriendlyName::normalized(stores_.personalisation->storedName());
    snapshot.companion = captureCompanion(*stores_.companionPreferences, *stores_.shortcuts);
    return snapshot;
}

// The snapshot is taken by value so that the coroutine's frame owns it across the suspensions
// below.
QCoro::Task<PLOVENSystemSettingsRestoration> SystemSettingsTransfer::applySystemSettingsSnapshot(
    PLOVENSystemSettingsSnapshot snapshot) const {
    // From here on the copy is used instead of the member, so the rest does not depend on this
    // transfer object after a suspension. The copy also shares ownership of the defaults store.
    const Stores stores = stores_;
    // Becomes null if the workspace is destroyed while the coroutine is suspended, which a raw
    // pointer would not reveal.
    QPointer<WorkspaceModel> workspace(stores.workspace);
    // From here to the busy check nothing is written. An exception in this part reaches the
    // awaiting caller with the stores as they were.
    snapshot.validate();
    // An absent destination keeps the current one, while an unknown identifier becomes the session
    // window. The value is fixed now but stored only after the model selections.
    const PLOVENLaunchDestination destination =
        snapshot.launchDestinationID ? launchDestinationFromRawValue(*snapshot.launchDestinationID).value_or(PLOVENLaunchDestination::sessionWindow)
                                     : stores.launchPreferences->destination();
    const PLOVENInterfaceSkin skin = skinToApply(snapshot.interfaceSkinID);
    const PLOVENFontSize fontSize = fontSizeFromRawValue(snapshot.fontSizeID).value_or(PLOVENFontSize::standard);
    // A limit below the minimum is raised and not refused: a saved 3 with a minimum of 4 gives 4.
    const std::int64_t memoryLimit = std::max(snapshot.localMemoryGiB, LocalMemoryBudget::minimumGiB);
    const std::int64_t maximum = LocalMemoryBudget::maximumGiB(workspace->machineMemoryBytes());
    // A limit above the maximum is refused and not lowered: a saved 24 on a computer that permits
    // 12 throws here.
    if (memoryLimit > maximum) {
        throw PLOVENBackupError::invalidManifest("The saved Local memory limit exceeds this computer's permitted maximum of " +
                                                 std::to_string(maximum) + " GiB. No settings were changed.");
    }
    // Must stay ahead of the first setter, because the message promises that no settings were
    // changed.
    if (!workspace->canChangeFallbackSelection()) throw PLOVENBackupError::invalidManifest(restoreWhileBusyMessage);

    // The first change. Nothing later in this function shows the desktop companion again.
    stores.companionDesktop->hide();
    stores.appearance->setInterfaceSkin(skin);
    stores.appearance->setFontSize(fontSize);
    UserDefaults& defaults = *stores.defaults;
    defaults.setInteger(LocalMemoryBudget::defaultsKey, memoryLimit);
    defaults.setInteger(PLOVENOutputBudgetPreferenceKeys::manualMaximumTokens, snapshot.manualMaximumOutputTokens);
    defaults.setBoolean(PLOVENReasoningPreferenceKeys::separatesReasoning, snapshot.separatesModelReasoning);
    // A snapshot without this value switches Nemotron thinking off; it does not keep the live
    // setting.
    defaults.setBoolean(PLOVENReasoningPreferenceKeys::nemotronThinkingEnabled, snapshot.nemotronThinkingEnabled.value_or(false));
    for (const auto& entry : laterReasoningSwitches) defaults.setBoolean(entry.key, snapshot.*entry.field);
    ReaderService& reader = *stores.reader;
    reader.setSelectedVoiceIdentifier(snapshot.readerVoiceIdentifier);
    reader.setRate(snapshot.readerRate);
    reader.setPitch(snapshot.readerPitch);
    reader.setVolume(snapshot.readerVolume);
    reader.replaceVoiceProfiles(snapshot.readerVoiceProfiles);
    workspace->localModels().setAutomaticallyResumesInterruptedDownloads(snapshot.automaticallyResumesInterruptedDownloads);
    workspace->setAutomaticModelCaching(snapshot.automaticModelCaching);
    // A change of caching updates the runtimes first; the selections may change only after it.
    while (workspace && workspace->isUpdatingFallbackSelection()) {
        co_await qCoro(workspace.data(), &WorkspaceModel::isUpdatingFallbackSelectionChanged);
    }
    // The settings written above stay written when this throws.
    if (!workspace) throw std::runtime_error("The workspace is gone.");
    // The set removes duplicates and sorts: b, a, b becomes a, b. This is the last use of the
    // workspace.
    QCoro::Task<ModelSelectionRestoration> restoring = workspace->restoreModelSelections(
        snapshot.preferredModelID, snapshot.fallbackModelID,
        std::set<std::string>(snapshot.disabledModelIDs.begin(), snapshot.disabledModelIDs.end()));
    const ModelSelectionRestoration selections = co_await restoring;
    // The launch destination, the name and the companion follow the selections, so a failure there
    // leaves these three untouched.
    stores.launchPreferences->setDestination(destination);
    if (snapshot.userFriendlyName) stores.personalisation->setFriendlyName(PLOVENUserFriendlyName::draft(*snapshot.userFriendlyName));
    // Starts as true so that a snapshot without a companion part reports no shortcut problem.
    bool shortcutApplied = true;
    if (snapshot.companion) shortcutApplied = applyCompanion(*snapshot.companion, *stores.companionPreferences, *stores.shortcuts);
    // The migration flag compares the limit as it was saved, not the raised one: a saved 3 sets it
    // and a saved 4 does not.
    co_return PLOVENSystemSettingsRestoration{.defaultUnavailable = selections.defaultUnavailable,
                                              .fallbackUnavailable = selections.fallbackUnavailable,
                                              .memoryLimitMigrated = snapshot.localMemoryGiB < LocalMemoryBudget::minimumGiB,
                                              .disabledModelsUnavailable = selections.disabledModelsUnavailable,
                                              .runtimeUpdateIncomplete = selections.runtimeUpdateIncomplete,
                                              .companionShortcutUnavailable = !shortcutApplied};
}

}  // namespace ploven
