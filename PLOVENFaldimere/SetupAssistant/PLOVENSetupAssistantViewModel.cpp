// The step flow, the memory budget, the readiness summary and the navigation bar. The starter models,
// the model roles and the quick test are in PLOVENSetupAssistantViewModelModels.cpp.
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupAssistantViewModel.hpp"

#include "PLOVENFaldimere/SetupAssistant/SetupAssistantText.hpp"

#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupAssistantCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace ploven {

namespace setupAssistantViewModel {
namespace {

using setupAssistantText::qt;

struct StepPresentation {
    PLOVENSetupStep step;
    const char* title;
    const char* icon;
};

// The order here is the order of the rows that steps() returns. Moving between steps uses
// allSetupSteps instead, so a new step needs a place in both, and a case in stepIsAvailable() and
// stepIsComplete(), which otherwise answer false for it.
constexpr std::array<StepPresentation, 6> stepPresentations{{
    {PLOVENSetupStep::welcome, "Welcome", "hand-wave"},
    {PLOVENSetupStep::memory, "Local Memory", "cpu"},
    {PLOVENSetupStep::models, "Models", "shipping-box"},
    {PLOVENSetupStep::modelRoles, "Verify Models", "arrow-triangle-branch"},
    {PLOVENSetupStep::appearance, "Appearance", "paintpalette"},
    {PLOVENSetupStep::readiness, "Ready", "checkmark-circle-outline"},
}};

const char* skinName(PLOVENInterfaceSkin skin) {
    switch (skin) {
        case PLOVENInterfaceSkin::standard: return "Standard";
        case PLOVENInterfaceSkin::techDark: return "Tech-Dark";
        case PLOVENInterfaceSkin::techLight: return "Tech-Light";
    }
    // Reached only by a value outside the enumerators above.
    return "Standard";
}

const char* fontSizeName(PLOVENFontSize size) {
    switch (size) {
        case PLOVENFontSize::small: return "Small";
        case PLOVENFontSize::standard: return "Standard";
        case PLOVENFontSize::large: return "Large";
        case PLOVENFontSize::extraLarge: return "Extra Large";
    }
    return "Standard";
}

QVariantMap readinessRow(const QString& title, const QString& value, bool complete) {
    return {{"title", title}, {"value", value}, {"complete", complete}};
}

}  // namespace
}  // namespace setupAssistantViewModel

using namespace setupAssistantViewModel;

