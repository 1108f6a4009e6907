// The factory reset's second half: once the workspace model has removed the managed models and the
// stored preferences, every owner of a setting goes back to a fresh installation, in a fixed order.

#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"

#include "PLOVENCore/OutputFormats/PLOVENReasoningPreferenceKeys.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetPreferenceKeys.hpp"
#include "PLOVENFaldimere/Announcements/PLOVENAnnouncementCoordinator.hpp"
#include "PLOVENFaldimere/Companion/CompanionPreferences.hpp"
#include "PLOVENFaldimere/Consent/PLOVENFirstRunConsentCoordinator.hpp"
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutManager.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupAssistantCoordinator.hpp"
#include "PLOVENFaldimere/Reader/ReaderService.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENLaunchPreferences.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENPersonalisationPreferences.hpp"

namespace ploven {

// Puts each owner of a setting back through its own setter or reset call, and writes the remaining
// values straight into the user defaults. Two of the steps report failure; each failure is added
// to the result as a readable name and the run carries on, so one that could not be deleted does
// not keep the later settings from being reset. An empty result means both of those steps
// succeeded.
std::vector<std::string> PLOVENApplicationDelegate::resetPreferencesAfterFactoryReset() {
    std::vector<std::string> failed;
    appearanceCoordinator_->setInterfaceSkin(PLOVENInterfaceSkin::standard);
    appearanceCoordinator_->setFontSize(PLOVENFontSize::standard);
    launchPreferences_->setDestination(PLOVENLaunchDestination::sessionWindow);
    companionState_->hide();
    companionState_->reset();
    companionPreferences_->reset();
    personalisation_->reset();
    shortcutManager_->reset();
    // persist() takes no argument, so the initial state has to be in place before it is called;
    // the other way round the old state would be stored.
    setupAssistantCoordinator_->setState(PLOVENSetupPersistentState::initial());
    setupAssistantCoordinator_->persist();
    if (!firstRunConsentCoordinator_->resetForFactoryReset()) failed.emplace_back("the stored first-run consent");
    // The accessor creates the coordinator on first use, so this step works even when nothing has
    // asked for announcements in this run.
    if (!announcementCoordinator().resetForFactoryReset()) failed.emplace_back("the announcements folder");
    defaults_->setInteger(LocalMemoryBudget::defaultsKey, 4);
    // These five flags are stored as an explicit false rather than removed, so a reader finds a
    // value and its own fallback does not come into play.
    for (const auto key : {PLOVENReasoningPreferenceKeys::separatesReasoning, PLOVENReasoningPreferenceKeys::nemotronThinkingEnabled,
                           PLOVENReasoningPreferenceKeys::reasoningPanelExpanded,
                           PLOVENReasoningPreferenceKeys::includeReasoningInExports,
                           PLOVENReasoningPreferenceKeys::retainRawModelStreamForDiagnostics}) {
        defaults_->setBoolean(key, false);
    }
    defaults_->setInteger(PLOVENOutputBudgetPreferenceKeys::manualMaximumTokens, 0);
    reader_->resetPreferences(true);
    model_->localModels().setAutomaticallyResumesInterruptedDownloads(true);
    model_->setAutomaticModelCaching(true);
    model_->localModels().clearDisabledModelIDs();
    return failed;
}

}  // namespace ploven
