/*
 * Checks how download jobs and the download queue are stored as JSON under a models folder, and
 * when a stored file is refused. Tests either save and read back through the journal and queue
 * store, or write edited JSON straight to the file to reach states that save would not be asked to
 * produce. A job is tied to its model by a digest of the whole record and to the contents of the
 * staging folder. Anything that does not hold together reads as nullopt, not as a partial result.
 */
#include "PLOVENFaldimere/tests/ModelInstallation/LocalHubTestSupport.hpp"

#include "PLOVENFaldimere/ModelInstallation/ManagedModelDownloadJournal.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelInstaller.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>

namespace ploven::managedModelDownloadJournalTests {

namespace fs = std::filesystem;
using localHubTesting::readFile;
using localHubTesting::writeFile;

class ManagedModelDownloadJournalTests : public ::testing::Test {
protected:
    // The Models folder itself is not created here, just the temporary folder around it. Tests
    // that need a staging folder create it, and the queue test relies on save to make the path.
    fs::path root() const { return fs::path(folder_.path().toStdString()) / "Models"; }

    // The job agrees with model_: 400 is the sum of its 100 and 300 byte files, and the 100
    // retained bytes lie within it. Each call draws a new jobID, so a test that compares jobs must
    // keep one result instead of calling twice.
    ManagedModelDownloadJob job() const {
        return ManagedModelDownloadJob{.schemaVersion = 1,
                                       .jobID = UUID::random(),
                                       .modelID = model_.id,
                                       .repository = model_.repository,
                                       .revision = *model_.revision,
                                       .manifestSHA256 = ManagedModelDownloadJournal::manifestSHA256(model_),
                                       .acknowledgementVersion = "2026-01",
                                       .totalBytes = 400,
                                       .retainedBytes = 100,
                                       .state = ManagedModelDownloadJobState::pausedByUser,
                                       .automaticResumeEnabled = false,
                                       .retryCount = 2,
                                       .lastError = "The network connection was lost.",
                                       .nextRetryAt = Date::fromUnixSeconds(1797501600),
                                       .createdAt = Date::fromUnixSeconds(1797500000),
                                       .updatedAt = Date::fromUnixSeconds(1797501000)};
    }