// Starts on the step the coordinator has stored, which may no longer be available; viewAppeared()
// corrects that. The runner is optional, and so is the appearance coordinator, which is tested for
// null before use.
PLOVENSetupAssistantViewModel::PLOVENSetupAssistantViewModel(PLOVENSetupAssistantCoordinator& coordinator,
                                                             WorkspaceModel& model, PLOVENAppearanceCoordinator* appearance,
                                                             std::shared_ptr<UserDefaults> budgetDefaults,
                                                             QuickTestRunner runner, QObject* parent)
    : QObject(parent),
      coordinator_(coordinator),
      model_(model),
      appearance_(appearance),
      budgetDefaults_(std::move(budgetDefaults)),
      quickTestRunner_(std::move(runner)),
      selectedStep_(coordinator.state().lastStep) {
    // A runner passed in by the caller is kept; only an empty one is replaced by the workspace's
    // own quick test.
    if (!quickTestRunner_) {
        // The guarded pointer lets a test that is started after the workspace has gone return a
        // failed result instead of calling into it.
        QPointer<WorkspaceModel> workspace(&model);
        quickTestRunner_ = [workspace](CuratedModel tested, std::function<void(PLOVENSetupModelQuickTestPhase)> phaseChanged)
            -> QCoro::Task<PLOVENSetupModelQuickTestResult> {
            if (!workspace) co_return PLOVENSetupModelQuickTestResult{tested.id, false, 0, "Quick Test was cancelled."};
            co_return co_await workspace->runSetupModelQuickTest(std::move(tested), std::move(phaseChanged));
        };
    }
    // Until the user has chosen a budget, the field proposes the one the starters need where this computer
    // permits it; the stored default stays until it is saved. The workspace stores the default on its first
    // read, before the setup opens, so a stored default counts as chosen only once the memory step is passed.
    const auto stored = budgetDefaults_->integer(LocalMemoryBudget::defaultsKey);
    const PLOVENSetupPersistentState& progress = coordinator.state();
    // A stored 4 GiB, the minimum, does not count as chosen while the last step is memory, but
    // does once it is models. A stored 6 GiB counts at any step.
    const bool chosen = stored && (*stored != LocalMemoryBudget::minimumGiB || progress.isCompleted ||
                                   progress.lastStep > PLOVENSetupStep::memory);
    const auto needed = neededMemoryBudgetGiB();
    // With a minimum of 4 and a permitted maximum of 12, a need of 8 is proposed. A need of 20 is
    // not, because saving it would be refused; the field then shows the stored value, or 4 if
    // there is none.
    const bool proposes =
        !chosen && needed && *needed > LocalMemoryBudget::minimumGiB && *needed <= maximumMemoryBudgetGiB();
    memoryDraft_ = std::to_string(proposes ? *needed : stored.value_or(LocalMemoryBudget::minimumGiB));
    // Taken once, at construction, as the record of which models were there before the assistant
    // did anything.
    for (const CuratedModel& installed : library().installedModels()) installedWhenOpened_.insert(installed.id);
    // Much of what this object reports is computed on reading from the library, the coordinator,
    // the workspace and the appearance, so a change in one of them is passed on as changed().
    // Naming this object as the context ends the connections when it is destroyed.
    const auto notify = [this] { emit changed(); };
    connect(&library(), &LocalModelLibrary::changed, this, notify);
    connect(&coordinator_, &PLOVENSetupAssistantCoordinator::stateChanged, this, notify);
    connect(&model_, &WorkspaceModel::errorMessageChanged, this, notify);
    if (appearance_) {
        connect(appearance_, &PLOVENAppearanceCoordinator::interfaceSkinChanged, this, notify);
        connect(appearance_, &PLOVENAppearanceCoordinator::fontSizeChanged, this, notify);
    }
}

// Cancels a quick test that is still held before the members are destroyed.
PLOVENSetupAssistantViewModel::~PLOVENSetupAssistantViewModel() { viewDisappeared(); }

LocalModelLibrary& PLOVENSetupAssistantViewModel::library() const { return model_.localModels(); }

// ---- Step flow ------------------------------------------------------------------------------------

void PLOVENSetupAssistantViewModel::setSelectedStep(PLOVENSetupStep step) {
    // The new step is set before the signal, so listeners already read it. visit() then stores the
    // step and can cause a second changed() through the coordinator's stateChanged.
    if (step == selectedStep_) return;
    selectedStep_ = step;
    emit changed();
    coordinator_.visit(step);
    // Entering the roles step starts the assignment and the test. Since an unchanged step returns
    // early above, opening the assistant directly on this step is handled in viewAppeared().
    if (step == PLOVENSetupStep::modelRoles) assignAndTestSetupModelIfReady();
}

// The conditions build on each other, and each step after memory asks for the valid budget again.
// With a stored budget of 24 on a computer that permits 12, only the welcome and memory steps
// remain open, even if a model is ready and tested.
bool PLOVENSetupAssistantViewModel::stepIsAvailable(PLOVENSetupStep step) const {
    switch (step) {
        case PLOVENSetupStep::welcome:
        case PLOVENSetupStep::memory: return true;
        case PLOVENSetupStep::models: return storedBudgetIsValid();
        case PLOVENSetupStep::modelRoles: return storedBudgetIsValid() && setupModelReady();
        case PLOVENSetupStep::appearance:
        case PLOVENSetupStep::readiness: return storedBudgetIsValid() && setupModelQuickTestPassed();
    }
    return false;
}

// Searches from the end, so the first hit is the furthest. With a valid budget and a ready but
// untested model, readiness and appearance are refused and the roles step is returned.
PLOVENSetupStep PLOVENSetupAssistantViewModel::furthestAvailableStep() const {
    for (auto step = allSetupSteps.rbegin(); step != allSetupSteps.rend(); ++step) {
        if (stepIsAvailable(*step)) return *step;
    }
    return PLOVENSetupStep::welcome;
}

