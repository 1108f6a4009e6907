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
#include <fcntl.h>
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

// Runs the program, its standard error written to `errors` when one is given.
int run(const std::vector<std::string>& arguments, const fs::path& errors = {}) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (!errors.empty()) {
            const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // _exit leaves the child without running exit handlers or flushing buffers copied from
            // the parent. The caller sees 126 for a failed redirection and 127 for a program that
            // could not be started.
            if (file < 0 || ::dup2(file, STDERR_FILENO) < 0) ::_exit(126);
        }
        // execvp takes pointers to non-const characters but does not change them, and needs a null
        // pointer at the end of the array.
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit code; -1 cannot equal a real one, which lies between 0
    // and 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A tiny model served by a local stand-in for the hub under `heldRepository`, and descriptions of it, of a model
// whose repository that hub lacks, and of one whose eligibility cannot be approved.
class CatalogueCurationToolTests : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing python3 gives 127 here. The skip returns from SetUp at once, so `root_` stays
        // empty.
        if (run({"python3", "-c", "pass"}) != 0) GTEST_SKIP() << "python3 is not installed.";
        std::string pattern = (fs::temp_directory_path() / "PLOVENCuration-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "model");
        writeFileAtomically(root_ / "model" / "config.json", std::string_view("{\"model_type\":\"llama\"}\n"));
        writeFileAtomically(root_ / "model" / "model.safetensors", std::string(3000, '\x01'));

        CuratedModel described = installableModel("CM-TINY-1B-4B");
        // The helper fills in a revision and files; they are taken out so that the tool has to
        // find them itself.
        described.revision.reset();
        described.files.clear();
        heldRepository_ = described.repository;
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
        // A copy of the complete entry, changed only in id and repository, so the absent
        // repository is what sets it apart.
        Json lacking = entry;
        lacking["record"]["id"] = "CM-ABSENT-3B-4B";
        lacking["record"]["repository"] = "absent-owner/Absent-Model-3B-4bit";
        Json skipped = entry;
        skipped["record"]["id"] = "CM-Q25-3B-4B";
        // This entry keeps the repository that the hub does hold, so eligibility is the only
        // ground for leaving it out.
        skipped["eligibility"] = "installableNonCommercialInternalCandidate";
        descriptions["models"] = Json::array({entry, lacking, skipped});
        writeFileAtomically(root_ / "descriptions.json", plainText(descriptions));
    }
    void TearDown() override {
        // An empty path means that SetUp skipped or could not make the folder, and there is
        // nothing to remove.
        if (!root_.empty()) fs::remove_all(root_);
    }

    // Returns the script's exit code. Its standard error goes to errors.txt, which each call
    // truncates, so a test reads the messages of its latest run.
    int curate(const std::vector<std::string>& options) {
        std::vector<std::string> arguments{"python3", (toolFolder / "serve-fake-hub-and-curate.py").string(),
                                           (root_ / "descriptions.json").string(), (root_ / "model").string(),
                                           heldRepository_, (root_ / "out").string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return run(arguments, root_ / "errors.txt");
    }

    fs::path root_;
    std::string heldRepository_;
};

}  // namespace

// A repository the hub lacks ends the tool with its name, not a traceback, and writes nothing.
TEST_F(CatalogueCurationToolTests, NamesARepositoryTheHubLacks) {
    EXPECT_EQ(curate({}), 1);
    const std::string errors = readText(root_ / "errors.txt");
    EXPECT_NE(errors.find("holds no repository absent-owner/Absent-Model-3B-4bit at main (CM-ABSENT-3B-4B)"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("Traceback"), std::string::npos) << errors;
    // The held model stands first in the descriptions, so a file here would mean output was
    // written before all the repositories had been looked up.
    EXPECT_FALSE(fs::exists(root_ / "out" / "PublicCuratedModels.json"));
}

// With --only-held the tool reads hub facts for the models the hub holds and leaves the others out; what it
// writes must pass the loaders that both programs use.
TEST_F(CatalogueCurationToolTests, CuratesOnlyTheHeldModelsIntoFilesThatPassTheLoaders) {
    ASSERT_EQ(curate({"--only-held"}), 0) << readText(root_ / "errors.txt");

    const auto catalogue = CuratedModelCatalogueLoader::decode(readText(root_ / "out" / "PublicCuratedModels.json"));
    const auto approvals =
        PublicModelApprovalManifestLoader::decodeStrictly(readText(root_ / "out" / "PublicModelApprovals.json"));
    EXPECT_NO_THROW(PublicModelApprovalManifestLoader::validate(approvals, catalogue));
    // Of the three described models one is absent from the hub and one is not eligible, which
    // leaves 3 - 2 = 1.
    ASSERT_EQ(catalogue.models.size(), 1u);
    const CuratedModel& curated = catalogue.models[0];
    EXPECT_EQ(curated.id, "CM-TINY-1B-4B");
    // The description carried no revision, so the tool had to obtain this one.
    EXPECT_EQ(curated.revision, "3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a");
    ASSERT_EQ(curated.files.size(), 2u);
    EXPECT_EQ(curated.files[0].path, "config.json");
    EXPECT_EQ(curated.files[0].sha256, SHA256::hex(readText(root_ / "model" / "config.json")));
    // The size of the file made in SetUp, not the 4096 that the helper lists.
    EXPECT_EQ(curated.files[1].sizeBytes, 3000);
    EXPECT_EQ(curated.files[1].sha256, SHA256::hex(std::string(3000, '\x01')));
    EXPECT_NE(readText(root_ / "errors.txt").find("CM-ABSENT-3B-4B: left out"), std::string::npos);
}

}  // namespace ploven::catalogueCurationToolTests
