/*
 * Keeps sessions, projects and notebook folders in one SQLite store, with ids as 16-byte blobs,
 * dates as seconds and nested values as JSON blobs. Public operations on records run through
 * perform, which holds the lock, opens the store on first use and hands over the one connection.
 * Opening a file first converts a store of an earlier schema into a new file and renames it into
 * place, then checks the schema again before the connection is kept. Reading is lenient field by
 * field: an unreadable value falls back and the rest of the row is still listed. Writing encodes
 * values first and then changes the rows inside a transaction.
 */
#include "PLOVENCore/CoreDataSessionRepository/CoreDataSessionRepository.hpp"

#include "PLOVENCore/CoreDataSessionRepository/SQLiteDatabase.hpp"
#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/SessionData/TurnListFastDecoder.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ploven {

namespace fs = std::filesystem;

namespace {

using Type = SessionStoreAttributeType;

// 0001-01-01T00:00:00Z, the fallback of unreadable dates.
const Date distantPast = Date::fromSecondsSinceReferenceDate(-63113904000.0);

auto storeLog() { return logger(applicationLogSubsystem, "SessionStore"); }

SessionStoreAttribute attribute(std::string name, Type type, bool isOptional,
                                SessionStoreAttribute::DefaultValue defaultValue = {}) {
    return SessionStoreAttribute{std::move(name), type, isOptional, std::move(defaultValue)};
}

// Describes the session table for the current version and the earlier ones alike. Changing a line
// that has no switch also changes what older stores are expected to look like, and files already
// on disk could stop matching their version in migrateLegacyStoreIfNeeded.
SessionStoreEntity sessionEntity(const SessionStoreModelFeatures& features) {
    SessionStoreEntity entity{.name = "SessionRecord"};
    auto& p = entity.properties;
    p.push_back(attribute("id", Type::uuid, false));
    p.push_back(attribute("title", Type::string, false, std::string("New Session")));
    p.push_back(attribute("createdAt", Type::date, false));
    p.push_back(attribute("updatedAt", Type::date, false));
    p.push_back(attribute("isPinned", Type::boolean, false, false));
    p.push_back(attribute("isArchived", Type::boolean, false, false));
    // The columns behind switches are all optional. convertStore fills only the columns its source
    // has, so a row from an earlier version must be valid without the newer ones.
    if (features.includesTurns) p.push_back(attribute("turnsData", Type::binaryData, true));
    if (features.includesContextSummary) p.push_back(attribute("contextSummaryData", Type::binaryData, true));
    if (features.includesAttachmentRejections)
        p.push_back(attribute("attachmentRejectionsData", Type::binaryData, true));
    if (features.includesAttachments) p.push_back(attribute("attachmentsData", Type::binaryData, true));
    if (features.includesSessionModelSelection) {
        p.push_back(attribute("selectedModelID", Type::string, true));
        p.push_back(attribute("selectedModelRevision", Type::string, true));
    }
    // The folder column depends on both switches: includesFolderAssociation has no effect without
    // includesProjectAssociation.
    if (features.includesProjectAssociation) {
        p.push_back(attribute("projectID", Type::uuid, true));
        if (features.includesFolderAssociation) p.push_back(attribute("folderID", Type::uuid, true));
    }
    if (features.includesCompanionCharacter) p.push_back(attribute("companionCharacter", Type::string, true));
    if (features.includesQwen4Configuration) p.push_back(attribute("qwen4ConfigurationData", Type::binaryData, true));
    // The ON CONFLICT (id) clause of the save statements needs a uniqueness constraint on exactly
    // this column; SQLite rejects the statement without one.
    entity.uniquenessConstraints = {{"id"}};
    return entity;
}

// Shared by each version that has projects, from V7 on, so a change to these columns needs a
// switch of its own, as in sessionEntity.
SessionStoreEntity projectEntity() {
    SessionStoreEntity entity{.name = "ProjectRecord"};
    entity.properties = {
        attribute("id", Type::uuid, false),
        attribute("name", Type::string, false, std::string("New Project")),
        attribute("createdAt", Type::date, false),
        attribute("updatedAt", Type::date, false),
    };
    entity.uniquenessConstraints = {{"id"}};
    return entity;
}

// notebookID and parentFolderID are plain values with no foreign key declared here. That is why
// deleteProject and deleteFolder clear dependent rows and links themselves.
SessionStoreEntity notebookFolderEntity() {
    SessionStoreEntity entity{.name = "NotebookFolderRecord"};
    entity.properties = {
        attribute("id", Type::uuid, false),
        attribute("notebookID", Type::uuid, false),
        attribute("parentFolderID", Type::uuid, true),
        attribute("name", Type::string, false, std::string("Folder")),
        attribute("sortOrder", Type::integer64, false, std::int64_t{0}),
        attribute("createdAt", Type::date, false),
        attribute("updatedAt", Type::date, false),
    };
    entity.uniquenessConstraints = {{"id"}};
    return entity;
}

// Serves V1 to V4, which hold the session table alone. Switches not named here keep their
// defaults.
SessionStoreModel legacyModel(const std::string& version, bool turns, bool summary, bool rejections) {
    const SessionStoreModelFeatures features{
        .includesTurns = turns, .includesContextSummary = summary, .includesAttachmentRejections = rejections};
    return SessionStoreModel{.versionIdentifiers = {version}, .entities = {sessionEntity(features)}};
}

// ---- Row values ------------------------------------------------------------------------------

std::vector<std::uint8_t> uuidBlob(const UUID& id) { return {id.bytes().begin(), id.bytes().end()}; }

// SQLite stores a type with each value and not just with the column, so the stored type is tested
// before reading. A value of another type, NULL included, reads as absent.
std::optional<UUID> readUUID(const SQLiteStatement& row, int column) {
    if (row.columnType(column) != SQLiteStatement::ColumnType::blob) return std::nullopt;
    const auto blob = row.blobView(column);
    // Keeps the copy below within the fixed 16-byte array; a shorter or longer blob counts as no
    // id.
    if (blob.size() != 16) return std::nullopt;
    UUID::Bytes bytes{};
    std::copy(blob.begin(), blob.end(), bytes.begin());
    return UUID(bytes);
}

// Without the type test SQLite would convert the value, and a number in a title column would come
// back as text instead of taking the caller's fallback.
std::optional<std::string> readText(const SQLiteStatement& row, int column) {
    if (row.columnType(column) != SQLiteStatement::ColumnType::text) return std::nullopt;
    return row.text(column);
}

// Integers are accepted as well, because SQLite can store a real without a fraction as an integer
// in a column of numeric affinity.
std::optional<Date> readDate(const SQLiteStatement& row, int column) {
    const auto type = row.columnType(column);
    if (type != SQLiteStatement::ColumnType::real && type != SQLiteStatement::ColumnType::integer) return std::nullopt;
    return Date::fromSecondsSinceReferenceDate(row.real(column));
}

// Zero is false and any other integer is true; save binds 0 or 1.
std::optional<bool> readBoolean(const SQLiteStatement& row, int column) {
    if (row.columnType(column) != SQLiteStatement::ColumnType::integer) return std::nullopt;
    return row.integer(column) != 0;
}

std::optional<std::int64_t> readInteger(const SQLiteStatement& row, int column) {
    if (row.columnType(column) != SQLiteStatement::ColumnType::integer) return std::nullopt;
    return row.integer(column);
}

// A data attribute's bytes in place, as the JSON text they hold.
std::string_view dataText(const SQLiteStatement& row, int column) {
    // The view borrows the statement's memory, which SQLite may reuse at the next step or reset,
    // so it has to be decoded before the row moves on.
    const auto data = row.blobView(column);
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Mends a document that did not decode; true when it changed anything, and the decode is tried again.
using JSONRepair = bool (*)(Json& document, const UUID& rowID);

// The JSON in a data attribute; absent when the attribute is absent, not data or does not decode.
template <class T>
std::optional<T> readJSON(const SQLiteStatement& row, int column, std::string_view attributeName, const UUID& rowID,
                          JSONRepair repair = nullptr) {
    // NULL leaves here without a log entry, so an attribute that was simply not set does not count
    // as unreadable.
    if (row.columnType(column) != SQLiteStatement::ColumnType::blob) return std::nullopt;
    const std::string_view data = dataText(row, column);
    try {
        // Stands outside the inner try: text that is not JSON at all goes straight to the outer
        // handler, and the repair is not attempted.
        Json document = parseJSON(data);
        try {
            return decodeJSON<T>(document);
        } catch (const std::exception&) {
            // Rethrows the first decoding error, which the outer handler then logs. A repair that
            // changed nothing is treated like no repair, since decoding the same document again
            // would fail the same way.
            if (repair == nullptr || !repair(document, rowID)) throw;
        }
        // Second and last attempt, on the mended document. If it fails too, the attribute reads as
        // absent.
        return decodeJSON<T>(document);
    } catch (const std::exception& error) {
        // Failure ends here as a log entry and an absent value, so one bad attribute does not stop
        // sessions() from listing the others.
        storeLog()->warn("Session {} has unreadable {} ({} bytes): {}", rowID.uuidString(), attributeName,
                         data.size(), error.what());
        return std::nullopt;
    }
}

// A request configuration is canonicalised again whenever it is read, so one stored under older
// rules can stop reading. Like the session's own configuration, a turn's snapshot then goes
// without it, instead of the whole transcript reading as empty.
bool dropUnreadableTurnConfigurations(Json& turns, const UUID& rowID) {
    // The repair reaches only configurations inside a list of turns. Any other document is left as
    // it is, and its first error stands.
    if (!turns.is_array()) return false;
    bool dropped = false;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        Json& turn = turns[i];
        if (!turn.is_object()) continue;
        const auto snapshot = turn.find("requestSnapshot");
        if (snapshot == turn.end() || !snapshot->is_object()) continue;
        const auto configuration = snapshot->find("qwen4Configuration");
        if (configuration == snapshot->end() || configuration->is_null()) continue;
        try {
            // Decoded just to see whether it throws; the value is discarded.
            decodeJSON<RuntimeZuvozEvorRequest>(*configuration);
        } catch (const std::exception& error) {
            storeLog()->warn("Session {} turn {} has an unreadable request configuration, left out: {}",
                             rowID.uuidString(), i, error.what());
            // Changes the parsed copy alone. The stored row keeps its bytes until the session is
            // saved again with its turns, and from then on the configuration is gone from the
            // store too. The erased iterator is not used afterwards.
            snapshot->erase(configuration);
            dropped = true;
        }
    }
    return dropped;
}

std::optional<std::vector<PLOVENTurn>> readTurns(const SQLiteStatement& row, int column, const UUID& rowID) {
    // Transcripts are most of a listing: the plain ones the store writes take the fast reading.
    if (row.columnType(column) == SQLiteStatement::ColumnType::blob) {
        // Nothing from the fast decoder does not mean the transcript is unreadable: the full
        // reader below then decides, and it also logs and repairs.
        if (auto turns = decodeTurnListFast(dataText(row, column))) return turns;
    }
    return readJSON<std::vector<PLOVENTurn>>(row, column, "turnsData", rowID, dropUnreadableTurnConfigurations);
}

// Whether the row of `id` holds a transcript that does not read. Its session was listed without
// turns, and saving it must not put that empty list in the transcript's place.
bool storedTurnsUnreadable(SQLiteDatabase& database, const UUID& id) {
    auto row = database.prepare("SELECT turnsData FROM SessionRecord WHERE id = ?1");
    row.bind(1, std::span<const std::uint8_t>(uuidBlob(id)));
    // False when there is no row or the column is NULL, since there is no transcript to protect. A
    // value that is not a blob counts as unreadable, because readTurns returns nothing for it.
    return row.step() && row.columnType(0) != SQLiteStatement::ColumnType::null && !readTurns(row, 0, id);
}

template <class T>
std::string jsonData(const T& value) {
    return plainText(encodeJSON(value, JSONForm::plain));
}

// The span points into `text`, so the string must stay alive and unchanged while the span is in
// use.
std::span<const std::uint8_t> dataOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An absent id is written as NULL, which readUUID turns back into an absent id because its type is
// not blob.
void bindOptionalUUID(SQLiteStatement& statement, int index, const std::optional<UUID>& id) {
    if (id) {
        statement.bind(index, std::span<const std::uint8_t>(uuidBlob(*id)));
    } else {
        statement.bindNull(index);
    }
}

// Absent and empty stay distinct: an empty string is bound as text, and only a missing one as
// NULL.
void bindOptionalText(SQLiteStatement& statement, int index, const std::optional<std::string>& text) {
    if (text) {
        statement.bind(index, std::string_view(*text));
    } else {
        statement.bindNull(index);
    }
}

void bindOptionalData(SQLiteStatement& statement, int index, const std::optional<std::string>& data) {
    if (data) {
        statement.bind(index, dataOf(*data));
    } else {
        statement.bindNull(index);
    }
}

// The indexes follow the column order of the SELECT in sessions(), where column 0 is the id that
// the caller has already read. Adding or moving a column there means changing the numbers here as
// well.
PLOVENSession sessionFromRow(const SQLiteStatement& row, const UUID& id) {
    PLOVENSession session;
    session.id = id;
    session.title = readText(row, 1).value_or("Recovered Session");
    // An unreadable date becomes the earliest one, so the returned session carries a date that
    // sorts last in a newest-first list.
    session.createdAt = readDate(row, 2).value_or(distantPast);
    session.updatedAt = readDate(row, 3).value_or(distantPast);
    session.isPinned = readBoolean(row, 4).value_or(false);
    session.isArchived = readBoolean(row, 5).value_or(false);
    session.projectID = readUUID(row, 6);
    session.folderID = readUUID(row, 7);
    session.selectedModelID = readText(row, 8);
    session.selectedModelRevision = readText(row, 9);
    // Any other stored text leaves the field unset, and the next save of that session then writes
    // NULL in its place.
    if (readText(row, 10) == std::optional<std::string>("ploven")) session.companionCharacter = PLOVENCompanionCharacter::ploven;
    // Unlike the platform store, one unreadable configuration fails only its own field, not the listing.
    session.qwen4Configuration = readJSON<RuntimeZuvozEvorRequest>(row, 11, "qwen4ConfigurationData", id);
    // An unreadable transcript looks like an empty one from here on. save() tells the two apart by
    // looking at the stored row again.
    session.turns = readTurns(row, 12, id).value_or(std::vector<PLOVENTurn>{});
    session.contextSummary = readJSON<PLOVENSessionSummary>(row, 13, "contextSummaryData", id);
    session.attachmentRejections =
        readJSON<std::vector<PLOVENRejectedAttachment>>(row, 14, "attachmentRejectionsData", id)
            .value_or(std::vector<PLOVENRejectedAttachment>{});
    session.attachments = readJSON<std::vector<PLOVENAcceptedAttachment>>(row, 15, "attachmentsData", id)
                              .value_or(std::vector<PLOVENAcceptedAttachment>{});
    return session;
}

void skipRowWithoutID(std::string_view entity) {
    // Listing it under a new random id would make each save of it insert a duplicate.
    storeLog()->warn("Skipped a {} row without a readable id", entity);
}

// The error_code overload does not throw for a failed removal, and a file that does not exist is
// no error either. This suits cleanup that runs while another exception is being handled.
void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// A rename is recorded in the folder, so the folder itself must be synced for the new entry to
// survive a power failure.
void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + folder.string());
    const int result = ::fsync(fd);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (result != 0) throw std::system_error(error, std::generic_category(), "fsync " + folder.string());
}