// Separate from availability: appearance has nothing to fulfil and counts as complete even while
// it cannot be opened yet. Readiness follows the stored completion, not the present state of the
// models.
bool PLOVENSetupAssistantViewModel::stepIsComplete(PLOVENSetupStep step) const {
    switch (step) {
        case PLOVENSetupStep::welcome:
        case PLOVENSetupStep::appearance: return true;
        case PLOVENSetupStep::memory: return storedBudgetIsValid();
        case PLOVENSetupStep::models: return setupModelReady();
        case PLOVENSetupStep::modelRoles: return setupModelQuickTestPassed();
        case PLOVENSetupStep::readiness: return coordinator_.state().isCompleted;
    }
    return false;
}

// Uses the enumerator's value as an index, so the enumerators must be numbered from 0 in the order
// of allSetupSteps. At position 0 an offset of -1 gives -1 and therefore no step; the same holds
// past the last one.
std::optional<PLOVENSetupStep> PLOVENSetupAssistantViewModel::adjacentStep(int offset) const {
    const auto position = static_cast<int>(selectedStep_) + offset;
    if (position < 0 || position >= static_cast<int>(allSetupSteps.size())) return std::nullopt;
    return allSetupSteps[static_cast<std::size_t>(position)];
}

// The stored step can have become unavailable since it was saved, for example when the model was
// removed. The assistant then falls back to the furthest open step, and setSelectedStep() stores
// that one and starts the test if it is the roles step.
void PLOVENSetupAssistantViewModel::viewAppeared() {
    if (!stepIsAvailable(selectedStep_)) {
        // Always a real change of step: the selected one has just been found unavailable, so
        // setSelectedStep() does not return early.
        setSelectedStep(furthestAvailableStep());
    } else if (selectedStep_ == PLOVENSetupStep::modelRoles) {
        assignAndTestSetupModelIfReady();
    }
}

void PLOVENSetupAssistantViewModel::viewDisappeared() {
    if (quickTestTask_) quickTestTask_->cancel();
}

QString PLOVENSetupAssistantViewModel::selectedStepText() const { return qt(enumText(selectedStep_)); }

void PLOVENSetupAssistantViewModel::setSelectedStepText(const QString& raw) {
    // Text that names no step is ignored and the selection stays.
    if (const auto step = enumFromText<PLOVENSetupStep>(raw.toStdString())) setSelectedStep(*step);
}

// Availability, completion and selection are worked out anew on each call, so the rows are current
// only until the next changed().
QVariantList PLOVENSetupAssistantViewModel::steps() const {
    QVariantList rows;
    for (const StepPresentation& row : stepPresentations) {
        rows.append(QVariantMap{{"step", qt(enumText(row.step))},
                                {"title", QString::fromUtf8(row.title)},
                                {"icon", QString::fromUtf8(row.icon)},
                                {"available", stepIsAvailable(row.step)},
                                {"complete", stepIsComplete(row.step)},
                                {"selected", row.step == selectedStep_}});
    }
    return rows;
}

QString PLOVENSetupAssistantViewModel::sidebarFooter() const {
    // Completion is tested first and outranks the presentation switch: once setup is complete, the
    // footer reads the same whether automatic presentation is off or not.
    if (coordinator_.state().isCompleted) {
        return QStringLiteral(
            "Setup is complete, so this assistant no longer opens at startup. You can reopen it from "
            "Help or Settings.");
    }
    return coordinator_.state().suppressesAutomaticPresentation
               ? QStringLiteral(
                     "Automatic startup presentation is off. You can reopen this assistant from Help or Settings.")
               : QStringLiteral(
                     "Until setup is complete, this assistant opens at startup. You can close it at any time: "
                     "what you have set up so far is kept.");
}

// The workspace reports a failed budget and a refused removal in its own message; a build without Local
// memory controls is the workspace's configuration error, which its window shows: here it would stand
// beside a budget that is saved, and no OK could take it away. On the models page the library's refusal of
// a starter's installation (a budget too small for it) shows too, else the install button would do nothing
// that the user could see; on the roles page a refused Default or Fallback stays unreported.
std::optional<std::string> PLOVENSetupAssistantViewModel::libraryRefusal() const {
    return selectedStep_ == PLOVENSetupStep::models ? library().errorMessage() : std::nullopt;
}

