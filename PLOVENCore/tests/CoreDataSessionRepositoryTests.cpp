/*
 * Exercises the session store from its table models up to whole repositories, mostly against real
 * SQLite files in a temporary folder. The schema tests work on the models alone or on an in-memory
 * database. The store tests save and list through a repository, and open the same file through a
 * separate raw connection to plant damage or check what was written. Repositories often sit in
 * their own block, or in a single statement, so that they are gone before the file is altered or
 * reopened. The conversion tests write stores of earlier versions with plain SQL and expect the
 * first repository call to bring them to the current layout with equal contents.
 */
#include "PLOVENCore/CoreDataSessionRepository/CoreDataSessionRepository.hpp"

#include "PLOVENCore/CoreDataSessionRepository/SQLiteDatabase.hpp"
#include "PLOVENCore/tests/SessionStoreTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace ploven::coreDataSessionRepositoryTests {
namespace {

namespace fs = std::filesystem;
using namespace ploven::testing;
using Repository = CoreDataSessionRepository;

// Keeps the order of the properties, so comparing the result with a list checks their order as
// well as their names.
std::vector<std::string> attributeNames(const SessionStoreEntity& entity) {
    std::vector<std::string> names;
    for (const auto& property : entity.properties) names.push_back(property.name);
    return names;
}

// Order matters here too: other code in these tests takes entities[0] as the session table.
std::vector<std::string> entityNames(const SessionStoreModel& model) {
    std::vector<std::string> names;
    for (const auto& entity : model.entities) names.push_back(entity.name);
    return names;
}

// The ten versions, oldest first, as the store builds them.
std::vector<SessionStoreModel> allVersions() {
    // Index i holds version i + 1, so versions[2] is V3 and the last element is the current model.
    // Tests below rely on both.
    std::vector<SessionStoreModel> versions = Repository::makeEarlierModels();
    versions.push_back(Repository::makeCurrentModel());
    return versions;
}

// Runs `call` and hands back the code of the store error it throws. Another exception, or none,
// records a failure and returns a value-initialised code, so the caller's comparison still runs.
// The recorded failure is what counts, as that zero value might equal the expected code.
CoreDataSessionRepositoryError::Code storeErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CoreDataSessionRepositoryError& error) {
        return error.code();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected error: " << error.what();
        return {};
    }
    ADD_FAILURE() << "expected unsupportedStoreModel";
    return {};
}

// Raw SQL has to bind an id as the bytes of a blob, because that is how the id column is matched.
// SQLite never treats a text value as equal to a blob, so `WHERE id = ?1` with the id as text
// would find no row.
std::vector<std::uint8_t> blobOf(const UUID& id) { return {id.bytes().begin(), id.bytes().end()}; }

// Puts `text` in place of every row's transcript, as another build of the store could have written it.
void overwriteStoredTurns(const fs::path& store, const std::string& text) {
    // The UPDATE has no WHERE clause, so callers keep a single session in the store. The text is
    // bound as text and cast, which stores the same bytes as a blob.
    SQLiteDatabase raw(store, SQLiteDatabase::OpenMode::readWrite);
    raw.prepare("UPDATE SessionRecord SET turnsData = CAST(?1 AS BLOB)").bind(1, std::string_view(text)).run();
}

// ---- Schema ------------------------------------------------------------------------------------

TEST(SessionStoreSchemaTest, CurrentModelHasEveryAttributeInTableOrder) {
    // The lists are compared in order, so moving an attribute or a table fails this test just as
    // dropping one does.
    const SessionStoreModel model = Repository::makeCurrentModel();
    EXPECT_EQ(model.versionIdentifiers, std::set<std::string>{"PLOVENModelV10"});
    EXPECT_EQ(entityNames(model), (std::vector<std::string>{"SessionRecord", "ProjectRecord", "NotebookFolderRecord"}));
    EXPECT_EQ(attributeNames(model.entities[0]),
              (std::vector<std::string>{"id", "title", "createdAt", "updatedAt", "isPinned", "isArchived", "turnsData",
                                        "contextSummaryData", "attachmentRejectionsData", "attachmentsData",
                                        "selectedModelID", "selectedModelRevision", "projectID", "folderID",
                                        "companionCharacter", "qwen4ConfigurationData"}));
    EXPECT_EQ(attributeNames(model.entities[1]), (std::vector<std::string>{"id", "name", "createdAt", "updatedAt"}));
    EXPECT_EQ(attributeNames(model.entities[2]),
              (std::vector<std::string>{"id", "notebookID", "parentFolderID", "name", "sortOrder", "createdAt",
                                        "updatedAt"}));
    // The outer list holds the constraints and the inner one the attributes of each, so this is
    // one constraint on `id` alone. It is what lets the database refuse a second row with the same
    // id.
    for (const auto& entity : model.entities) {
        EXPECT_EQ(entity.managedObjectClassName, "NSManagedObject");
        EXPECT_EQ(entity.uniquenessConstraints, (std::vector<std::vector<std::string>>{{"id"}}));
    }
    // ASSERT ends the test on a null result, before the pointer is used below.
    const auto* sortOrder = model.entities[2].attribute("sortOrder");
    ASSERT_NE(sortOrder, nullptr);
    EXPECT_EQ(sortOrder->type, SessionStoreAttributeType::integer64);
    EXPECT_EQ(sortOrder->defaultValue, SessionStoreAttribute::DefaultValue(std::int64_t{0}));
    EXPECT_EQ(model.entities[0].attribute("id")->type, SessionStoreAttributeType::uuid);
    EXPECT_FALSE(model.entities[0].attribute("id")->isOptional);
    EXPECT_TRUE(model.entities[0].attribute("qwen4ConfigurationData")->isOptional);
}

