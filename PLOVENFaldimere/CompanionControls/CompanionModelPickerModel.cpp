/*
 * Feeds a QML menu from the workspace's model options and the character's stored choice, building
 * the items and texts anew on each read. The sources' signals are forwarded as one `changed`
 * signal, on which QML reads the properties again. A second path, modelsChanged, compares the
 * options and the preferred model with the last seen ones and queues applyCompanionModel when they
 * differ. choose hands a picked item to the workspace, and shown applies the stored choice at
 * once.
 */
#include "PLOVENFaldimere/CompanionControls/CompanionModelPickerModel.hpp"

#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Companion/CompanionModelSelection.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

namespace ploven {

// The options and preferred model seen here are the baseline for modelsChanged, so a first signal
// that brings no difference applies nothing.
CompanionModelPickerModel::CompanionModelPickerModel(WorkspaceModel& workspace, CompanionDesktopState& state,
                                                     CompanionCharacter character, QObject* parent)
    : QObject(parent),
      workspace_(workspace),
      state_(state),
      character_(character),
      lastOptions_(workspace.companionModelOptions()),
      lastPreferredModelID_(workspace.localModels().preferredSessionModelID()) {
    connect(&state_.preferences(), &CompanionPreferences::configurationsChanged, this, &CompanionModelPickerModel::changed);
    connect(&workspace_.localModels(), &LocalModelLibrary::changed, this, &CompanionModelPickerModel::changed);
    connect(&workspace_.localModels(), &LocalModelLibrary::changed, this, &CompanionModelPickerModel::modelsChanged);
    connect(&workspace_, &WorkspaceModel::featureCatalogueChanged, this, &CompanionModelPickerModel::modelsChanged);
    connect(&workspace_, &WorkspaceModel::requestStateChanged, this, &CompanionModelPickerModel::changed);
    connect(&workspace_, &WorkspaceModel::sessionsChanged, this, &CompanionModelPickerModel::changed);
    connect(&state_, &CompanionDesktopState::conversationChanged, this, &CompanionModelPickerModel::changed);
    connect(&state_, &CompanionDesktopState::callChanged, this, &CompanionModelPickerModel::changed);
    connect(&state_, &CompanionDesktopState::attachmentPreparationsChanged, this, &CompanionModelPickerModel::changed);
}

// Read from the preferences on each call; the picker keeps no copy that could go stale.
std::optional<CompanionModelChoice> CompanionModelPickerModel::choice() const { return state_.preferences().modelChoice(character_); }

std::vector<CompanionModelPickerItem> CompanionModelPickerModel::currentItems() const {
    return CompanionModelPickerPresentation::items(workspace_.companionModelOptions(), choice());
}

QVariantList CompanionModelPickerModel::items() const {
    QVariantList list;
    for (const auto& item : currentItems()) list.append(QVariantMap{{"title", toQString(item.title)}, {"selectable", item.selectable}});
    return list;
}

// The index refers to a freshly built list, the same one that items() would return now.
int CompanionModelPickerModel::selectedIndex() const {
    return static_cast<int>(CompanionModelPickerPresentation::selectedIndex(currentItems(), choice()));
}

QString CompanionModelPickerModel::issue() const { return toQString(workspace_.companionModelIssue(choice())); }

// Only the current character's choice can be busy.
QString CompanionModelPickerModel::busyReason() const {
    if (character_ != state_.preferences().character()) return {};
    return toQString(companionModelSelectionIssue(workspace_, state_));
}

QString CompanionModelPickerModel::help() const { return toQString(CompanionModelPickerPresentation::help(character_)); }

bool CompanionModelPickerModel::choose(int index) {
    const auto items = currentItems();
    // The negative test comes before the cast, which would turn -1 into a huge unsigned number.
    // With three items, -1 and 3 are both refused, and so is the row of an unavailable model.
    if (index < 0 || static_cast<std::size_t>(index) >= items.size() || !items[static_cast<std::size_t>(index)].selectable) return false;
    const bool taken = selectCompanionModel(workspace_, items[static_cast<std::size_t>(index)].choice, character_, state_);
    // Emitted after a refusal too, so that a menu that already moved to the clicked row reads
    // selectedIndex again and returns to the stored choice.
    emit changed();
    return taken;
}

// The baseline is renewed before applying, so a model signal raised by the call is compared with
// the current options and not with older ones.
void CompanionModelPickerModel::shown() {
    lastOptions_ = workspace_.companionModelOptions();
    lastPreferredModelID_ = workspace_.localModels().preferredSessionModelID();
    applyCompanionModel(workspace_, state_);
}

// A refusal is left to the issue and busy texts.
void CompanionModelPickerModel::modelsChanged() {
    auto options = workspace_.companionModelOptions();
    const auto& preferred = workspace_.localModels().preferredSessionModelID();
    if (options == lastOptions_ && preferred == lastPreferredModelID_) return;
    // Stored before the queued call runs: signals that it causes with unchanged options end at the
    // comparison above and queue nothing more.
    lastOptions_ = std::move(options);
    lastPreferredModelID_ = preferred;
    // After the change has been told to every view: applying may change the models again.
    QMetaObject::invokeMethod(this, [this] { applyCompanionModel(workspace_, state_); }, Qt::QueuedConnection);
}

}  // namespace ploven