// Appends to the whole file name, as SQLite names its companion files: "PLOVEN.sqlite" gives
// "PLOVEN.sqlite-wal". The path operator "/" would make a child entry instead.
fs::path withSuffix(const fs::path& path, std::string_view suffix) { return fs::path(path.string() + std::string(suffix)); }

void configureStoreConnection(SQLiteDatabase& database) {
    const auto mode = database.queryText("PRAGMA journal_mode = WAL");
    if (mode != std::optional<std::string>("wal") && mode != std::optional<std::string>("memory")) {
        throw SQLiteError(1, 1, "SQLite: the store could not enter WAL journal mode");
    }
    // In WAL mode, FULL syncs the log at each commit, so a committed save survives a power
    // failure; NORMAL could lose the latest commits.
    database.execute("PRAGMA synchronous = FULL");
}

// Copies every row of the source file into a new file of the current model at `temporary`.
void convertStore(const SessionStoreModel& source, const SessionStoreModel& current, const fs::path& at,
                  const fs::path& temporary) {
    SQLiteDatabase target(temporary, SQLiteDatabase::OpenMode::readWriteCreate);
    // A rollback journal keeps the converted store in one file, ready to be renamed into place.
    target.execute("PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL");
    // The path is bound as a parameter and not placed in the SQL text, so a quote character in a
    // folder name does no harm.
    auto attach = target.prepare("ATTACH DATABASE ?1 AS source");
    attach.bind(1, std::string_view(at.string()));
    attach.run();
    {
        // The enclosing block ends the transaction before the DETACH below, which SQLite refuses
        // while a transaction still uses the attached database.
        SQLiteTransaction transaction(target);
        current.createTables(target);
        // Goes through the tables of the source version only. For a V6 store that is SessionRecord
        // alone, and the project and folder tables stay empty.
        for (const auto& entity : source.entities) {
            std::string columns;
            // Names the columns on both sides, so their order may differ between versions. For V1
            // the list is "id", "title", "createdAt", "updatedAt", "isPinned", "isArchived"; the
            // columns missing from it take whatever default the new table gives them.
            for (const auto& property : entity.properties) {
                if (!columns.empty()) columns += ", ";
                columns += "\"" + property.name + "\"";
            }
            // Both databases have a table of this name, so `main` and `source` are needed to tell
            // the new one from the old.
            target.execute("INSERT INTO main.\"" + entity.name + "\" (" + columns + ") SELECT " + columns +
                           " FROM source.\"" + entity.name + "\"");
        }
        transaction.commit();
    }
    target.execute("DETACH DATABASE source");
}