QString PLOVENSetupAssistantViewModel::refusalNotice() const {
    // The workspace's message comes before the library's. dismissRefusalNotice() has to test them
    // in the same order, so that it clears the message that is on display.
    if (model_.errorMessage()) return QString::fromStdString(*model_.errorMessage());
    const auto refusal = libraryRefusal();
    if (!refusal) return {};
    // A starter the budget refuses: here the budget is raised on the memory step.
    if (const auto starter = budgetRefusedStarter()) {
        return QString::fromStdString(library().memoryBudgetRefusal(*starter, "on the Local Memory step"));
    }
    // Reached when the refusal is not about a starter's budget; the library's own wording is then
    // shown unchanged.
    return QString::fromStdString(*refusal);
}

// Clears one message per call. When both are set, dismissing the workspace's lets the library's
// appear next, and a second call removes that. A library message is left alone outside the models
// step, where it is not shown.
void PLOVENSetupAssistantViewModel::dismissRefusalNotice() {
    if (model_.errorMessage()) {
        model_.setErrorMessage(std::nullopt);
    } else if (libraryRefusal()) {
        library().setErrorMessage(std::nullopt);
    }
}

// ---- Memory budget --------------------------------------------------------------------------------

void PLOVENSetupAssistantViewModel::setMemoryDraft(std::string draft) {
    // The draft is kept as the typed text, valid or not; the validation is run on it whenever a
    // status is asked for. Equal text emits nothing.
    if (draft == memoryDraft_) return;
    memoryDraft_ = std::move(draft);
    emit changed();
}

std::int64_t PLOVENSetupAssistantViewModel::localMemoryBudgetGiB() const {
    // Read from the store each time, so there is no cached copy to keep in step. Without an entry
    // the minimum applies.
    return budgetDefaults_->integer(LocalMemoryBudget::defaultsKey).value_or(LocalMemoryBudget::minimumGiB);
}

std::int64_t PLOVENSetupAssistantViewModel::maximumMemoryBudgetGiB() const {
    return LocalMemoryBudget::maximumGiB(model_.machineMemoryBytes());
}

// Turns the stored number into text to put it through the same check as a typed draft, so both
// obey one set of limits. The maximum depends on the computer: a stored 24 fails where only 12 is
// permitted.
bool PLOVENSetupAssistantViewModel::storedBudgetIsValid() const {
    return LocalMemoryBudget::validateDraft(std::to_string(localMemoryBudgetGiB()), maximumMemoryBudgetGiB()).value.has_value();
}

// Compares the validated number with the stored one, not the texts. An invalid draft gives false,
// so callers that need to tell it from a saved one must look at the warning first.
bool PLOVENSetupAssistantViewModel::memoryDraftHasUnappliedChange() const {
    const auto validation = LocalMemoryBudget::validateDraft(memoryDraft_, maximumMemoryBudgetGiB());
    return validation.value && *validation.value != localMemoryBudgetGiB();
}

// The budget goes to the store before the workspace is configured and before the step changes,
// because the models step is available only with a valid stored budget. An invalid draft returns
// at once: nothing is written and the step stays.
void PLOVENSetupAssistantViewModel::saveMemoryBudgetAndContinue() {
    const auto validation = LocalMemoryBudget::validateDraft(memoryDraft_, maximumMemoryBudgetGiB());
    if (!validation.value) return;
    // Must be read before the write below; afterwards the two values would be equal.
    const bool storedChanges = *validation.value != localMemoryBudgetGiB();
    budgetDefaults_->setInteger(LocalMemoryBudget::defaultsKey, *validation.value);
    model_.configureMemoryBudget(*validation.value);
    if (storedChanges) storedBudgetDidChange();
    setSelectedStep(PLOVENSetupStep::models);
}

void PLOVENSetupAssistantViewModel::storedBudgetDidChange() {
    // Replaces the typed text with the stored number's own form. The signal below is still needed,
    // since setMemoryDraft() emits nothing when the text is already the same although the stored
    // budget has changed.
    setMemoryDraft(std::to_string(localMemoryBudgetGiB()));
    emit changed();
}

QString PLOVENSetupAssistantViewModel::machineMemoryText() const {
    return QString::number(model_.machineMemoryBytes() / LocalMemoryBudget::bytesPerGiB) + QStringLiteral(" GiB");
}

