// The starter models and the setup model, their installation from the assistant, the model roles
// the assistant assigns and the Local Quick Test of the setup model.
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupAssistantViewModel.hpp"

#include "PLOVENFaldimere/SetupAssistant/SetupAssistantText.hpp"

#include "PLOVENFaldimere/Companion/CompanionModelSelection.hpp"
#include "PLOVENFaldimere/Foundation/OpenableLinks.hpp"
#include "PLOVENFaldimere/Foundation/TaskContext.hpp"
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupAssistantCoordinator.hpp"
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupModelsPagePresentation.hpp"
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupStarterCardPresentation.hpp"
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupStarterPolicy.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

namespace ploven {

namespace setupAssistantViewModelModels {
namespace {

using setupAssistantText::qt;

// Neutral breaks out of the switch to the shared return, which also covers a value outside the
// enumerators. With no default label, a compiler that checks switches can report a newly added
// tone that has no case here.
QString toneText(ModelCatalogueStatusTone tone) {
    switch (tone) {
        case ModelCatalogueStatusTone::success: return QStringLiteral("success");
        case ModelCatalogueStatusTone::warning: return QStringLiteral("warning");
        case ModelCatalogueStatusTone::error: return QStringLiteral("error");
        case ModelCatalogueStatusTone::activity: return QStringLiteral("activity");
        case ModelCatalogueStatusTone::neutral: break;
    }
    return QStringLiteral("neutral");
}

// Supplies the text under the card's "controls" key. The view compares these words as strings, so
// changing one here means changing it there too. The kind none leaves through the final return, as
// neutral does in toneText.
QString controlsKindText(PLOVENSetupStarterCardPresentation::ControlsKind kind) {
    using K = PLOVENSetupStarterCardPresentation::ControlsKind;
    switch (kind) {
        case K::progress: return QStringLiteral("progress");
        case K::waiting: return QStringLiteral("waiting");
        case K::retryScheduled: return QStringLiteral("retryScheduled");
        case K::resume: return QStringLiteral("resume");
        case K::retry: return QStringLiteral("retry");
        case K::install: return QStringLiteral("install");
        case K::none: break;
    }
    return QStringLiteral("none");
}

// The leading space belongs to the sentence: confirmationTextFor appends it straight after a full
// stop.
constexpr std::string_view fallbackConfirmation = " A valid Fallback is also configured.";

// Gives the title, subtitle and ready text one common source, so the three cannot describe
// different cases. The second argument is true when the setup model is missing from the set taken
// at opening: with {A} installed then, a setup model B counts as downloaded here and A does not.
// The null check comes first because the ID is read through the optional.
PLOVENSetupModelsPagePresentation modelsPage(const std::optional<CuratedModel>& setupModel,
                                             const std::set<std::string>& installedWhenOpened,
                                             const std::optional<CuratedModel>& recommended) {
    return PLOVENSetupModelsPagePresentation::forSetupModel(
        setupModel.has_value(), setupModel && !installedWhenOpened.contains(setupModel->id),
        recommended ? recommended->minimumSystemMemoryGiB() : std::nullopt);
}

}  // namespace
}  // namespace setupAssistantViewModelModels

using namespace setupAssistantViewModelModels;
using Kind = LocalModelState::Kind;

// ---- Starter models and the setup model -----------------------------------------------------------

std::optional<CuratedModel> PLOVENSetupAssistantViewModel::catalogueModel(std::string_view id) const {
    // The library may have no catalogue yet, and that gives the same answer as an unknown ID.
    // Callers therefore have to handle none for the two fixed starters as well. The model is
    // returned as a copy, so it stays valid if the catalogue is replaced.
    const auto& catalogue = library().catalogue();
    if (!catalogue) return std::nullopt;
    for (const CuratedModel& model : catalogue->models) {
        if (model.id == id) return model;
    }
    return std::nullopt;
}

std::optional<CuratedModel> PLOVENSetupAssistantViewModel::recommendedStarter() const {
    return catalogueModel(PLOVENSetupStarterPolicy::recommendedStarterID);
}

std::optional<CuratedModel> PLOVENSetupAssistantViewModel::protectedFallbackStarter() const {
    return catalogueModel(PLOVENSetupStarterPolicy::protectedFallbackStarterID);
}

// Holds zero, one or two models, with the recommended starter first. That order sets the order of
// the cards and decides which starter activeStarterInstallationModelID looks at first. A starter
// missing from the catalogue is left out, which is why modelsCase and starterCards test for a size
// of exactly 2.
std::vector<CuratedModel> PLOVENSetupAssistantViewModel::starterModels() const {
    std::vector<CuratedModel> models;
    if (auto recommended = recommendedStarter()) models.push_back(std::move(*recommended));
    if (auto fallback = protectedFallbackStarter()) models.push_back(std::move(*fallback));
    return models;
}

// Worked out again on each call, from the installed models that are enabled at that moment. The
// answer can change when an installation finishes or a model is disabled, so methods that need it
// more than once take a local copy.
std::optional<CuratedModel> PLOVENSetupAssistantViewModel::setupModel() const {
    return PLOVENSetupStarterPolicy::reusableInstalledModel(library().enabledInstalledModels(), setupPreferredModelID());
}

std::optional<std::string> PLOVENSetupAssistantViewModel::setupPreferredModelID() const {
    // A completed setup tests the Default that new Sessions get, so that Finish agrees with it.
    if (coordinator_.state().isCompleted) {
        const auto preferred = library().preferredInstalledSessionModel();
        return preferred ? std::optional(preferred->id) : std::nullopt;
    }
    // Until then only a chosen Default comes before the recommended 3B: without one the library answers
    // the Fallback or the smallest model, the 1B. The protected 1B this assistant made the Default while
    // it was the only model gives way too, so the install order never decides.
    const auto& chosen = library().preferredSessionModelID();
    // Having no choice does not match the fallback ID, so an unset preference passes this test and
    // is returned as none by the next line.
    if (chosen == std::optional<std::string>(PLOVENSetupStarterPolicy::protectedFallbackStarterID)) return std::nullopt;
    return chosen;
}

// Results are kept by model ID, so a pass belongs to the model that earned it. If A passed and B
// then becomes the setup model, the answer is false until B has passed too.
bool PLOVENSetupAssistantViewModel::setupModelQuickTestPassed() const {
    const auto model = setupModel();
    if (!model) return false;
    const auto result = quickTestResults_.find(model->id);
    return result != quickTestResults_.end() && result->second.passed;
}

// Each card receives this ID along with its own state, which lets one starter's controls take
// account of the other's transfer. If both were downloading or paused, the recommended one would
// be named, as it comes first.
std::optional<std::string> PLOVENSetupAssistantViewModel::activeStarterInstallationModelID() const {
    for (const CuratedModel& model : starterModels()) {
        const Kind kind = library().state(model.id).kind;
        if (kind == Kind::downloading || kind == Kind::paused) return model.id;
    }
    return std::nullopt;
}

// A protected Fallback comes before the automatic one, which is asked for only when no protected
// Fallback is installed.
std::optional<CuratedModel> PLOVENSetupAssistantViewModel::configuredFallback() const {
    if (auto fallback = library().protectedFallbackInstalledModel()) return fallback;
    return library().automaticFallbackInstalledModel();
}

// With no setup model, any configured Fallback counts as distinct. With setup model A, a Fallback
// of A gives false and a Fallback of B gives true.
bool PLOVENSetupAssistantViewModel::hasDistinctFallback() const {
    const auto fallback = configuredFallback();
    const auto tested = setupModel();
    return fallback && (!tested || fallback->id != tested->id);
}

// ---- Starter installation -------------------------------------------------------------------------

bool PLOVENSetupAssistantViewModel::hasBothConsents(const std::string& modelID) const {
    return acceptedStarterTerms_.contains(modelID) && authorizedStarterDownloads_.contains(modelID);
}

void PLOVENSetupAssistantViewModel::setStarterTermsAccepted(const QString& modelID, bool accepted) {
    const std::string id = modelID.toStdString();
    // The insertion reports whether the ID was new and the erasure how many IDs it removed.
    // Setting a consent to the value it already has therefore emits nothing, and a check box
    // writing its own state back causes no further round of updates.
    if (accepted ? acceptedStarterTerms_.insert(id).second : acceptedStarterTerms_.erase(id) > 0) emit changed();
}

void PLOVENSetupAssistantViewModel::setStarterDownloadAuthorized(const QString& modelID, bool authorized) {
    const std::string id = modelID.toStdString();
    if (authorized ? authorizedStarterDownloads_.insert(id).second : authorizedStarterDownloads_.erase(id) > 0) emit changed();
}

void PLOVENSetupAssistantViewModel::retryStarterInstallation(const QString& modelID) {
    const std::string id = modelID.toStdString();
    // Checked here as well as in the card's controls, because QML can call this method whatever
    // the button shows.
    if (!hasBothConsents(id)) return;
    const auto model = catalogueModel(id);
    if (!model) return;
    const auto& budget = library().localMemoryBudgetGiBProvider;
    // Noted before the installation is requested, and overwritten on each attempt, so a starter
    // that now fits clears an earlier refusal. Without a budget provider nothing is noted.
    budgetRefusedStarterID_ = budget && !model->fitsLocalMemoryBudget(budget()) ? std::optional(id) : std::nullopt;
    // Called even when the budget check above failed: the refusal shown to the user is the
    // library's own message, and budgetRefusedStarter compares against that message.
    library().install(*model, true, true);
}

// The noted ID alone is not enough. Once the library's message is cleared or replaced by another,
// this answers none although the ID is still stored, so an old refusal does not return with the
// next error.
std::optional<CuratedModel> PLOVENSetupAssistantViewModel::budgetRefusedStarter() const {
    const auto model = budgetRefusedStarterID_ ? catalogueModel(*budgetRefusedStarterID_) : std::nullopt;
    // Only while the library's message is still that refusal.
    if (!model || library().errorMessage() != library().memoryBudgetRefusal(*model)) return std::nullopt;
    return model;
}

// The offer is limited to the models step and to a budget this computer permits. A refused starter
// that needs 8 GiB is offered the raise when the maximum is 12, but not when it is 6.
bool PLOVENSetupAssistantViewModel::offersBudgetRaise() const {
    const auto refused = selectedStep_ == PLOVENSetupStep::models ? budgetRefusedStarter() : std::nullopt;
    return refused && refused->minimumLocalBudgetGiB().value_or(0) <= maximumMemoryBudgetGiB();
}

void PLOVENSetupAssistantViewModel::raiseBudgetForRefusedStarter() {
    if (!offersBudgetRaise()) return;
    // Read before the notice is dismissed, because budgetRefusedStarter answers only while the
    // refusal message stands. The number goes into the draft field and is not saved here; the user
    // still confirms it on the memory step.
    const std::int64_t needed = *budgetRefusedStarter()->minimumLocalBudgetGiB();
    dismissRefusalNotice();
    setMemoryDraft(std::to_string(needed));
    setSelectedStep(PLOVENSetupStep::memory);
}

void PLOVENSetupAssistantViewModel::pauseStarterInstallation(const QString& modelID) {
    const auto model = catalogueModel(modelID.toStdString());
    if (!model) return;
    // pauseInstallation takes no model and acts on the library's current transfer, so it is called
    // only when this very starter is downloading. In any other state the request concerns this
    // model's automatic resume.
    if (library().state(model->id).kind == Kind::downloading) {
        library().pauseInstallation();
    } else {
        library().pauseAutomaticResume(*model);
    }
}

void PLOVENSetupAssistantViewModel::cancelStarterInstallation(const QString& modelID) {
    const auto model = catalogueModel(modelID.toStdString());
    if (!model) return;
    // The same split as for pausing: cancelInstallation names no model, so without this test a
    // Cancel on a waiting starter could end the other one's transfer.
    if (library().state(model->id).kind == Kind::downloading) {
        library().cancelInstallation();
    } else {
        library().discardPausedInstallation(*model);
    }
}

// A usable installed model wins over the starters, even if the catalogue lacks one of them.
// Otherwise both starters are needed: with just one in the catalogue the page is "unavailable",
// and starterCards is empty to match.
QString PLOVENSetupAssistantViewModel::modelsCase() const {
    if (setupModelReady()) return QStringLiteral("reuse");
    return starterModels().size() == 2 ? QStringLiteral("starters") : QStringLiteral("unavailable");
}

QString PLOVENSetupAssistantViewModel::modelsTitle() const {
    return qt(modelsPage(setupModel(), installedWhenOpened_, recommendedStarter()).title);
}

QString PLOVENSetupAssistantViewModel::modelsSubtitle() const {
    return qt(modelsPage(setupModel(), installedWhenOpened_, recommendedStarter()).subtitle);
}

QString PLOVENSetupAssistantViewModel::setupModelReadyText() const {
    return qt(modelsPage(setupModel(), installedWhenOpened_, recommendedStarter()).readyText);
}

QString PLOVENSetupAssistantViewModel::setupModelName() const {
    const auto model = setupModel();
    return model ? QString::fromStdString(model->displayName) : QString();
}

QVariantList PLOVENSetupAssistantViewModel::starterCards() const {
    QVariantList cards;
    if (const auto reused = setupModel()) {
        // Beside a reused 1B the recommended 3B can still be installed, and becomes the Default; beside
        // another model the protected Fallback can, while the reused model has no Fallback but itself.
        const auto recommended = recommendedStarter();
        const auto fallback = protectedFallbackStarter();
        // This condition needs the reused model to be the protected starter and the later one
        // needs it to be another, so at most one card is added beside a reused model. A reused 1B
        // without the 3B gives the 3B card; a reused 3B without a distinct Fallback gives the 1B
        // card; a reused 3B with one gives none.
        if (recommended && fallback && reused->id == fallback->id && library().state(recommended->id).kind != Kind::installed) {
            cards.append(starterCard(*recommended));
        }
        if (!hasDistinctFallback() && fallback && fallback->id != reused->id) cards.append(starterCard(*fallback));
    } else if (starterModels().size() == 2) {
        for (const CuratedModel& model : starterModels()) cards.append(starterCard(model));
    }
    return cards;
}

// Taken from starterCards itself, so the IDs follow the same rules and order as the cards. Each
// read builds the full cards.
QStringList PLOVENSetupAssistantViewModel::starterCardIDs() const {
    QStringList ids;
    for (const QVariant& card : starterCards()) ids.append(card.toMap().value("id").toString());
    return ids;
}

QVariantMap PLOVENSetupAssistantViewModel::starterCard(const CuratedModel& model) const {
    using Presentation = PLOVENSetupStarterCardPresentation;
    // Copied once, so that the badge, the controls and the consent boxes of a card describe the
    // same moment.
    const LocalModelState state = library().state(model.id);
    // The iterator is compared below with the end of a second call's map. That is valid only while
    // the accessor returns a reference to one and the same map, not a copy.
    const auto stage = library().installStageByModelID().find(model.id);
    const Presentation::Role role = Presentation::role(model);
    const Presentation::Badge badge = Presentation::badge(state);
    const Presentation::Controls controls = Presentation::controls(
        model, {.state = state,
                .stage = stage == library().installStageByModelID().end() ? std::nullopt : std::optional(stage->second),
                .bothConsents = hasBothConsents(model.id),
                .activeStarterInstallationModelID = activeStarterInstallationModelID(),
                .automaticallyResumes = library().automaticallyResumesInterruptedDownloads()});
    QVariantList links;
    if (const auto page = Presentation::hubPage(model)) {
        links.append(QVariantMap{{"label", QStringLiteral("View on Hugging Face")}, {"url", QString::fromStdString(*page)}});
    }
    for (const CuratedModelTermsLink& link : model.termsLinks.value_or(std::vector<CuratedModelTermsLink>{})) {
        // A link that fails this check is left out of the card altogether, so the view receives
        // none that it would have to refuse.
        if (!isOpenableHttpsLink(link.url)) continue;
        links.append(QVariantMap{{"label", QString::fromStdString(link.label)}, {"url", QString::fromStdString(link.url)}});
    }
    const QString id = QString::fromStdString(model.id);
    // The view looks these values up by key, so a key renamed on one side alone reads as undefined
    // in QML instead of failing the build.
    return {
        {"id", id},
        {"roleLabel", qt(role.label)},
        {"roleIcon", qt(role.icon)},
        {"roleDescription", qt(role.description)},
        {"displayName", QString::fromStdString(model.displayName)},
        {"badgeText", qt(badge.text)},
        {"badgeIcon", qt(badge.icon)},
        {"badgeTone", toneText(badge.tone)},
        {"publisher", QString::fromStdString(model.publisher)},
        {"licence", QString::fromStdString(model.licence)},
        {"downloadSize", qt(Presentation::downloadSize(model))},
        {"minimumBudget", qt(Presentation::minimumLocalBudget(model).value_or(""))},
        {"links", links},
        {"showsConsents", state.kind != Kind::installed},
        {"termsAccepted", acceptedStarterTerms_.contains(model.id)},
        {"downloadAuthorized", authorizedStarterDownloads_.contains(model.id)},
        {"controls", controlsKindText(controls.kind)},
        {"statusText", qt(controls.statusText)},
        {"statusIcon", qt(controls.statusIcon)},
        {"progress", controls.progress},
        {"progressValueText", qt(controls.progressValueText)},
        {"actionTitle", qt(controls.actionTitle)},
        {"actionObjectName", qt(controls.actionObjectName)},
        {"actionEnabled", controls.actionEnabled},
        {"showsPause", controls.showsPause},
        {"showsCancel", controls.showsCancel},
    };
}

// ---- Model roles ----------------------------------------------------------------------------------

void PLOVENSetupAssistantViewModel::assignAndTestSetupModelIfReady() {
    const auto tested = setupModel();
    if (!tested) return;
    // Roles are assigned only until setup is completed. When the assistant is opened again later,
    // the user's Default, companion choice and Fallback stay as they are, and just the test below
    // may run.
    if (!coordinator_.state().isCompleted) {
        library().selectPreferredSessionModel(*tested);
        // The companion's conversation follows the companion's own choice; whether it could is not ours to tell.
        if (companion_) applyCompanionModel(model_, *companion_);
        // A Fallback the user chose explicitly is kept; settlement covers the case where there is
        // none.
        if (!library().explicitFallbackInstalledModel()) settleProtectedFallback(*tested);
    }
    if (!setupModelQuickTestPassed()) {
        // One failed result makes the new run start from an empty map. If A failed and B is now
        // the setup model, A's failure is dropped before B is tested. If the stored results all
        // passed, they are kept.
        const bool anyFailed = std::any_of(quickTestResults_.begin(), quickTestResults_.end(),
                                           [](const auto& entry) { return !entry.second.passed; });
        startStarterQuickTests(anyFailed);
    }
    emit changed();
}

// Has three outcomes, tried in order: a setup model with the protected role becomes its own
// Fallback, else the installed protected starter is selected, else the protected choice is
// cleared. In the first case hasDistinctFallback stays false, so the confirmation does not mention
// a Fallback.
void PLOVENSetupAssistantViewModel::settleProtectedFallback(const CuratedModel& tested) {
    LocalModelLibrary& models = library();
    // Remembers the text of each refusal that settlement itself causes. The clearing at the end
    // relies on this to tell its own messages from those of other operations.
    const auto selectFallback = [&](const CuratedModel& fallback) {
        if (!models.selectFallbackModel(fallback) && models.errorMessage()) settlementMessages_.insert(*models.errorMessage());
    };
    if (tested.role == CuratedModel::Role::protectedFallback) {
        selectFallback(tested);
        return;
    }
    const auto starter = protectedFallbackStarter();
    if (starter && models.state(starter->id).kind == Kind::installed) {
        selectFallback(*starter);
        return;
    }
    // The choice is cleared both in the library's memory and in its stored defaults, when it has
    // any.
    models.setProtectedFallbackModelID(std::nullopt);
    if (models.defaults()) models.defaults()->remove(LocalModelLibrary::protectedFallbackModelIDKey);
    // Another operation's message (a failed download, a refused Default) stays for the user to read.
    if (models.errorMessage() && settlementMessages_.contains(*models.errorMessage())) models.setErrorMessage(std::nullopt);
}

// Shows the configured Fallback even when it is the setup model itself, so this name can equal
// setupModelName while confirmationText says nothing of a Fallback.
QString PLOVENSetupAssistantViewModel::fallbackModelName() const {
    const auto fallback = configuredFallback();
    return fallback ? QString::fromStdString(fallback->displayName) : QStringLiteral("Not selected");
}

// ---- Local Quick Test -----------------------------------------------------------------------------

void PLOVENSetupAssistantViewModel::startStarterQuickTests(bool resetResults) {
    const auto tested = setupModel();
    // This guard comes before the reset, so a retry requested during a run leaves the results and
    // the run untouched.
    if (!tested || quickTestRunning_) return;
    if (resetResults) quickTestResults_.clear();
    std::vector<CuratedModel> models;
    const auto stored = quickTestResults_.find(tested->id);
    // A model that already passed is not queued again. The task then starts with an empty list and
    // goes straight to its closing steps.
    if (stored == quickTestResults_.end() || !stored->second.passed) models.push_back(*tested);
    // Set before the task first runs: the one guard against a second run.
    quickTestRunning_ = true;
    emit changed();
    // The test can outlast the window's state. The guarded pointer turns null when this object is
    // destroyed, and the task checks it after each wait before touching a member.
    QPointer<PLOVENSetupAssistantViewModel> self(this);
    quickTestTask_ = AsyncTask::start([self, models]() -> QCoro::Task<void> {
        try {
            for (const CuratedModel& model : models) {
                if (isCurrentTaskCancelled() || !self) break;
                self->quickTestModelID_ = model.id;
                self->quickTestPhase_ = PLOVENSetupModelQuickTestPhase::preparing;
                emit self->changed();
                // The callback carries its own guarded pointer, so a phase reported after this
                // object is gone is ignored.
                std::function<void(PLOVENSetupModelQuickTestPhase)> phaseChanged = [self](PLOVENSetupModelQuickTestPhase phase) {
                    if (!self) return;
                    self->quickTestPhase_ = phase;
                    emit self->changed();
                };
                auto running = self->quickTestRunner_(model, std::move(phaseChanged));
                PLOVENSetupModelQuickTestResult result = co_await std::move(running);
                if (!self) co_return;
                self->quickTestResults_[model.id] = std::move(result);
                // A failure ends the run, and models after it in the list would stay untested.
                if (!self->quickTestResults_[model.id].passed) break;
            }
        } catch (const TaskCancelled&) {
            // A cancelled run ends like a finished one, its results so far kept.
        }
        if (!self) co_return;
        self->quickTestModelID_.reset();
        self->quickTestPhase_.reset();
        self->quickTestTask_.reset();
        // Lowered before the announcement, so whoever reads quickTestControl in answer to it sees
        // "retry" or nothing, and no longer "cancel".
        self->quickTestRunning_ = false;
        emit self->changed();
    });
    // A task that finishes without suspending runs its closing steps inside start, before the
    // assignment above stores the handle. The flag is then already false, and the finished handle
    // is dropped here so that cancelQuickTest does not find it.
    if (!quickTestRunning_) quickTestTask_.reset();
}

void PLOVENSetupAssistantViewModel::cancelQuickTest() {
    // The running flag and phase are not touched here; the task's own closing steps reset them,
    // and until then a second run stays blocked.
    if (quickTestTask_) quickTestTask_->cancel();
}

QVariantMap PLOVENSetupAssistantViewModel::quickTestRow() const {
    const auto tested = setupModel();
    if (!tested) return {};
    const auto stored = quickTestResults_.find(tested->id);
    // With no test running the ID is empty, and an empty optional never equals a string, so this
    // is false.
    const bool testing = quickTestModelID_ == tested->id;
    QString indicator = QStringLiteral("none");
    QString text = QStringLiteral("Waiting to test");
    QString tone = QStringLiteral("secondary");
    if (testing) {
        indicator = QStringLiteral("running");
    } else if (stored != quickTestResults_.end()) {
        indicator = stored->second.passed ? QStringLiteral("passed") : QStringLiteral("failed");
    }
    // The current phase takes precedence over a stored message. A model with an earlier failure
    // that is being tested again shows "running", the phase text and the secondary tone; the
    // warning tone returns only with a failed result.
    if (testing && quickTestPhase_) {
        text = qt(enumText(*quickTestPhase_));
    } else if (stored != quickTestResults_.end()) {
        text = QString::fromStdString(stored->second.message);
        if (!stored->second.passed) tone = QStringLiteral("warning");
    }
    return {{"id", QString::fromStdString(tested->id)},
            {"name", QString::fromStdString(tested->displayName)},
            {"indicator", indicator},
            {"text", text},
            {"tone", tone}};
}

// A running test comes first, whatever is stored. "retry" also stands for a setup model that has
// no result yet, for instance after a cancelled run.
QString PLOVENSetupAssistantViewModel::quickTestControl() const {
    if (quickTestRunning_) return QStringLiteral("cancel");
    return setupModelQuickTestPassed() ? QString() : QStringLiteral("retry");
}

QString PLOVENSetupAssistantViewModel::confirmationTextFor(bool fallbackConfigured) {
    std::string text = "The model answered the Local Quick Test and is now the Default for new Sessions.";
    // Said only when it is true.
    if (fallbackConfigured) text += fallbackConfirmation;
    // Starts with a space, since it follows either the first sentence or the Fallback one.
    // fromStdString decodes UTF-8, so the arrows come out right only if the compiler encodes this
    // literal as UTF-8.
    text += " Complete the remaining setup steps before finishing the assistant. More models remain available later in "
            "Settings \u2192 Models \u2192 Model Catalogue.";
    return QString::fromStdString(text);
}

}  // namespace ploven
