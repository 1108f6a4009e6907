/*
 * Exercises a cache that loads motion sheets on pool threads and tells its callers on the GUI
 * thread. A test calls `prepare`, the loader runs in the pool, and the outcome, an image or an
 * error, can be read with `result` once the callback has run. Most of the timing is controlled by
 * a loader that blocks until the test lets it go, while the test spins the event loop so that
 * callbacks can arrive. The last test skips the cache's own state and loads real sheets from a
 * folder.
 */
#include "PLOVENFaldimere/CompanionSprites/CompanionMotionCache.hpp"

#include "PLOVENFaldimere/CompanionSprites/VeskSpriteAtlas.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>

namespace ploven::companionMotionCacheTests {
namespace {

using Kind = CompanionMotionSheet::Kind;
using ErrorKind = VeskSpriteError::Kind;
namespace fs = std::filesystem;

const CompanionMotionSheet originalWave{CompanionCharacter::ploven, CompanionPlovenOutfit::original, Kind::wave};
const CompanionMotionSheet giftWrapGaze{CompanionCharacter::ploven, CompanionPlovenOutfit::giftWrap, Kind::gaze};

// A loader the test holds: each load waits for `open()` and counts itself and its sheet. However the
// test ends, its end lets every load go and waits for the pool to run them out, so that no load waits
// on a loader that is gone (or keeps the process from ending).
class HeldLoader {
public:
    std::atomic<int> loads = 0;
    // Sticks at true once a load has run on the application's thread. It is atomic because loads
    // write it on pool threads and the test reads it.
    std::atomic<bool> ranOnGuiThread = false;
    bool fail = false;

    HeldLoader() = default;
    HeldLoader(const HeldLoader&) = delete;
    HeldLoader& operator=(const HeldLoader&) = delete;
    // The order matters: waiting before opening would block forever on a load that is still held.
    // The loader's lambda holds a bare `this`, so the object may not go before the pool is done.
    ~HeldLoader() {
        open();
        QThreadPool::globalInstance()->waitForDone();
    }

    CompanionMotionCache::Loader loader() {
        return [this](const CompanionMotionSheet& sheet) {
            ranOnGuiThread = ranOnGuiThread || QThread::currentThread() == QCoreApplication::instance()->thread();
            // Waiting on the condition releases the mutex, so a held load does not keep a second
            // one from counting itself and registering its sheet.
            std::unique_lock lock(mutex_);
            ++loads;
            started_.insert(sheet);
            // One condition variable serves both directions: it wakes the test waiting for a start
            // and the loads waiting to be opened. Hence `notify_all`, since waking a single waiter
            // could pick the wrong one.
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_ || openSheets_.contains(sheet); });
            if (fail) throw VeskSpriteError(ErrorKind::integrityMismatch);
            // The blank image has the sheet's real size, by which the tests tell a wave (1536 x
            // 624) from a gaze (1536 x 1664).
            QImage image(sheet.pixelWidth(), sheet.pixelHeight(), QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            return image;
        };
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Whether `sheet`'s load started while `other`'s is still held, within a second.
    bool startsWhileHeld(const CompanionMotionSheet& sheet) {
        std::unique_lock lock(mutex_);
        // Entries stay in `started_`, so a load that began before this call counts at once. After
        // a second without a start the answer is false.
        return changed_.wait_for(lock, std::chrono::seconds(1), [&] { return started_.contains(sheet); });
    }
    void openSheet(const CompanionMotionSheet& sheet) {
        const std::lock_guard lock(mutex_);
        openSheets_.insert(sheet);
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::set<CompanionMotionSheet> started_;
    std::set<CompanionMotionSheet> openSheets_;
};

// Qt's global pool is as wide as the CPUs this process may use, one on a single CPU: a test of loads
// that run side by side widens it to two while it runs.
class WidenedGlobalPool {
public:
    // Widens but does not narrow: a pool of 8 stays at 8, a pool of 1 becomes 2. The destructor
    // puts the earlier width back, since the pool is shared by the whole process.
    WidenedGlobalPool() : previous_(QThreadPool::globalInstance()->maxThreadCount()) {
        QThreadPool::globalInstance()->setMaxThreadCount(std::max(previous_, 2));
    }
    WidenedGlobalPool(const WidenedGlobalPool&) = delete;
    WidenedGlobalPool& operator=(const WidenedGlobalPool&) = delete;
    ~WidenedGlobalPool() { QThreadPool::globalInstance()->setMaxThreadCount(previous_); }

private:
    int previous_;
};

// Null both when there is no outcome yet and when the outcome is an error. The pointer is borrowed
// from the shared image the result holds, so it is good only while something keeps that image.
const QImage* imageOf(const CompanionMotionCache::Result* result) {
    if (!result) return nullptr;
    const auto* image = std::get_if<std::shared_ptr<const QImage>>(result);
    return image ? image->get() : nullptr;
}

// Empty both when there is no outcome yet and when the load succeeded, so a comparison with a kind
// fails in either case.
std::optional<ErrorKind> errorOf(const CompanionMotionCache::Result* result) {
    const auto* error = result ? std::get_if<VeskSpriteError>(result) : nullptr;
    return error ? std::optional(error->kind()) : std::nullopt;
}

}  // namespace

TEST(CompanionMotionCache, ConcurrentAsksShareOneLoadOffTheGuiThread) {
    HeldLoader held;
    {
        // The inner block ends the cache before the held loader, whose destructor then runs out
        // any load that is left.
        CompanionMotionCache cache(held.loader());
        int done = 0;
        cache.prepare(originalWave, [&] { ++done; });
        cache.prepare(originalWave, [&] { ++done; });
        // Waiting for the start makes the checks below speak of a load that is running, not of one
        // still queued.
        ASSERT_TRUE(held.startsWhileHeld(originalWave));
        eventLoopTesting::spinFor(std::chrono::milliseconds(20));
        EXPECT_EQ(cache.result(originalWave), nullptr) << "nothing before the load ends";
        EXPECT_EQ(done, 0);

        held.open();
        ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return done == 2; }));
        EXPECT_EQ(held.loads, 1);
        EXPECT_FALSE(held.ranOnGuiThread);
        const QImage* image = imageOf(cache.result(originalWave));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->size(), QSize(1536, 624));

        // A later ask is answered from the cache, on the GUI thread's next turn.
        bool later = false;
        cache.prepare(originalWave, [&] { later = true; });
        // The callback may not run inside `prepare`, even when the sheet is already there: callers
        // can rely on returning first.
        EXPECT_FALSE(later);
        ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return later; }));
        EXPECT_EQ(held.loads, 1);
        // Compares addresses, not pixels: a second decode of the same sheet would be equal in
        // content and still fail here.
        EXPECT_EQ(imageOf(cache.result(originalWave)), image) << "the same image for every view";
    }
}