    // Sizes and digests are set by hand, with no file contents behind them; the tests here work on
    // records and journals and download nothing.
    CuratedModel model_ = [] {
        auto model = localHubTesting::curatedModel({});
        model.files = {{.path = "a.bin", .sizeBytes = 100, .sha256 = std::string(64, 'a')},
                       {.path = "b.bin", .sizeBytes = 300, .sha256 = std::string(64, 'b')}};
        return model;
    }();
    QTemporaryDir folder_;
};

TEST_F(ManagedModelDownloadJournalTests, StoredFormsAreTheRecordedText) {
    ManagedModelDownloadJob stored = job();
    // The random id and the computed digest are replaced by fixed ones so that the whole text can
    // be compared. Key order and date format are part of that text, so reordering or renaming a
    // field fails here.
    stored.jobID = *UUID::parse("00000000-0000-4000-8000-000000000001");
    stored.manifestSHA256 = std::string(64, 'f');
    EXPECT_EQ(plainText(stored.toJSON()),
              R"({"schemaVersion":1,"jobID":"00000000-0000-4000-8000-000000000001","modelID":"CM-TEST-1B-4B",)"
              R"("repository":"test-owner/Test-Model-1B-4bit",)"
              R"("revision":"3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a",)"
              R"("manifestSHA256":"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",)"
              R"("acknowledgementVersion":"2026-01","totalBytes":400,"retainedBytes":100,"state":"pausedByUser",)"
              R"("automaticResumeEnabled":false,"retryCount":2,"lastError":"The network connection was lost.",)"
              R"("nextRetryAt":"2026-12-17T10:00:00Z","createdAt":"2026-12-17T09:33:20Z",)"
              R"("updatedAt":"2026-12-17T09:50:00Z"})");
    EXPECT_EQ(ManagedModelDownloadJob::fromJSON(stored.toJSON(), {.form = JSONForm::document}), stored);
    // Filled by position, so the values must follow the order in which the item's fields are
    // declared.
    const ManagedModelDownloadQueueItem item{1,
                                             *UUID::parse("00000000-0000-4000-8000-000000000002"),
                                             "CM-A",
                                             "tests/CM-A",
                                             "0123abcd",
                                             std::string(64, 'e'),
                                             "2026-01",
                                             Date::fromUnixSeconds(1797500000)};
    EXPECT_EQ(plainText(item.toJSON()),
              R"({"schemaVersion":1,"id":"00000000-0000-4000-8000-000000000002","modelID":"CM-A",)"
              R"("repository":"tests/CM-A","revision":"0123abcd",)"
              R"("manifestSHA256":"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee",)"
              R"("acknowledgementVersion":"2026-01","enqueuedAt":"2026-12-17T09:33:20Z"})");
}

TEST_F(ManagedModelDownloadJournalTests, AJobReadsBackEqualWhileItsRecordAndStagingStillMatch) {
    // Loading looks at the staging folder as well as at the journal file, so the folder is put in
    // place before the job is read back.
    fs::create_directories(*ManagedModelInstaller::stagingFolder(model_, root()));
    const auto written = job();
    ManagedModelDownloadJournal::save(written, root());
    // The file name is made of the model id and the revision, which gives each revision of a model
    // a journal of its own.
    EXPECT_TRUE(fs::exists(root() / (".download-CM-TEST-1B-4B-" + *model_.revision + ".json")));
    EXPECT_EQ(ManagedModelDownloadJournal::load(model_, root()), written);

    // Any change of the record makes the stored job another record's.
    auto relicensed = model_;
    // The id and revision are unchanged, so the same journal file is found. The licence changes
    // the record's digest, and that alone makes the job unusable for the new record.
    relicensed.licence = "Another licence";
    EXPECT_EQ(ManagedModelDownloadJournal::load(relicensed, root()), std::nullopt);
    // An unsafe staging folder too.
    writeFile(*ManagedModelInstaller::stagingFolder(model_, root()) / "extra.bin", "x");
    EXPECT_EQ(ManagedModelDownloadJournal::load(model_, root()), std::nullopt);
}

TEST_F(ManagedModelDownloadJournalTests, AStoredJobThatIsNotWholeOrConsistentIsIgnored) {
    fs::create_directories(*ManagedModelInstaller::stagingFolder(model_, root()));
    // Each edit breaks one thing in a valid job. The two byte checks sit at the edge: 401 retained
    // is one past the total of 400, and a total of 399 is one short of what the model's files add
    // up to.
    const std::vector<std::pair<const char*, std::function<void(Json&)>>> edits{
        {"schema version 2", [](Json& j) { j["schemaVersion"] = 2; }},
        {"unknown state", [](Json& j) { j["state"] = "sleeping"; }},
        {"no createdAt", [](Json& j) { j.erase("createdAt"); }},
        {"negative retained bytes", [](Json& j) { j["retainedBytes"] = -1; }},
        {"retained bytes past the total", [](Json& j) { j["retainedBytes"] = 401; }},
        {"another total", [](Json& j) { j["totalBytes"] = 399; }},
        {"empty acknowledgement version", [](Json& j) { j["acknowledgementVersion"] = ""; }},
        {"another revision", [](Json& j) { j["revision"] = std::string(40, 'c'); }},
        {"a date as a number", [](Json& j) { j["updatedAt"] = 12.5; }},
    };
    const fs::path path = *ManagedModelDownloadJournal::journalPath(model_, root());
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        // A fresh job for each round keeps one edit from carrying over into the next.
        Json json = job().toJSON();
        edit(json);
        writeFile(path, documentText(json));
        EXPECT_EQ(ManagedModelDownloadJournal::load(model_, root()), std::nullopt);
    }
    // The error and retry date may be absent, and an unknown key is ignored. This file takes the
    // same route as the refused ones above and still loads, so it was their edits that caused the
    // refusal.
    Json lenient = job().toJSON();
    lenient.erase("lastError");
    lenient.erase("nextRetryAt");
    lenient["addedLater"] = true;
    writeFile(path, documentText(lenient));
    const auto loaded = ManagedModelDownloadJournal::load(model_, root());
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->lastError);
    EXPECT_FALSE(loaded->nextRetryAt);

    ManagedModelDownloadJournal::remove(model_, root());
    EXPECT_FALSE(fs::exists(path));
    ManagedModelDownloadJournal::remove(model_, root());  // already gone: no error
}

