/*
 * Builds the workspace model from injected dependencies or their defaults, reads the packaged
 * configuration at once, and then starts two independent tasks: loading the session store and
 * negotiating the runtime contract. The load reads and repairs the store away from the main
 * thread, hands the result back as one value and publishes it through the model's setters. Those
 * setters signal only real changes, and a change of the sessions also renews the sidebar rows and
 * drops the search titles derived from them. A refused configuration is remembered, and its
 * message then takes the place of the usual reason why a feature is off.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENCore/Catalogue/CatalogueFiles.hpp"
#include "PLOVENCore/Catalogue/PublicBuildConfigurationLoader.hpp"
#include "PLOVENCore/CoreDataSessionRepository/CoreDataSessionRepository.hpp"
#include "PLOVENCore/HostMemory/LocalHostMemorySystemProbe.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupService.hpp"
#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Runtime/BlockingWork.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClient.hpp"
#include "PLOVENFaldimere/Runtime/SessionWorkerRuntimeClient.hpp"
#include "PLOVENFaldimere/Workspace/DataRestoreJournal.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceMaintenance.hpp"

#include <QPointer>

#include <utility>

namespace ploven {

// What load() reads from the store, with the interrupted turns already repaired.
struct WorkspaceModel::StoreContents {
    // Filled by the blocking work and moved to the model as a whole, so a read that fails half-way
    // publishes none of its lists.
    std::vector<PLOVENSession> sessions;
    std::vector<PLOVENProject> projects;
    std::vector<PLOVENNotebookFolder> folders;
    // What a data restore ended by force did not bring back.
    std::optional<std::string> interruptedRestoreNotice;
};

namespace {

// An unreadable catalogue is no error here: the memory supervisor is then built without catalogue
// data, and loadConfiguration() reports what is wrong with the packaged files by itself.
std::optional<std::string> packagedCatalogueBytes(const std::filesystem::path& folder) {
    try {
        return catalogueFiles::readWholeFile(folder / PublicBuildConfigurationLoader::modelCatalogueFileName);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// The dependencies are moved out one by one as they are used. Several helpers receive the model as
// their host while it is still being built, so a helper's constructor must not call back into
// members that are assigned further down.
WorkspaceModel::WorkspaceModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), logger_(applicationLogger(runtimeLogCategory)) {
    // One folder serves the supervisor's catalogue bytes, the default model library and
    // loadConfiguration(), so they all describe the same build.
    const std::filesystem::path configurationFolder =
        dependencies.configurationFolder.value_or(PublicBuildConfigurationLoader::resourceFolder());

    repository_ = dependencies.repository ? std::move(dependencies.repository)
                                          : std::make_shared<CoreDataSessionRepository>(defaultStoreURL(), false);
    // The one store may also offer projects and notebook folders. The casts share its ownership
    // and give null when it does not, in which case load() leaves the matching list empty.
    projectRepository_ = std::dynamic_pointer_cast<ProjectRepository>(repository_);
    notebookFolderRepository_ = std::dynamic_pointer_cast<NotebookFolderRepository>(repository_);
    persistence_ = std::make_unique<WorkspacePersistenceChain>(repository_, logger_);
    // The conversion to the Host base is made here, in the model's own scope, so it does not
    // depend on that base being accessible inside make_unique. The other hosts below are handled
    // the same way.
    WorkspaceMaintenance::Host& maintenanceHost = *this;
    maintenance_ = std::make_unique<WorkspaceMaintenance>(maintenanceHost);
    WorkspaceFallback::Host& fallbackHost = *this;
    fallback_ = std::make_unique<WorkspaceFallback>(fallbackHost, logger_);
    WorkspaceResidency::Host& residencyHost = *this;
    residency_ = std::make_unique<WorkspaceResidency>(residencyHost, logger_);
    // Signals connected to signals: observers listen to the model alone and need not know the
    // fallback object.
    connect(fallback_.get(), &WorkspaceFallback::statusChanged, this, &WorkspaceModel::protectedFallbackStatusChanged);
    connect(fallback_.get(), &WorkspaceFallback::isUpdatingSelectionChanged, this,
            &WorkspaceModel::isUpdatingFallbackSelectionChanged);
    connect(fallback_.get(), &WorkspaceFallback::isUpdatingAutomaticModelCachingChanged, this,
            &WorkspaceModel::isUpdatingAutomaticModelCachingChanged);
    connect(fallback_.get(), &WorkspaceFallback::selectionMessageChanged, this,
            &WorkspaceModel::fallbackSelectionMessageChanged);
    // Starts from the pipeline's own defaults; a dependency that is not set leaves its default in
    // place.
    WorkspaceRequestPipeline::Timing timing;
    timing.streamFlushDelay = dependencies.streamFlushDelay.value_or(timing.streamFlushDelay);
    timing.generationCheckpointDelay =
        dependencies.generationCheckpointDelay.value_or(timing.generationCheckpointDelay);
    timing.modelReadinessStep = dependencies.modelReadinessStep.value_or(timing.modelReadinessStep);
    timing.modelReadinessSteps = dependencies.modelReadinessSteps.value_or(timing.modelReadinessSteps);
    timing.requestQueuePollInterval = dependencies.requestQueuePollInterval.value_or(timing.requestQueuePollInterval);
    timing.requestQueueDeadline = dependencies.requestQueueDeadline.value_or(timing.requestQueueDeadline);
    timing.cancellationDeadline = dependencies.cancellationDeadline.value_or(timing.cancellationDeadline);
    timing.companionCancellationDeadline =
        dependencies.companionCancellationDeadline.value_or(timing.companionCancellationDeadline);
    WorkspaceRequestPipeline::Host& pipelineHost = *this;
    requestPipeline_ = std::make_unique<WorkspaceRequestPipeline>(
        pipelineHost, timing, std::move(dependencies.personalisationPreferences), logger_);

    // An injected client serves alone: no session client factory is set up, a factory among the
    // dependencies is not used, and the memory supervisor is whatever override was given, possibly
    // none. Otherwise there is a shared client plus a factory that makes a client for a session's
    // own worker.
    if (dependencies.runtimeClient) {
        runtimeClient_ = std::move(dependencies.runtimeClient);
        sessionWorkerMemorySupervisor_ = std::move(dependencies.sessionWorkerMemorySupervisorOverride);
    } else {
        runtimeClient_ = dependencies.compatibilityRuntimeClientOverride
                             ? std::move(dependencies.compatibilityRuntimeClientOverride)
                             : std::make_shared<RuntimeClient>();
        sessionRuntimeClientFactory_ = dependencies.sessionRuntimeClientFactory
                                           ? std::move(dependencies.sessionRuntimeClientFactory)
                                           : SessionRuntimeClientFactory([](const UUID& sessionID) {
                                                 return std::make_shared<SessionWorkerRuntimeClient>(sessionID);
                                             });
        if (dependencies.sessionWorkerMemorySupervisorOverride) {
            sessionWorkerMemorySupervisor_ = std::move(dependencies.sessionWorkerMemorySupervisorOverride);
        } else {
            const auto catalogueData = packagedCatalogueBytes(configurationFolder);
            // The catalogue is passed as a view into catalogueData, which ends with this block, so
            // the supervisor may not keep the view beyond its construction.
            sessionWorkerMemorySupervisor_ = std::make_shared<SessionWorkerMemorySupervisor>(
                LocalHostMemorySystemProbe().physicalMemoryBytes(), defaultSessionWorkerMaximumBytes, std::nullopt,
                std::nullopt,
                catalogueData ? std::optional<std::string_view>(*catalogueData) : std::nullopt);
        }
    }

    localModels_ = dependencies.localModels
                       ? std::move(dependencies.localModels)
                       : std::make_shared<LocalModelLibrary>(configurationFolder, LocalModelLibrary::Options{});
    localMemoryBudgetGiBOverride_ = dependencies.localMemoryBudgetGiBOverride;
    setupQuickTestQueuePollInterval_ =
        dependencies.setupQuickTestQueuePollInterval.value_or(defaultSetupQuickTestQueuePollInterval);
    // The default asks the system at each call, so a time zone changed while the application runs
    // is picked up.
    currentTimeZone_ = dependencies.currentTimeZone
                           ? std::move(dependencies.currentTimeZone)
                           : std::function<QTimeZone()>([] { return QTimeZone::systemTimeZone(); });
    WorkspaceRuntimeRecovery::Host& recoveryHost = *this;
    recovery_ = std::make_unique<WorkspaceRuntimeRecovery>(
        recoveryHost, dependencies.runtimeRecoveryRetryDelay.value_or(defaultRuntimeRecoveryRetryDelay), logger_);
    machineMemoryBytes_ = dependencies.machineMemoryBytesOverride.value_or(LocalHostMemorySystemProbe().physicalMemoryBytes());
    // Weakly: the model holds the library, which holds the provider.
    localModels_->localMemoryBudgetGiBProvider = [model = QPointer<WorkspaceModel>(this)]() -> std::int64_t {
        // Once the model has gone, the library gets the smallest budget instead of a dangling
        // pointer.
        return model ? model->persistedLocalMemoryBudgetGiB() : LocalMemoryBudget::minimumGiB;
    };
    // Needs no guard, unlike the provider above: it captures the byte count by value and never
    // reaches the model.
    localModels_->maximumLocalMemoryBudgetGiBProvider = [machineMemoryBytes = machineMemoryBytes_] {
        return LocalMemoryBudget::maximumGiB(machineMemoryBytes);
    };

    // Has to come after localModels_ is set, because the message for a refused configuration asks
    // the library why installing is unavailable.
    loadConfiguration(configurationFolder);

    // Both tasks hold the model weakly and look at the pointer before using it. Neither waits for
    // the other, so no code may assume that the store is loaded when the negotiation ends, or the
    // reverse.
    QPointer<WorkspaceModel> model(this);
    AsyncTask::start([model]() -> QCoro::Task<void> {
        if (model) co_await model->load();
    });
    AsyncTask::start([model]() -> QCoro::Task<void> {
        if (!model) co_return;
        auto negotiating = model->negotiateRuntimeContract();
        co_await negotiating;
    });
}

// Defined here, where the helpers' headers are included, because a unique_ptr needs the complete
// type to delete its object.
WorkspaceModel::~WorkspaceModel() = default;

std::filesystem::path WorkspaceModel::defaultStoreURL() { return CoreDataSessionRepository::defaultStoreURL(); }

// ---- Observed properties ----------------------------------------------------------------------

void WorkspaceModel::setSessions(std::vector<PLOVENSession> sessions) {
    // sessionsChanged goes out before the rows are rebuilt, so its handlers still see the old
    // sidebar. The rebuild runs every time but signals only when a row or the order differs; a
    // change that the rows do not show stays silent there.
    assignIfChanged(sessions_, std::move(sessions), [this] { emit sessionsChanged(); });
    rebuildSidebarSessions();
}

void WorkspaceModel::rebuildSidebarSessions() {
    std::vector<SidebarSession> rows;
    rows.reserve(sessions_.size());
    for (const auto& session : sessions_) rows.push_back(SidebarSession::make(session));
    assignIfChanged(sidebarSessions_, SidebarSession::ordered(std::move(rows)), [this] {
        // Dropped before the signal, so a handler that asks for the titles gets them rebuilt from
        // the new rows.
        sidebarSessionSearchTitles_.reset();
        emit sidebarSessionsChanged();
    });
}

const std::vector<QString>& WorkspaceModel::sidebarSessionSearchTitles() const {
    // Built on first use after the rows changed and then kept. Entry i belongs to
    // sidebarSessions_[i], with its case folded: "Meeting NOTES" becomes "meeting notes", so a
    // search text must be folded as well. The returned reference holds until the rows change
    // again.
    if (!sidebarSessionSearchTitles_) {
        std::vector<QString> titles;
        titles.reserve(sidebarSessions_.size());
        for (const SidebarSession& session : sidebarSessions_) titles.push_back(toQString(session.title).toCaseFolded());
        sidebarSessionSearchTitles_ = std::move(titles);
    }
    return *sidebarSessionSearchTitles_;
}

void WorkspaceModel::setProjects(std::vector<PLOVENProject> projects) {
    assignIfChanged(projects_, std::move(projects), [this] { emit projectsChanged(); });
}

void WorkspaceModel::setNotebookFolders(std::vector<PLOVENNotebookFolder> folders) {
    assignIfChanged(notebookFolders_, std::move(folders), [this] { emit notebookFoldersChanged(); });
}

void WorkspaceModel::setSelectedSessionID(std::optional<UUID> id) {
    // The id is taken as given, without a lookup in sessions_; whoever removes the selected
    // session has to move the selection too.
    assignIfChanged(selectedSessionID_, std::move(id), [this] { emit selectedSessionIDChanged(); });
}

void WorkspaceModel::setSessionSearchText(std::string text) {
    assignIfChanged(sessionSearchText_, std::move(text), [this] { emit sessionSearchTextChanged(); });
}

void WorkspaceModel::setSelectedContextStrategy(PLOVENContextStrategy strategy) {
    assignIfChanged(selectedContextStrategy_, strategy, [this] { emit selectedContextStrategyChanged(); });
}

void WorkspaceModel::setMaxOutputTokens(std::int64_t tokens) {
    assignIfChanged(maxOutputTokens_, tokens, [this] { emit maxOutputTokensChanged(); });
}

void WorkspaceModel::setLoadedModelID(std::optional<std::string> modelID) {
    assignIfChanged(loadedModelID_, std::move(modelID), [this] { emit loadedModelIDChanged(); });
}

void WorkspaceModel::setLoadedModelIDs(std::set<std::string> modelIDs) {
    assignIfChanged(loadedModelIDs_, std::move(modelIDs), [this] { emit loadedModelIDsChanged(); });
}

void WorkspaceModel::setErrorMessage(std::optional<std::string> message, WorkspaceErrorKind kind) {
    // errorMessageChanged stays silent for an equal sentence of the same kind; errorRaised does not.
    std::optional<std::string> raised = message;
    // Clearing the message also resets the kind, so a cleared state is the same whatever kind was
    // shown before.
    if (!message) kind = WorkspaceErrorKind::failure;
    // Both fields are assigned with empty callbacks and signalled once afterwards, so no observer
    // sees the new kind beside the old message.
    const bool kindChanged = assignIfChanged(errorKind_, kind, [] {});
    const bool messageChanged = assignIfChanged(errorMessage_, std::move(message), [] {});
    if (kindChanged || messageChanged) emit errorMessageChanged();
    // Uses the copy, as `message` has been moved from and a handler of the signal above may
    // already have replaced errorMessage_. The serial tells equal sentences apart: the same
    // failure twice in a row raises two serials but only one errorMessageChanged.
    if (raised) emit errorRaised(++errorSerial_, *raised);
}

void WorkspaceModel::announceRequestStateChange() {
    emit requestStateChanged();
    // Runs after the signal's directly connected handlers, and only when a callback has been set.
    if (requestStateDidChange) requestStateDidChange();
}

void WorkspaceModel::announceAssistantTurnUpdate(const UUID& sessionID, const PLOVENTurn& turn, bool isStreaming) {
    // Worked out once, so the callback and the signal carry the same text. The callback comes
    // first and gets the turn's id as a string, without the session's id.
    const std::string text = turn.finalAnswerText();
    if (assistantTurnUpdateHandler) assistantTurnUpdateHandler(turn.id.uuidString(), text, isStreaming);
    emit assistantTurnUpdated(sessionID, turn.id, text, isStreaming);
}

void WorkspaceModel::setFallbackNoticeMessage(std::optional<std::string> message) {
    assignIfChanged(fallbackNoticeMessage_, std::move(message), [this] { emit fallbackNoticeMessageChanged(); });
}

void WorkspaceModel::setConfigurationError(std::optional<std::string> message) {
    assignIfChanged(configurationError_, std::move(message), [this] { emit configurationErrorChanged(); });
}

void WorkspaceModel::setRuntimeStatus(RuntimeStatus status) {
    assignIfChanged(runtimeStatus_, status, [this] { emit runtimeStatusChanged(); });
}

// ---- Packaged configuration -------------------------------------------------------------------

void WorkspaceModel::loadConfiguration(const std::filesystem::path& folder) {
    try {
        // Loaded into a local first: when this throws, the catalogue, the profile and the resolver
        // all stay empty.
        PublicBuildConfiguration configuration = PublicBuildConfigurationLoader::load(folder);
        featureCatalogue_ = std::move(configuration.featureCatalogue);
        buildProfile_ = std::move(configuration.buildProfile);
        featureResolver_.emplace(std::move(configuration.featureResolver));
        // Signalled only when all three are in place, so a handler of the first can already use
        // the others.
        emit featureCatalogueChanged();
        emit buildProfileChanged();
        emit featureResolverChanged();
    } catch (const PublicBuildConfigurationError& error) {
        // The log gets the underlying cause, while the user is shown the error's own sentence.
        logger_->error("The build configuration was refused: {}", error.underlyingDescription());
        configurationRefusal_ = error.what();
    } catch (const std::exception& error) {
        // Whatever else fails closed the same way, never out of the constructor.
        logger_->error("The build configuration could not be read: {}", error.what());
        configurationRefusal_ = std::string(PublicBuildConfigurationError::invalidSentence);
    }
    // After a good load configurationError_ is left as it is.
    if (configurationRefusal_) setConfigurationError(buildUnavailableMessage());
}

std::optional<std::string> WorkspaceModel::buildUnavailableMessage() const {
    // No value means that the configuration was accepted; featureRefusal() relies on this to fall
    // back to the policy's own message.
    if (!configurationRefusal_) return std::nullopt;
    constexpr std::string_view offline = "scripts/run --local-hub to try PLOVEN offline with random-weight models.";
    constexpr std::string_view unavailable =
        "Sessions, model downloads, the Local memory controls and the Reader are unavailable";
    // The packaged catalogue of a build that could not reach the hub: the usual case, named as such.
    if (localModels_->installationUnavailableReason() == LocalModelLibrary::catalogueUnpinnedMessage) {
        return std::string(unavailable) +
               " because this build's model catalogue pins no model revision (it is curated only where Hugging Face is "
               "reachable). Run scripts/run again where it is, or " + std::string(offline);
    }
    // The refusal must be a full sentence with its own full stop, since the text goes straight on
    // with "Build and start it again".
    return std::string(unavailable) + ": " + *configurationRefusal_ + " Build and start it again with scripts/run, or " +
           std::string(offline);
}

std::string WorkspaceModel::featureRefusal(std::string_view policyMessage) const {
    // A refused build comes before any policy: the policy's message appears only when the
    // configuration itself is in order.
    return buildUnavailableMessage().value_or(std::string(policyMessage));
}

bool WorkspaceModel::featureEnabled(const FeatureID& feature, const std::set<std::string>& capabilities) const {
    // Without an accepted configuration every feature is off, whatever capabilities are passed.
    if (!featureResolver_ || !buildProfile_) return false;
    return featureResolver_->resolve(feature, capabilities).isEnabled;
}

// ---- Session store ----------------------------------------------------------------------------

QCoro::Task<void> WorkspaceModel::load() {
    // Taken before the first suspension. After the await the model may have gone, so the pointer
    // is checked before any member is used, the logger included; the work itself captures shared
    // copies and not the model.
    QPointer<WorkspaceModel> model(this);
    // The store is synchronous: every call of the load runs on one thread of its own, in order.
    auto work = [repository = repository_, projectRepository = projectRepository_, folderRepository = notebookFolderRepository_,
                 startedAt = startedAt_, logger = logger_]() {
        // A backup or restore ended by force left its private copies; nothing else will remove them.
        for (const auto& remaining : PLOVENBackupService::removeAbandonedWorkFiles(startedAt)) {
            // Only logged: a file left behind does not stop the load.
            logger->info("An abandoned maintenance file was not removed: {}", remaining.string());
        }
        StoreContents contents;
        contents.sessions = repository->sessions();
        if (projectRepository) contents.projects = projectRepository->projects();
        if (folderRepository) {
            // Folders are read project by project, so a store that offers no projects gives no
            // folders either.
            for (const auto& project : contents.projects) {
                auto folders = folderRepository->folders(project.id);
                contents.folders.insert(contents.folders.end(), std::make_move_iterator(folders.begin()),
                                        std::make_move_iterator(folders.end()));
            }
        }
        // One moment for the whole load, so all turns repaired now are handed the same time.
        const Date now = Date::now();
        for (auto& session : contents.sessions) {
            // Only sessions with a repaired turn are written back. An exception from the save
            // leaves the work and counts as a failed load.
            if (session.recoverInterruptedAssistantTurns(now) > 0) repository->save(session);
        }
        // Asked after the repairs, with the sessions as they will be shown.
        contents.interruptedRestoreNotice = DataRestoreJournal::interruptedRestoreNotice(contents.sessions);
        return contents;
    };
    // Stays empty when the read fails, which is how the code after the try block tells failure
    // from an empty store.
    std::optional<StoreContents> contents;
    try {
        // A named task: g++ 12 destroys a co_await expression's temporaries twice.
        QCoro::Task<StoreContents> reading = awaitBlockingWork(std::move(work));
        contents = co_await reading;
    } catch (const TaskCancelled&) {
        // A cancelled load ends here without touching the model or showing an error.
        throw;
    } catch (const std::exception& error) {
        if (!model) co_return;
        logger_->error("The session store could not be read: {}", error.what());
    }
    if (!model) co_return;
    if (!contents) {
        setErrorMessage(std::string(storeRestoreFailedMessage));
        // Loaded means finished, not successful: this lets waiting code go on, while
        // didLoadSessionStoreSuccessfully_ is not set, so the two together tell a failed read from
        // an empty workspace.
        assignIfChanged(isSessionStoreLoaded_, true, [this] { emit isSessionStoreLoadedChanged(); });
        co_return;
    }
    assignIfChanged(didLoadSessionStoreSuccessfully_, true, [this] { emit didLoadSessionStoreSuccessfullyChanged(); });
    setSessions(std::move(contents->sessions));
    setProjects(std::move(contents->projects));
    setNotebookFolders(std::move(contents->folders));
    // Needs the lists just set. With false, a workspace that holds only archived sessions starts
    // without a selection.
    selectFirstSession(false);
    if (contents->interruptedRestoreNotice) setErrorMessage(std::move(contents->interruptedRestoreNotice));
    // Comes last, so whoever waits for this signal finds the lists, the selection and any restore
    // notice in place.
    assignIfChanged(isSessionStoreLoaded_, true, [this] { emit isSessionStoreLoadedChanged(); });
}

// ---- Persistence chain ------------------------------------------------------------------------

void WorkspaceModel::persist(const PLOVENSession& session) {
    // A failed save only shows the message; the session in memory keeps its change. The callback
    // holds a plain `this`, so it relies on the chain, which the model owns, not calling it once
    // the model has gone.
    persistence_->saveSession(session, [this] { setErrorMessage(std::string(sessionSaveFailedMessage)); });
}

}  // namespace ploven
