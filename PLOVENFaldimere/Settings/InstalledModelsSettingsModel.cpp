/*
 * Copies what the Models tab needs from the workspace and its model library into a plain state
 * value, has the presentation turn that into cards and pickers, and serves the result to QML.
 * Commands go the other way: an id from QML is looked up among the current models and the model
 * found is passed to the library or workspace, whose change signals lead back to refresh().
 * Removal takes two steps, a request that stores the pending model and then a confirmation or
 * cancellation. Apart from that pending model, the state held here is a cache that refresh() can
 * rebuild.
 */
#include "PLOVENFaldimere/Settings/InstalledModelsSettingsModel.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Settings/SettingsMemoryModel.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <algorithm>

namespace ploven {

namespace {

QVariantList optionList(const std::vector<InstalledModelsSettingsOption>& options) {
    QVariantList list;
    for (const auto& option : options) list.append(QVariantMap{{"id", toQString(option.id)}, {"title", toQString(option.title)}});
    return list;
}

// Gives -1 both for an absent id and for one that is not listed. The empty id is a real entry: the
// pickers place it first, so it gives 0.
int indexOf(const std::vector<InstalledModelsSettingsOption>& options, const std::optional<std::string>& id) {
    if (!id) return -1;
    const auto found = std::find_if(options.begin(), options.end(), [&](const auto& option) { return option.id == *id; });
    return found == options.end() ? -1 : static_cast<int>(found - options.begin());
}

// The keys are what QML reads from the card role, so renaming one here breaks its readers without
// a compile error.
QVariantMap cardMap(const InstalledModelCard& card) {
    const QVariantList facts = settingsRowList(card.facts);
    return {{"displayName", toQString(card.displayName)},
            {"isDisabled", card.isDisabled},
            {"isDefault", card.isDefault},
            {"setAsDefaultHelp", toQString(card.setAsDefaultHelp)},
            {"fallbackBadge", toQString(card.fallbackBadge)},
            {"facts", facts},
            {"enables", card.enables},
            {"enableTitle", toQString(card.enableTitle)},
            {"enableHelp", toQString(card.enableHelp)},
            {"enableAllowed", card.enableAllowed},
            {"removeHelp", toQString(card.removeHelp)},
            {"removeAllowed", card.removeAllowed},
            {"protectionText", toQString(card.protectionText)}};
}

// Takes the list by value, so the match can be moved out and the result does not depend on a list
// that the library may change later.
std::optional<CuratedModel> modelWithID(std::vector<CuratedModel> models, const QString& id) {
    const auto found = std::find_if(models.begin(), models.end(), [&](const CuratedModel& model) { return toQString(model.id) == id; });
    return found == models.end() ? std::nullopt : std::optional<CuratedModel>(std::move(*found));
}

}  // namespace

// Takes a copy of the state, so the presentation can work from values alone without reaching the
// live objects.
InstalledModelsSettingsState InstalledModelsSettingsModel::stateOf(const WorkspaceModel& workspace) {
    const LocalModelLibrary& library = workspace.localModels();
    InstalledModelsSettingsState state;
    state.installedModels = library.installedModels();
    state.enabledInstalledModels = library.enabledInstalledModels();
    state.preferredSessionModelID = library.preferredSessionModelID();
    state.protectedFallbackModelID = library.protectedFallbackModelID();
    state.disabledModelIDs = library.disabledModelIDs();
    state.operationModelID = library.operationModelID();
    state.automaticFallbackInstalledModel = library.automaticFallbackInstalledModel();
    for (const auto& model : state.installedModels) {
        if (const auto protection = library.managementProtection(model)) {
            // The library's enum is translated into the state's own. A protection other than
            // sessionDefault counts as fallback, so a new kind would need its own case here.
            // Models without protection get no entry, and the cards read that absence as
            // unprotected.
            state.protections[model.id] = *protection == LocalModelLibrary::ModelManagementProtection::sessionDefault
                                              ? InstalledModelsSettingsState::Protection::sessionDefault
                                              : InstalledModelsSettingsState::Protection::fallback;
        }
    }
    state.libraryErrorMessage = library.errorMessage();
    state.fallbackSelectionMessage = workspace.fallbackSelectionMessage();
    state.fallbackSelectionRuntimeBlocked = workspace.fallbackSelectionRuntimeBlocked();
    state.canChangeFallbackSelection = workspace.canChangeFallbackSelection();
    state.isUpdatingFallbackSelection = workspace.isUpdatingFallbackSelection();
    state.canPerformBackupMaintenance = workspace.canPerformBackupMaintenance();
    return state;
}

// The workspace is held by reference and must outlive this model.
InstalledModelsSettingsModel::InstalledModelsSettingsModel(WorkspaceModel& workspace, QObject* parent)
    : RowReconciliation(parent), workspace_(workspace) {
    connect(&workspace_.localModels(), &LocalModelLibrary::changed, this, &InstalledModelsSettingsModel::refresh);
    // These signals cover the workspace values that stateOf() reads. A new value read there needs
    // its signal here as well, or the tab would show it late.
    for (auto signal : {&WorkspaceModel::isUpdatingFallbackSelectionChanged, &WorkspaceModel::fallbackSelectionMessageChanged,
                        &WorkspaceModel::requestStateChanged, &WorkspaceModel::runtimeStatusChanged,
                        &WorkspaceModel::protectedFallbackStatusChanged, &WorkspaceModel::errorMessageChanged,
                        &WorkspaceModel::isUpdatingAutomaticModelCachingChanged}) {
        connect(&workspace_, signal, this, &InstalledModelsSettingsModel::refresh);
    }
    // Fills the rows and pickers at once, since no signal need arrive before the first view binds.
    refresh();
}

void InstalledModelsSettingsModel::refresh() {
    settings_ = InstalledModelsSettingsPresentation::make(stateOf(workspace_));
    std::vector<Row> target;
    for (const auto& card : settings_.cards) target.push_back({card});
    // Rows are matched by model id, so a model that stays installed keeps its row when its card
    // changes. Equal cards report no changed role; a differing card reports CardRole, which makes
    // the view read the whole map again.
    reconcile({}, rows_, std::move(target), [](const Row& row) { return row.card.id; },
              replacingChanged([](const Row& before, const Row& after) {
                  return before.card == after.card ? QList<int>{} : QList<int>{CardRole};
              }));
    // Sent last, so handlers find the new settings and rows together. It goes out even when
    // nothing differs, which the choose methods rely on after a refusal.
    emit changed();
}

// A flat list: a valid parent is a row, and rows have no children.
int InstalledModelsSettingsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant InstalledModelsSettingsModel::data(const QModelIndex& index, int role) const {
    // Rejects indexes that are invalid, out of range or from another model, which keeps the
    // subscript below within rows_.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const InstalledModelCard& card = rows_[static_cast<std::size_t>(index.row())].card;
    switch (role) {
        case ModelIDRole: return toQString(card.id);
        case Qt::DisplayRole: return toQString(card.displayName);
        case CardRole: return cardMap(card);
        default: return {};
    }
}

QHash<int, QByteArray> InstalledModelsSettingsModel::roleNames() const {
    return {{ModelIDRole, "modelID"}, {Qt::DisplayRole, "display"}, {CardRole, "card"}};
}

QVariantList InstalledModelsSettingsModel::defaultOptions() const { return optionList(settings_.defaultOptions); }
int InstalledModelsSettingsModel::defaultIndex() const { return indexOf(settings_.defaultOptions, settings_.defaultSelectedID); }
QVariantList InstalledModelsSettingsModel::fallbackOptions() const { return optionList(settings_.fallbackOptions); }
int InstalledModelsSettingsModel::fallbackIndex() const { return indexOf(settings_.fallbackOptions, settings_.fallbackSelectedID); }
QString InstalledModelsSettingsModel::fallbackStatus() const { return toQString(settings_.fallbackStatus); }
QString InstalledModelsSettingsModel::selectionMessage() const { return toQString(settings_.selectionMessage); }

// The strings are the values QML compares against; an empty one means the message has no button.
QString InstalledModelsSettingsModel::selectionAction() const {
    switch (settings_.selectionAction) {
        case InstalledModelsSettings::SelectionAction::retryFallback: return QStringLiteral("retry");
        case InstalledModelsSettings::SelectionAction::dismiss: return QStringLiteral("dismiss");
        case InstalledModelsSettings::SelectionAction::none: break;
    }
    return {};
}

QString InstalledModelsSettingsModel::pendingRemovalTitle() const {
    return pendingRemoval_ ? toQString("Remove " + pendingRemoval_->displayName) : QString();
}

QString InstalledModelsSettingsModel::pendingRemovalMessage() const {
    return pendingRemoval_ ? toQString(InstalledModelsSettingsPresentation::removalMessage(*pendingRemoval_)) : QString();
}

std::optional<CuratedModel> InstalledModelsSettingsModel::installedModel(const QString& id) const {
    return modelWithID(workspace_.localModels().installedModels(), id);
}

// Leaves out disabled models, so the pickers cannot choose one even if QML passes its id.
std::optional<CuratedModel> InstalledModelsSettingsModel::enabledModel(const QString& id) const {
    return modelWithID(workspace_.localModels().enabledInstalledModels(), id);
}

bool InstalledModelsSettingsModel::chooseDefault(const QString& id) {
    bool accepted = true;
    // The empty id is the picker's "no default" entry, so it clears the choice and counts as
    // accepted. An id that is not an enabled model is refused without calling the library.
    if (id.isEmpty()) {
        workspace_.localModels().clearPreferredSessionModel();
    } else if (const auto model = enabledModel(id)) {
        accepted = workspace_.localModels().selectPreferredSessionModel(*model);
    } else {
        accepted = false;
    }
    // Needed after a refusal too: the library may have nothing to announce then, and the signal
    // from refresh() lets the picker read the stored index again.
    refresh();
    return accepted;
}

// Starts from refusal, so an unknown or disabled id returns false. The empty id asks the workspace
// for the automatic fallback by passing no model.
bool InstalledModelsSettingsModel::chooseFallback(const QString& id) {
    bool accepted = false;
    if (id.isEmpty()) {
        accepted = workspace_.selectFallbackModel(std::nullopt);
    } else if (const auto model = enabledModel(id)) {
        accepted = workspace_.selectFallbackModel(*model);
    }
    refresh();
    return accepted;
}

void InstalledModelsSettingsModel::retryFallback() {
    // Submits the library's explicit fallback again. An absent one makes the same request as the
    // automatic entry of the picker.
    workspace_.selectFallbackModel(workspace_.localModels().explicitFallbackInstalledModel());
}

// Clears the library's message alone. That suffices, because the dismiss action is offered just
// when the message shown is the library's.
void InstalledModelsSettingsModel::dismissMessage() { workspace_.localModels().setErrorMessage(std::nullopt); }

// Searches the installed models, disabled ones included, and leaves the decision to the library.
// Unlike chooseDefault() it gives no answer to the caller.
void InstalledModelsSettingsModel::setAsDefault(const QString& id) {
    if (const auto model = installedModel(id)) workspace_.localModels().selectPreferredSessionModel(*model);
}

void InstalledModelsSettingsModel::toggleEnabled(const QString& id) {
    const auto model = installedModel(id);
    if (!model) return;
    // Membership in the disabled set is itself the new enabled value: a disabled model passes true
    // and becomes enabled, an enabled one passes false.
    workspace_.setManagedLocalModelEnabled(workspace_.localModels().disabledModelIDs().contains(model->id), *model);
}

void InstalledModelsSettingsModel::requestRemoval(const QString& id) {
    // Stores a copy, so the confirmation text stays valid if the list changes meanwhile. A second
    // request replaces the first, and an unknown id leaves nothing pending.
    pendingRemoval_ = installedModel(id);
    emit pendingRemovalChanged();
}

void InstalledModelsSettingsModel::confirmRemoval() {
    // The pending model is taken out before the signal and the removal. The confirmation therefore
    // closes first, and a repeated confirm or a cancel sent while it closes finds nothing to act
    // on.
    const auto model = std::exchange(pendingRemoval_, std::nullopt);
    emit pendingRemovalChanged();
    if (model) workspace_.removeManagedLocalModel(*model);
}

void InstalledModelsSettingsModel::cancelRemoval() {
    // Stays silent when nothing is pending, for example when a dialog reports its closing after a
    // confirmation.
    if (!pendingRemoval_) return;
    pendingRemoval_.reset();
    emit pendingRemovalChanged();
}

}  // namespace ploven
