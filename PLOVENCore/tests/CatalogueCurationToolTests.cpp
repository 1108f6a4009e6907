#include "PLOVENCore/Catalogue/CuratedModelCatalogueLoader.hpp"
#include "PLOVENCore/Catalogue/PublicModelApprovalManifestLoader.hpp"
#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/tests/CatalogueTestSupport.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace ploven::catalogueCurationToolTests {

namespace {

namespace fs = std::filesystem;
using namespace catalogueTest;

const fs::path toolFolder = platform::test::buildTreePath(PLOVEN_CATALOGUE_CURATION_TOOL_FOLDER);

std::string readText(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

int run(const std::vector<std::string>& arguments) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The tool reads hub facts from a local server standing in for the hub; what it writes must pass
// the loaders that both programs use.
TEST(CatalogueCurationToolTests, CuratedOutputPassesTheLoaders) {
    if (run({"python3", "-c", "pass"}) != 0) GTEST_SKIP() << "python3 is not installed.";
    std::string pattern = (fs::temp_directory_path() / "PLOVENCuration-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const fs::path model = root / "model";
    fs::create_directories(model);
    writeFileAtomically(model / "config.json", std::string_view("{\"model_type\":\"llama\"}\n"));
    writeFileAtomically(model / "model.safetensors", std::string(3000, '\x01'));

    CuratedModel described = installableModel("CM-TINY-1B-4B");
    described.revision.reset();
    described.files.clear();
    Json descriptions = Json::object();
    descriptions["acknowledgementVersion"] = "ack-1";
    descriptions["reviewVersion"] = "review-1";
    descriptions["commercialDistributionAuthorized"] = false;
    Json entry = Json::object();
    entry["record"] = described.toJSON();
    entry["eligibility"] = "installableCandidate";
    entry["approval"] = Json{{"disposition", "engineeringCandidate"},
                             {"licenceFamily", "Apache-2.0"},
                             {"obligations", Json::array({"Keep the notice."})}};
    Json skipped = entry;
    skipped["record"]["id"] = "CM-Q25-3B-4B";
    skipped["eligibility"] = "installableNonCommercialInternalCandidate";
    descriptions["models"] = Json::array({entry, skipped});
    writeFileAtomically(root / "descriptions.json", plainText(descriptions));

    ASSERT_EQ(run({"python3", (toolFolder / "serve-fake-hub-and-curate.py").string(), (root / "descriptions.json").string(),
                   model.string(), described.repository, (root / "out").string()}),
              0);

    const auto catalogue = CuratedModelCatalogueLoader::decode(readText(root / "out" / "PublicCuratedModels.json"));
    const auto approvals =
        PublicModelApprovalManifestLoader::decodeStrictly(readText(root / "out" / "PublicModelApprovals.json"));
    EXPECT_NO_THROW(PublicModelApprovalManifestLoader::validate(approvals, catalogue));
    ASSERT_EQ(catalogue.models.size(), 1u);
    const CuratedModel& curated = catalogue.models[0];
    EXPECT_EQ(curated.revision, "3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a");
    ASSERT_EQ(curated.files.size(), 2u);
    EXPECT_EQ(curated.files[0].path, "config.json");
    EXPECT_EQ(curated.files[0].sha256, SHA256::hex(readText(model / "config.json")));
    EXPECT_EQ(curated.files[1].sizeBytes, 3000);
    EXPECT_EQ(curated.files[1].sha256, SHA256::hex(std::string(3000, '\x01')));
    fs::remove_all(root);
}

}  // namespace ploven::catalogueCurationToolTests
