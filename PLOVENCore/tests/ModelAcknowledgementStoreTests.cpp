#include "PLOVENCore/Catalogue/ModelAcknowledgementStore.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/tests/CatalogueTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ploven::modelAcknowledgementStoreTests {

namespace {

namespace fs = std::filesystem;
using namespace catalogueTest;
using AcknowledgementCode = ModelAcknowledgementError::Code;

const ModelAcknowledgementConsent both{true, true};
const UUID firstID = *UUID::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

class ModelAcknowledgementStoreTests : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "PLOVENCompliance-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    std::optional<AcknowledgementCode> refusal(const CuratedModel& model, const ModelAcknowledgementConsent& consent,
                                const std::string& build = "42") {
        try {
            store_().record(model, "ack-1", "1.0", build, consent, Date::fromUnixSeconds(1'772'357'405), UUID::random());
            return std::nullopt;
        } catch (const ModelAcknowledgementError& error) {
            return error.code();
        }
    }
    ModelAcknowledgementStore store_() { return ModelAcknowledgementStore(root_); }

    fs::path root_;
};

}  // namespace

TEST_F(ModelAcknowledgementStoreTests, TermsDigestSpellsTheSnapshot) {
    CuratedModel model = installableModel();
    model.repository = "org/model";
    model.commercialUse = "Zürich \"quoted\"";
    const std::string expected =
        "{\"acknowledgementVersion\":\" v1 \",\"commercialUse\":\"Zürich \\\"quoted\\\"\",\"licence\":\"Apache-2.0\","
        "\"modelID\":\"CM-TINY-1B-4B\",\"publisher\":\"Tests\",\"repository\":\"org\\/model\",\"revision\":\"" +
        revisionA + "\"}";
    EXPECT_EQ(ModelAcknowledgementStore::termsDigest(model, " v1 "), SHA256::hex(expected));
    EXPECT_NE(ModelAcknowledgementStore::termsDigest(model, "v1"), ModelAcknowledgementStore::termsDigest(model, " v1 "));
}

TEST_F(ModelAcknowledgementStoreTests, RecordsAndReadsBack) {
    auto store = store_();
    const Date when = Date::fromUnixSeconds(1'772'357'405.75);
    const auto written = store.record(installableModel(), " ack-1 ", "1.0", "42", both, when, firstID);
    EXPECT_EQ(written.acknowledgedAt, when);
    EXPECT_EQ(written.networkHost, "huggingface.co");

    const fs::path file = root_ / "ModelAcknowledgements" / "CM-TINY-1B-4B" / "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.json";
    ASSERT_TRUE(fs::exists(file));
    std::ifstream stream(file);
    const Json json = parseJSON(std::string(std::istreambuf_iterator<char>(stream), {}));
    EXPECT_EQ(json["id"], "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(json["acknowledgedAt"], "2026-03-01T09:30:05Z");
    EXPECT_EQ(json["acknowledgementVersion"], " ack-1 ");

    // The same id again: refused, and the record written first stays as it was, alone.
    const auto bytes = [&] {
        std::ifstream again(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(again), {});
    };
    const std::string first = bytes();
    try {
        store.record(installableModel(), "ack-2", "2.0", "43", both, when, firstID);
        ADD_FAILURE() << "a second record of one id";
    } catch (const ModelAcknowledgementError& error) {
        EXPECT_EQ(error.code(), AcknowledgementCode::recordAlreadyExists);
    }
    EXPECT_EQ(bytes(), first);
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    std::ofstream(root_ / "ModelAcknowledgements" / "CM-TINY-1B-4B" / "notes.txt") << "stray";
    store.record(installableModel("CM-A"), "ack-1", "1.0", "42", both, when, UUID::random());
    const auto records = store.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].modelID, "CM-A");
    ModelAcknowledgementRecord truncated = written;
    truncated.acknowledgedAt = Date::fromUnixSeconds(1'772'357'405);
    EXPECT_EQ(records[1], truncated);
}

// A record and its folders are the owner's alone whatever the umask; one an earlier version left open to
// every user is closed when the records are read.
TEST_F(ModelAcknowledgementStoreTests, RecordsAreTheOwnersAlone) {
    const auto modeOf = [](const fs::path& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    };
    const mode_t umask = ::umask(022);
    auto store = store_();
    store.record(installableModel(), "ack-1", "1.0", "42", both, Date::fromUnixSeconds(1'772'357'405), firstID);
    const fs::path folder = root_ / "ModelAcknowledgements" / "CM-TINY-1B-4B";
    const fs::path file = folder / "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.json";
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder.parent_path()), 0700u);

    fs::permissions(file, fs::perms(0644));
    EXPECT_EQ(store.records().size(), 1u);
    EXPECT_EQ(modeOf(file), 0600u);
    ::umask(umask);
}

TEST_F(ModelAcknowledgementStoreTests, RefusesWithoutConsentOrAValidModel) {
    EXPECT_EQ(refusal(blockedModel(), {true, false}), AcknowledgementCode::consentRequired);
    EXPECT_EQ(refusal(blockedModel(), both), AcknowledgementCode::invalidRecord);
    CuratedModel shortRevision = installableModel();
    shortRevision.revision = revisionA.substr(1);
    EXPECT_EQ(refusal(shortRevision, both), AcknowledgementCode::invalidRecord);
    CuratedModel notHex = installableModel();
    notHex.revision = std::string(40, 'z');
    EXPECT_EQ(refusal(notHex, both), std::nullopt);
    EXPECT_EQ(refusal(installableModel(), both, "  \n"), AcknowledgementCode::invalidRecord);
    EXPECT_EQ(refusal(installableModel(".."), both), AcknowledgementCode::invalidRecord);
}

TEST_F(ModelAcknowledgementStoreTests, ReadingIsAllOrNothing) {
    EXPECT_TRUE(store_().records().empty());
    store_().record(installableModel(), "ack-1", "1.0", "42", both, Date::now(), UUID::random());
    const fs::path folder = root_ / "ModelAcknowledgements" / "CM-TINY-1B-4B";
    std::ofstream(folder / ".abc.tmp") << "partial";
    EXPECT_EQ(store_().records().size(), 1u);
    std::ofstream(folder / "corrupt.json") << "{}";
    EXPECT_THROW(store_().records(), JSONDecodingError);
}

}  // namespace ploven::modelAcknowledgementStoreTests