QString PLOVENSetupAssistantViewModel::permittedRangeText() const {
    // The lower end is written out as text and not taken from LocalMemoryBudget::minimumGiB, so
    // the two have to be changed together.
    return QStringLiteral("4\u2013") + QString::number(maximumMemoryBudgetGiB()) + QStringLiteral(" GiB");
}

QString PLOVENSetupAssistantViewModel::memoryStatus() const {
    // The warning is tested first because memoryDraftHasUnappliedChange() is false for an invalid
    // draft, which would otherwise be reported as saved. memoryStatusText() follows the same
    // order, so that the state and its sentence agree.
    if (LocalMemoryBudget::validateDraft(memoryDraft_, maximumMemoryBudgetGiB()).warning) return QStringLiteral("warning");
    return memoryDraftHasUnappliedChange() ? QStringLiteral("unapplied") : QStringLiteral("saved");
}

QString PLOVENSetupAssistantViewModel::memoryStatusText() const {
    if (const auto warning = LocalMemoryBudget::validateDraft(memoryDraft_, maximumMemoryBudgetGiB()).warning) {
        return QString::fromStdString(*warning);
    }
    return memoryDraftHasUnappliedChange() ? QStringLiteral("Valid value. Select Save & Continue to apply it.")
                                           : QStringLiteral("Local memory budget is saved");
}

// Takes the largest minimum of the models that count: the setup model alone when there is one,
// otherwise all the starters. Starters needing 6 and 9 GiB give 9. Models without a minimum are
// passed over, and if none states one the result is empty.
std::optional<std::int64_t> PLOVENSetupAssistantViewModel::neededMemoryBudgetGiB() const {
    const auto reused = setupModel();
    std::optional<std::int64_t> needed;
    for (const CuratedModel& model : reused ? std::vector<CuratedModel>{*reused} : starterModels()) {
        if (const auto minimum = model.minimumLocalBudgetGiB()) needed = std::max(needed.value_or(0), *minimum);
    }
    return needed;
}

QString PLOVENSetupAssistantViewModel::memoryAdviceText() const {
    const auto needed = neededMemoryBudgetGiB();
    // Without a known need there is no advice, and the text is empty.
    if (!needed) return {};
    const QString advice = (setupModel() ? QStringLiteral("The installed model answers at its usual length")
                                         : QStringLiteral("The starter models answer at their usual length")) +
                           QStringLiteral(" with a Local memory budget of ") + QString::number(*needed) +
                           QStringLiteral(" GiB");
    // A need equal to the permitted maximum still gets the "or more" wording; only a larger one is
    // reported as beyond this computer.
    if (*needed > maximumMemoryBudgetGiB()) {
        return advice + QStringLiteral(", more than the ") + QString::number(maximumMemoryBudgetGiB()) +
               QStringLiteral(" GiB this computer permits.");
    }
    return advice + QStringLiteral(" or more.");
}

// ---- Readiness ------------------------------------------------------------------------------------

QVariantList PLOVENSetupAssistantViewModel::readinessRows() const {
    const auto installed = library().installedModels();
    const auto preferred = library().preferredInstalledSessionModel();
    const auto fallback = configuredFallback();
    const auto tested = setupModel();
    const bool passed = setupModelQuickTestPassed();
    const QString notSelected = QStringLiteral("Not selected");
    // Stands for the skin and the font size when there is no appearance coordinator to ask.
    QString appearance = QStringLiteral("Standard \u00b7 Standard");
    if (appearance_) {
        appearance = QString::fromUtf8(skinName(appearance_->interfaceSkin())) + QStringLiteral(" \u00b7 ") +
                     QString::fromUtf8(fontSizeName(appearance_->fontSize()));
    }
    // A row's value and its completion can come from different checks. A configured fallback is
    // named even while hasDistinctFallback() is false, and the row then stays incomplete; likewise
    // a stored budget is shown when it is not valid.
    return {
        readinessRow(QStringLiteral("Local memory"), QString::number(localMemoryBudgetGiB()) + QStringLiteral(" GiB configured"),
                     storedBudgetIsValid()),
        readinessRow(QStringLiteral("Installed models"), QString::number(installed.size()), !installed.empty()),
        readinessRow(QStringLiteral("Default model"), preferred ? QString::fromStdString(preferred->displayName) : notSelected,
                     preferred.has_value()),
        readinessRow(QStringLiteral("Fallback"), fallback ? QString::fromStdString(fallback->displayName) : notSelected,
                     hasDistinctFallback()),
        readinessRow(QStringLiteral("Local Quick Test"),
                     passed ? (tested ? QString::fromStdString(tested->displayName) : QStringLiteral("Installed model")) +
                                  QStringLiteral(" passed")
                            : QStringLiteral("Not completed"),
                     passed),
        readinessRow(QStringLiteral("Appearance"), appearance, true),
    };
}