// Puts the converted file in place of the store in one rename, after folding the store's
// write-ahead log into it so that no stale log can be applied to the new file.
void replaceStore(const fs::path& at, const fs::path& temporary) {
    {
        // The block closes this connection before the log files are examined and removed below.
        SQLiteDatabase source(at, SQLiteDatabase::OpenMode::readWrite);
        auto checkpoint = source.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        // The first result column is 1 when another connection kept the checkpoint from finishing.
        // Committed rows could then still be in the log alone, so the replacement is abandoned
        // with the old store in place.
        if (checkpoint.step() && checkpoint.integer(0) != 0) {
            throw SQLiteError(5, 5, "SQLite: the store's write-ahead log could not be checkpointed");
        }
    }
    const fs::path wal = withSuffix(at, "-wal");
    std::error_code error;
    // A log that has content after the checkpoint and the close belongs to somebody else's
    // connection. file_size returns the largest possible value on failure, so a log that cannot be
    // measured also counts as in use.
    if (fs::exists(wal) && fs::file_size(wal, error) > 0) {
        throw SQLiteError(5, 5, "SQLite: the store's write-ahead log is still in use");
    }
    removeQuietly(wal);
    removeQuietly(withSuffix(at, "-shm"));
    // Both paths lie in the same folder, so the rename is atomic: another process opening the path
    // finds either the old store or the complete new one.
    if (::rename(temporary.c_str(), at.c_str()) != 0) {
        throw std::system_error(errno, std::generic_category(), "rename " + temporary.string());
    }
    syncFolder(at.parent_path());
}

}  // namespace

