/*
 * Makes SQLite's file operations fail one at a time while a session store saves or converts, and
 * checks what is left on disk. A shim file system passes calls on to the real one and counts those
 * of the armed kind until the chosen one fails. Both tests arm it, run one operation, disarm it
 * and inspect the store, starting again with a fresh folder and the next fault number. A kind is
 * finished when the operation ends without reaching its fault. The shim's state is static, so only
 * one fault can be armed at a time.
 */
#include "PLOVENCore/CoreDataSessionRepository/CoreDataSessionRepository.hpp"

#include "PLOVENCore/tests/SessionStoreTestSupport.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace ploven::coreDataSessionRepositoryFaultTests {
namespace {

namespace fs = std::filesystem;
using namespace ploven::testing;
using Repository = CoreDataSessionRepository;

// A shim over the default SQLite file system that fails the N-th write, sync or open once armed.
// Registered as the default, so the store uses it without knowing.
class FaultInjectingVFS {
public:
    enum class Kind { write, sync, open };

    static void arm(Kind kind, int failOn) {
        install();
        kind_ = kind;
        fired_ = false;
        // Set last: until then the countdown is not positive and no call can take the fault.
        countdown_ = failOn;
    }
    // Stops injecting; whether the armed fault was reached.
    static bool disarm() {
        countdown_ = -1;
        return fired_;
    }

private:
    // What SQLite sees as its open file. `base` must come first, since SQLite's pointer to it is
    // cast back to File; the real file's own data follows in the same allocation.
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
    };

    // Fails exactly one call. Armed with 3, the countdown goes 2, 1, 0 and the third matching call
    // fails; later ones find 0 and pass, so recovery after the fault runs undisturbed.
    static bool shouldFail(Kind kind) {
        if (kind != kind_ || countdown_ <= 0) return false;
        if (--countdown_ == 0) {
            fired_ = true;
            return true;
        }
        return false;
    }

    static sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

    static int xClose(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
    static int xRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); }
    static int xWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
        // Returns before the real write, so none of the data reaches the file.
        if (shouldFail(Kind::write)) return SQLITE_IOERR_WRITE;
        return real(f)->pMethods->xWrite(real(f), b, n, o);
    }
    static int xTruncate(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
    static int xSync(sqlite3_file* f, int flags) {
        if (shouldFail(Kind::sync)) return SQLITE_IOERR_FSYNC;
        return real(f)->pMethods->xSync(real(f), flags);
    }
    static int xFileSize(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
    static int xLock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
    static int xUnlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
    static int xCheckReservedLock(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
    static int xFileControl(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
    static int xSectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
    static int xDeviceCharacteristics(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
    static int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
        return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
    }
    static int xShmLock(sqlite3_file* f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); }
    static void xShmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
    static int xShmUnmap(sqlite3_file* f, int deleteFlag) { return real(f)->pMethods->xShmUnmap(real(f), deleteFlag); }
    static int xFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** out) { return real(f)->pMethods->xFetch(real(f), o, n, out); }
    static int xUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); }

    static int xOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        auto* shimFile = reinterpret_cast<File*>(file);
        // SQLite calls xClose only on a file whose methods are set, so a refused open must leave
        // this null.
        shimFile->base.pMethods = nullptr;
        if (shouldFail(Kind::open)) return SQLITE_CANTOPEN;
        // The real file's data begins right after this struct, in the extra bytes that szOsFile
        // asks for.
        shimFile->real = reinterpret_cast<sqlite3_file*>(shimFile + 1);
        sqlite3_vfs* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
        // The real xOpen gets its own file system object, because the shim's pAppData now points
        // elsewhere.
        const int result = base->xOpen(base, name, shimFile->real, flags, outFlags);
        // The real open may set its methods even when it fails, and then needs its xClose; the
        // shim's methods are set in the same cases to pass that on.
        if (shimFile->real->pMethods != nullptr) shimFile->base.pMethods = &methods_;
        return result;
    }

    static void install() {
        // A static initialised once, so repeated arming neither registers the shim again nor finds
        // the shim as its own base.
        static const bool installed = [] {
            sqlite3_initialize();
            sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
            static sqlite3_vfs shim;
            // Starts as a copy of the default, so deleting, checking paths and the like go to the
            // real functions directly; only opening is replaced.
            std::memcpy(&shim, base, sizeof shim);
            shim.zName = "fault-injecting";
            shim.pNext = nullptr;
            shim.pAppData = base;
            // SQLite allocates this many bytes for each file: room for the wrapper and for the
            // real file behind it.
            shim.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
            shim.xOpen = xOpen;
            return sqlite3_vfs_register(&shim, 1) == SQLITE_OK;
        }();
        ASSERT_TRUE(installed);
    }

    // Version 3 of the table includes the shared memory methods that write-ahead logging uses and
    // the memory mapping ones.
    static inline const sqlite3_io_methods methods_{
        3, xClose, xRead, xWrite, xTruncate, xSync, xFileSize, xLock, xUnlock, xCheckReservedLock, xFileControl,
        xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock, xShmBarrier, xShmUnmap, xFetch, xUnfetch,
    };
    static inline std::atomic<int> countdown_{-1};
    static inline std::atomic<bool> fired_{false};
    static inline Kind kind_ = Kind::write;
};

