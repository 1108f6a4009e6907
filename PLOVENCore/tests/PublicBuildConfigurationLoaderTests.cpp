/*
 * Loads a build configuration from a folder of four JSON files and checks when it is accepted,
 * refused as missing or refused as invalid. The fixture writes a consistent set into a temporary
 * folder, with a profile that holds the SHA-256 digests of the other three files. Tests then
 * damage one file at a time and inspect the error's code, public sentence and underlying
 * description. Two further tests use the real locations next to the running executable, where the
 * loader's folder override is shared state that has to be reset.
 */
#include "PLOVENCore/Catalogue/CuratedModelCatalogueLoader.hpp"
#include "PLOVENCore/Catalogue/PublicBuildConfigurationLoader.hpp"
#include "PLOVENCore/Catalogue/PublicModelApprovalManifest.hpp"
#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/tests/CatalogueTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace ploven::publicBuildConfigurationLoaderTests {

namespace {

namespace fs = std::filesystem;
using namespace catalogueTest;
using ConfigurationCode = PublicBuildConfigurationError::Code;

// Gives each test its own folder, so a test may damage files without affecting the others.
class PublicBuildConfigurationLoaderTests : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "PLOVENBuildConfiguration-XXXXXX").string();
        // mkdtemp replaces the X's in the string's own buffer, so pattern holds the real folder
        // name only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        PublicModelApprovalManifest approvals{1, "review-1", false,
                                              {{"CM-TINY-1B-4B", revisionA,
                                                PublicModelApproval::Disposition::engineeringCandidate, "Apache-2.0",
                                                {"Keep the notice."}}}};
        write("PublicFeatureCatalogue.json",
              documentText(featureCatalogueOf({featureRecord("provider.localMLX", {}, {"mlx"})}).toJSON()));
        write("PublicCuratedModels.json", documentText(catalogueOf({installableModel()}).toJSON()));
        write("PublicModelApprovals.json", documentText(approvals.toJSON()));
        // This must come last, because the profile's digests are computed from the three files
        // already on disk.
        writeProfile();
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Reads in binary so that the digests cover the exact bytes, and a file that can't be opened
    // gives an empty string.
    std::string read(const std::string& name) const {
        std::ifstream stream(folder_ / name, std::ios::binary);
        std::ostringstream text;
        text << stream.rdbuf();
        return text.str();
    }
    void write(const std::string& name, const std::string& text) const { writeFileAtomically(folder_ / name, text); }
    // Hashes whatever the folder holds now. A test that changes a file without calling this again
    // leaves the old digest in the profile, which is how a mismatch is produced.
    void writeProfile() const {
        write("PublicBuildProfile.json",
              documentText(PublicBuildProfile{2, "public-faldimere", 2, SHA256::hex(read("PublicFeatureCatalogue.json")),
                                              SHA256::hex(read("PublicCuratedModels.json")),
                                              SHA256::hex(read("PublicModelApprovals.json")), false}
                               .toJSON()));
    }
    // Turns a refusal into a value, with nullopt for a successful load. Another exception type
    // isn't caught and fails the calling test.
    std::optional<PublicBuildConfigurationError> loadError() const {
        try {
            PublicBuildConfigurationLoader::load(folder_);
            return std::nullopt;
        } catch (const PublicBuildConfigurationError& error) {
            return error;
        }
    }

    fs::path folder_;
};

}  // namespace

TEST_F(PublicBuildConfigurationLoaderTests, AcceptsAConsistentSet) {
    const PublicBuildConfiguration configuration = PublicBuildConfigurationLoader::load(folder_);
    EXPECT_EQ(configuration.modelCatalogue.models.size(), 1u);
    EXPECT_TRUE(configuration.featureResolver.resolve(FeatureID::providerLocalMLX, {"mlx"}).isEnabled);
}

TEST_F(PublicBuildConfigurationLoaderTests, OneChangedByteFailsClosed) {
    std::string catalogue = read("PublicCuratedModels.json");
    // Picks a replacement that differs from the current last byte, so the content is certain to
    // change while its length stays the same. The profile keeps the digest of the old bytes.
    catalogue.back() = catalogue.back() == ' ' ? '\n' : ' ';
    write("PublicCuratedModels.json", catalogue);
    const auto error = loadError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ConfigurationCode::invalid);
    EXPECT_STREQ(error->what(), "The build configuration is invalid. PLOVEN has failed closed.");
}

TEST_F(PublicBuildConfigurationLoaderTests, MissingResourcesChooseTheirSentence) {
    struct Case {
        const char* removed;
        ConfigurationCode expected;
    };
    // Absence isn't treated alike for the four files: without the feature catalogue or the profile
    // the set counts as missing, while a lost model catalogue or approvals file makes it invalid.
    for (const Case c : {Case{"PublicFeatureCatalogue.json", ConfigurationCode::missing}, Case{"PublicBuildProfile.json", ConfigurationCode::missing},
                         Case{"PublicCuratedModels.json", ConfigurationCode::invalid}, Case{"PublicModelApprovals.json", ConfigurationCode::invalid}}) {
        const std::string kept = read(c.removed);
        fs::remove(folder_ / c.removed);
        const auto error = loadError();
        ASSERT_TRUE(error) << c.removed;
        EXPECT_EQ(error->code(), c.expected) << c.removed;
        EXPECT_EQ(error->what(), std::string(c.expected == ConfigurationCode::missing ? PublicBuildConfigurationError::missingSentence
                                                                       : PublicBuildConfigurationError::invalidSentence));
        // Puts the same bytes back, so the digests match again and the next case lacks just its
        // own file.
        write(c.removed, kept);
    }
}

