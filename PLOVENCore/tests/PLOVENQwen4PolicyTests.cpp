/*
 * Checks how a model folder and a catalogue record are held against the one checkpoint that
 * PLOVENQwen4Policy describes. The folder tests build real files in a fresh temporary directory
 * and put two questions to them: hasSafeDownloadLayout for a folder still being filled, which may
 * be incomplete, and hasExactInstallationLayout for a finished one, which may not. The record
 * tests start from a record that validates and alter one property at a time. Two identity tests
 * depend on whether the build sets a revision, and skip themselves when their condition does not
 * hold.
 */
#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"

#include "PLOVENCore/Catalogue/CuratedModel.hpp"

#include "PLOVENCore/Foundation/SHA256.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ploven::qwen4PolicyTests {

namespace fs = std::filesystem;

// Thirteen names: seven weight shards and six JSON files. They are spelled out here independently
// of the policy, so a change to its own set shows up as a failure. Their order does not matter,
// since they are compared as a set.
const std::vector<std::string> checkpointFiles{
    "model-00001-of-00007.safetensors", "model-00002-of-00007.safetensors", "model-00003-of-00007.safetensors",
    "model-00004-of-00007.safetensors", "model-00005-of-00007.safetensors", "model-00006-of-00007.safetensors",
    "model-00007-of-00007.safetensors", "config.json",                      "generation_config.json",
    "model.safetensors.index.json",     "preprocessor_config.json",         "tokenizer.json",
    "tokenizer_config.json"};

// The fourteenth name: required in a finished installation, refused while staging.
constexpr const char* installationRecord = "PLOVENInstallation.json";
constexpr const char* firstShard = "model-00001-of-00007.safetensors";

// Gives each test its own root_ with an empty model_ folder inside. Link targets, moved files and
// second hard links go into root_, beside the folder under test, where they add no stray name to
// it and stay on the same file system, as rename and link require.
class PLOVENQwen4PolicyLayoutTests : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer;
        // afterwards pattern holds the real path.
        std::string pattern = (fs::temp_directory_path() / "PLOVENQwen4PolicyTests-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        model_ = root_ / "model";
        fs::create_directory(model_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // The umask can cut down the mode of a newly created file, so chmod sets it exactly, after the
    // temporary stream has closed. Being static lets the captureless lambdas in the entry cases
    // call this.
    static void writeFile(const fs::path& path, mode_t mode = 0644) {
        std::ofstream(path) << "x";
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    void writeModelFiles(const std::vector<std::string>& names) const {
        for (const auto& name : names) writeFile(model_ / name);
    }
    void writeInstalledFolder() const {
        writeModelFiles(checkpointFiles);
        writeFile(model_ / installationRecord);
    }
    bool installed() const { return PLOVENQwen4Policy::hasExactInstallationLayout(model_); }
    bool staged() const { return PLOVENQwen4Policy::hasSafeDownloadLayout(model_); }

    fs::path root_;
    fs::path model_;
};

TEST(PLOVENQwen4PolicyTests, ConstantsDescribeThePinnedCheckpoint) {
    EXPECT_EQ(PLOVENQwen4Policy::modelID, "CM-QWEN4-35B-A3B-4B");
    EXPECT_EQ(PLOVENQwen4Policy::repository, "mlx-community/Qwen4-35B-A3B-4bit");
    EXPECT_EQ(PLOVENQwen4Policy::contextTokens, 1'048'576);
    EXPECT_EQ(PLOVENQwen4Policy::maximumResidentWeightBytes, 25'769'803'776);

    EXPECT_EQ(PLOVENQwen4Policy::allowedDataPaths(), std::set<std::string>(checkpointFiles.begin(), checkpointFiles.end()));
    // Inserting the record and then counting 14 names also shows that it is not already among the
    // 13 data paths.
    auto installation = PLOVENQwen4Policy::allowedDataPaths();
    installation.insert(installationRecord);
    EXPECT_EQ(PLOVENQwen4Policy::allowedInstallationPaths(), installation);
    EXPECT_EQ(PLOVENQwen4Policy::allowedInstallationPaths().size(), 14u);
}

TEST(PLOVENQwen4PolicyTests, BuildSettingsAreEmptyOrWellFormed) {
    const auto revision = PLOVENQwen4Policy::revision;
    // An empty value means that the build pins nothing; any other must be a full 40-character
    // lower-case revision, not a shortened one or a branch name.
    EXPECT_TRUE(revision.empty() ||
                (revision.size() == 40 && std::all_of(revision.begin(), revision.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                 })))
        << revision;
    EXPECT_TRUE(PLOVENQwen4Policy::configurationSHA256.empty() ||
                SHA256::isLowerHexDigest(PLOVENQwen4Policy::configurationSHA256));
}

TEST(PLOVENQwen4PolicyTests, NothingMatchesWithoutAPinnedRevision) {
    if (!PLOVENQwen4Policy::revision.empty()) GTEST_SKIP() << "This build pins a revision.";
    // With no pin, even an empty revision must not match, though the two texts are equal. Of this
    // test and the next, exactly one runs in a given build.
    EXPECT_FALSE(PLOVENQwen4Policy::matches(PLOVENQwen4Policy::modelID, ""));
    EXPECT_FALSE(PLOVENQwen4Policy::matches(PLOVENQwen4Policy::modelID, std::string(40, 'a')));
    EXPECT_FALSE(PLOVENQwen4Policy::matches(PLOVENQwen4Policy::modelID, std::nullopt));
}

TEST(PLOVENQwen4PolicyTests, MatchesOnlyTheExactPinnedIdentity) {
    const std::string revision(PLOVENQwen4Policy::revision);
    if (revision.empty()) GTEST_SKIP() << "This build pins no revision (PLOVEN_QWEN4_REVISION is empty).";
    std::string upper = revision;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });

    // The comparison is exact: no case folding, no prefix match, and no trimming of the trailing
    // space in the last case.
    EXPECT_TRUE(PLOVENQwen4Policy::matches(PLOVENQwen4Policy::modelID, revision));
    EXPECT_FALSE(PLOVENQwen4Policy::matches(PLOVENQwen4Policy::modelID, std::nullopt));
    EXPECT_FALSE(PLOVENQwen4Policy::matches(std::nullopt, revision));
    EXPECT_FALSE(PLOVENQwen4Policy::matches(PLOVENQwen4Policy::modelID, upper));
    EXPECT_FALSE(PLOVENQwen4Policy::matches(PLOVENQwen4Policy::modelID, revision.substr(0, 39)));
    EXPECT_FALSE(PLOVENQwen4Policy::matches("cm-qwen4-35b-a3b-4b", revision));
    EXPECT_FALSE(PLOVENQwen4Policy::matches("CM-QWEN4-35B-A3B-4B ", revision));
}

