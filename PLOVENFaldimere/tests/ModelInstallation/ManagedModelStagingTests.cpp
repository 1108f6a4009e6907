// What the installer reads of staging folders and leftovers from the disk alone.

#include "PLOVENFaldimere/tests/ModelInstallation/LocalHubTestSupport.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENFaldimere/Foundation/TaskContext.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelInstaller.hpp"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>

namespace ploven::managedModelStagingTests {

namespace fs = std::filesystem;
using localHubTesting::writeFile;

class ManagedModelStagingTests : public ::testing::Test {
protected:
    fs::path root() const { return fs::path(folder_.path().toStdString()) / "Models"; }
    fs::path staging() const { return *ManagedModelInstaller::stagingFolder(model_, root()); }

    CuratedModel model_ = [] {
        CuratedModel model = localHubTesting::curatedModel({});
        model.files = {{.path = "a/b/c.bin", .sizeBytes = 100, .sha256 = ""},
                       {.path = "d.bin", .sizeBytes = 300, .sha256 = ""}};
        return model;
    }();
    QTemporaryDir folder_;
};

TEST_F(ManagedModelStagingTests, SafetyRetainedBytesAndProgressReadTheSameFolderDifferently) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> arrange;
        bool safe;
        std::int64_t retained;
        std::optional<double> progress;
    };
    const std::vector<Case> cases{
        {"no staging folder", [](const fs::path&) {}, false, 0, std::nullopt},
        {"empty staging folder", [](const fs::path& s) { fs::create_directories(s); }, true, 0, std::nullopt},
        {"first complete, second absent", [](const fs::path& s) { writeFile(s / "a/b/c.bin", std::string(100, 'x')); },
         true, 100, 0.25},
        {"second present but empty",
         [](const fs::path& s) {
             writeFile(s / "a/b/c.bin", std::string(100, 'x'));
             writeFile(s / "d.bin", "");
         },
         true, 100, std::nullopt},
        {"every file complete",
         [](const fs::path& s) {
             writeFile(s / "a/b/c.bin", std::string(100, 'x'));
             writeFile(s / "d.bin", std::string(300, 'x'));
         },
         true, 400, 0.999},
        {"a file one byte too large", [](const fs::path& s) { writeFile(s / "d.bin", std::string(301, 'x')); }, false,
         0, std::nullopt},
        {"an unlisted file", [](const fs::path& s) { writeFile(s / ".directory", "x"); }, false, 0, std::nullopt},
        {"a left installation record", [](const fs::path& s) { writeFile(s / "PLOVENInstallation.json", "{}"); },
         false, 0, std::nullopt},
        {"an unlisted empty folder", [](const fs::path& s) { fs::create_directories(s / "a/x"); }, false, 0,
         std::nullopt},
        {"a partial file linked elsewhere",
         [this](const fs::path& s) {
             fs::create_directories(s);
             writeFile(root() / "elsewhere.bin", std::string(50, 'x'));
             fs::create_symlink(root() / "elsewhere.bin", s / "d.bin");
         },
         false, 0, std::nullopt},
        {"the staging folder itself a link",
         [this](const fs::path& s) {
             fs::create_directories(root() / "real");
             fs::create_directory_symlink(root() / "real", s);
         },
         false, 0, std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::remove_all(root());
        fs::create_directories(root());
        testCase.arrange(staging());
        EXPECT_EQ(ManagedModelInstaller::hasSafeStaging(model_, root()), testCase.safe);
        EXPECT_EQ(ManagedModelInstaller::resumableRetainedBytes(model_, root()), testCase.retained);
        EXPECT_EQ(ManagedModelInstaller::resumableProgress(model_, root()), testCase.progress);
    }
}

TEST_F(ManagedModelStagingTests, AManifestNamingAPathTwiceOrAModelWithoutRevisionIsNeverSafe) {
    fs::create_directories(staging());
    auto twice = model_;
    twice.files.push_back(twice.files.front());
    EXPECT_FALSE(ManagedModelInstaller::hasSafeStaging(twice, root()));

    auto unpinned = model_;
    unpinned.revision.reset();
    EXPECT_FALSE(ManagedModelInstaller::hasSafeStaging(unpinned, root()));
    EXPECT_EQ(ManagedModelInstaller::resumableRetainedBytes(unpinned, root()), 0);
    EXPECT_EQ(ManagedModelInstaller::resumableProgress(unpinned, root()), std::nullopt);
}

TEST_F(ManagedModelStagingTests, NamesThatOnlyBeginWithTwoDotsAreResumedLikeAnyOther) {
    model_.files = {{.path = "..data/x.bin", .sizeBytes = 100, .sha256 = ""}, {.path = "..y.bin", .sizeBytes = 50, .sha256 = ""}};
    ASSERT_TRUE(ManagedModelInstaller::isSafeManifestPath("..data/x.bin"));
    writeFile(staging() / "..data/x.bin", std::string(40, 'x'));
    writeFile(staging() / "..y.bin", std::string(50, 'x'));
    EXPECT_TRUE(ManagedModelInstaller::hasSafeStaging(model_, root()));
    EXPECT_EQ(ManagedModelInstaller::resumableRetainedBytes(model_, root()), 90);
    // An unlisted name of that form is still refused.
    writeFile(staging() / "..other", "x");
    EXPECT_FALSE(ManagedModelInstaller::hasSafeStaging(model_, root()));
}