TEST_F(ManagedModelDownloadJournalTests, TheManifestDigestCoversTheWholeRecordAndTotalsSaturate) {
    const std::string digest = ManagedModelDownloadJournal::manifestSHA256(model_);
    EXPECT_EQ(digest.size(), 64U);
    EXPECT_EQ(ManagedModelDownloadJournal::manifestSHA256(model_), digest);
    auto changed = model_;
    // One byte more in one file is enough to change the digest, while the unchanged record gives
    // the same digest each time.
    changed.files[1].sizeBytes = 301;
    EXPECT_NE(ManagedModelDownloadJournal::manifestSHA256(changed), digest);

    auto huge = model_;
    // The sum would be 9 above the largest 64-bit value, and signed overflow is undefined in C++.
    // The total stops at the maximum instead of wrapping to a negative number.
    huge.files = {{.path = "a", .sizeBytes = std::numeric_limits<std::int64_t>::max() - 1, .sha256 = ""},
                  {.path = "b", .sizeBytes = 10, .sha256 = ""}};
    EXPECT_EQ(ManagedModelDownloadJournal::expectedTotalBytes(huge), std::numeric_limits<std::int64_t>::max());
}

TEST_F(ManagedModelDownloadJournalTests, TheQueueFileHoldsTheWholeQueueOrReadsAsNone) {
    // A missing file reads as nullopt, while a saved empty queue reads as an empty list. Callers
    // can therefore tell no stored queue from a queue with nothing in it.
    EXPECT_EQ(ManagedModelDownloadQueueStore::read(root()), std::nullopt);
    ManagedModelDownloadQueueStore::save({}, root());
    EXPECT_EQ(ManagedModelDownloadQueueStore::read(root()), std::vector<ManagedModelDownloadQueueItem>{});

    const ManagedModelDownloadQueueItem item{.schemaVersion = 1,
                                             .id = UUID::random(),
                                             .modelID = model_.id,
                                             .repository = model_.repository,
                                             .revision = *model_.revision,
                                             .manifestSHA256 = ManagedModelDownloadJournal::manifestSHA256(model_),
                                             .acknowledgementVersion = "2026-01",
                                             .enqueuedAt = Date::fromUnixSeconds(1797501600)};
    auto second = item;
    second.id = UUID::random();
    second.modelID = "CM-OTHER";
    ManagedModelDownloadQueueStore::save({item, second}, root());
    // Saving replaces the empty queue written before, and the items come back in the order they
    // were given.
    EXPECT_EQ(ManagedModelDownloadQueueStore::read(root()), (std::vector{item, second}));
    EXPECT_NE(readFile(root() / ".download-queue.json").find("\"enqueuedAt\": \"2026-12-17T10:00:00Z\""),
              std::string::npos);

    Json record = parseJSON(readFile(root() / ".download-queue.json"));
    // Just the second item is damaged, yet the intact first one is not returned either: a queue is
    // read whole or not at all.
    record["items"][1].erase("enqueuedAt");
    writeFile(root() / ".download-queue.json", documentText(record));
    EXPECT_EQ(ManagedModelDownloadQueueStore::read(root()), std::nullopt);
    record = parseJSON(readFile(root() / ".download-queue.json"));
    record["schemaVersion"] = 2;
    // The damaged items are cleared out first. An empty list was accepted earlier, so the refusal
    // here comes from schema version 2.
    record["items"] = Json::array();
    writeFile(root() / ".download-queue.json", documentText(record));
    EXPECT_EQ(ManagedModelDownloadQueueStore::read(root()), std::nullopt);
}

}  // namespace ploven::managedModelDownloadJournalTests