// Turns on every switch except the project association. The folder table and the folderID column
// then have to stay out although their own switches are on, since a folder belongs to a project
// through its notebookID.
TEST(SessionStoreSchemaTest, FolderSwitchesNeedTheProjectAssociation) {
    // Designated initialisers must follow the order in which the members are declared, so a new
    // switch has to be inserted at its matching place.
    const SessionStoreModel model = Repository::makeModel("X", {.includesTurns = true,
                                                                .includesContextSummary = true,
                                                                .includesAttachmentRejections = true,
                                                                .includesAttachments = true,
                                                                .includesSessionModelSelection = true,
                                                                .includesProjectAssociation = false,
                                                                .includesNotebookFolders = true,
                                                                .includesFolderAssociation = true,
                                                                .includesCompanionCharacter = true,
                                                                .includesQwen4Configuration = true});
    EXPECT_EQ(entityNames(model), std::vector<std::string>{"SessionRecord"});
    EXPECT_EQ(model.entities[0].attribute("folderID"), nullptr);
    EXPECT_EQ(model.entities[0].attribute("projectID"), nullptr);
    // A switch that has nothing to do with projects still takes effect, which shows that only the
    // dependent parts are dropped.
    EXPECT_NE(model.entities[0].attribute("companionCharacter"), nullptr);
}

// Checks each model against the metadata of each version: with ten versions that is 100 pairs, of
// which only the ten with i == j may match. Were two versions to accept the same metadata, a store
// file could not tell which of them it belongs to.
TEST(SessionStoreSchemaTest, EachVersionIsRecognisedOnlyByItsOwnColumnSets) {
    const auto versions = allVersions();
    // V1 is the baseline with one table and six attributes. It has no transcript column, so a
    // session converted from it has no turns.
    EXPECT_EQ(attributeNames(versions[0].entities[0]),
              (std::vector<std::string>{"id", "title", "createdAt", "updatedAt", "isPinned", "isArchived"}));
    EXPECT_EQ(versions[0].entities.size(), 1u);
    for (std::size_t i = 0; i < versions.size(); ++i) {
        const SessionStoreMetadata metadata = versions[i].storeMetadata();
        for (std::size_t j = 0; j < versions.size(); ++j) {
            EXPECT_EQ(versions[j].isCompatibleWithStoreMetadata(metadata), i == j) << "V" << i + 1 << " vs V" << j + 1;
        }
    }
    // Two builds with the same switches are separate values that match the same files.
    EXPECT_TRUE(Repository::makeLegacyV3Model().isCompatibleWithStoreMetadata(versions[2].storeMetadata()));
}

// The rows go in through plain SQL, without a repository, so the missing values can come only from
// the defaults that createTables put in the tables. Concatenation checks several columns at once:
// "New Session", then 0 for isPinned and 0 for isArchived, gives "New Session00".
TEST(SessionStoreSchemaTest, DefaultsFillAttributesLeftOutOfAnInsert) {
    SQLiteDatabase database(":memory:", SQLiteDatabase::OpenMode::readWriteCreate);
    Repository::makeCurrentModel().createTables(database);
    const UUID id = UUID::random();
    auto insert = database.prepare("INSERT INTO SessionRecord (id, createdAt, updatedAt) VALUES (?1, 1, 1)");
    insert.bind(1, std::span<const std::uint8_t>(blobOf(id))).run();
    database.prepare("INSERT INTO ProjectRecord (id, createdAt, updatedAt) VALUES (x'01', 1, 1)").run();
    database.prepare("INSERT INTO NotebookFolderRecord (id, notebookID, createdAt, updatedAt) VALUES (x'01', x'02', 1, 1)")
        .run();
    EXPECT_EQ(database.queryText("SELECT title || isPinned || isArchived FROM SessionRecord"), "New Session00");
    EXPECT_EQ(database.queryText("SELECT name FROM ProjectRecord"), "New Project");
    EXPECT_EQ(database.queryText("SELECT name || sortOrder FROM NotebookFolderRecord"), "Folder0");
    // Preparing and binding stay outside EXPECT_THROW, so only running the second insert with the
    // same id can satisfy it.
    auto duplicate = database.prepare("INSERT INTO SessionRecord (id, createdAt, updatedAt) VALUES (?1, 1, 1)");
    duplicate.bind(1, std::span<const std::uint8_t>(blobOf(id)));
    EXPECT_THROW(duplicate.run(), SQLiteError);
}

// ---- Store -------------------------------------------------------------------------------------

class CoreDataSessionRepositoryTest : public ::testing::Test {
protected:
    // Must stay ahead of `store_`: members are initialised in the order they are declared, and the
    // initialiser of `store_` calls folder_.storeURL(). GoogleTest builds a new fixture for each
    // test, so each one starts with its own members.
    TemporaryStoreFolder folder_;
    fs::path store_ = folder_.storeURL();
};