// The message is fixed text and does not vary with `code`.
CoreDataSessionRepositoryError::CoreDataSessionRepositoryError(Code code)
    : std::runtime_error("unsupportedStoreModel"), code_(code) {}

// ---- Schema builders ---------------------------------------------------------------------------

SessionStoreModel CoreDataSessionRepository::makeModel(const std::string& version,
                                                       const SessionStoreModelFeatures& features) {
    SessionStoreModel model{.versionIdentifiers = {version}, .entities = {sessionEntity(features)}};
    // A version without projects has the session table alone, even if includesNotebookFolders is
    // set.
    if (!features.includesProjectAssociation) return model;
    model.entities.push_back(projectEntity());
    if (features.includesNotebookFolders) model.entities.push_back(notebookFolderEntity());
    return model;
}

// V1 to V4 each add one blob column to the one before: none, then turns, then the context summary,
// then the attachment rejections.
SessionStoreModel CoreDataSessionRepository::makeLegacyV1Model() { return legacyModel("PLOVENModelV1", false, false, false); }
SessionStoreModel CoreDataSessionRepository::makeLegacyV2Model() { return legacyModel("PLOVENModelV2", true, false, false); }
SessionStoreModel CoreDataSessionRepository::makeLegacyV3Model() { return legacyModel("PLOVENModelV3", true, true, false); }
SessionStoreModel CoreDataSessionRepository::makeLegacyV4Model() { return legacyModel("PLOVENModelV4", true, true, true); }

// Returns V1 to V9, oldest first. migrateLegacyStoreIfNeeded depends on this order, since it
// searches from the back.
std::vector<SessionStoreModel> CoreDataSessionRepository::makeEarlierModels() {
    // From V5 on, each version has the switches of the one before and one step more.
    SessionStoreModelFeatures features{.includesTurns = true,
                                       .includesContextSummary = true,
                                       .includesAttachmentRejections = true,
                                       .includesAttachments = true};
    std::vector<SessionStoreModel> models{makeLegacyV1Model(), makeLegacyV2Model(), makeLegacyV3Model(),
                                          makeLegacyV4Model(), makeModel("PLOVENModelV5", features)};
    // The same switches are changed in place and each makeModel call uses them as they stand at
    // that moment, so the order of these lines decides which version has which column.
    features.includesSessionModelSelection = true;
    models.push_back(makeModel("PLOVENModelV6", features));
    features.includesProjectAssociation = true;
    models.push_back(makeModel("PLOVENModelV7", features));
    features.includesNotebookFolders = true;
    features.includesFolderAssociation = true;
    models.push_back(makeModel("PLOVENModelV8", features));
    features.includesCompanionCharacter = true;
    models.push_back(makeModel("PLOVENModelV9", features));
    return models;
}

