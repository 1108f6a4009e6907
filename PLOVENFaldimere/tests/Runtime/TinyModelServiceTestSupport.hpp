#pragma once

// The shipped service executable placed beside a build configuration that approves the engine tests'
// tiny model, with that model installed under a data root of the test's own; every service or worker
// started while it lives finds both, and its socket under the test's folder.

// The engine's headers name things "slots", which Qt defines as a keyword; another test of this
// executable may have included Qt first.
#pragma push_macro("slots")
#undef slots
#include "PLOVENDORUravuza/Engine/tests/EngineTestSupport.hpp"
#include "PLOVENDORUravuza/tests/ServiceTestConfiguration.hpp"
#include "PLOVENDORUravuza/tests/ServiceTestSupport.hpp"
#pragma pop_macro("slots")

#include "PLOVENFaldimere/tests/Runtime/SessionWorkerTestSupport.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <filesystem>

namespace ploven::sessionWorkerTesting {

struct TinyModelService {
    serviceTest::TemporaryFolder folder;
    engineTestSupport::InstalledModels models;
    ScopedEnvironment environment;
    std::filesystem::path executable;
    std::filesystem::path modelFolder;

    TinyModelService()
        : executable(serviceTest::placeServiceWithTinyModel(platform::test::buildTreePath(PLOVEN_SERVICE_PATH),
                                                            folder.path())) {
        modelFolder = models.install(serviceTest::modelID);
        environment.set("XDG_DATA_HOME", models.root().string());
        environment.set("XDG_RUNTIME_DIR", folder.path().string());
    }
};

}  // namespace ploven::sessionWorkerTesting
