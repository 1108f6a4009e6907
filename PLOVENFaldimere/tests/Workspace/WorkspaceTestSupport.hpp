#pragma once

// The workspace model's tests: a temporary data root with a packaged configuration of its own, and a
// session store over the real SQLite store that can be made to fail or to hold its writes.

#include "PLOVENCore/Catalogue/PublicBuildConfigurationLoader.hpp"
#include "PLOVENCore/Catalogue/PublicModelApprovalManifest.hpp"
#include "PLOVENCore/CoreDataSessionRepository/CoreDataSessionRepository.hpp"
#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/tests/CatalogueTestSupport.hpp"
#include "PLOVENCore/tests/SessionStoreTestSupport.hpp"
#include "PLOVENFaldimere/Foundation/OneShotReply.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/Runtime/FakeRuntimeServing.hpp"

#include <QObject>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace ploven::workspaceTesting {

// The real store, with switches the tests turn: failing writes, and a gate that holds every
// session save until it is opened.
class ScriptedSessionStore final : public SessionRepository, public ProjectRepository, public NotebookFolderRepository {
public:
    explicit ScriptedSessionStore(const std::filesystem::path& storeURL) : store_(storeURL) {}

    std::atomic<bool> failSessionSaves{false};
    std::atomic<bool> failSessionDeletes{false};
    std::atomic<bool> failProjectWrites{false};
    std::atomic<bool> failFolderSaves{false};
    std::atomic<bool> failListing{false};

    void holdSessionSaves() {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }
    void releaseSessionSaves() {
        {
            const std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    // Titles of the session saves the store received, in order.
    std::vector<std::string> savedTitles() const {
        const std::lock_guard lock(mutex_);
        return savedTitles_;
    }
    CoreDataSessionRepository& store() { return store_; }

    std::vector<PLOVENSession> sessions() override {
        if (failListing) throw std::runtime_error("listing refused");
        return store_.sessions();
    }
    void save(const PLOVENSession& session) override {
        {
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return !held_; });
            savedTitles_.push_back(session.title);
        }
        if (failSessionSaves) throw std::runtime_error("save refused");
        store_.save(session);
    }
    void deleteSession(const UUID& id) override {
        if (failSessionDeletes) throw std::runtime_error("delete refused");
        store_.deleteSession(id);
    }
    std::vector<PLOVENProject> projects() override { return store_.projects(); }
    void save(const PLOVENProject& project) override {
        if (failProjectWrites) throw std::runtime_error("project save refused");
        store_.save(project);
    }
    void deleteProject(const UUID& id) override {
        if (failProjectWrites) throw std::runtime_error("project delete refused");
        store_.deleteProject(id);
    }
    std::vector<PLOVENNotebookFolder> folders(const UUID& notebookID) override { return store_.folders(notebookID); }
    void save(const PLOVENNotebookFolder& folder) override {
        if (failFolderSaves) throw std::runtime_error("folder save refused");
        store_.save(folder);
    }
    void deleteFolder(const UUID& id) override { store_.deleteFolder(id); }

private:
    CoreDataSessionRepository store_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::vector<std::string> savedTitles_;
};

// A temporary data root for the whole application and a consistent packaged configuration in it
// that enables session creation and local inference.
class WorkspaceFixture {
public:
    WorkspaceFixture() {
        Locations::overrideRoots(folder_.root());
        std::filesystem::create_directories(configurationFolder());
        using namespace ploven::catalogueTest;
        const PublicModelApprovalManifest approvals{
            1, "review-1", false,
            {{"CM-TINY-1B-4B", revisionA, PublicModelApproval::Disposition::engineeringCandidate, "Apache-2.0", {"Keep the notice."}}}};
        write(PublicBuildConfigurationLoader::featureCatalogueFileName,
              documentText(featureCatalogueOf({featureRecord("session.create"), featureRecord("provider.localMLX", {}, {"mlx"})})
                               .toJSON()));
        write(PublicBuildConfigurationLoader::modelCatalogueFileName, documentText(catalogueOf({installableModel()}).toJSON()));
        write(PublicBuildConfigurationLoader::modelApprovalsFileName, documentText(approvals.toJSON()));
        writeProfile();
    }
    ~WorkspaceFixture() { Locations::overrideRoots(std::nullopt); }
    WorkspaceFixture(const WorkspaceFixture&) = delete;
    WorkspaceFixture& operator=(const WorkspaceFixture&) = delete;

    std::filesystem::path configurationFolder() const { return folder_.root() / "BuildConfiguration"; }
    std::filesystem::path storeURL() const { return WorkspaceModel::defaultStoreURL(); }

    void write(std::string_view name, const std::string& text) const {
        writeFileAtomically(configurationFolder() / name, text);
    }
    std::string read(std::string_view name) const { return testing::fileBytes(configurationFolder() / name); }
    void writeProfile() const {
        write(PublicBuildConfigurationLoader::buildProfileFileName,
              documentText(PublicBuildProfile{2, "public-faldimere", 2,
                                              SHA256::hex(read(PublicBuildConfigurationLoader::featureCatalogueFileName)),
                                              SHA256::hex(read(PublicBuildConfigurationLoader::modelCatalogueFileName)),
                                              SHA256::hex(read(PublicBuildConfigurationLoader::modelApprovalsFileName)), false}
                               .toJSON()));
    }

    // A scripted store over the data root's default store file.
    std::shared_ptr<ScriptedSessionStore> makeStore() const { return std::make_shared<ScriptedSessionStore>(storeURL()); }