TEST_F(CoreDataSessionRepositoryTest, AFreshLocationGetsAPrivateFolderAndAnEmptyWALStore) {
    Repository repository(store_);
    // Constructing a repository leaves the disk alone. The folder and the file appear with the
    // first call, here sessions().
    EXPECT_FALSE(fs::exists(folder_.root()));
    EXPECT_TRUE(repository.sessions().empty());
    struct stat status {};
    ASSERT_EQ(::stat(store_.parent_path().c_str(), &status), 0);
    // The mask removes the file type bits and leaves the permissions. They must be exactly 0700,
    // which gives the group and others no access to the folder.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(store_));
    // The side files are checked while `repository` is still open, because SQLite normally deletes
    // them when the last connection to a WAL database closes.
    EXPECT_TRUE(fs::exists(store_.string() + "-wal"));
    EXPECT_TRUE(fs::exists(store_.string() + "-shm"));
    // WAL mode is recorded in the database file itself, so a second connection that never asked
    // for it reports it as well.
    EXPECT_EQ(SQLiteDatabase(store_, SQLiteDatabase::OpenMode::readWrite).queryText("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(Repository::defaultStoreURL().filename(), "PLOVEN.sqlite");
    EXPECT_EQ(Repository::defaultStoreURL().parent_path().filename(), "Database");
}

TEST_F(CoreDataSessionRepositoryTest, SessionsRoundTripAndSavingAgainReplacesEveryField) {
    // The quarter second would be lost if dates were cut to whole seconds. It has an exact binary
    // form, so the equality below does not depend on rounding.
    PLOVENSession session = storeTestSession("first", 700000100.25);
    {
        // This repository is destroyed before the next one opens, so the session compared below
        // has to come from the file.
        Repository repository(store_);
        repository.save(session);
    }
    Repository reopened(store_);
    ASSERT_EQ(reopened.sessions(), std::vector<PLOVENSession>{session});

    // The id stays the same while optional fields are emptied. A save that skipped empty fields
    // would leave the earlier values in the row, and the listing would no longer equal `session`.
    session.title = "second";
    session.contextSummary.reset();
    session.qwen4Configuration.reset();
    session.companionCharacter.reset();
    session.projectID.reset();
    session.folderID.reset();
    session.selectedModelID.reset();
    session.turns.clear();
    reopened.save(session);
    EXPECT_EQ(reopened.sessions(), std::vector<PLOVENSession>{session});
    SQLiteDatabase raw(store_, SQLiteDatabase::OpenMode::readWrite);
    EXPECT_EQ(raw.queryText("SELECT count(*) FROM SessionRecord"), "1");
    // quote() turns a NULL into the text NULL. Without it, joining with || would make the whole
    // result NULL. An empty transcript is stored as an empty JSON array and not as NULL, hence
    // "NULL/NULL/[]".
    EXPECT_EQ(raw.queryText("SELECT quote(contextSummaryData) || '/' || quote(qwen4ConfigurationData) || '/' || "
                            "CAST(turnsData AS TEXT) FROM SessionRecord"),
              "NULL/NULL/[]");
}

TEST_F(CoreDataSessionRepositoryTest, ListingOrdersAndDeletingAnUnknownIdIsNoError) {
    Repository repository(store_);
    // The later time has to be listed first, and `older` is saved first, so the expected order is
    // the reverse of the order of saving.
    const auto older = storeTestSession("older", 700000000);
    const auto newer = storeTestSession("newer", 700000500);
    repository.save(older);
    repository.save(newer);
    EXPECT_EQ(repository.sessions(), (std::vector<PLOVENSession>{newer, older}));
    // No row has this id. The call must return without throwing, and the listing below shows that
    // it took nothing else with it.
    repository.deleteSession(UUID::random());
    repository.deleteSession(older.id);
    EXPECT_EQ(repository.sessions(), std::vector<PLOVENSession>{newer});

    const auto projectA = storeTestProject("A", 10);
    const auto projectB = storeTestProject("B", 20);
    repository.save(projectA);
    repository.save(projectB);
    EXPECT_EQ(repository.projects(), (std::vector<PLOVENProject>{projectB, projectA}));

    // Folders sort by sortOrder and then by name: ("a", 0), ("b", 0), ("b", 1). They are saved in
    // exactly the reverse order, so the order of insertion cannot pass by chance. The folder saved
    // under projectB must not show up in this notebook.
    const UUID notebook = projectA.id;
    const auto second = storeTestFolder(notebook, std::nullopt, "b", 1);
    const auto firstB = storeTestFolder(notebook, std::nullopt, "b", 0);
    const auto firstA = storeTestFolder(notebook, std::nullopt, "a", 0);
    repository.save(second);
    repository.save(firstB);
    repository.save(firstA);
    repository.save(storeTestFolder(projectB.id, std::nullopt, "elsewhere"));
    EXPECT_EQ(repository.folders(notebook), (std::vector<PLOVENNotebookFolder>{firstA, firstB, second}));
}

// Builds a chain of three folders, a sibling beside it, and two folders that are each other's
// parent. Deleting the top of the chain must take all three levels and nothing else, and deletion
// must also come to an end on the circle.
TEST_F(CoreDataSessionRepositoryTest, DeletingAFolderRemovesItsWholeSubtreeAndUnfilesItsSessions) {
    Repository repository(store_);
    const auto project = storeTestProject("notebook", 1);
    repository.save(project);
    const auto top = storeTestFolder(project.id, std::nullopt, "top");
    const auto child = storeTestFolder(project.id, top.id, "child");
    const auto grandchild = storeTestFolder(project.id, child.id, "grandchild");
    const auto sibling = storeTestFolder(project.id, std::nullopt, "sibling");
    // Not const, because its parent is set only once circleB exists. Changing the parent leaves
    // circleA.id as circleB has already copied it, which closes the circle.
    auto circleA = storeTestFolder(project.id, std::nullopt, "circle a");
    const auto circleB = storeTestFolder(project.id, circleA.id, "circle b");
    circleA.parentFolderID = circleB.id;
    // circleA is saved before its parent circleB, so save has to accept a parent id that is not in
    // the store yet.
    for (const auto& folder : {top, child, grandchild, sibling, circleA, circleB}) repository.save(folder);

    std::vector<PLOVENSession> filed;
    for (const auto& folder : {top, child, grandchild, sibling}) {
        // The number already filed sets the time, so the sessions are one second apart: 700000000,
        // 700000001 and so on.
        auto session = storeTestSession(folder.name, 700000000 + static_cast<double>(filed.size()));
        session.projectID = project.id;
        session.folderID = folder.id;
        repository.save(session);
        filed.push_back(session);
    }
    repository.deleteFolder(top.id);
    EXPECT_EQ(repository.folders(project.id), (std::vector<PLOVENNotebookFolder>{circleA, circleB, sibling}));
    for (const auto& session : repository.sessions()) {
        EXPECT_EQ(session.projectID, project.id);
        // A session in a deleted folder survives and keeps its project, losing only its folder id.
        // The titles are the folder names, so "sibling" alone may still have a folder.
        EXPECT_EQ(session.folderID.has_value(), session.title == "sibling") << session.title;
    }
    // circleB is the parent of circleA, and circleA is the parent of circleB. A descent that did
    // not remember the folders it had visited would go round without end. Both must be gone
    // afterwards.
    repository.deleteFolder(circleB.id);
    EXPECT_EQ(repository.folders(project.id), std::vector<PLOVENNotebookFolder>{sibling});
}

// A second project with a folder and a session of its own acts as the control: it must come
// through unchanged while the deleted project's folders go and its session is only detached.
TEST_F(CoreDataSessionRepositoryTest, DeletingAProjectRemovesItsFoldersAndDetachesAndUnfilesItsSessions) {
    Repository repository(store_);
    const auto project = storeTestProject("gone", 1);
    const auto kept = storeTestProject("kept", 2);
    repository.save(project);
    repository.save(kept);
    const auto folder = storeTestFolder(project.id, std::nullopt, "f");
    const auto keptFolder = storeTestFolder(kept.id, std::nullopt, "k");
    repository.save(folder);
    repository.save(keptFolder);
    auto session = storeTestSession("s", 700000000);
    session.projectID = project.id;
    session.folderID = folder.id;
    repository.save(session);
    auto keptSession = storeTestSession("k", 700000100);
    keptSession.projectID = kept.id;
    keptSession.folderID = keptFolder.id;
    repository.save(keptSession);

    repository.deleteProject(project.id);
    EXPECT_EQ(repository.projects(), std::vector<PLOVENProject>{kept});
    EXPECT_TRUE(repository.folders(project.id).empty());
    EXPECT_EQ(repository.folders(kept.id), std::vector<PLOVENNotebookFolder>{keptFolder});
    const auto listed = repository.sessions();
    ASSERT_EQ(listed.size(), 2u);
    // keptSession has the later time and is therefore listed first, which leaves the detached
    // session at index 1.
    EXPECT_EQ(listed[0], keptSession);
    EXPECT_FALSE(listed[1].projectID.has_value());
    EXPECT_FALSE(listed[1].folderID.has_value());
    // Being detached does not count as a change to the session, so its updatedAt stays as it was.
    EXPECT_EQ(listed[1].updatedAt, session.updatedAt);
}

// One bad column must cost only that column's value. A session is dropped from the list only when
// its id cannot be read, which is why three are saved and two are listed.
TEST_F(CoreDataSessionRepositoryTest, UnreadableFieldsTakeTheirFallbacksRowByRow) {
    const auto good = storeTestSession("good", 700000000);
    auto damaged = storeTestSession("damaged", 700000100);
    const auto project = storeTestProject("p", 1);
    const auto folder = storeTestFolder(project.id, std::nullopt, "f", 3);
    {
        Repository repository(store_);
        repository.save(good);
        repository.save(damaged);
        repository.save(project);
        repository.save(folder);
        repository.save(storeTestSession("no id", 700000200));
    }
    {
        SQLiteDatabase raw(store_, SQLiteDatabase::OpenMode::readWrite);
        // SQLite lets a column of an ordinary table hold a value of another type, so these writes
        // succeed and the damage is met only on reading. attachmentRejectionsData and folderID are
        // left alone on purpose, as they are compared with the original further down.
        auto update = raw.prepare(
            "UPDATE SessionRecord SET title = x'01', createdAt = 'x', isPinned = 'yes', turnsData = x'5b7b', "
            "contextSummaryData = x'7b7d', attachmentsData = 'not data', qwen4ConfigurationData = x'7b2278223a317d', "
            "companionCharacter = 'Ploven', projectID = x'00' WHERE id = ?1");
        update.bind(1, std::span<const std::uint8_t>(blobOf(damaged.id))).run();
        raw.execute("UPDATE SessionRecord SET id = 'not a uuid' WHERE title = 'no id'");
        raw.execute("UPDATE ProjectRecord SET name = x'00'");
        raw.execute("UPDATE NotebookFolderRecord SET name = x'01', sortOrder = 'first', createdAt = x'00'");
    }
    Repository repository(store_);
    const auto listed = repository.sessions();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1], good);
    // The damaged session has the later time, so it comes ahead of `good`.
    const PLOVENSession& recovered = listed[0];
    EXPECT_EQ(recovered.id, damaged.id);
    EXPECT_EQ(recovered.title, "Recovered Session");
    EXPECT_EQ(recovered.createdAt.iso8601(), "0001-01-01T00:00:00Z");
    // The text 'yes' is not taken as true: a flag that does not read as one falls back to false.
    EXPECT_FALSE(recovered.isPinned);
    EXPECT_TRUE(recovered.turns.empty());
    EXPECT_FALSE(recovered.contextSummary.has_value());
    EXPECT_TRUE(recovered.attachments.empty());
    EXPECT_FALSE(recovered.qwen4Configuration.has_value());
    // The name is matched with its case: 'Ploven' is dropped here, while the stores written for
    // the conversion tests use "ploven" and keep it.
    EXPECT_FALSE(recovered.companionCharacter.has_value());
    EXPECT_FALSE(recovered.projectID.has_value());
    // These columns were not touched, so they must come back unchanged from the same row that
    // needed fallbacks elsewhere.
    EXPECT_EQ(recovered.attachmentRejections, damaged.attachmentRejections);
    EXPECT_EQ(recovered.folderID, damaged.folderID);

    EXPECT_EQ(repository.projects().at(0).name, "Recovered Project");
    // Its id columns are intact, so the folder is still found under its project even though its
    // name, order and creation date all need fallbacks.
    const auto folders = repository.folders(project.id);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].name, "Folder");
    EXPECT_EQ(folders[0].sortOrder, 0);
    EXPECT_EQ(folders[0].createdAt.iso8601(), "0001-01-01T00:00:00Z");
    EXPECT_EQ(folders[0].notebookID, project.id);
}

