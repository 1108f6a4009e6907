/*
 * Runs a session repository kept in one JSON file against real files in a temporary folder. Tests
 * either go through save, sessions and deleteSession or write the file by hand first, then look at
 * the listing and at the bytes on disk. Together they fix the file's format, the order of sessions
 * and what happens to a file that cannot be read.
 */
#include "PLOVENCore/SessionData/JSONSessionRepository.hpp"

#include "PLOVENCore/tests/SessionStoreTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::jsonSessionRepositoryTests {
namespace {

namespace fs = std::filesystem;
using namespace ploven::testing;

class JSONSessionRepositoryTest : public ::testing::Test {
protected:
    TemporaryStoreFolder folder_;
    // Built from folder_, which must therefore be declared first. The nested folder lets the tests
    // see whether missing parents are created.
    fs::path file_ = folder_.root() / "nested" / "sessions.json";
};

TEST_F(JSONSessionRepositoryTest, WithoutAFileListingIsEmptyAndDeletingWritesAnEmptyArray) {
    JSONSessionRepository repository(file_);
    EXPECT_TRUE(repository.sessions().empty());
    // Listing must leave the disk alone. The delete that follows does write, creating the folders
    // although there was no such session.
    EXPECT_FALSE(fs::exists(folder_.root()));
    repository.deleteSession(UUID::random());
    EXPECT_EQ(parseJSON(fileBytes(file_)), Json::array());
}

TEST_F(JSONSessionRepositoryTest, SavesKeepPositionsAndReadBackEqualWithFractionalSeconds) {
    JSONSessionRepository repository(file_);
    // The fractions .25, .5 and .125 are exact in binary and fit in three decimals, so the dates
    // can read back equal.
    auto a = storeTestSession("A", 700000000.25);
    const auto b = storeTestSession("B", 700000001.5);
    const auto c = storeTestSession("C", 700000002.125);
    for (const auto& session : {a, b, c}) repository.save(session);
    a.title = "A again";
    // Saving an id that is already stored replaces that session in place, so a stays ahead of b
    // and c.
    repository.save(a);
    // A new repository on the same path shows that the sessions come from the file and not from
    // memory.
    EXPECT_EQ(JSONSessionRepository(file_).sessions(), (std::vector<PLOVENSession>{a, b, c}));

    const std::string text = fileBytes(file_);
    const std::string fractional = Date::fromSecondsSinceReferenceDate(700000000.25).iso8601(true);
    EXPECT_EQ(fractional.substr(fractional.size() - 5), ".250Z");
    EXPECT_NE(text.find("\"" + fractional + "\""), std::string::npos);
    EXPECT_NE(text.find("\n"), std::string::npos);
    const Json first = parseJSON(text)[0];
    EXPECT_EQ(first, withSortedKeys(first));
}

TEST_F(JSONSessionRepositoryTest, ReadsDocumentsWithWholeSecondDates) {
    JSONSessionRepository repository(file_);
    fs::create_directories(file_.parent_path());
    const UUID id = UUID::random();
    // The text has no turns key, which must read as a session without turns.
    std::ofstream(file_) << R"([{"id":")" << id.uuidString()
                         << R"(","title":"t","createdAt":"2026-03-01T09:30:00Z","updatedAt":"2026-03-01T09:30:00Z",)"
                         << R"("isPinned":false,"isArchived":false}])";
    const auto listed = repository.sessions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].createdAt, Date::parseISO8601("2026-03-01T09:30:00Z"));
    EXPECT_TRUE(listed[0].turns.empty());
}

TEST_F(JSONSessionRepositoryTest, AFileThatDoesNotDecodeFailsEveryOperationAndStaysAsItWas) {
    fs::create_directories(file_.parent_path());
    const auto session = storeTestSession("s", 1);
    // Leaves valid JSON whose session lacks a required key, so the failure comes from decoding the
    // record and not from parsing.
    Json withoutFlag = session.toJSON(JSONForm::document);
    withoutFlag.erase("isPinned");
    for (const std::string& content : {std::string(R"({"not":"an array"})"), plainText(Json::array({withoutFlag})),
                                       std::string("[{")}) {
        SCOPED_TRACE(content);
        std::ofstream(file_, std::ios::trunc) << content;
        JSONSessionRepository repository(file_);
        EXPECT_THROW(repository.sessions(), JSONDecodingError);
        EXPECT_THROW(repository.save(session), JSONDecodingError);
        EXPECT_THROW(repository.deleteSession(session.id), JSONDecodingError);
        // A save or delete must not replace content it could not read, or the sessions in it would
        // be lost.
        EXPECT_EQ(fileBytes(file_), content);
    }
}

TEST_F(JSONSessionRepositoryTest, DuplicateIdsSaveReplacesTheFirstAndDeleteRemovesAll) {
    fs::create_directories(file_.parent_path());
    auto first = storeTestSession("first", 1);
    auto second = first;
    second.title = "second";
    const auto other = storeTestSession("other", 2);
    // Written directly, because save would replace the first session instead of adding a second
    // one with the same id.
    std::ofstream(file_) << plainText(encodeJSON(std::vector<PLOVENSession>{first, other, second},
                                                    JSONForm::documentWithFractionalSeconds));
    JSONSessionRepository repository(file_);
    auto replacement = first;
    replacement.title = "replacement";
    repository.save(replacement);
    const auto listed = repository.sessions();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].title, "replacement");
    // Only the first match was replaced; the later duplicate keeps its place and title until the
    // delete removes both.
    EXPECT_EQ(listed[2].title, "second");
    repository.deleteSession(first.id);
    EXPECT_EQ(repository.sessions(), std::vector<PLOVENSession>{other});
}

}  // namespace
}  // namespace ploven::jsonSessionRepositoryTests