QVariantList PLOVENSetupAssistantViewModel::fontSizeOptions() {
    QVariantList options;
    for (const PLOVENFontSize size : allFontSizes) {
        // Rounded, because a factor may have no exact binary form: 1.15 times 100 comes out just
        // under 115 in double precision, and a plain cast would show 114.
        const int percent = static_cast<int>(std::lround(scaleFactor(size) * 100));
        options.append(QVariantMap{{"size", qtText(rawValue(size))},
                                   {"text", qtText(displayName(size)) + QStringLiteral(" \u00b7 %1%").arg(percent)}});
    }
    return options;
}

// ---- Navigation bar -------------------------------------------------------------------------------

void PLOVENSetupAssistantViewModel::goBack() {
    // Does nothing on the first step, where adjacentStep() finds no predecessor.
    if (const auto previous = adjacentStep(-1)) setSelectedStep(*previous);
}

QString PLOVENSetupAssistantViewModel::primaryActionTitle() const {
    switch (selectedStep_) {
        case PLOVENSetupStep::memory: return QStringLiteral("Save & Continue");
        case PLOVENSetupStep::readiness: return QStringLiteral("Finish Setup");
        default: return adjacentStep(1) ? QStringLiteral("Continue") : QString();
    }
}

// Each step asks only for what the next one needs. Welcome and appearance have no condition of
// their own and use the default.
bool PLOVENSetupAssistantViewModel::primaryActionEnabled() const {
    switch (selectedStep_) {
        case PLOVENSetupStep::memory: {
            // The upper limit is the save's to check; the memory step shows its message.
            const auto value = LocalMemoryBudget::wholeNumber(memoryDraft_);
            // A draft of 64 on a computer that permits 12 therefore leaves the button enabled, and
            // pressing it saves nothing.
            return value && *value >= LocalMemoryBudget::minimumGiB;
        }
        case PLOVENSetupStep::readiness: {
            const auto preferred = library().preferredInstalledSessionModel();
            const auto tested = setupModel();
            // Compares the ids as optionals, so a missing model equals only another missing one.
            // The model that was tested must still be the Default when setup is finished.
            const bool sameDefault = (preferred ? std::optional(preferred->id) : std::nullopt) ==
                                     (tested ? std::optional(tested->id) : std::nullopt);
            // Any configured fallback is enough here; hasDistinctFallback() affects only the
            // readiness row, so an incomplete Fallback row need not block finishing.
            return setupModelQuickTestPassed() && storedBudgetIsValid() && sameDefault && configuredFallback();
        }
        case PLOVENSetupStep::models: return setupModelReady();
        case PLOVENSetupStep::modelRoles: return setupModelQuickTestPassed();
        default: return true;
    }
}

void PLOVENSetupAssistantViewModel::performPrimaryAction() {
    // Tests the condition again, so a call that arrives while the action is disabled has no
    // effect.
    if (!primaryActionEnabled()) return;
    switch (selectedStep_) {
        // Does not go through adjacentStep(): the save moves on to the models step itself, and
        // only if the draft passes the full validation.
        case PLOVENSetupStep::memory: saveMemoryBudgetAndContinue(); return;
        case PLOVENSetupStep::readiness: finishSetup(); return;
        default:
            if (const auto next = adjacentStep(1)) setSelectedStep(*next);
    }
}

void PLOVENSetupAssistantViewModel::finishSetup() {
    // Read before complete(), which sets the flag. The signal therefore carries true only when
    // this call completes the setup for the first time, and false when a finished setup is run
    // through again.
    const bool wasCompleted = coordinator_.state().isCompleted;
    coordinator_.complete();
    emit openPLOVEN(!wasCompleted);
}

}  // namespace ploven