TEST_F(CoreDataSessionRepositoryTest, ATurnsRequestConfigurationThatNoLongerReadsIsDroppedAlone) {
    PLOVENSession session = storeTestSession("configured", 700000000, 3);
    // Two turns get a valid configuration and only the one at index 1 is spoiled below. The turn
    // at index 2 shows that its neighbour's fault does not reach it.
    for (std::size_t i : {1u, 2u}) {
        auto snapshot = PLOVENRequestSnapshot::directTextNoMemory(
            session.turns[i].requestID, Date::fromSecondsSinceReferenceDate(700000001), "CM-TEST",
            "0123456789abcdef0123456789abcdef01234567", "prompt", 256, std::nullopt);
        snapshot.qwen4Configuration = RuntimeZuvozEvorRequest(R"({"enableThinking":true})", true);
        session.turns[i].requestSnapshot = snapshot;
    }
    // As written by a build whose rules still admitted the key.
    Json turns = encodeJSON(session.turns);
    turns[1]["requestSnapshot"]["qwen4Configuration"]["configurationJSON"] = R"({"max_tokens":10})";
    // Saving the valid session first creates the row. The temporary repository ends with this
    // statement, before the raw connection replaces the transcript.
    Repository(store_).save(session);
    overwriteStoredTurns(store_, plainText(turns));
    PLOVENSession expected = session;
    // Only the configuration is expected to vanish. The snapshot around it, the rest of the turn
    // and the other turns must be equal to what was saved.
    expected.turns[1].requestSnapshot->qwen4Configuration.reset();
    Repository repository(store_);
    EXPECT_EQ(repository.sessions(), std::vector<PLOVENSession>{expected});
}