    // A model over `store` (the default store when none) with this configuration, its store loaded.
    std::unique_ptr<WorkspaceModel> makeLoadedModel(std::shared_ptr<SessionRepository> store = nullptr,
                                                    WorkspaceModel::Dependencies dependencies = {}) const {
        dependencies.repository = std::move(store);
        if (!dependencies.configurationFolder) dependencies.configurationFolder = configurationFolder();
        auto model = std::make_unique<WorkspaceModel>(std::move(dependencies));
        const WorkspaceModel* loading = model.get();
        if (!eventLoopTesting::spinUntil([loading] { return loading->isSessionStoreLoaded(); })) {
            throw std::runtime_error("the session store did not load");
        }
        return model;
    }

    // A loaded model over the default store whose runtime client is scripted, so that no service starts.
    std::unique_ptr<WorkspaceModel> makeScriptedModel(WorkspaceModel::Dependencies dependencies = {}) const {
        dependencies.runtimeClient = std::make_shared<runtimeTesting::FakeRuntimeServing>();
        return makeLoadedModel(nullptr, std::move(dependencies));
    }

    // A loaded model for the companion: session creation, the local provider, the companion and voice
    // input on, and the tiny model installed.
    std::unique_ptr<WorkspaceModel> makeLoadedCompanionModel() const {
        using namespace catalogueTest;
        const std::vector<FeatureRecord> records = {featureRecord("session.create"), featureRecord("provider.localMLX", {}, {"mlx"}),
                                                    featureRecord("session.companion"), featureRecord("session.voiceInput")};
        write(PublicBuildConfigurationLoader::featureCatalogueFileName, documentText(featureCatalogueOf(records).toJSON()));
        writeProfile();
        auto library = std::make_shared<LocalModelLibrary>(catalogueOf({installableModel()}));
        library->setState("CM-TINY-1B-4B", LocalModelState::installed);
        WorkspaceModel::Dependencies dependencies;
        dependencies.localModels = std::move(library);
        return makeLoadedModel(nullptr, std::move(dependencies));
    }

private:
    testing::TemporaryStoreFolder folder_;
};

// Every task the session's request holds in its stage: the stage's own, or a generation's stream,
// flush, checkpoint and stop deadline.
inline std::vector<AsyncTask> requestTasks(const WorkspaceModel& model, const UUID& sessionID) {
    std::vector<AsyncTask> tasks;
    const auto* request = model.requests().find(sessionID);
    if (!request || !request->stage) return tasks;
    std::visit(
        [&](const auto& stage) {
            if constexpr (std::is_same_v<std::decay_t<decltype(stage)>, WorkspaceSessionRequest::Generating>) {
                for (const auto* task : {&stage.stream, &stage.flush, &stage.checkpoint, &stage.cancellationDeadline}) {
                    if (*task) tasks.push_back(**task);
                }
            } else {
                tasks.push_back(stage.task);
            }
        },
        *request->stage);
    return tasks;
}

// A request of the session held in its preflight until release(): the session is busy as a request
// makes it, through the pipeline's own steps (its phase is preflighting). `runtime` is the client the
// session's requests reach; once released, its preflights are answered as before.
class HeldRequest {
public:
    HeldRequest(WorkspaceModel& model, runtimeTesting::FakeRuntimeServing& runtime, const UUID& sessionID,
                const std::string& modelID = "CM-A")
        : model_(model), sessionID_(sessionID), requestID_(UUID::random()) {
        state_->previous = runtime.onPreflight;
        runtime.onPreflight =
            [state = state_](const RuntimeGenerationArguments& arguments) -> QCoro::Task<RuntimePreflightOutcome> {
            if (!state->holding) {
                if (!state->previous) co_return RuntimePreflightOutcome::admitted({});
                auto answering = state->previous(arguments);
                co_return co_await answering;
            }
            auto answer = OneShotReply<RuntimePreflightOutcome>::await(
                [state](OneShotReply<RuntimePreflightOutcome> reply) { state->answers.push_back(std::move(reply)); });
            co_return co_await answer;
        };
        model.requestPipeline().prepareGeneration(
            PLOVENRequestSnapshot::directTextNoMemory(requestID_, Date::now(), modelID, catalogueTest::revisionA,
                                                      "Busy", 64, std::nullopt),
            sessionID);
        if (!model.isRequestActive(sessionID)) throw std::runtime_error("the held request did not start");
    }
    ~HeldRequest() { release(); }
    HeldRequest(const HeldRequest&) = delete;
    HeldRequest& operator=(const HeldRequest&) = delete;

    const UUID& requestID() const { return requestID_; }
    // Ends the preparation as a stop leaves it, then lets its preflight answer.
    void release() {
        if (!state_->holding) return;
        state_->holding = false;
        model_.requestPipeline().clearRequestPreparation(sessionID_, requestID_);
        for (auto& answer : state_->answers) answer.resolve(RuntimePreflightOutcome::admitted({}));
        state_->answers.clear();
    }

private:
    struct State {
        bool holding = true;
        std::function<QCoro::Task<RuntimePreflightOutcome>(const RuntimeGenerationArguments&)> previous;
        std::vector<OneShotReply<RuntimePreflightOutcome>> answers;
    };
    WorkspaceModel& model_;
    UUID sessionID_;
    UUID requestID_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Waits until every save requested so far has ended.
inline void drain(WorkspaceModel& model) {
    eventLoopTesting::runToCompletion([&model] { return model.persistence().drain(); });
}

// Counts the emissions of one signal.
template <typename Signal>
std::shared_ptr<int> countEmissions(WorkspaceModel& model, Signal signal) {
    auto count = std::make_shared<int>(0);
    QObject::connect(&model, signal, &model, [count] { ++*count; });
    return count;
}

}  // namespace ploven::workspaceTesting