// A schema change needs a new switch here and the present combination added to makeEarlierModels
// under its version name. Without that entry, stores already written match no candidate, and
// loading them throws unsupportedStoreModel.
SessionStoreModel CoreDataSessionRepository::makeCurrentModel() {
    return makeModel(std::string(modelVersion), {.includesTurns = true,
                                                 .includesContextSummary = true,
                                                 .includesAttachmentRejections = true,
                                                 .includesAttachments = true,
                                                 .includesSessionModelSelection = true,
                                                 .includesProjectAssociation = true,
                                                 .includesNotebookFolders = true,
                                                 .includesFolderAssociation = true,
                                                 .includesCompanionCharacter = true,
                                                 .includesQwen4Configuration = true});
}

// ---- Life cycle --------------------------------------------------------------------------------

fs::path CoreDataSessionRepository::defaultStoreURL() {
    return Locations::dataRoot() / "PLOVEN" / "Database" / "PLOVEN.sqlite";
}

// Opens nothing; the first operation does. `inMemory` overrides a given path, and a missing path
// has the same effect, because loadIfNeeded uses a file only when storeURL_ is set.
CoreDataSessionRepository::CoreDataSessionRepository(std::optional<fs::path> storeURL, bool inMemory)
    : storeURL_(inMemory ? std::nullopt : std::move(storeURL)) {}

// Defined here, where SQLiteDatabase is a complete type, as the deletion of an owned connection
// requires.
CoreDataSessionRepository::~CoreDataSessionRepository() = default;

// The work runs with the lock held, so operations of different threads follow one another on the
// single connection. The plain `auto` return type hands results back by value, not as references
// into the store.
template <class Work>
auto CoreDataSessionRepository::perform(Work&& work) {
    // Read before waiting for the lock. If three callers arrive at count 0 and the first fails to
    // load, the count becomes 1 and the other two report that same error without repeating a slow
    // load. A caller that arrives later starts from 1, sees no change and tries again.
    const std::uint64_t failedBeforeArrival = failedLoads_.load();
    const std::lock_guard lock(mutex_);
    if (!isLoaded_) {
        // A load that failed while this caller waited is this caller's outcome too.
        if (failedLoads_.load() != failedBeforeArrival) std::rethrow_exception(lastLoadError_);
        try {
            loadIfNeeded();
        } catch (...) {
            // The error is stored before the count goes up, both under the lock, so a waiter that
            // sees a new count finds the matching exception.
            lastLoadError_ = std::current_exception();
            failedLoads_.fetch_add(1);
            throw;
        }
    }
    return work(*container_);
}

namespace {

// SQLite creates a store 0644 and its journals with the store's mode: made the owner's alone before
// the first journal exists, every file of the store is. A store of an earlier version is changed too.
void protectStoreFiles(const fs::path& store) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        // `+=` on a path appends text without a separator; the empty suffix stands for the store
        // file itself.
        fs::path file = store;
        file += suffix;
        // The companion files exist only at times, so a missing one is passed over. Any other
        // failure stops the load, and the store is not used with wider permissions.
        if (::chmod(file.c_str(), privateFileMode) != 0 && errno != ENOENT) {
            throw std::system_error(errno, std::generic_category(), "chmod " + file.string());
        }
    }
}

}  // namespace

// Runs under the lock taken in perform. Nothing is kept until the end, so an exception closes the
// local connection, leaves isLoaded_ false and lets a later operation try again from the start.
void CoreDataSessionRepository::loadIfNeeded() {
    if (isLoaded_) return;
    std::unique_ptr<SQLiteDatabase> database;
    if (storeURL_) {
        // The folder holds conversation content: owner only.
        createDirectories(storeURL_->parent_path(), 0700);
        // Must finish before the connection below is opened: the conversion replaces the file by a
        // rename, and a connection opened earlier would go on using the old file.
        migrateLegacyStoreIfNeeded(*storeURL_);
        database = std::make_unique<SQLiteDatabase>(*storeURL_, SQLiteDatabase::OpenMode::readWriteCreate);
        protectStoreFiles(*storeURL_);
    } else {
        database = std::make_unique<SQLiteDatabase>(":memory:", SQLiteDatabase::OpenMode::readWriteCreate);
    }
    // Comes before the transaction, because SQLite cannot change into WAL mode inside one.
    configureStoreConnection(*database);
    const SessionStoreModel current = makeCurrentModel();
    SQLiteTransaction transaction(*database);
    // The schema is read and, for a new store, created in the same transaction, so tables and
    // version details are committed together or not at all.
    const SessionStoreMetadata metadata = SessionStoreMetadata::read(*database);
    if (metadata.tables.empty()) {
        current.createTables(*database);
    } else if (!current.isCompatibleWithStoreMetadata(metadata)) {
        // The file was closed and opened again since the migration looked at it, so its schema is
        // checked once more. This also ends the load if it does not match the current model.
        throw CoreDataSessionRepositoryError(CoreDataSessionRepositoryError::Code::unsupportedStoreModel);
    }
    transaction.commit();
    container_ = std::move(database);
    isLoaded_ = true;
}