// The log line of a refusal names the refused file and the broken rule, not a generic description.
TEST_F(PublicBuildConfigurationLoaderTests, RefusalNamesTheFileAndItsReason) {
    // Carries the pinned model's id but is built as a blocked record, so it conflicts with the
    // rule for that id.
    CuratedModel pinnedWithoutRevision = blockedModel("CM-QWEN4-35B-A3B-4B");
    CuratedModel blockedWithFiles = blockedModel();
    // Files on a blocked record are the contradiction the second case needs.
    blockedWithFiles.files = installableModel().files;
    struct Case {
        const char* file;
        std::string text;
        std::string expected;
    };
    // The profile isn't rewritten for these texts, so its digests are stale as well. The expected
    // reasons still speak of the record, which requires content errors to be reported ahead of a
    // digest mismatch.
    const Case cases[] = {
        {"PublicCuratedModels.json", documentText(catalogueOf({installableModel(), pinnedWithoutRevision}).toJSON()),
         "PublicCuratedModels.json: the record CM-QWEN4-35B-A3B-4B is the pinned hybrid model, whose record must "
         "match this build's pinned revision and file list"},
        {"PublicCuratedModels.json", documentText(catalogueOf({installableModel(), blockedWithFiles}).toJSON()),
         "PublicCuratedModels.json: the record CM-BLOCKED-1B-4B is blocked but carries a revision or files that are "
         "not a complete manifest"},
        {"PublicModelApprovals.json", "{", "PublicModelApprovals.json: "},
    };
    for (const Case& c : cases) {
        const std::string kept = read(c.file);
        write(c.file, c.text);
        const auto error = loadError();
        ASSERT_TRUE(error) << c.expected;
        EXPECT_STREQ(error->what(), "The build configuration is invalid. PLOVEN has failed closed.");
        // Compares just the beginning, so the third case fixes the file name and leaves the
        // parser's wording open.
        EXPECT_EQ(error->underlyingDescription().substr(0, c.expected.size()), c.expected);
        EXPECT_EQ(error->underlyingDescription().find("couldn't be completed"), std::string::npos)
            << error->underlyingDescription();
        write(c.file, kept);
    }
}

// Until the curation tool has run where the hub is reachable, the packaged catalogue pins no revision and has no
// approvals, so the configuration fails closed rather than offer unverifiable models; its log line says why, and
// the catalogue alone still loads, so that the model library can say why no model can be installed.
TEST(PublicBuildConfigurationPackagedTests, PackagedConfigurationFailsClosedUntilCurated) {
    // On Linux this link points to the running binary. The first parent_path gives its folder and
    // the other two climb two levels: /b/x/y/test leads to /b.
    const fs::path buildRoot = fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
    const fs::path folder = buildRoot / "share" / "PLOVEN" / "BuildConfiguration";
    if (!fs::exists(folder / "PublicBuildProfile.json")) GTEST_SKIP() << "No packaged configuration at " << folder;
    std::ifstream stream(folder / "PublicCuratedModels.json", std::ios::binary);
    const std::string catalogueText((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    const CuratedModelCatalogue catalogue = CuratedModelCatalogueLoader::decode(catalogueText);
    // A single pinned revision means the catalogue has been curated, and the expectations below no
    // longer apply.
    if (std::any_of(catalogue.models.begin(), catalogue.models.end(),
                    [](const CuratedModel& model) { return model.revision.has_value(); })) {
        GTEST_SKIP() << "This build packages a curated catalogue.";
    }
    for (const CuratedModel& model : catalogue.models) {
        EXPECT_EQ(model.eligibility, CuratedModel::Eligibility::blockedPendingImmutableEvidence) << model.id;
    }
    try {
        PublicBuildConfigurationLoader::load(folder);
        // FAIL records the failure and returns from the test, so reaching this line can't be
        // mistaken for a refusal.
        FAIL() << "The packaged configuration loaded although it pins no model revision.";
    } catch (const PublicBuildConfigurationError& error) {
        EXPECT_EQ(error.code(), ConfigurationCode::invalid);
        EXPECT_EQ(error.underlyingDescription(),
                  "PublicModelApprovals.json: the model approval manifest is malformed or approves no model (a "
                  "catalogue that pins no model revision has no approvals)");
    }
}

TEST(PublicBuildConfigurationLocationTests, ResourceFolderIsBesideTheExecutableUnlessOverridden) {
    const fs::path executableFolder = fs::read_symlink("/proc/self/exe").parent_path();
    // The expected path is a sibling of the executable's folder: /b/bin/app gives
    // /b/share/PLOVEN/BuildConfiguration. Normalising is purely lexical, so the folder needn't
    // exist.
    EXPECT_EQ(PublicBuildConfigurationLoader::resourceFolder(),
              (executableFolder.parent_path() / "share" / "PLOVEN" / "BuildConfiguration").lexically_normal());
    PublicBuildConfigurationLoader::overrideResourceFolder(fs::path("/elsewhere"));
    EXPECT_EQ(PublicBuildConfigurationLoader::resourceFolder(), fs::path("/elsewhere"));
    // The override outlives this test within the process, so leaving it set would send later
    // lookups to /elsewhere.
    PublicBuildConfigurationLoader::overrideResourceFolder(std::nullopt);
}

}  // namespace ploven::publicBuildConfigurationLoaderTests