// An empty list of turns can mean that the transcript could not be read or that the user's session
// has none. Saving must tell the two apart by what is stored: unreadable text is kept, a readable
// transcript is cleared.
TEST_F(CoreDataSessionRepositoryTest, SavingASessionListedWithoutItsUnreadableTurnsKeepsThemStored) {
    const PLOVENSession session = storeTestSession("damaged", 700000000, 2);
    Json turns = encodeJSON(session.turns);
    // One turn with a state that does not read makes the whole transcript list as empty, unlike a
    // bad request configuration, which is dropped by itself.
    turns[1]["state"] = "paused";
    const std::string stored = plainText(turns);
    // Opens a new connection on each call, so it reports what is in the file at that moment and
    // not what the repository holds.
    const auto storedTurns = [&] {
        return SQLiteDatabase(store_, SQLiteDatabase::OpenMode::readWrite)
            .queryText("SELECT CAST(turnsData AS TEXT) FROM SessionRecord");
    };
    Repository(store_).save(session);
    overwriteStoredTurns(store_, stored);
    Repository repository(store_);
    auto listed = repository.sessions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].turns.empty());
    // The title must reach the row while the transcript beside it stays as it was, character for
    // character.
    listed[0].title = "renamed";
    repository.save(listed[0]);
    EXPECT_EQ(repository.sessions().at(0).title, "renamed");
    EXPECT_EQ(storedTurns(), stored);

    // A readable transcript that the session has emptied is cleared as before.
    repository.save(session);
    // The save just above put readable turns back in place of the damaged text. That makes the
    // empty list saved next a real clearing, stored as "[]".
    PLOVENSession emptied = session;
    emptied.turns.clear();
    repository.save(emptied);
    EXPECT_EQ(storedTurns(), "[]");
}