constexpr std::array faultKinds{FaultInjectingVFS::Kind::write, FaultInjectingVFS::Kind::sync,
                                FaultInjectingVFS::Kind::open};

// Every fault point of a save: the failed save reports an error and the store keeps the old
// session or holds the new one whole; the same store object then works again.
TEST(CoreDataSessionRepositoryFaultTest, EveryFailingWriteSyncOrOpenOfASaveLeavesAConsistentStore) {
    for (const auto kind : faultKinds) {
        // Has no upper bound: if a save makes five writes, faults 1 to 5 fire, the sixth is not
        // reached and the loop ends.
        for (int failOn = 1;; ++failOn) {
            SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind) << ", fault " << failOn);
            TemporaryStoreFolder folder;
            const auto old = storeTestSession("old", 700000000, 3);
            auto changed = old;
            changed.title = "new";
            // As plain text, 20000 characters fill nearly five of SQLite's default 4096-byte
            // pages.
            changed.turns.push_back(storeTestTurn(std::string(20000, 'n'), 700000010));
            Repository repository(folder.storeURL());
            repository.save(old);

            FaultInjectingVFS::arm(kind, failOn);
            bool failed = false;
            try {
                repository.save(changed);
            } catch (const SQLiteError&) {
                failed = true;
            }
            const bool fired = FaultInjectingVFS::disarm();
            // Holds in both directions: a fault that was reached must surface as an error, and no
            // error may appear without one.
            EXPECT_EQ(failed, fired);

            const auto afterwards = repository.sessions();
            ASSERT_EQ(afterwards.size(), 1u);
            // After a save that succeeded the new session must be there. After a failed one this
            // compares the value with itself, and the next check decides.
            EXPECT_TRUE(afterwards[0] == (failed ? afterwards[0] : changed));
            // An error does not prove that nothing was stored, so either session is accepted as
            // long as it is whole.
            EXPECT_TRUE(afterwards[0] == old || afterwards[0] == changed);
            {
                // A second repository shows that the answer comes from the file and not from
                // something the first one holds.
                Repository reopened(folder.storeURL());
                EXPECT_EQ(reopened.sessions(), afterwards);
            }
            EXPECT_EQ(integrityCheck(folder.storeURL()), "ok");
            if (!fired) break;
        }
    }
}

// Every fault point of a conversion: the store stays the old version with its rows, or is the
// converted one; no temporary file remains, and the next call converts it.
TEST(CoreDataSessionRepositoryFaultTest, EveryFailingWriteSyncOrOpenOfAConversionLeavesTheOldFileOrTheNewOne) {
    const SessionStoreModel v5 = Repository::makeModel("PLOVENModelV5", {.includesTurns = true,
                                                                         .includesContextSummary = true,
                                                                         .includesAttachmentRejections = true,
                                                                         .includesAttachments = true});
    for (const auto kind : faultKinds) {
        for (int failOn = 1;; ++failOn) {
            SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind) << ", fault " << failOn);
            TemporaryStoreFolder folder;
            const fs::path store = folder.storeURL();
            fs::create_directories(store.parent_path());
            const UUID id = UUID::random();
            {
                // The inner block closes this connection before the fault is armed, so its own
                // writes and syncs are not counted.
                SQLiteDatabase database(store, SQLiteDatabase::OpenMode::readWriteCreate);
                database.execute("PRAGMA journal_mode = WAL");
                v5.createTables(database);
                auto insert = database.prepare(
                    "INSERT INTO SessionRecord (id, title, createdAt, updatedAt, turnsData) VALUES (?1, 'kept', 1, 2, '[]')");
                insert.bind(1, std::span<const std::uint8_t>(id.bytes().data(), id.bytes().size())).run();
            }

            FaultInjectingVFS::arm(kind, failOn);
            bool failed = false;
            try {
                // The temporary repository is destroyed at the end of this statement, so closing
                // it also runs under the armed fault.
                Repository(store).sessions();
            } catch (const std::exception&) {
                failed = true;
            }
            const bool fired = FaultInjectingVFS::disarm();
            // A fault SQLite absorbs (a checkpoint when a connection closes) need not surface.
            if (failed) {
                EXPECT_TRUE(fired);
            }

            // Checked before a repository opens the store again, so that a later opening cannot
            // hide a leftover.
            EXPECT_FALSE(anyTemporaryStoreIn(store.parent_path()));
            EXPECT_EQ(integrityCheck(store), "ok");
            {
                // Opened directly, since going through the repository would convert the store
                // before its version is read.
                SQLiteDatabase database(store, SQLiteDatabase::OpenMode::readWrite);
                const auto metadata = SessionStoreMetadata::read(database);
                EXPECT_TRUE(v5.isCompatibleWithStoreMetadata(metadata) ||
                            Repository::makeCurrentModel().isCompatibleWithStoreMetadata(metadata));
                EXPECT_EQ(database.queryText("SELECT title FROM SessionRecord"), "kept");
            }
            // With the fault disarmed, the same file must now open and still hold its one session,
            // whichever version the failure left.
            const auto sessions = Repository(store).sessions();
            ASSERT_EQ(sessions.size(), 1u);
            EXPECT_EQ(sessions[0].id, id);
            if (!fired) break;
        }
    }
}

}  // namespace
}  // namespace ploven::coreDataSessionRepositoryFaultTests
