#include "PLOVENFaldimere/ModelLibrary/InstalledModelListModel.hpp"

#include "PLOVENFaldimere/tests/ListModelTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::installedModelListModelTests {
namespace {

using namespace ploven::workspaceTesting;
using listModelTesting::ModelContractCheck;
using listModelTesting::ModelSignalLog;
using Protection = InstalledModelListModel::Protection;

std::vector<std::string> modelIDs(const InstalledModelListModel& models) {
    std::vector<std::string> ids;
    for (int row = 0; row < models.rowCount(); ++row) {
        ids.push_back(models.data(models.index(row), InstalledModelListModel::ModelIDRole).toString().toStdString());
    }
    return ids;
}

}  // namespace

TEST(InstalledModelListModel, FollowsTheLibraryAndTheRuntimesModelByModel) {
    WorkspaceFixture fixture;
    WorkspaceRuntime runtime;
    const auto model = settledModel(fixture, runtime.dependencies());
    LocalModelLibrary& library = *runtime.library;
    InstalledModelListModel models(*model);
    const ModelContractCheck check(&models);
    EXPECT_EQ(modelIDs(models), (std::vector<std::string>{"CM-A", "CM-B", "CM-C"}));
    EXPECT_TRUE(models.data(models.index(1), InstalledModelListModel::IsEnabledRole).toBool());
    std::int64_t declared = 0;
    for (const auto& file : WorkspaceRuntime::model("CM-A").files) declared += file.sizeBytes;
    EXPECT_EQ(models.data(models.index(0), InstalledModelListModel::DeclaredBytesRole).toLongLong(), declared);

    ModelSignalLog log(models);
    // The default role protects its model; the row says so in place.
    ASSERT_TRUE(library.selectPreferredSessionModel(WorkspaceRuntime::model("CM-B")));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"change 1 [protection]"}));
    EXPECT_EQ(models.data(models.index(1), InstalledModelListModel::ProtectionRole).value<Protection>(),
              Protection::SessionDefault);

    log.clear();
    library.setModelEnabled(false, WorkspaceRuntime::model("CM-C"));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"change 2 [isEnabled]"}));

    // A model loaded in a session's worker.
    log.clear();
    model->markModelLoaded("CM-A", UUID::random());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"change 0 [isLoaded]"}));

    // A model that is no longer installed leaves; one installed again comes back in catalogue order.
    log.clear();
    library.setState("CM-A", LocalModelState::notInstalled);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"remove 0..0"}));
    log.clear();
    library.setState("CM-A", LocalModelState::installed);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"insert 0..0"}));
    EXPECT_EQ(models.count(), 3);
}

}  // namespace ploven::installedModelListModelTests