TEST_F(CoreDataSessionRepositoryTest, AnInMemoryStoreTouchesNoFileAndStartsEmpty) {
    {
        // With `true` the path is passed but no file is made. The data belongs to this one
        // repository, so the next one starts empty even with the same path.
        Repository repository(store_, true);
        repository.save(storeTestSession("memory", 1));
        repository.save(storeTestProject("p", 1));
        EXPECT_EQ(repository.sessions().size(), 1u);
    }
    Repository again(store_, true);
    EXPECT_TRUE(again.sessions().empty());
    EXPECT_FALSE(fs::exists(folder_.root()));
}

TEST_F(CoreDataSessionRepositoryTest, AFolderThatCannotBeCreatedFailsEveryCallUntilTheCauseIsGone) {
    fs::create_directories(folder_.root());
    // An ordinary file now has the name that the store's folder needs, so creating the folder
    // fails. The temporary stream is closed at the end of the statement.
    std::ofstream(folder_.root() / "PLOVEN") << "a file where the folder belongs";
    Repository repository(store_);
    EXPECT_THROW(repository.sessions(), std::system_error);
    EXPECT_THROW(repository.save(storeTestProject("p", 1)), std::system_error);
    // The same repository is used again after the file is removed. It must try to load anew, so a
    // failed load may not be remembered as the final result.
    fs::remove(folder_.root() / "PLOVEN");
    EXPECT_TRUE(repository.sessions().empty());
}

TEST_F(CoreDataSessionRepositoryTest, DamagedAndUnknownStoresAreRefusedAndLeftUntouched) {
    fs::create_directories(store_.parent_path());
    // Each entry writes one kind of store that must be refused: bytes that are no database, a
    // database with other tables, and the current layout short of one column. The last shows that
    // a near match is not enough.
    const std::vector<std::pair<std::string, std::function<void()>>> cases{
        {"not a database", [&] { std::ofstream(store_, std::ios::binary) << std::string(8192, 'x'); }},
        {"unknown tables",
         [&] { SQLiteDatabase(store_, SQLiteDatabase::OpenMode::readWriteCreate).execute("CREATE TABLE Other (a)"); }},
        {"V10 with a column missing",
         [&] {
             SQLiteDatabase database(store_, SQLiteDatabase::OpenMode::readWriteCreate);
             Repository::makeCurrentModel().createTables(database);
             database.execute("ALTER TABLE SessionRecord DROP COLUMN companionCharacter");
         }},
    };
    for (const auto& [name, write] : cases) {
        SCOPED_TRACE(name);
        // Removing a file that does not exist is no error, so the first pass needs no special
        // case.
        fs::remove(store_);
        write();
        // Read before the repository exists and compared after three refused calls. Even switching
        // the file to WAL mode would change bytes in its header, so the model has to be checked
        // before anything is written.
        const std::string before = fileBytes(store_);
        Repository repository(store_);
        EXPECT_EQ(storeErrorOf([&] { repository.sessions(); }),
                  CoreDataSessionRepositoryError::Code::unsupportedStoreModel);
        EXPECT_EQ(storeErrorOf([&] { repository.save(storeTestSession("s", 1)); }),
                  CoreDataSessionRepositoryError::Code::unsupportedStoreModel);
        // Nothing could be removed for this random id, yet the call must still report the refused
        // store and not return as if it had worked.
        EXPECT_EQ(storeErrorOf([&] { repository.deleteFolder(UUID::random()); }),
                  CoreDataSessionRepositoryError::Code::unsupportedStoreModel);
        EXPECT_EQ(fileBytes(store_), before);
        EXPECT_FALSE(anyTemporaryStoreIn(store_.parent_path()));
    }
}