TEST(CompanionMotionCache, DifferentSheetsLoadSideBySide) {
    // Declared first and so destroyed last: the pool keeps its width until the held loads have run
    // out. A held load occupies its thread, so on a single thread the gaze would queue behind the
    // wave and not start.
    const WidenedGlobalPool pool;
    HeldLoader held;
    CompanionMotionCache cache(held.loader());
    int done = 0;
    cache.prepare(originalWave, [&] { ++done; });
    cache.prepare(giftWrapGaze, [&] { ++done; });
    // The wave is still held when the gaze sheet starts and finishes.
    EXPECT_TRUE(held.startsWhileHeld(giftWrapGaze));
    held.openSheet(giftWrapGaze);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return done == 1; }));
    EXPECT_NE(imageOf(cache.result(giftWrapGaze)), nullptr);
    EXPECT_EQ(cache.result(originalWave), nullptr);
    held.open();
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return done == 2; }));
    EXPECT_EQ(imageOf(cache.result(giftWrapGaze))->size(), QSize(1536, 1664));
}

TEST(CompanionMotionCache, AFailureIsKeptAndNeverLoadedAgain) {
    // A sprite error keeps its own kind, while another exception, such as the runtime_error here,
    // is stored as `invalidData`.
    const struct {
        const char* name;
        std::function<QImage(const CompanionMotionSheet&)> loader;
        ErrorKind kind;
    } cases[] = {
        {"a damaged sheet", [](const CompanionMotionSheet&) -> QImage { throw VeskSpriteError(ErrorKind::integrityMismatch); },
         ErrorKind::integrityMismatch},
        {"an unreadable file", [](const CompanionMotionSheet&) -> QImage { throw std::runtime_error("read failed"); },
         ErrorKind::invalidData},
    };
    for (const auto& c : cases) {
        std::atomic<int> loads = 0;
        CompanionMotionCache cache([&](const CompanionMotionSheet& sheet) {
            ++loads;
            return c.loader(sheet);
        });
        bool first = false;
        cache.prepare(giftWrapGaze, [&] { first = true; });
        ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return first; })) << c.name;
        EXPECT_EQ(errorOf(cache.result(giftWrapGaze)), c.kind) << c.name;
        bool second = false;
        cache.prepare(giftWrapGaze, [&] { second = true; });
        ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return second; })) << c.name;
        // The second ask gets its callback too, but from the stored failure: the loader has still
        // been called once.
        EXPECT_EQ(loads, 1) << c.name;
        EXPECT_EQ(errorOf(cache.result(giftWrapGaze)), c.kind) << c.name;
    }
}

TEST(CompanionMotionCache, PackagedSheetsAreFoundByNameAndChecked) {
    QTemporaryDir folder;
    const fs::path root = folder.path().toStdString();
    const fs::path sources = platform::test::buildTreePath(PLOVEN_SPRITE_SOURCE_FOLDER);
    fs::copy_file(sources / "PLOVEN-GiftWrap-Gaze.png", root / "PLOVEN-GiftWrap-Gaze.png");
    // The wave sheet's bytes under the gaze sheet's name fail their digest.
    fs::copy_file(sources / "PLOVEN-Wave.png", root / "PLOVEN-Gaze.png");
    // The override is static and outlives this test's folder, so it is taken back at the end for
    // the tests that run after this one in the same process.
    VeskSpriteAtlas::overridePackagedFolder(root);

    auto failure = [](const CompanionMotionSheet& sheet) -> std::optional<ErrorKind> {
        try {
            CompanionMotionCache::loadPackaged(sheet);
            return std::nullopt;
        } catch (const VeskSpriteError& error) {
            return error.kind();
        }
    };
    EXPECT_EQ(CompanionMotionCache::loadPackaged(giftWrapGaze).size(), QSize(1536, 1664));
    // The folder holds no file named PLOVEN-Wave.png, so the sheet is missing. Its bytes are there
    // under the gaze's name, which is why the next check gets a mismatch instead.
    EXPECT_EQ(failure(originalWave), ErrorKind::missingResource);
    EXPECT_EQ(failure({CompanionCharacter::ploven, CompanionPlovenOutfit::original, Kind::gaze}), ErrorKind::integrityMismatch);
    VeskSpriteAtlas::overridePackagedFolder(std::nullopt);
}

}  // namespace ploven::companionMotionCacheTests