// Leaves the path holding a store of the current model, a file without tables or no file at all;
// any other outcome is an exception.
void CoreDataSessionRepository::migrateLegacyStoreIfNeeded(const fs::path& at) {
    const auto unsupported = [] {
        return CoreDataSessionRepositoryError(CoreDataSessionRepositoryError::Code::unsupportedStoreModel);
    };
    // symlink_status does not follow a link, so a link with a missing target still counts as
    // present and is left to the open below to judge.
    if (!fs::exists(fs::symlink_status(at))) return;
    SessionStoreMetadata metadata;
    try {
        // This connection closes at the end of the try block, before convertStore attaches the
        // same file and replaceStore checkpoints it.
        SQLiteDatabase source(at, SQLiteDatabase::OpenMode::readWrite);
        metadata = SessionStoreMetadata::read(source);
    } catch (const SQLiteError& error) {
        // A damaged file is reported like an unknown schema. Other errors, such as a locked store,
        // pass through unchanged, since they say nothing about the content.
        if (error.isDamagedFile()) throw unsupported();
        throw;
    }
    // A file without tables holds nothing: loading creates the schema in it.
    if (metadata.tables.empty()) return;
    const SessionStoreModel current = makeCurrentModel();
    if (current.isCompatibleWithStoreMetadata(metadata)) return;

    const std::vector<SessionStoreModel> candidates = makeEarlierModels();
    const SessionStoreModel* source = nullptr;
    // Tries V9 first and V1 last, and the first match wins. `source` points into `candidates`,
    // which therefore has to live until the conversion is over.
    for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
        if (candidate->isCompatibleWithStoreMetadata(metadata)) {
            source = &*candidate;
            break;
        }
    }
    if (source == nullptr) throw unsupported();

    // Lies beside the store so that the final rename stays within one file system, and carries a
    // random id so that two attempts do not share a file. The version in the name is fixed text,
    // whichever version is being converted.
    const fs::path temporary =
        at.parent_path() / ("." + at.filename().string() + ".PLOVENModelV6-" + UUID::random().uuidString());
    const auto removeTemporary = [&] {
        for (const std::string_view suffix : {"", "-shm", "-wal", "-journal"}) removeQuietly(withSuffix(temporary, suffix));
    };
    storeLog()->info("Converting the session store from {}", *source->versionIdentifiers.begin());
    try {
        // The rows are complete and committed in the temporary file before the store is touched. A
        // failure up to the rename leaves the old store in place, and the next load converts it
        // afresh.
        convertStore(*source, current, at, temporary);
        replaceStore(at, temporary);
    } catch (...) {
        removeTemporary();
        throw;
    }
    // After success the main temporary file has already been renamed away; this clears companion
    // files that may remain.
    removeTemporary();
}

// ---- Sessions ----------------------------------------------------------------------------------

std::vector<PLOVENSession> CoreDataSessionRepository::sessions() {
    return perform([](SQLiteDatabase& database) {
        // Only the row ids are sorted: sorting whole rows would copy every transcript into the
        // sorter (and out to a temporary file once they outgrow its memory). The order query stays
        // open while the rows are read, so they all come from its snapshot.
        auto order = database.prepare("SELECT rowid FROM SessionRecord ORDER BY updatedAt DESC");
        auto row = database.prepare(
            "SELECT id, title, createdAt, updatedAt, isPinned, isArchived, projectID, folderID, selectedModelID, "
            "selectedModelRevision, companionCharacter, qwen4ConfigurationData, turnsData, contextSummaryData, "
            "attachmentRejectionsData, attachmentsData FROM SessionRecord WHERE rowid = ?1");
        std::vector<PLOVENSession> result;
        while (order.step()) {
            // A statement that has been stepped must be reset before it takes a new binding, so
            // the one prepared query serves all the rows.
            row.reset();
            row.bind(1, order.integer(0));
            if (!row.step()) continue;
            const auto id = readUUID(row, 0);
            if (!id) {
                skipRowWithoutID("SessionRecord");
                continue;
            }
            // The session owns its values by the time it is returned, so the next reset of `row`
            // may discard the memory they were read from.
            result.push_back(sessionFromRow(row, *id));
        }
        return result;
    });
}

