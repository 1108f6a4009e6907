#include "PLOVENAnnouncements/AnnouncementHistoryStore.hpp"
#include "PLOVENCore/tests/AttachmentFileTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace ploven::announcementHistoryTests {
namespace {

Date at(const char* text) { return *Date::parseISO8601(text); }

AnnouncementItem item(std::string id, std::int64_t revision) {
    AnnouncementItem result;
    result.identity = {std::move(id), revision};
    result.publishedAt = at("2026-03-01T10:00:00Z");
    result.title = "T";
    return result;
}

AnnouncementManifest manifest(std::int64_t feedRevision, std::vector<AnnouncementItem> items) {
    AnnouncementManifest result;
    result.feedRevision = feedRevision;
    result.items = std::move(items);
    return result;
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

void write(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string loadFailure(const AnnouncementHistoryStore& store) {
    try {
        store.load();
    } catch (const AnnouncementHistoryStoreError& error) {
        return error.what();
    }
    return "loaded";
}

}  // namespace

TEST(AnnouncementHistory, ReconcileAddsEachNewRevisionOnceAndKeepsEveryRecord) {
    AnnouncementHistory history;
    const AnnouncementIdentity first{"welcome", 1};
    history.reconcile(manifest(3, {item("welcome", 1)}), at("2026-03-02T00:00:00Z"));
    history.setRead(first, true, at("2026-03-03T00:00:00Z"));
    history.setSuppressed(first, true, at("2026-03-03T00:00:00Z"));
    const AnnouncementHistory before = history;

    AnnouncementItem moved = item("welcome", 1);
    moved.publishedAt = at("2026-03-05T00:00:00Z");
    history.reconcile(manifest(3, {moved}), at("2026-03-04T00:00:00Z"));
    EXPECT_EQ(history, before) << "a known revision keeps its record, publication time included";

    history.reconcile(manifest(4, {item("welcome", 2)}), at("2026-03-06T00:00:00Z"));
    EXPECT_EQ(history.lastFeedRevision, 4);
    ASSERT_EQ(history.records.size(), 2u);
    EXPECT_EQ(*history.record(first), before.records.at("welcome#1")) << "an item that left the feed keeps its state";
    const AnnouncementRecord* second = history.record({"welcome", 2});
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->id(), "welcome#2");
    EXPECT_EQ(second->firstReceivedAt, at("2026-03-06T00:00:00Z"));
    EXPECT_FALSE(second->isRead());
    EXPECT_FALSE(second->isSuppressed());

    history.reconcile(manifest(5, {}), at("2026-03-07T00:00:00Z"));
    EXPECT_EQ(history.lastFeedRevision, 5);
    EXPECT_EQ(history.records.size(), 2u);
}

TEST(AnnouncementHistory, StoredFormIsTheRecordedText) {
    AnnouncementHistory history;
    history.records["news#2"] = {.identity = {"news", 2},
                                 .publishedAt = at("2026-03-01T10:00:00Z"),
                                 .firstReceivedAt = at("2026-03-01T11:00:00Z"),
                                 .firstShownAt = at("2026-03-01T12:00:00Z"),
                                 .lastShownAt = at("2026-03-02T12:00:00Z"),
                                 .readAt = at("2026-03-02T13:00:00Z"),
                                 .suppressedAt = at("2026-03-03T13:00:00Z")};
    history.records["tips#1"] = {.identity = {"tips", 1},
                                 .publishedAt = at("2026-02-01T10:00:00Z"),
                                 .firstReceivedAt = at("2026-02-01T11:00:00Z")};
    history.lastCheckAt = at("2026-03-04T08:00:00Z");
    history.lastSuccessfulCheckAt = at("2026-03-04T07:00:00Z");
    history.lastETag = "\"v7\"";
    history.lastFeedRevision = 7;
    EXPECT_EQ(plainText(history.toJSON(JSONForm::document)),
              R"({"schemaVersion":1,"records":{"news#2":{"identity":{"id":"news","revision":2},)"
              R"("publishedAt":"2026-03-01T10:00:00Z","firstReceivedAt":"2026-03-01T11:00:00Z",)"
              R"("firstShownAt":"2026-03-01T12:00:00Z","lastShownAt":"2026-03-02T12:00:00Z",)"
              R"("readAt":"2026-03-02T13:00:00Z","suppressedAt":"2026-03-03T13:00:00Z"},)"
              R"("tips#1":{"identity":{"id":"tips","revision":1},"publishedAt":"2026-02-01T10:00:00Z",)"
              R"("firstReceivedAt":"2026-02-01T11:00:00Z"}},"lastCheckAt":"2026-03-04T08:00:00Z",)"
              R"("lastSuccessfulCheckAt":"2026-03-04T07:00:00Z","lastETag":"\"v7\"","lastFeedRevision":7})");
    EXPECT_EQ(AnnouncementHistory::fromJSON(history.toJSON(JSONForm::document), {.form = JSONForm::document}), history);
}

