#include "PLOVENCore/Catalogue/CatalogueFiles.hpp"
#include "PLOVENCore/Catalogue/ManagedModelInstallationRecord.hpp"
#include "PLOVENCore/Catalogue/ManagedModelLifecycle.hpp"
#include "PLOVENCore/tests/CatalogueTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace ploven::managedModelLifecycleTests {

namespace fs = std::filesystem;
using namespace catalogueTest;
using LifecycleCode = ManagedModelLifecycleError::Code;

// Cannot delete an entry named "locked", as when one file of the folder is protected: a deletion
// that reaches it deletes everything else it was asked to, then fails.
class LockedEntryDeletion : public ManagedModelFileManager {
public:
    void removeItem(const fs::path& path) override {
        if (path.filename() == "locked") throw std::system_error(std::make_error_code(std::errc::permission_denied));
        if (!fs::exists(fs::symlink_status(path / "locked"))) return ManagedModelFileManager::removeItem(path);
        for (const auto& entry : fs::directory_iterator(path)) {
            if (entry.path().filename() != "locked") fs::remove_all(entry.path());
        }
        throw std::system_error(std::make_error_code(std::errc::permission_denied));
    }
};

class ManagedModelLifecycleTests : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "PLOVENModels-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        model_ = installableModel();
        folder_ = root_ / model_.id;
        fs::create_directory(folder_);
        std::ofstream(folder_ / "model.safetensors") << "weights";
        record().write(folder_);
    }
    void TearDown() override { fs::remove_all(root_); }

    ManagedModelInstallationRecord record() const {
        return {1, model_.id, model_.repository, *model_.revision, "2026-03-01T09:30:05Z"};
    }
    std::optional<LifecycleCode> refusal(const CuratedModel& model) {
        try {
            ManagedModelLifecycle::removeManagedInstallation(model, root_);
            return std::nullopt;
        } catch (const ManagedModelLifecycleError& error) {
            return error.code();
        }
    }
    std::vector<std::string> rootNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_)) names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path root_;
    fs::path folder_;
    CuratedModel model_;
};

TEST_F(ManagedModelLifecycleTests, RemovesAndAnswersTheCatalogueSize) {
    EXPECT_EQ(ManagedModelLifecycle::removeManagedInstallation(model_, root_ / "." / ""), 120 + 4096);
    EXPECT_TRUE(rootNames().empty());

    CuratedModel noFiles = installableModel("CM-EMPTY");
    noFiles.files.clear();
    fs::create_directory(root_ / noFiles.id);
    ManagedModelInstallationRecord{1, noFiles.id, noFiles.repository, *noFiles.revision, "whatever"}.write(root_ / noFiles.id);
    EXPECT_EQ(ManagedModelLifecycle::removeManagedInstallation(noFiles, root_), 0);
}

TEST_F(ManagedModelLifecycleTests, RefusalsTouchNothing) {
    using Mutation = std::function<void(CuratedModel&)>;
    const std::vector<std::tuple<const char*, Mutation, LifecycleCode>> cases{
        {"empty id", [](CuratedModel& m) { m.id = ""; }, LifecycleCode::unsafeManagedPath},
        {"slash", [](CuratedModel& m) { m.id = "a/b"; }, LifecycleCode::unsafeManagedPath},
        {"dot", [](CuratedModel& m) { m.id = "."; }, LifecycleCode::unsafeManagedPath},
        {"dot dot", [](CuratedModel& m) { m.id = ".."; }, LifecycleCode::unsafeManagedPath},
        {"no revision", [](CuratedModel& m) { m.revision.reset(); }, LifecycleCode::unsafeManagedPath},
        {"missing folder", [](CuratedModel& m) { m.id = "CM-ABSENT"; }, LifecycleCode::installationRecordMissing},
        {"other repository", [](CuratedModel& m) { m.repository = "tests/other"; }, LifecycleCode::installationRecordMismatch},
        {"upper-case revision",
         [](CuratedModel& m) {
             for (char& c : *m.revision) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         },
         LifecycleCode::installationRecordMismatch},
        {"size overflow",
         [](CuratedModel& m) { m.files = {{"a", INT64_MAX, digestA}, {"b", 1, digestA}}; },
         LifecycleCode::installationRecordMismatch},
    };
    for (const auto& [name, mutate, expected] : cases) {
        CuratedModel model = model_;
        mutate(model);
        EXPECT_EQ(refusal(model), expected) << name;
        EXPECT_TRUE(fs::exists(folder_ / ManagedModelInstallationRecord::fileName)) << name;
    }
}

TEST_F(ManagedModelLifecycleTests, RecordFileRules) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<LifecycleCode> expected;
    };
    Json extra = record().toJSON();
    extra["note"] = "kept";
    extra["installedAtUTC"] = "not a date";
    Json schema2 = record().toJSON();
    schema2["schemaVersion"] = 2;
    Json noDate = record().toJSON();
    noDate.erase("installedAtUTC");
    const std::vector<Case> cases{
        {"not JSON", "{", LifecycleCode::installationRecordMissing},
        {"no installedAtUTC", plainText(noDate), LifecycleCode::installationRecordMissing},
        {"schema 2", plainText(schema2), LifecycleCode::installationRecordMismatch},
        {"extra key and any date", plainText(extra), std::nullopt},
    };
    for (const Case& c : cases) {
        fs::create_directories(folder_);
        std::ofstream(folder_ / ManagedModelInstallationRecord::fileName, std::ios::trunc) << c.text;
        EXPECT_EQ(refusal(model_), c.expected) << c.name;
    }
}

TEST_F(ManagedModelLifecycleTests, LinksAreNeverFollowed) {
    const fs::path real = root_ / "real";
    fs::rename(folder_, real);
    fs::create_directory_symlink(real, folder_);
    EXPECT_EQ(refusal(model_), LifecycleCode::unsafeManagedPath);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder_)));
    EXPECT_TRUE(fs::exists(real / "model.safetensors"));

    fs::remove(folder_);
    std::ofstream(folder_) << "a file";
    EXPECT_EQ(refusal(model_), LifecycleCode::unsafeManagedPath);
}

TEST_F(ManagedModelLifecycleTests, AFailedDeletionLeavesItsRemainsAsideAndNoInstallation) {
    std::ofstream(folder_ / "locked") << "protected";
    LockedEntryDeletion failing;
    EXPECT_THROW(ManagedModelLifecycle::removeManagedInstallation(model_, root_, failing), std::system_error);
    // The model's folder is gone; what could not be deleted waits under its hidden name.
    const auto names = rootNames();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names.front().starts_with(".removal-" + model_.id + "-"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_)));
    EXPECT_TRUE(fs::exists(root_ / names.front() / "locked"));
    EXPECT_EQ(refusal(model_), LifecycleCode::installationRecordMissing);
}

}  // namespace ploven::managedModelLifecycleTests
