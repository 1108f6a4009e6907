/*
 * Writes pending attachment commits to a session's journal, lists them and removes them again, in
 * a temporary storage root that the fixture owns. Records get there in two ways: through the
 * service's own write call, or as text placed by hand under a chosen file name, which lets a test
 * offer the listing entries the service would not write. The expectations then look both at the
 * files on disk and at what the listing returns. One test passes no root and redirects the
 * process-wide data root instead, so it has to put that back before it ends.
 */
#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"

#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENCore/tests/AttachmentFileTestSupport.hpp"
#include "PLOVENCore/tests/SessionStoreTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace ploven::attachmentImportServiceTests {
namespace {

namespace fs = std::filesystem;
using Record = AttachmentImportService::PendingAttachmentCommit;

// The digest is filler of the right length, and no file is made for it. The journal tests need
// none, because writing a commit record succeeds without a managed copy on disk.
PLOVENAcceptedAttachment attachment(const std::string& displayName) {
    PLOVENAcceptedAttachment result;
    result.id = UUID::random();
    result.displayName = displayName;
    result.byteCount = 1234;
    result.contentSHA256 = std::string(64, 'a');
    return result;
}

// A journal record's text, for files the tests place by hand.
std::string recordText(const UUID& attachmentID, std::int64_t schemaVersion = 1) {
    // The two names are the display name and the relative file name, equal here. Everything but
    // the id, the time and the schema version is fixed, so a test that passes version 2 changes
    // that one property of a record that is otherwise accepted.
    Record record{schemaVersion, attachmentID, "notes.txt", "notes.txt", 5, std::string(64, 'b'), Date::now()};
    return plainText(record.toJSON());
}

class AttachmentCommitJournal : public ::testing::Test {
protected:
    // Relative to the storage root, because root_.write() takes its paths that way. journal() puts
    // the root in front for checks made directly on the file system.
    fs::path journalInRoot() const { return fs::path("Sessions") / sessionID_.uuidString() / "AttachmentCommitJournal"; }
    fs::path journal() const { return root_.path() / journalInRoot(); }
    fs::path place(const std::string& name, const std::string& text) const { return root_.write(journalInRoot() / name, text); }
    std::vector<UUID> listed() const {
        std::vector<UUID> ids;
        for (const auto& record : AttachmentImportService::pendingAttachmentCommits(sessionID_, root_.path())) {
            ids.push_back(record.attachmentID);
        }
        // The ids are random, so neither their order nor the order of the listing is known
        // beforehand. Sorting both sides by the same text makes a comparison depend on the set of
        // ids alone.
        std::ranges::sort(ids, {}, &UUID::uuidString);
        return ids;
    }

    // GoogleTest builds a new fixture for each test, so every test starts with an empty root and a
    // session id of its own.
    const testing::TemporaryFolder root_{"AttachmentCommitJournal"};
    const UUID sessionID_ = UUID::random();
};

}  // namespace

TEST_F(AttachmentCommitJournal, ARecordLiesBelowTheOverrideAndReadsBackAsWritten) {
    // The slashes separate the two names of a record: the display name is kept whole, trailing
    // slash included, while the relative file name becomes the last real component, "notes.txt".
    const PLOVENAcceptedAttachment notes = attachment("folder/notes.txt/");
    // Taken before the write, so that createdAt can be checked against a lower bound without
    // knowing the exact time.
    const Date before = Date::now();
    AttachmentImportService::writePendingAttachmentCommit(notes, sessionID_, root_.path());

    // No "PLOVENFaldimere" below an override; the journal is a sibling of the managed copies.
    EXPECT_TRUE(fs::is_regular_file(journal() / (notes.id.uuidString() + ".json")));
    EXPECT_EQ(AttachmentImportService::pendingAttachmentCommitDirectory(sessionID_, root_.path()), journal());
    EXPECT_EQ(AttachmentImportService::managedAttachmentsDirectory(sessionID_, root_.path()),
              root_.path() / "Sessions" / sessionID_.uuidString() / "Attachments");
    const auto records = AttachmentImportService::pendingAttachmentCommits(sessionID_, root_.path());
    ASSERT_EQ(records.size(), 1u);
    const Record& record = records.front();
    EXPECT_EQ(record.schemaVersion, 1);
    EXPECT_EQ(record.attachmentID, notes.id);
    EXPECT_EQ(record.displayName, notes.displayName);
    EXPECT_EQ(record.relativeFileName, "notes.txt");
    EXPECT_EQ(record.byteCount, 1234);
    EXPECT_EQ(record.contentSHA256, notes.contentSHA256);
    EXPECT_GE(record.createdAt.secondsSinceReferenceDate(), before.secondsSinceReferenceDate());

    // Compact plain JSON, the date in seconds since 2001.
    const Json stored = parseJSON(testing::fileBytes(journal() / (notes.id.uuidString() + ".json")));
    EXPECT_TRUE(stored.at("createdAt").is_number());
    EXPECT_EQ(stored.at("attachmentID"), notes.id.uuidString());
}