TEST(ManagedModelStagingRulesTests, IdentitiesAndManifestPathsMustHaveTheirStrictForms) {
    for (const std::string& path :
         std::vector<std::string>{"config.json", "weights/model-00001-of-00002.safetensors", "a b/c;d.bin", ".hidden"}) {
        EXPECT_TRUE(ManagedModelInstaller::isSafeManifestPath(path)) << path;
    }
    for (const std::string& path : std::vector<std::string>{"", "/abs", "../x", "a/../x", "a/./x", ".", "..", "a//b",
                                                            "a/", "a\\b", std::string("a\0b", 3), "a\nb"}) {
        EXPECT_FALSE(ManagedModelInstaller::isSafeManifestPath(path)) << path;
    }
    const auto model = [](std::string id, std::string repository, std::optional<std::string> revision) {
        auto result = localHubTesting::curatedModel({}, std::move(id), std::move(repository));
        result.revision = std::move(revision);
        return result;
    };
    const std::string hex(40, 'a');
    EXPECT_TRUE(ManagedModelInstaller::hasSafeIdentity(model("CM-L32-1B-4B", "mlx-community/Llama-3.2-1B", hex)));
    EXPECT_TRUE(ManagedModelInstaller::hasSafeIdentity(model("CM-L32-1B-4B", "owner/name", std::nullopt)));
    for (const auto& unsafe : {model("..", "owner/name", hex), model("a/b", "owner/name", hex),
                               model(".hidden", "owner/name", hex), model("CM", "owner", hex),
                               model("CM", "owner/name/x", hex), model("CM", "owner/../x", hex),
                               model("CM", "owner/name", "main"), model("CM", "owner/name", std::string(40, 'A'))}) {
        EXPECT_FALSE(ManagedModelInstaller::hasSafeIdentity(unsafe)) << unsafe.id << " " << unsafe.repository;
    }
}

TEST_F(ManagedModelStagingTests, ObsoleteLeftoversAreThoseOfOtherRevisionsAndFailedRemovals) {
    const std::string current(40, 'a');
    const std::string old(40, 'b');
    auto longer = localHubTesting::curatedModel({}, "CM-TEST-1B-4B-IT");
    longer.revision = current;
    model_.revision = current;
    for (const std::string& name : std::vector<std::string>{".install-CM-TEST-1B-4B-" + old, ".download-CM-TEST-1B-4B-" + old + ".json",
                                   ".removal-CM-TEST-1B-4B-" + UUID::random().uuidString(),
                                   // Live: the current revision of each model, one a prefix of the other.
                                   ".install-CM-TEST-1B-4B-" + current, ".install-CM-TEST-1B-4B-IT-" + current,
                                   ".download-CM-TEST-1B-4B-IT-" + current + ".json",
                                   // Not ours: no catalogue model, or not a revision.
                                   ".install-CM-OTHER-" + old, ".install-CM-TEST-1B-4B-main", "CM-TEST-1B-4B",
                                   ".download-queue.json"}) {
        writeFile(root() / name / "file", "x");
    }

    const auto leftovers = ManagedModelInstaller::obsoleteLeftovers({model_, longer}, root());

    std::vector<std::string> names;
    for (const auto& path : leftovers) names.push_back(path.filename().string());
    EXPECT_THAT(names, ::testing::UnorderedElementsAre(::testing::StartsWith(".download-CM-TEST-1B-4B-bbbb"),
                                                       ::testing::StartsWith(".install-CM-TEST-1B-4B-bbbb"),
                                                       ::testing::StartsWith(".removal-CM-TEST-1B-4B-")));
}

TEST(ManagedModelHashingTests, HashesInPiecesAndStopsAtTheNextPieceOnceCancelled) {
    QTemporaryDir folder;
    const fs::path file = fs::path(folder.path().toStdString()) / "model.bin";
    const std::string bytes = localHubTesting::randomBytes(2 * 1024 * 1024 + 512 * 1024, 21);
    writeFile(file, bytes);

    SHA256 digest;
    ManagedModelInstaller::hashExistingFile(file, digest);
    EXPECT_EQ(digest.finalizeHex(), SHA256::hex(bytes));

    const std::atomic<bool> cancelled{true};
    SHA256 stopped;
    EXPECT_THROW(ManagedModelInstaller::hashExistingFile(file, stopped, &cancelled), TaskCancelled);

    // A link is refused, not followed.
    fs::create_symlink(file, file.parent_path() / "link.bin");
    SHA256 linked;
    EXPECT_THROW(ManagedModelInstaller::hashExistingFile(file.parent_path() / "link.bin", linked), std::system_error);
}

TEST(ManagedModelCapacityTests, TheVolumeIsReadAtTheNearestFolderThatExists) {
    QTemporaryDir folder;
    const fs::path missing = fs::path(folder.path().toStdString()) / "not" / "yet" / "made";
    const auto capacity = volumeAvailableCapacity(missing);
    ASSERT_TRUE(capacity);
    EXPECT_GT(*capacity, 0);
}

}  // namespace ploven::managedModelStagingTests
