#pragma once

// The workspace model over the shipped service executable with a tiny installed model: the folders of
// one run, the application's configuration and the workspace as the application makes it, with real
// session workers.

#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENDORUravuza/Engine/tests/EngineTestSupport.hpp"
#include "PLOVENDORUravuza/tests/ServiceTestConfiguration.hpp"
#include "PLOVENFaldimere/Runtime/SessionWorkerRuntimeClient.hpp"
#include "PLOVENFaldimere/tests/Runtime/FakeRuntimeServing.hpp"
#include "PLOVENFaldimere/tests/Runtime/SessionWorkerTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace ploven::workspaceEndToEndTesting {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr std::chrono::seconds guard{120};

// The tiny model as the application's catalogue lists it, accepting `modalities` (the catalogue's
// default without).
inline CuratedModel tinyModel(std::optional<std::vector<PLOVENModelInputModality>> modalities = std::nullopt) {
    CuratedModel model = catalogueTest::installableModel(serviceTest::modelID);
    model.repository = engineTestSupport::tinyRepository;
    model.revision = engineTestSupport::tinyRevision;
    model.inputModalities = std::move(modalities);
    return model;
}

// The application's own build configuration: sessions, local inference and `models`, each approved.
inline void writeApplicationConfiguration(const fs::path& folder, const std::vector<CuratedModel>& models) {
    using namespace catalogueTest;
    fs::create_directories(folder);
    const std::string features = documentText(featureCatalogueOf({featureRecord("session.create"),
                                                                  featureRecord("provider.localMLX", {}, {"mlx"}),
                                                                  featureRecord("inference.local", {}, {"mlx"})})
                                                  .toJSON());
    const std::string catalogue = documentText(catalogueOf(models).toJSON());
    std::vector<PublicModelApproval> approved;
    for (const CuratedModel& model : models) {
        approved.push_back({model.id, model.revision.value_or(""), PublicModelApproval::Disposition::engineeringCandidate,
                            "Apache-2.0", {"Keep the notice."}});
    }
    const std::string approvals = documentText(PublicModelApprovalManifest{1, "review-1", false, std::move(approved)}.toJSON());
    writeFileAtomically(folder / PublicBuildConfigurationLoader::featureCatalogueFileName, features);
    writeFileAtomically(folder / PublicBuildConfigurationLoader::modelCatalogueFileName, catalogue);
    writeFileAtomically(folder / PublicBuildConfigurationLoader::modelApprovalsFileName, approvals);
    writeFileAtomically(folder / PublicBuildConfigurationLoader::buildProfileFileName,
                        documentText(PublicBuildProfile{2, "public-faldimere", 2, SHA256::hex(features), SHA256::hex(catalogue),
                                                        SHA256::hex(approvals), false}
                                         .toJSON()));
}

// The same with the tiny model, accepting `modalities` (the catalogue's default without).
inline void writeApplicationConfiguration(const fs::path& folder,
                                         std::optional<std::vector<PLOVENModelInputModality>> modalities = std::nullopt) {
    writeApplicationConfiguration(folder, std::vector<CuratedModel>{tinyModel(std::move(modalities))});
}

// Where one run keeps everything: the placed service, the installed model, the configuration and
// the session store. The crash test's child works in its parent's.
struct RunFolder {
    fs::path root;
    fs::path executable() const { return root / "bin" / "PLOVENDORUravuza"; }
    fs::path configuration() const { return root / "application"; }
    fs::path settings() const { return root / "settings"; }
    fs::path store() const { return root / "store" / "PLOVEN.sqlite"; }
    fs::path checkpointNote() const { return root / "checkpoint.txt"; }
};

// The settings root and the workers' environment of one run (`models`: where the tiny model is
// installed), restored afterwards.
class RunEnvironment {
public:
    RunEnvironment(const RunFolder& folder, const fs::path& models) {
        Locations::overrideConfigRoot(folder.settings());
        environment_.set("XDG_DATA_HOME", models.string());
        environment_.set("XDG_RUNTIME_DIR", folder.root.string());
    }
    ~RunEnvironment() { Locations::overrideConfigRoot(std::nullopt); }
    RunEnvironment(const RunEnvironment&) = delete;
    RunEnvironment& operator=(const RunEnvironment&) = delete;

private:
    sessionWorkerTesting::ScopedEnvironment environment_;
};