TEST_F(PLOVENQwen4PolicyLayoutTests, StagingAcceptsOnlyCheckpointFiles) {
    EXPECT_TRUE(staged()) << "an empty staging folder";
    writeModelFiles({firstShard, "config.json"});
    EXPECT_TRUE(staged()) << "a partial download";
    writeModelFiles(checkpointFiles);
    EXPECT_TRUE(staged()) << "a complete download";
    EXPECT_FALSE(installed()) << "no installation record yet";

    // Each stray is removed before the next is written, so a refusal comes from one name alone.
    for (const char* stray : {installationRecord, "model-00001-of-00007.safetensors.part", ".hidden"}) {
        writeFile(model_ / stray);
        EXPECT_FALSE(staged()) << stray;
        fs::remove(model_ / stray);
    }
    EXPECT_TRUE(staged());
}

TEST_F(PLOVENQwen4PolicyLayoutTests, InstalledFolderMustHoldExactlyTheFourteenNames) {
    writeInstalledFolder();
    EXPECT_TRUE(installed());

    writeFile(model_ / "README.md");
    EXPECT_FALSE(installed()) << "one name too many";
    fs::remove(model_ / "README.md");

    // Each file is moved out to root_ and back again, so exactly one name is missing at a time.
    // The check after the loop shows that the folder was restored.
    for (const auto& name : PLOVENQwen4Policy::allowedInstallationPaths()) {
        fs::rename(model_ / name, root_ / name);
        EXPECT_FALSE(installed()) << "missing " << name;
        fs::rename(root_ / name, model_ / name);
    }
    EXPECT_TRUE(installed());
}

TEST_F(PLOVENQwen4PolicyLayoutTests, ASecondHardLinkIsRefusedOnlyWhileStaging) {
    writeInstalledFolder();
    // The second name lies outside model_, so listing the folder cannot reveal it; the file's link
    // count, now 2, can.
    ASSERT_EQ(::link((model_ / firstShard).c_str(), (root_ / "elsewhere").c_str()), 0);
    EXPECT_TRUE(installed());
    // The record alone would make staged() false, so it goes first. The refusal that follows is
    // then due to the link, as the last check confirms once the link is gone.
    fs::remove(model_ / installationRecord);
    EXPECT_FALSE(staged());
    fs::remove(root_ / "elsewhere");
    EXPECT_TRUE(staged());
}