// Eight threads make their first call on a repository that has loaded nothing yet. All eight
// sessions must be listed at the end, so no thread may end up writing to a store that another
// thread's load then replaces.
TEST_F(CoreDataSessionRepositoryTest, ConcurrentFirstCallersShareOneLoad) {
    Repository repository(store_);
    std::vector<PLOVENSession> saved;
    for (int i = 0; i < 8; ++i) saved.push_back(storeTestSession("s" + std::to_string(i), 700000000 + i));
    std::vector<std::thread> threads;
    for (const auto& session : saved) {
        // The session is copied into the thread and the repository is shared by reference. That
        // holds because the threads are joined before `repository` goes out of scope.
        threads.emplace_back([&repository, session] { repository.save(session); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(repository.sessions().size(), saved.size());
}

// A store opened while another connection still holds the file (as the last connection of a WAL
// store does while it closes) waits for it instead of failing with "database is locked".
TEST_F(CoreDataSessionRepositoryTest, AStoreOpenedWhileAnotherConnectionHoldsTheFileWaitsForIt) {
    Repository(store_).save(storeTestSession("kept", 700000000));
    // Held by pointer so that the other thread can close the connection with reset().
    auto holder = std::make_unique<SQLiteDatabase>(store_, SQLiteDatabase::OpenMode::readWrite);
    // In exclusive locking mode SQLite keeps its lock after a transaction ends. The empty
    // transaction takes the lock, COMMIT does not give it back, and only closing the connection
    // does.
    holder->execute("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT");
    // Closes the holder after 200 milliseconds, so the wait in the store has to last longer than
    // that. The main thread leaves `holder` alone once this thread has started.
    std::thread release([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        holder.reset();
    });
    Repository reopened(store_);
    std::vector<PLOVENSession> listed;
    // Catching a throw here lets the test go on to join(). Leaving the scope with the thread still
    // joinable would end the whole process.
    EXPECT_NO_THROW(listed = reopened.sessions());
    release.join();
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].title, "kept");
}

// ---- Conversion of older versions --------------------------------------------------------------

// Writes a store of `model` holding one session (with every column that version has), one
// project and one folder where the version has them.
struct LegacyStoreContents {
    // Trimmed to the columns of the version written, so it can be compared directly with what a
    // repository lists after conversion. The project and the folder are filled in for every
    // version, so callers check that the model has the table before expecting them.
    PLOVENSession session;
    PLOVENProject project;
    PLOVENNotebookFolder folder;
};

// Uses plain SQL because a repository writes the current layout only. It first inserts the columns
// that every version has, then adds each later column with its own UPDATE when the model has it.
LegacyStoreContents writeLegacyStore(const fs::path& path, const SessionStoreModel& model) {
    LegacyStoreContents contents{storeTestSession("legacy", 700000300), storeTestProject("legacy project", 5), {}};
    contents.folder = storeTestFolder(contents.project.id, std::nullopt, "legacy folder", 2);
    PLOVENSession& session = contents.session;
    const SessionStoreEntity& entity = model.entities[0];
    // Keep only what this version can hold.
    if (!entity.attribute("turnsData")) session.turns.clear();
    if (!entity.attribute("contextSummaryData")) session.contextSummary.reset();
    if (!entity.attribute("attachmentRejectionsData")) session.attachmentRejections.clear();
    // The comma joins both resets under the one condition: the model id and its revision are kept
    // or dropped together.
    if (!entity.attribute("selectedModelID")) session.selectedModelID.reset(), session.selectedModelRevision.reset();
    if (!entity.attribute("projectID")) session.projectID.reset();
    if (!entity.attribute("folderID")) session.folderID.reset();
    if (!entity.attribute("companionCharacter")) session.companionCharacter.reset();
    if (!entity.attribute("qwen4ConfigurationData")) session.qwen4Configuration.reset();

    fs::create_directories(path.parent_path());
    SQLiteDatabase database(path, SQLiteDatabase::OpenMode::readWriteCreate);
    // Puts the file in the same journal mode as the repository's own stores, so that the
    // conversion meets a WAL database.
    database.execute("PRAGMA journal_mode = WAL");
    model.createTables(database);
    // isPinned and isArchived are written as fixed 1 and 0, so they have to agree with what
    // storeTestSession sets. Otherwise the converted session would not equal the returned one.
    auto insert = database.prepare(
        "INSERT INTO SessionRecord (id, title, createdAt, updatedAt, isPinned, isArchived) VALUES (?1, ?2, ?3, ?4, 1, 0)");
    insert.bind(1, std::span<const std::uint8_t>(blobOf(session.id)));
    insert.bind(2, std::string_view(session.title));
    insert.bind(3, session.createdAt.secondsSinceReferenceDate());
    insert.bind(4, session.updatedAt.secondsSinceReferenceDate());
    insert.run();
    // Sets one column of the row just inserted. The statement must use ?1 for the value, which
    // `bindValue` supplies, and ?2 for the id, which is bound here.
    const auto setColumn = [&](const char* sql, const std::function<void(SQLiteStatement&)>& bindValue) {
        auto update = database.prepare(sql);
        bindValue(update);
        update.bind(2, std::span<const std::uint8_t>(blobOf(session.id)));
        update.run();
    };
    const auto json = [](const auto& value) { return plainText(encodeJSON(value)); };
    // Takes the text by value and keeps it in the returned lambda, because the JSON passed in is a
    // temporary. The span points into that copy, which lives until setColumn has run the
    // statement. Binding bytes stores a blob and not text.
    const auto dataBinder = [](std::string text) {
        return [text](SQLiteStatement& s) {
            s.bind(1, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        };
    };
    if (entity.attribute("turnsData")) setColumn("UPDATE SessionRecord SET turnsData = ?1 WHERE id = ?2", dataBinder(json(session.turns)));
    // The same attribute decides whether the summary was reset above, so it can be dereferenced
    // here as long as storeTestSession provides one.
    if (entity.attribute("contextSummaryData")) {
        setColumn("UPDATE SessionRecord SET contextSummaryData = ?1 WHERE id = ?2", dataBinder(json(*session.contextSummary)));
    }
    if (entity.attribute("attachmentRejectionsData")) {
        setColumn("UPDATE SessionRecord SET attachmentRejectionsData = ?1 WHERE id = ?2",
                  dataBinder(json(session.attachmentRejections)));
    }
    if (entity.attribute("attachmentsData")) {
        setColumn("UPDATE SessionRecord SET attachmentsData = ?1 WHERE id = ?2", dataBinder(json(session.attachments)));
    }
    if (entity.attribute("selectedModelID")) {
        setColumn("UPDATE SessionRecord SET selectedModelID = ?1 WHERE id = ?2",
                  [&](SQLiteStatement& s) { s.bind(1, std::string_view(*session.selectedModelID)); });
        setColumn("UPDATE SessionRecord SET selectedModelRevision = ?1 WHERE id = ?2",
                  [&](SQLiteStatement& s) { s.bind(1, std::string_view(*session.selectedModelRevision)); });
    }
    // The column also stands for the table: the projectID column and ProjectRecord are both absent
    // without the project association, so one check covers the UPDATE and the INSERT.
    if (entity.attribute("projectID")) {
        setColumn("UPDATE SessionRecord SET projectID = ?1 WHERE id = ?2",
                  [&](SQLiteStatement& s) { s.bind(1, std::span<const std::uint8_t>(blobOf(*session.projectID))); });
        auto project = database.prepare("INSERT INTO ProjectRecord (id, name, createdAt, updatedAt) VALUES (?1, ?2, ?3, ?4)");
        project.bind(1, std::span<const std::uint8_t>(blobOf(contents.project.id)));
        project.bind(2, std::string_view(contents.project.name));
        project.bind(3, contents.project.createdAt.secondsSinceReferenceDate());
        project.bind(4, contents.project.updatedAt.secondsSinceReferenceDate());
        project.run();
    }
    if (entity.attribute("folderID")) {
        setColumn("UPDATE SessionRecord SET folderID = ?1 WHERE id = ?2",
                  [&](SQLiteStatement& s) { s.bind(1, std::span<const std::uint8_t>(blobOf(*session.folderID))); });
        auto folder = database.prepare(
            "INSERT INTO NotebookFolderRecord (id, notebookID, name, sortOrder, createdAt, updatedAt) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        folder.bind(1, std::span<const std::uint8_t>(blobOf(contents.folder.id)));
        folder.bind(2, std::span<const std::uint8_t>(blobOf(contents.folder.notebookID)));
        folder.bind(3, std::string_view(contents.folder.name));
        folder.bind(4, contents.folder.sortOrder);
        folder.bind(5, contents.folder.createdAt.secondsSinceReferenceDate());
        folder.bind(6, contents.folder.updatedAt.secondsSinceReferenceDate());
        folder.run();
    }
    if (entity.attribute("companionCharacter")) {
        // A literal, so it has to name the same character that storeTestSession gives the session.
        setColumn("UPDATE SessionRecord SET companionCharacter = ?1 WHERE id = ?2",
                  [&](SQLiteStatement& s) { s.bind(1, std::string_view("ploven")); });
    }
    return contents;
}

TEST_F(CoreDataSessionRepositoryTest, EveryOlderVersionIsConvertedWithItsDataKept) {
    const auto versions = allVersions();
    // Stops before the last element, the current version, which needs no conversion. With ten
    // versions v runs from 0 to 8, which is V1 to V9.
    for (std::size_t v = 0; v + 1 < versions.size(); ++v) {
        SCOPED_TRACE("V" + std::to_string(v + 1));
        // The side files of the previous pass must go as well, or SQLite could find an old log
        // beside a new database of the same name.
        for (const std::string_view suffix : {"", "-wal", "-shm"}) fs::remove(store_.string() + std::string(suffix));
        const LegacyStoreContents contents = writeLegacyStore(store_, versions[v]);
        {
            // The first call below converts the file. The block closes the repository before the
            // raw connection looks at the result.
            Repository repository(store_);
            EXPECT_EQ(repository.sessions(), std::vector<PLOVENSession>{contents.session});
            // A version without this table must still answer after conversion, with an empty list
            // and no error.
            if (versions[v].entity("ProjectRecord")) {
                EXPECT_EQ(repository.projects(), std::vector<PLOVENProject>{contents.project});
            } else {
                EXPECT_TRUE(repository.projects().empty());
            }
            if (versions[v].entity("NotebookFolderRecord")) {
                EXPECT_EQ(repository.folders(contents.project.id), std::vector<PLOVENNotebookFolder>{contents.folder});
            }
        }
        EXPECT_FALSE(anyTemporaryStoreIn(store_.parent_path()));
        SQLiteDatabase converted(store_, SQLiteDatabase::OpenMode::readWrite);
        // Reads the layout from the file, which shows that the conversion was written to disk and
        // not merely applied while reading.
        EXPECT_TRUE(Repository::makeCurrentModel().isCompatibleWithStoreMetadata(SessionStoreMetadata::read(converted)));
        EXPECT_EQ(converted.queryText("PRAGMA integrity_check"), "ok");
    }
}

TEST_F(CoreDataSessionRepositoryTest, ACurrentStoreOpensWithoutConversion) {
    const auto session = storeTestSession("current", 1);
    {
        Repository repository(store_);
        repository.save(session);
    }
    // A store that is converted by putting a new file in its place would get another inode. An
    // unchanged number, together with no temporary store left in the folder, shows that the
    // existing file was opened as it is.
    const auto inode = [&] {
        struct stat status {};
        ::stat(store_.c_str(), &status);
        return status.st_ino;
    };
    const auto before = inode();
    Repository repository(store_);
    EXPECT_EQ(repository.sessions(), std::vector<PLOVENSession>{session});
    EXPECT_EQ(inode(), before);
    EXPECT_FALSE(anyTemporaryStoreIn(store_.parent_path()));
}

}  // namespace
}  // namespace ploven::coreDataSessionRepositoryTests