void CoreDataSessionRepository::save(const PLOVENSession& session) {
    // Encoded before anything is written: a value without a JSON form fails the save and the stored row stays.
    const std::optional<std::string> configuration =
        session.qwen4Configuration ? std::optional<std::string>(jsonData(*session.qwen4Configuration)) : std::nullopt;
    // The three lists are stored even when empty, as the JSON of an empty list. An absent
    // configuration or summary is stored as NULL instead.
    const std::string turns = jsonData(session.turns);
    const std::optional<std::string> summary =
        session.contextSummary ? std::optional<std::string>(jsonData(*session.contextSummary)) : std::nullopt;
    const std::string rejections = jsonData(session.attachmentRejections);
    const std::string attachments = jsonData(session.attachments);
    perform([&](SQLiteDatabase& database) {
        SQLiteTransaction transaction(database);
        // Checked only when the session has no turns; a session with turns replaces even an
        // unreadable transcript. The check shares the transaction with the write that depends on
        // it.
        const bool keepStoredTurns = session.turns.empty() && storedTurnsUnreadable(database, session.id);
        // Parameters ?1 to ?16 are the columns of sessions() in the same order, each one higher
        // than its index there. In the CASE, plain `turnsData` is the value already stored and
        // `excluded.turnsData` the new one, so a set ?17 keeps the stored transcript while the
        // other columns are updated. INSERT OR REPLACE would not do, as it deletes the old row
        // first.
        auto upsert = database.prepare(
            "INSERT INTO SessionRecord (id, title, createdAt, updatedAt, isPinned, isArchived, projectID, folderID, "
            "selectedModelID, selectedModelRevision, companionCharacter, qwen4ConfigurationData, turnsData, "
            "contextSummaryData, attachmentRejectionsData, attachmentsData) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) "
            "ON CONFLICT (id) DO UPDATE SET title = excluded.title, createdAt = excluded.createdAt, "
            "updatedAt = excluded.updatedAt, isPinned = excluded.isPinned, isArchived = excluded.isArchived, "
            "projectID = excluded.projectID, folderID = excluded.folderID, "
            "selectedModelID = excluded.selectedModelID, selectedModelRevision = excluded.selectedModelRevision, "
            "companionCharacter = excluded.companionCharacter, "
            "qwen4ConfigurationData = excluded.qwen4ConfigurationData, "
            "turnsData = CASE WHEN ?17 THEN turnsData ELSE excluded.turnsData END, "
            "contextSummaryData = excluded.contextSummaryData, "
            "attachmentRejectionsData = excluded.attachmentRejectionsData, "
            "attachmentsData = excluded.attachmentsData");
        upsert.bind(1, std::span<const std::uint8_t>(uuidBlob(session.id)));
        upsert.bind(2, std::string_view(session.title));
        upsert.bind(3, session.createdAt.secondsSinceReferenceDate());
        upsert.bind(4, session.updatedAt.secondsSinceReferenceDate());
        // Bound as an integer 0 or 1, the one type readBoolean accepts.
        upsert.bind(5, std::int64_t{session.isPinned});
        upsert.bind(6, std::int64_t{session.isArchived});
        bindOptionalUUID(upsert, 7, session.projectID);
        bindOptionalUUID(upsert, 8, session.folderID);
        bindOptionalText(upsert, 9, session.selectedModelID);
        bindOptionalText(upsert, 10, session.selectedModelRevision);
        bindOptionalText(upsert, 11,
                         session.companionCharacter ? std::optional<std::string>(enumText(*session.companionCharacter))
                                                    : std::nullopt);
        bindOptionalData(upsert, 12, configuration);
        upsert.bind(13, dataOf(turns));
        bindOptionalData(upsert, 14, summary);
        upsert.bind(15, dataOf(rejections));
        upsert.bind(16, dataOf(attachments));
        upsert.bind(17, std::int64_t{keepStoredTurns});
        upsert.run();
        transaction.commit();
    });
}

// An id with no row deletes nothing and is not an error, so a repeated delete has no further
// effect.
void CoreDataSessionRepository::deleteSession(const UUID& id) {
    perform([&](SQLiteDatabase& database) {
        SQLiteTransaction transaction(database);
        auto remove = database.prepare("DELETE FROM SessionRecord WHERE id = ?1");
        remove.bind(1, std::span<const std::uint8_t>(uuidBlob(id)));
        remove.run();
        transaction.commit();
    });
}

// ---- Projects ----------------------------------------------------------------------------------

std::vector<PLOVENProject> CoreDataSessionRepository::projects() {
    return perform([](SQLiteDatabase& database) {
        // Reads the rows directly in sorted order, unlike sessions(), because a project row is
        // small and holds no transcript.
        auto rows = database.prepare("SELECT id, name, createdAt, updatedAt FROM ProjectRecord ORDER BY updatedAt DESC");
        std::vector<PLOVENProject> result;
        while (rows.step()) {
            const auto id = readUUID(rows, 0);
            if (!id) {
                skipRowWithoutID("ProjectRecord");
                continue;
            }
            result.push_back(PLOVENProject{
                .id = *id,
                .name = readText(rows, 1).value_or("Recovered Project"),
                .createdAt = readDate(rows, 2).value_or(distantPast),
                .updatedAt = readDate(rows, 3).value_or(distantPast),
            });
        }
        return result;
    });
}

void CoreDataSessionRepository::save(const PLOVENProject& project) {
    perform([&](SQLiteDatabase& database) {
        SQLiteTransaction transaction(database);
        // Updates the project's own columns only; the sessions and folders that refer to it by id
        // are unaffected.
        auto upsert = database.prepare(
            "INSERT INTO ProjectRecord (id, name, createdAt, updatedAt) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (id) DO UPDATE SET name = excluded.name, createdAt = excluded.createdAt, "
            "updatedAt = excluded.updatedAt");
        upsert.bind(1, std::span<const std::uint8_t>(uuidBlob(project.id)));
        upsert.bind(2, std::string_view(project.name));
        upsert.bind(3, project.createdAt.secondsSinceReferenceDate());
        upsert.bind(4, project.updatedAt.secondsSinceReferenceDate());
        upsert.run();
        transaction.commit();
    });
}

