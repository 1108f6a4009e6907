#include "PLOVENFaldimere/tests/ModelInstallation/LocalHubTestSupport.hpp"

#include "PLOVENCore/Catalogue/ModelAcknowledgementStore.hpp"
#include "PLOVENFaldimere/ModelInstallation/ModelTermsAcknowledgementCheck.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace ploven::modelTermsAcknowledgementCheckTests {

namespace fs = std::filesystem;
using localHubTesting::readFile;
using localHubTesting::writeFile;

constexpr const char* version = "2026-01";

class ModelTermsAcknowledgementCheckTests : public ::testing::Test {
protected:
    fs::path base() const { return folder_.path().toStdString(); }
    fs::path modelsRoot() const { return base() / "PLOVEN" / "Models"; }
    fs::path recordsFolder(const std::string& id) const {
        return base() / "PLOVEN" / "Compliance" / "ModelAcknowledgements" / id;
    }

    // A record written by the store itself, as the installer writes it.
    fs::path record(const CuratedModel& model, ModelAcknowledgementConsent consent = {true, true}) {
        ModelAcknowledgementStore store(base() / "PLOVEN" / "Compliance");
        const auto written = store.record(model, version, "1.0", "100", consent, Date::now(), UUID::random());
        return recordsFolder(model.id) / (lowerCasedID(written.id) + ".json");
    }

    static std::string lowerCasedID(const UUID& id) {
        std::string text = id.uuidString();
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    bool accepted(const CuratedModel& model, std::optional<std::string> catalogueVersion = version) const {
        return ModelTermsAcknowledgementCheck::hasAcceptedAcknowledgement(model, catalogueVersion, modelsRoot());
    }

    CuratedModel model_ = localHubTesting::curatedModel({});
    QTemporaryDir folder_;
};

TEST_F(ModelTermsAcknowledgementCheckTests, ARecordCountsOnlyForTheTermsItWasMadeFor) {
    EXPECT_FALSE(accepted(model_));
    record(model_);
    EXPECT_TRUE(accepted(model_));
    EXPECT_FALSE(accepted(model_, std::nullopt));
    EXPECT_FALSE(accepted(model_, "2027-01"));

    const std::vector<std::pair<const char*, std::function<void(CuratedModel&)>>> changes{
        {"licence", [](CuratedModel& m) { m.licence = "Other"; }},
        {"commercial use", [](CuratedModel& m) { m.commercialUse = "Non-commercial"; }},
        {"publisher", [](CuratedModel& m) { m.publisher = "Other"; }},
        {"repository", [](CuratedModel& m) { m.repository = "other/name"; }},
        {"revision", [](CuratedModel& m) { m.revision = std::string(40, 'e'); }},
        {"no revision", [](CuratedModel& m) { m.revision.reset(); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        auto changed = model_;
        change(changed);
        EXPECT_FALSE(accepted(changed));
    }
}

TEST_F(ModelTermsAcknowledgementCheckTests, RecordsThatAreNotWholeAcceptancesAreSkippedNotFatal) {
    // The store refuses a half consent, so such a record is written by hand from a real one.
    const fs::path real = record(model_);
    const Json json = parseJSON(readFile(real));
    fs::remove(real);
    const std::vector<std::pair<const char*, std::function<void(Json&)>>> edits{
        {"download not authorised", [](Json& j) { j["authorizedNetworkDownload"] = false; }},
        {"algorithm in lower case", [](Json& j) { j["termsDigestAlgorithm"] = "sha-256"; }},
        {"schema version 2", [](Json& j) { j["schemaVersion"] = 2; }},
        {"another digest", [](Json& j) { j["termsDigestSHA256"] = std::string(64, '0'); }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        Json changed = json;
        edit(changed);
        writeFile(recordsFolder(model_.id) / "record.json", documentText(changed));
        EXPECT_FALSE(accepted(model_));
    }
    // Only ".json" files of the model's own folder are read; a malformed one does not end the search.
    writeFile(recordsFolder(model_.id) / "record.json", "{ not json");
    writeFile(recordsFolder(model_.id) / "upper.JSON", documentText(json));
    writeFile(recordsFolder(model_.id) / ".pending.json.tmp", documentText(json));
    writeFile(recordsFolder("CM-OTHER") / "other.json", documentText(json));
    EXPECT_FALSE(accepted(model_));
    writeFile(recordsFolder(model_.id) / "zz-valid.json", documentText(json));
    EXPECT_TRUE(accepted(model_));
}

TEST_F(ModelTermsAcknowledgementCheckTests, AModelsFolderNotNamedModelsKeepsItsComplianceFolderInside) {
    const fs::path root = base() / "Library";
    ModelAcknowledgementStore store(root / "Compliance");
    store.record(model_, version, "1.0", "100", {true, true}, Date::now(), UUID::random());
    EXPECT_TRUE(ModelTermsAcknowledgementCheck::hasAcceptedAcknowledgement(model_, version, root));
    EXPECT_FALSE(accepted(model_));
}

TEST(ModelTermsDigestTests, TheDigestEscapesTheSolidusOfTheRepository) {
    auto model = localHubTesting::curatedModel({}, "M", "owner/name");
    model.revision = "r";
    model.publisher = "P";
    model.licence = "L";
    model.commercialUse = "C";
    EXPECT_EQ(ModelTermsAcknowledgementCheck::currentTermsDigest(model, "v"),
              SHA256::hex(R"({"acknowledgementVersion":"v","commercialUse":"C","licence":"L","modelID":"M",)"
                          R"("publisher":"P","repository":"owner\/name","revision":"r"})"));
    model.revision.reset();
    EXPECT_EQ(ModelTermsAcknowledgementCheck::currentTermsDigest(model, "v"), std::nullopt);
}

}  // namespace ploven::modelTermsAcknowledgementCheckTests