TEST(AnnouncementHistory, ShownReadAndHiddenChangeOnlyRecordedItems) {
    AnnouncementHistory history;
    const AnnouncementIdentity known{"known", 1};
    const AnnouncementIdentity unknown{"unknown", 1};
    history.reconcile(manifest(1, {item("known", 1)}), at("2026-03-01T00:00:00Z"));

    history.markShown(known, at("2026-03-02T00:00:00Z"));
    history.markShown(known, at("2026-03-03T00:00:00Z"));
    EXPECT_EQ(history.record(known)->firstShownAt, at("2026-03-02T00:00:00Z"));
    EXPECT_EQ(history.record(known)->lastShownAt, at("2026-03-03T00:00:00Z"));

    history.setRead(known, true, at("2026-03-04T00:00:00Z"));
    history.setRead(known, true, at("2026-03-05T00:00:00Z"));
    EXPECT_EQ(history.record(known)->readAt, at("2026-03-05T00:00:00Z"));
    history.setRead(known, false, at("2026-03-06T00:00:00Z"));
    EXPECT_FALSE(history.record(known)->isRead());

    const AnnouncementHistory before = history;
    history.markShown(unknown, at("2026-03-07T00:00:00Z"));
    history.setRead(unknown, true, at("2026-03-07T00:00:00Z"));
    history.setSuppressed(unknown, true, at("2026-03-07T00:00:00Z"));
    EXPECT_EQ(history, before);
    EXPECT_EQ(history.record(unknown), nullptr);
    EXPECT_FALSE(history.isSuppressed(unknown));

    history.reconcile(manifest(2, {item("known", 1), item("hidden", 1)}), at("2026-03-08T00:00:00Z"));
    history.setSuppressed({"hidden", 1}, true, at("2026-03-08T00:00:00Z"));
    EXPECT_TRUE(history.isSuppressed({"hidden", 1}));
    std::vector<std::string> pending;
    for (const auto& entry : history.pendingPresentation({item("never", 1), item("hidden", 1), item("known", 1)})) {
        pending.push_back(entry.id());
    }
    EXPECT_EQ(pending, (std::vector<std::string>{"known#1"})) << "shown items stay pending until hidden";
}

TEST(AnnouncementHistoryStore, SavesPrivatelyAndReadsBackWholeSeconds) {
    const testing::TemporaryFolder folder("announcement-history");
    const auto file = AnnouncementHistoryStore::defaultLocation(folder.path() / "support");
    EXPECT_EQ(file, folder.path() / "support/PLOVEN/Announcements/AnnouncementHistory.json");
    const AnnouncementHistoryStore store(file);
    EXPECT_EQ(store.load(), AnnouncementHistory());
    EXPECT_FALSE(std::filesystem::exists(file.parent_path())) << "a load creates nothing";

    AnnouncementHistory history;
    history.reconcile(manifest(7, {item("a", 1), item("b", 2)}), at("2026-03-02T00:00:00Z"));
    history.markShown({"a", 1}, at("2026-03-03T04:05:06Z"));
    history.setSuppressed({"b", 2}, true, at("2026-03-04T00:00:00Z"));
    history.lastCheckAt = at("2026-03-05T00:00:00Z");
    history.lastETag = "\"v7\"";
    store.save(history);
    EXPECT_EQ(store.load(), history);
    EXPECT_EQ(modeOf(file), 0600u);
    for (const char* folderName : {"support", "support/PLOVEN", "support/PLOVEN/Announcements"}) {
        EXPECT_EQ(modeOf(folder.path() / folderName), 0700u) << folderName;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1) << "no temporary file is left";

    std::ifstream stream(file);
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\n  \"lastCheckAt\": \"2026-03-05T00:00:00Z\",\n  \"lastETag\""), std::string::npos) << text;
    EXPECT_EQ(text.find("readAt"), std::string::npos) << "absent times are left out";

    history.lastSuccessfulCheckAt = at("2026-03-05T00:00:00Z").addingSeconds(0.75);
    store.save(history);
    EXPECT_EQ(store.load().lastSuccessfulCheckAt, at("2026-03-05T00:00:00Z"));
}

TEST(AnnouncementHistoryStore, RefusesAFileThatIsNoHistoryOfSchemaOne) {
    const testing::TemporaryFolder folder("announcement-history");
    const AnnouncementHistoryStore store(folder.path() / "AnnouncementHistory.json");
    write(store.fileURL(), R"({"schemaVersion":2,"records":{}})");
    EXPECT_EQ(loadFailure(store), "unsupported schema 2");
    for (const char* corrupt : {"{}", "not json", R"({"schemaVersion":1})", R"({"schemaVersion":1,"records":[]})",
                                R"({"schemaVersion":1,"records":{"a#1":{"identity":{"id":"a"},"publishedAt":"2026-03-01T00:00:00Z","firstReceivedAt":"2026-03-01T00:00:00Z"}}})"}) {
        write(store.fileURL(), corrupt);
        const std::string failure = loadFailure(store);
        EXPECT_NE(failure, "loaded") << corrupt;
        EXPECT_NE(failure.find("could not be read"), std::string::npos) << failure;
    }
    write(store.fileURL(), R"({"schemaVersion":1,"extra":true,"lastETag":null,"records":{"other-key":{"identity":{"id":"a","revision":1,"x":0},
        "publishedAt":"2026-03-01T00:00:00Z","firstReceivedAt":"2026-03-01T00:00:00Z","readAt":null}}})");
    const AnnouncementHistory loaded = store.load();
    EXPECT_FALSE(loaded.lastETag.has_value());
    ASSERT_EQ(loaded.records.count("other-key"), 1u) << "the map key is not compared with the identity";
    EXPECT_FALSE(loaded.records.at("other-key").isRead());

    std::filesystem::remove(store.fileURL());
    std::filesystem::create_directory(store.fileURL());
    EXPECT_THROW(store.load(), std::system_error);
}

}  // namespace ploven::announcementHistoryTests