// Removes the project and its folders but keeps its sessions, which lose their project and folder
// links. The four statements commit together, so a failure between them leaves no half-detached
// notebook.
void CoreDataSessionRepository::deleteProject(const UUID& id) {
    perform([&](SQLiteDatabase& database) {
        const auto key = uuidBlob(id);
        SQLiteTransaction transaction(database);
        auto removeProject = database.prepare("DELETE FROM ProjectRecord WHERE id = ?1");
        removeProject.bind(1, std::span<const std::uint8_t>(key));
        removeProject.run();
        // Folders of a notebook that no longer exists can never be shown again; no session stays
        // filed in one of them.
        auto unfile = database.prepare(
            "UPDATE SessionRecord SET folderID = NULL "
            "WHERE folderID IN (SELECT id FROM NotebookFolderRecord WHERE notebookID = ?1)");
        unfile.bind(1, std::span<const std::uint8_t>(key));
        unfile.run();
        // Must follow the statement above, whose subquery finds the folders through this same
        // notebookID. With the folders deleted first it would match nothing, and sessions would
        // keep the ids of folders that are gone.
        auto removeFolders = database.prepare("DELETE FROM NotebookFolderRecord WHERE notebookID = ?1");
        removeFolders.bind(1, std::span<const std::uint8_t>(key));
        removeFolders.run();
        // Also reaches sessions that were in the project without being in a folder.
        auto detach = database.prepare("UPDATE SessionRecord SET projectID = NULL WHERE projectID = ?1");
        detach.bind(1, std::span<const std::uint8_t>(key));
        detach.run();
        transaction.commit();
    });
}

// ---- Notebook folders --------------------------------------------------------------------------

std::vector<PLOVENNotebookFolder> CoreDataSessionRepository::folders(const UUID& notebookID) {
    return perform([&](SQLiteDatabase& database) {
        // Folders with the same sortOrder are put in order by name. The result is a flat list; the
        // tree follows from each folder's parentFolderID.
        auto rows = database.prepare(
            "SELECT id, notebookID, parentFolderID, name, sortOrder, createdAt, updatedAt FROM NotebookFolderRecord "
            "WHERE notebookID = ?1 ORDER BY sortOrder ASC, name ASC");
        rows.bind(1, std::span<const std::uint8_t>(uuidBlob(notebookID)));
        std::vector<PLOVENNotebookFolder> result;
        while (rows.step()) {
            const auto id = readUUID(rows, 0);
            if (!id) {
                skipRowWithoutID("NotebookFolderRecord");
                continue;
            }
            result.push_back(PLOVENNotebookFolder{
                .id = *id,
                .notebookID = readUUID(rows, 1).value_or(notebookID),
                .parentFolderID = readUUID(rows, 2),
                .name = readText(rows, 3).value_or("Folder"),
                .sortOrder = readInteger(rows, 4).value_or(0),
                .createdAt = readDate(rows, 5).value_or(distantPast),
                .updatedAt = readDate(rows, 6).value_or(distantPast),
            });
        }
        return result;
    });
}

void CoreDataSessionRepository::save(const PLOVENNotebookFolder& folder) {
    perform([&](SQLiteDatabase& database) {
        SQLiteTransaction transaction(database);
        // A conflict on the id updates the existing row, so renaming, reordering and moving a
        // folder to another parent or notebook all go through here. The parent and notebook ids
        // are stored as given, without looking them up.
        auto upsert = database.prepare(
            "INSERT INTO NotebookFolderRecord (id, notebookID, parentFolderID, name, sortOrder, createdAt, updatedAt) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
            "ON CONFLICT (id) DO UPDATE SET notebookID = excluded.notebookID, "
            "parentFolderID = excluded.parentFolderID, name = excluded.name, sortOrder = excluded.sortOrder, "
            "createdAt = excluded.createdAt, updatedAt = excluded.updatedAt");
        upsert.bind(1, std::span<const std::uint8_t>(uuidBlob(folder.id)));
        upsert.bind(2, std::span<const std::uint8_t>(uuidBlob(folder.notebookID)));
        bindOptionalUUID(upsert, 3, folder.parentFolderID);
        upsert.bind(4, std::string_view(folder.name));
        upsert.bind(5, folder.sortOrder);
        upsert.bind(6, folder.createdAt.secondsSinceReferenceDate());
        upsert.bind(7, folder.updatedAt.secondsSinceReferenceDate());
        upsert.run();
        transaction.commit();
    });
}

// Sessions filed anywhere in the subtree stay in the store and in their project; only their
// folderID is cleared.
void CoreDataSessionRepository::deleteFolder(const UUID& id) {
    perform([&](SQLiteDatabase& database) {
        // The whole subtree goes: a folder whose parent is gone is never shown, nor are its sessions.
        // UNION (not UNION ALL) ends the walk on a circle of parents.
        static constexpr std::string_view subtree =
            "WITH RECURSIVE subtree(id) AS (VALUES (?1) UNION SELECT f.id FROM NotebookFolderRecord f "
            "JOIN subtree s ON f.parentFolderID = s.id) ";
        const auto key = uuidBlob(id);
        SQLiteTransaction transaction(database);
        // Has to run before the delete, because both statements work out the subtree from the
        // folder rows. For folder 1 holding 2, which holds 3, the walk yields 1, 2 and 3; with the
        // rows gone it would yield 1 alone, and sessions in 2 and 3 would keep dead links. The
        // starting id is included even if no such folder exists.
        auto unfile = database.prepare(std::string(subtree) +
                                       "UPDATE SessionRecord SET folderID = NULL WHERE folderID IN (SELECT id FROM subtree)");
        unfile.bind(1, std::span<const std::uint8_t>(key));
        unfile.run();
        // A WITH clause lasts for one statement, so the walk is repeated here and the id bound
        // again. The transaction keeps the folder tree the same for both.
        auto remove = database.prepare(std::string(subtree) +
                                       "DELETE FROM NotebookFolderRecord WHERE id IN (SELECT id FROM subtree)");
        remove.bind(1, std::span<const std::uint8_t>(key));
        remove.run();
        transaction.commit();
    });
}

}  // namespace ploven