TEST_F(PLOVENQwen4PolicyLayoutTests, EntriesMustBeRegularFilesWithoutExecuteBits) {
    // make is a plain function pointer, so the lambdas cannot capture the fixture and get the
    // entry path and root_ as arguments.
    struct EntryCase {
        const char* name;
        void (*make)(const fs::path& entry, const fs::path& root);
    };
    // Modes 0744, 0654 and 0645 set the execute bit for owner, group and others in turn, so
    // testing the owner bit alone would not be enough.
    const std::vector<EntryCase> cases{
        {"mode 0755", [](const fs::path& entry, const fs::path&) { writeFile(entry, 0755); }},
        {"owner execute", [](const fs::path& entry, const fs::path&) { writeFile(entry, 0744); }},
        {"group execute", [](const fs::path& entry, const fs::path&) { writeFile(entry, 0654); }},
        {"others execute", [](const fs::path& entry, const fs::path&) { writeFile(entry, 0645); }},
        {"symbolic link to a regular file",
         [](const fs::path& entry, const fs::path& root) {
             // The target is a regular file with mode 0644, so following the link would make the
             // entry look acceptable; the check has to look at the link itself.
             writeFile(root / "target");
             fs::create_symlink(root / "target", entry);
         }},
        {"sub-folder", [](const fs::path& entry, const fs::path&) { fs::create_directory(entry); }},
        {"named pipe", [](const fs::path& entry, const fs::path&) { ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0); }},
    };
    for (const auto& testCase : cases) {
        // The odd entry takes the place of a required name, so the set of names is still right and
        // only the kind or mode of the entry can cause the refusal.
        writeInstalledFolder();
        fs::remove(model_ / firstShard);
        testCase.make(model_ / firstShard, root_);
        EXPECT_FALSE(installed()) << testCase.name;
        fs::remove(model_ / installationRecord);
        EXPECT_FALSE(staged()) << testCase.name;
        // The folder is rebuilt for each case because the entry may be a directory or a pipe, and
        // opening a leftover pipe for writing would block until a reader came. Removing an absent
        // target does no harm: remove just returns false.
        fs::remove_all(model_);
        fs::remove(root_ / "target");
        fs::create_directory(model_);
    }
}

TEST_F(PLOVENQwen4PolicyLayoutTests, TheFolderItselfMustBeARealFolder) {
    writeInstalledFolder();
    const fs::path link = root_ / "link";
    fs::create_directory_symlink(model_, link);
    fs::create_directory_symlink(root_, root_ / "parent-link");
    // A link anywhere on the path is refused, not only as the last component: a trailing
    // separator makes the last component resolve through its link, and a linked parent redirects
    // the whole folder.
    for (const fs::path& redirected : {link, link / "", link / ".", link / ".." / "model",
                                       root_ / "parent-link" / "model", root_ / "parent-link" / "model" / ""}) {
        // Shortened as text, link/../model becomes root_/model, which would hide the link. The
        // path therefore has to be judged as given, before any such normalising.
        EXPECT_FALSE(PLOVENQwen4Policy::hasExactInstallationLayout(redirected)) << redirected;
        // Each check gets the folder in the state it would otherwise accept: the record is taken
        // out for the staging check and put back for the next path.
        fs::remove(model_ / installationRecord);
        EXPECT_FALSE(PLOVENQwen4Policy::hasSafeDownloadLayout(redirected)) << redirected;
        writeFile(model_ / installationRecord);
    }
    // A trailing separator or a "." component redirects nothing, so such a path to the real folder
    // is still accepted.
    EXPECT_TRUE(PLOVENQwen4Policy::hasExactInstallationLayout(model_ / ""));
    EXPECT_TRUE(PLOVENQwen4Policy::hasExactInstallationLayout(root_ / "." / "model"));

    // A missing folder and a path to a regular file give false, not an exception.
    EXPECT_FALSE(PLOVENQwen4Policy::hasExactInstallationLayout(root_ / "missing"));
    EXPECT_FALSE(PLOVENQwen4Policy::hasSafeDownloadLayout(root_ / "missing"));
    EXPECT_FALSE(PLOVENQwen4Policy::hasSafeDownloadLayout(model_ / "config.json"));
}

}  // namespace ploven::qwen4PolicyTests

