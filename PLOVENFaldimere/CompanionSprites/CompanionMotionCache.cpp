/*
 * Loads each motion sheet on the global thread pool and keeps the outcome for later callers. The
 * first prepare for a sheet starts the load and later ones only join its waiting list; the worker
 * posts its result back to the main thread, where finished stores it and runs the callbacks. Both
 * maps are touched on the main thread only, which is why there is no lock.
 */
#include "PLOVENFaldimere/CompanionSprites/CompanionMotionCache.hpp"

#include "PLOVENFaldimere/CompanionSprites/VeskSpriteAtlas.hpp"
#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <system_error>

namespace ploven {

CompanionMotionCache::CompanionMotionCache(Loader loader, QObject* parent)
    : QObject(parent), loader_(std::move(loader)) {}

CompanionMotionCache& CompanionMotionCache::shared() {
    static auto* cache = new CompanionMotionCache(&CompanionMotionCache::loadPackaged);
    return *cache;
}

QImage CompanionMotionCache::loadPackaged(const CompanionMotionSheet& sheet) {
    const std::string name = sheet.resourceName();
    const std::filesystem::path file = VeskSpriteAtlas::packagedFolder() / (name + ".png");
    std::error_code error;
    // The link itself is examined, so a link to nowhere counts as present here and is refused by
    // loadImage as invalidData.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
        throw VeskSpriteError(VeskSpriteError::Kind::missingResource);
    }
    const auto digest = VeskSpriteAtlas::expectedSHA256(name);
    if (!digest) throw VeskSpriteError(VeskSpriteError::Kind::integrityMismatch);
    return VeskSpriteAtlas::loadImage(file, *digest, sheet.pixelWidth(), sheet.pixelHeight());
}

const CompanionMotionCache::Result* CompanionMotionCache::result(const CompanionMotionSheet& sheet) const {
    const auto found = results_.find(sheet);
    return found == results_.end() ? nullptr : &found->second;
}

void CompanionMotionCache::prepare(const CompanionMotionSheet& sheet, std::function<void()> done) {
    if (results_.contains(sheet)) {
        // Queued, so the callback does not run inside prepare, even when the result is already
        // there.
        if (done) QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
        return;
    }
    auto& waiting = inFlight_[sheet];
    const bool started = !waiting.empty();
    // An empty callback is stored too: a list that is not empty is the mark of a load under way,
    // and without the entry a second prepare would start another one.
    waiting.push_back(std::move(done));
    if (started) return;
    QPointer<CompanionMotionCache> self(this);
    // The worker gets its own copies of the sheet and the loader, since the cache may be destroyed
    // while it runs.
    QThreadPool::globalInstance()->start([self, sheet, loader = loader_] {
        // This value remains when the loader throws something other than a VeskSpriteError.
        Result result = VeskSpriteError(VeskSpriteError::Kind::invalidData);
        try {
            result = std::make_shared<const QImage>(loader(sheet));
        } catch (const VeskSpriteError& error) {
            result = error;
        } catch (const std::exception&) {
            // A file that cannot be read is as unusable as a damaged one.
            logIgnoredFailure(*applicationLogger(companionLogCategory), "Reading a sprite sheet", spdlog::level::warn);
        }
        // Posted to the application object because the cache may be gone by now; self is tested
        // only on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, sheet, result = std::move(result)]() mutable {
                if (self) self->finished(sheet, std::move(result));
            },
            Qt::QueuedConnection);
    });
}

void CompanionMotionCache::finished(const CompanionMotionSheet& sheet, Result result) {
    // The result is stored and the list taken out of the map before any callback runs. A callback
    // can then read the result, or call prepare for the same sheet, without changing the list
    // being walked.
    results_.insert_or_assign(sheet, std::move(result));
    auto waiting = std::move(inFlight_[sheet]);
    inFlight_.erase(sheet);
    for (auto& done : waiting) {
        if (done) done();
    }
}

}  // namespace ploven