// A journal file as earlier runs wrote it: read back, and written again to the same text.
TEST_F(AttachmentCommitJournal, ARecordedFileReadsBackAndIsWrittenAgainToTheSameText) {
    // The id ends in a letter, and it is upper case as in uuidString(). The file name below is
    // built from that text, and a lower-case name would not be listed.
    const UUID id = *UUID::parse("00000000-0000-4000-8000-00000000000A");
    const std::string recorded =
        R"({"schemaVersion":1,"attachmentID":"00000000-0000-4000-8000-00000000000A","displayName":"folder/notes.txt",)"
        R"("relativeFileName":"notes.txt","byteCount":1234,)"
        R"("contentSHA256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","createdAt":788918400.5})";
    place(id.uuidString() + ".json", recorded);
    const auto records = AttachmentImportService::pendingAttachmentCommits(sessionID_, root_.path());
    ASSERT_EQ(records.size(), 1u);
    const Record expected{1,
                          id,
                          "folder/notes.txt",
                          "notes.txt",
                          1234,
                          std::string(64, 'b'),
                          Date::fromSecondsSinceReferenceDate(788918400.5)};
    // The half second in createdAt has an exact binary form, so the date can be compared for
    // equality after the round trip.
    EXPECT_EQ(records.front(), expected);
    // Comparing the text pins what a field-by-field check would miss: the order of the keys, the
    // absence of spaces, the unescaped slash in the display name and the way the fraction is
    // written.
    EXPECT_EQ(plainText(expected.toJSON()), recorded);
}

TEST_F(AttachmentCommitJournal, WithoutAnOverrideTheStorageLiesInTheApplicationsDataFolder) {
    const testing::TemporaryFolder data("AttachmentData");
    // The override replaces the data root, not the storage root, so the application's folder name
    // is still added below it. A root passed as an argument gets no such folder.
    Locations::overrideDataRoot(data.path() / "share");
    const PLOVENAcceptedAttachment picture = attachment("picture.png");
    AttachmentImportService::writePendingAttachmentCommit(picture, sessionID_);
    const fs::path session = data.path() / "share" / "PLOVENFaldimere" / "Sessions" / sessionID_.uuidString();
    EXPECT_TRUE(fs::is_regular_file(session / "AttachmentCommitJournal" / (picture.id.uuidString() + ".json")));
    EXPECT_EQ(AttachmentImportService::managedAttachmentsDirectory(sessionID_), session / "Attachments");
    // The override is process-wide. Left in place, it would send later tests into a folder that is
    // deleted when this test returns.
    Locations::overrideDataRoot(std::nullopt);
}

TEST_F(AttachmentCommitJournal, OnlyWellFormedRecordsUnderTheirOwnNameAreListed) {
    // The journal folder does not exist yet. That counts as an empty journal, not as an error.
    EXPECT_TRUE(listed().empty());
    EXPECT_FALSE(fs::exists(journal())) << "listing creates nothing";

    const UUID kept = UUID::random();
    const UUID withExtraKey = UUID::random();
    place(kept.uuidString() + ".json", recordText(kept));
    // An unknown key does not disqualify a record. The one-letter digest is accepted too, so the
    // listing does not judge the form of that field.
    Json extra = Record{1, withExtraKey, "a", "a", 1, "c", Date::now()}.toJSON();
    extra["note"] = "ignored";
    place(withExtraKey.uuidString() + ".json", plainText(extra));
    std::vector<UUID> valid{kept, withExtraKey};
    std::ranges::sort(valid, {}, &UUID::uuidString);
    std::string lowerCase = UUID::random().uuidString();
    std::ranges::transform(lowerCase, lowerCase.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    const UUID other = UUID::random();
    Json withoutDate = parseJSON(recordText(other));
    withoutDate.erase("createdAt");
    // Each pair is a file name and its text. The first four hold a record that would be listed
    // under its proper name, so the name alone rules them out. Next come a record whose id is not
    // the one in its file name, one of schema version 2, one without createdAt, and text that is
    // no JSON.
    const std::vector<std::pair<std::string, std::string>> skipped{
        {other.uuidString() + ".JSON", recordText(other)},
        {"." + other.uuidString() + ".json", recordText(other)},
        {lowerCase + ".json", recordText(*UUID::parse(lowerCase))},
        {other.uuidString() + ".json.tmp", recordText(other)},
        {UUID::random().uuidString() + ".json", recordText(other)},
        {other.uuidString() + ".json", recordText(other, 2)},
        {UUID::random().uuidString() + ".json", plainText(withoutDate)},
        {UUID::random().uuidString() + ".json", "{not json"},
    };
    // Each file goes before the next is placed, so a wrongly listed one shows up under its own
    // name in the trace and cannot disturb the cases after it.
    for (const auto& [name, text] : skipped) {
        SCOPED_TRACE(name);
        const fs::path file = place(name, text);
        EXPECT_EQ(listed(), valid);
        EXPECT_TRUE(fs::exists(file)) << "never deleted by the listing";
        fs::remove(file);
    }
    // A link to a valid record, and a folder with a record's name, are no records either.
    const UUID linked = UUID::random();
    // Both entries stay in place for the final listing, which must still give just the two valid
    // ids.
    fs::create_symlink(journal() / (kept.uuidString() + ".json"), journal() / (linked.uuidString() + ".json"));
    fs::create_directory(journal() / (UUID::random().uuidString() + ".json"));
    EXPECT_EQ(listed(), valid);
}

TEST_F(AttachmentCommitJournal, RemovingTakesOnlyThatRecordAndAMissingOneIsNoFailure) {
    const PLOVENAcceptedAttachment first = attachment("a.txt");
    const PLOVENAcceptedAttachment second = attachment("b.txt");
    AttachmentImportService::writePendingAttachmentCommit(first, sessionID_, root_.path());
    AttachmentImportService::writePendingAttachmentCommit(second, sessionID_, root_.path());

    AttachmentImportService::removePendingAttachmentCommit(first.id, sessionID_, root_.path());
    EXPECT_EQ(listed(), std::vector<UUID>{second.id});
    // Removal can be repeated: first for a record that is already gone, then for a session that
    // never had a folder.
    EXPECT_NO_THROW(AttachmentImportService::removePendingAttachmentCommit(first.id, sessionID_, root_.path()));
    EXPECT_NO_THROW(AttachmentImportService::removePendingAttachmentCommit(UUID::random(), UUID::random(), root_.path()));
}

}  // namespace ploven::attachmentImportServiceTests