// The workspace as the application makes it, but with session workers of the placed service, the
// given store and its shared client unused.
inline std::unique_ptr<WorkspaceModel> workspaceOver(const RunFolder& folder, std::shared_ptr<SessionRepository> store,
                                              std::chrono::milliseconds batchingDelay = 0ms,
                                              std::optional<std::vector<PLOVENModelInputModality>> modalities = std::nullopt) {
    auto library = std::make_shared<LocalModelLibrary>(catalogueTest::catalogueOf({tinyModel(modalities)}));
    library->setState(serviceTest::modelID, LocalModelState::installed);
    WorkspaceModel::Dependencies dependencies;
    dependencies.repository = std::move(store);
    dependencies.compatibilityRuntimeClientOverride = std::make_shared<runtimeTesting::FakeRuntimeServing>();
    dependencies.localModels = library;
    dependencies.localMemoryBudgetGiBOverride = 4;
    dependencies.configurationFolder = folder.configuration();
    // None: the application's own delays.
    if (batchingDelay > 0ms) {
        dependencies.streamFlushDelay = batchingDelay;
        dependencies.generationCheckpointDelay = batchingDelay;
    }
    dependencies.personalisationPreferences =
        std::make_shared<PLOVENPersonalisationPreferences>(UserDefaults(folder.settings() / "names.conf"));
    dependencies.sessionRuntimeClientFactory = [executable = folder.executable()](const UUID& sessionID) {
        return std::make_shared<SessionWorkerRuntimeClient>(sessionID, executable);
    };
    auto model = std::make_unique<WorkspaceModel>(std::move(dependencies));
    WorkspaceModel* ready = model.get();
    if (!eventLoopTesting::spinUntil([ready] { return ready->isSessionStoreLoaded() && ready->runtimeStatus() != WorkspaceModel::RuntimeStatus::checking; },
                   guard)) {
        throw std::runtime_error("the workspace did not start");
    }
    return model;
}

inline std::optional<PLOVENSession> storedSession(const RunFolder& folder, const UUID& sessionID) {
    CoreDataSessionRepository store(folder.store(), false);
    for (auto& session : store.sessions()) {
        if (session.id == sessionID) return session;
    }
    return std::nullopt;
}


// Places the service and the application's configuration in `folder` and installs the tiny model,
// with room for the session persona's instructions beside the prompt and no end-of-sequence token:
// a reply of random weights always runs to its token limit.
inline void prepareRun(const RunFolder& folder, engineTestSupport::InstalledModels& models,
                       std::optional<std::vector<PLOVENModelInputModality>> modalities = std::nullopt) {
    serviceTest::placeServiceWithTinyModel(platform::test::buildTreePath(PLOVEN_SERVICE_PATH), folder.root);
    if (modalities) {
        // The service's own configuration lists the same input kinds.
        CuratedModel served = tinyModel(modalities);
        serviceTest::writeBuildConfiguration(folder.root / "share" / "PLOVEN" / "BuildConfiguration", {served});
    }
    writeApplicationConfiguration(folder.configuration(), modalities);
    const fs::path modelFolder = models.install(serviceTest::modelID);
    nlohmann::json model = nlohmann::json::parse(testing::fileBytes(modelFolder / "config.json"));
    model["max_position_embeddings"] = 4096;
    model.erase("eos_token_id");
    writeFileAtomically(modelFolder / "config.json", model.dump());
    nlohmann::json tokenizer = nlohmann::json::parse(testing::fileBytes(modelFolder / "tokenizer_config.json"));
    tokenizer.erase("eos_token");
    writeFileAtomically(modelFolder / "tokenizer_config.json", tokenizer.dump());
}

}  // namespace ploven::workspaceEndToEndTesting