namespace ploven::qwen4PolicyTests {

// Builds a complete record around the thirteen data paths. The set is walked in sorted order, so
// sizes run from 1 for config.json to 13 for tokenizer_config.json, and files[0] in the cases
// below is config.json.
CuratedModel pinnedRecord() {
    CuratedModel model;
    model.id = std::string(PLOVENQwen4Policy::modelID);
    model.repository = std::string(PLOVENQwen4Policy::repository);
    model.revision = "00112233445566778899aabbccddeeff00112233";
    model.contextWindowTokens = PLOVENQwen4Policy::contextTokens;
    model.runtimeProfile = CuratedModelRuntimeProfile{
        .requiredBytes = static_cast<std::uint64_t>(PLOVENQwen4Policy::maximumResidentWeightBytes), .evidenceID = "E"};
    std::int64_t size = 1;
    for (const auto& path : PLOVENQwen4Policy::allowedDataPaths()) {
        model.files.push_back({path, size++, std::string(64, 'a')});
    }
    return model;
}

// The expected revision and digest come from pinned, not from model, so by default an altered
// model is held against the unaltered list. pinned must have a revision, because it is
// dereferenced here.
bool validatesAgainstItsOwnDigest(const CuratedModel& model, const CuratedModel& pinned = pinnedRecord()) {
    return PLOVENQwen4Policy::validates(model, *pinned.revision,
                                        SHA256::hex(PLOVENQwen4Policy::canonicalFileListText(pinned.files)));
}

TEST(PLOVENQwen4PolicyValidatesTests, TheRecordMustBeThePinnedCheckpoint) {
    EXPECT_TRUE(validatesAgainstItsOwnDigest(pinnedRecord()));

    // The reversed list validates against a digest taken from the sorted one, so the order of
    // files in a record carries no meaning.
    CuratedModel reordered = pinnedRecord();
    std::reverse(reordered.files.begin(), reordered.files.end());
    EXPECT_TRUE(validatesAgainstItsOwnDigest(reordered));

    // The last two cases change only a file's details: upper-case digits make a digest differ
    // although they stand for the same bytes, and the size of files[0] goes from 1 to 101.
    const std::vector<std::pair<const char*, std::function<void(CuratedModel&)>>> cases{
        {"other id", [](CuratedModel& m) { m.id = "CM-OTHER"; }},
        {"no revision", [](CuratedModel& m) { m.revision.reset(); }},
        {"other repository", [](CuratedModel& m) { m.repository = "mlx-community/other"; }},
        {"context 262144", [](CuratedModel& m) { m.contextWindowTokens = 262144; }},
        {"no runtime profile", [](CuratedModel& m) { m.runtimeProfile.reset(); }},
        {"other resident bytes", [](CuratedModel& m) { m.runtimeProfile->requiredBytes -= 1; }},
        {"shard twice, tokenizer missing",
         [](CuratedModel& m) {
             // Renaming leaves thirteen entries, so a count alone would not notice; the doubled
             // shard and the missing tokenizer.json have to be found by name.
             for (auto& file : m.files) {
                 if (file.path == "tokenizer.json") file.path = "model-00001-of-00007.safetensors";
             }
         }},
        {"fourteenth file", [](CuratedModel& m) { m.files.push_back({"README.md", 1, std::string(64, 'a')}); }},
        {"digest in other case", [](CuratedModel& m) { m.files[0].sha256 = std::string(64, 'A'); }},
        {"size text differs", [](CuratedModel& m) { m.files[0].sizeBytes += 100; }},
    };
    for (const auto& [name, mutate] : cases) {
        CuratedModel model = pinnedRecord();
        mutate(model);
        EXPECT_FALSE(validatesAgainstItsOwnDigest(model)) << name;
    }
    // Empty expected values must not act as a wildcard, even for an otherwise complete record.
    EXPECT_FALSE(PLOVENQwen4Policy::validates(pinnedRecord(), "", ""));
}

TEST(PLOVENQwen4PolicyValidatesTests, TheBuildIdentityAcceptsNoRecordOfMadeUpFiles) {
    CuratedModel model = pinnedRecord();
    // The one-argument form is given no expected identity by its caller. With the build's own
    // revision in the record, a pinned build has to refuse it for its invented sizes and digests,
    // and a build without a pin refuses it too.
    model.revision = std::string(PLOVENQwen4Policy::revision);
    EXPECT_FALSE(PLOVENQwen4Policy::validates(model));
}

}  // namespace ploven::qwen4PolicyTests
