/*
 * Turns the view's inputs into one visible cell of a sprite sheet and moves that cell over time.
 * Setters store a value and queue one updatePlayback pass, which picks a still cell, a loop, a
 * gaze turn or a one-shot event and records it in currentSheet_, contentsRect_, frames_ and
 * handoff_. Then changed() requests a repaint and arms the timer; the timer runs advance(), which
 * retires what has ended, while updatePaintNode draws what presented() derives from the clock.
 * Nothing plays before componentComplete. New playback state is filled in after
 * removeCurrentAnimation, because that call clears it.
 */
#include "PLOVENFaldimere/CompanionSprites/VeskSpriteView.hpp"

#include "PLOVENFaldimere/CompanionSprites/CompanionMotionCache.hpp"

#include <QElapsedTimer>
#include <QFont>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGOpacityNode>
#include <QSGTexture>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace ploven {

namespace {

using SheetKind = CompanionMotionSheet::Kind;

// Seconds since the first call, not since any calendar moment, so only differences between two
// readings mean something. The timer is shared by the views that keep the default clock.
double monotonicSeconds() {
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Sprite rectangles are fractions of the sheet with y counted from the bottom, while Qt counts
// pixels from the top, hence the flip. On an image 416 high, y = 0.5 with height 0.25 gives a top
// of (1 - 0.5 - 0.25) × 416 = 104 and a height of 104.
QRectF pixelRect(const SpriteRect& rect, const QImage& image) {
    const double w = image.width();
    const double h = image.height();
    return {rect.x * w, (1.0 - rect.y - rect.height) * h, rect.width * w, rect.height * h};
}

// The sprite's scene: the sheet shown, and above it, during a handoff, the sheet fading out. It keeps
// one texture per sheet image it was given, uploaded once.
class SpriteNode final : public QSGNode {
public:
    explicit SpriteNode(QQuickWindow* window) : base(window->createImageNode()) {
        base->setFiltering(QSGTexture::Linear);
        appendChildNode(base);
    }

    QSGTexture* texture(QQuickWindow* window, const QImage& image) {
        // The cache key identifies the pixel data, so copies of one QImage find the same texture,
        // and switching back to an earlier sheet needs no new upload. Entries stay until the node
        // is destroyed.
        auto& slot = textures[image.cacheKey()];
        if (!slot) {
            slot.reset(window->createTextureFromImage(image));
            slot->setFiltering(QSGTexture::Linear);
        }
        return slot.get();
    }

    // The fading sheet exists only while it fades: an image node never goes without a texture.
    void showFade(QQuickWindow* window, const QImage& image, const QRectF& source, const QRectF& bounds,
                  double opacity) {
        const bool created = fadeOpacity == nullptr;
        if (created) {
            fadeOpacity = new QSGOpacityNode;
            fade = window->createImageNode();
            fade->setFiltering(QSGTexture::Linear);
        }
        fade->setTexture(texture(window, image));
        fade->setSourceRect(source);
        fade->setRect(bounds);
        fadeOpacity->setOpacity(opacity);
        // A new fade joins the scene last, once its texture, rectangles and opacity are set; later
        // calls only update the nodes already there.
        if (created) {
            fadeOpacity->appendChildNode(fade);
            appendChildNode(fadeOpacity);
        }
    }
    void hideFade() {
        if (!fadeOpacity) return;
        removeChildNode(fadeOpacity);
        // Deleting the opacity node deletes the image node below it too, so fade is merely
        // cleared. The texture belongs to the map and survives for the next use.
        delete fadeOpacity;
        fadeOpacity = nullptr;
        fade = nullptr;
    }

    QSGImageNode* base;
    QSGOpacityNode* fadeOpacity = nullptr;
    QSGImageNode* fade = nullptr;
    std::map<qint64, std::unique_ptr<QSGTexture>> textures;
};

QImage placeholderImage() {
    // Twice the implicit size of 192 × 208 in both directions, which keeps the cell's aspect.
    QImage image(384, 416, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QFont font = painter.font();
    font.setPixelSize(26);
    painter.setFont(font);
    painter.setPen(QColor(128, 128, 136));
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("PLOVEN\nunavailable"));
    return image;
}

}  // namespace

VeskSpriteView::VeskSpriteView(QQuickItem* parent)
    : QQuickItem(parent), clock_(&monotonicSeconds), motionCache_(&CompanionMotionCache::shared()) {
    // Without this flag the scene graph does not call updatePaintNode, and the item stays empty.
    setFlag(ItemHasContents, true);
    setImplicitSize(192, 208);
    // The timer fires once per arming; scheduleTick picks a new interval after each step because
    // cells can last unequal times.
    tick_.setSingleShot(true);
    tick_.setTimerType(Qt::PreciseTimer);
    connect(&tick_, &QTimer::timeout, this, &VeskSpriteView::advance);
}

VeskSpriteView::~VeskSpriteView() {
    // Cut here, while the members are still intact: the lambdas call scheduleUpdate, which must
    // not run once destruction has moved on to the base classes.
    for (const auto& connection : windowConnections_) disconnect(connection);
}

// ---- inputs ------------------------------------------------------------------------------------------

QString VeskSpriteView::animation() const { return QString::fromUtf8(rawValue(currentAnimation_)); }

void VeskSpriteView::setAnimation(const QString& raw) {
    // A name that companionAnimation does not know is ignored: the previous animation stays and no
    // signal is sent.
    if (const auto animation = companionAnimation(raw.toStdString())) setInput(currentAnimation_, *animation);
}

QString VeskSpriteView::outfit() const { return QString::fromUtf8(rawValue(outfit_)); }

void VeskSpriteView::setOutfit(const QString& raw) {
    const auto outfit = companionPlovenOutfit(raw.toStdString());
    if (!outfit || *outfit == outfit_) return;
    // Before completion the outfit is just remembered, and componentComplete loads its atlas.
    // Afterwards installArtwork stores the outfit itself along with the new atlas.
    if (completed_) {
        installArtwork(*outfit);
    } else {
        outfit_ = *outfit;
    }
    emit inputsChanged();
    scheduleUpdate();
}

void VeskSpriteView::setAnimating(bool animating) { setInput(requested_, animating); }

void VeskSpriteView::setLookDirection(int direction) {
    // Negative values all become "no direction", so going from -1 to -5 is no change and triggers
    // nothing.
    setInput(lookDirection_, direction < 0 ? std::nullopt : std::optional<int>(direction));
}

void VeskSpriteView::setLookSectorCount(int count) { setInput(lookSectorCount_, count); }

void VeskSpriteView::setEventID(const QString& id) { setInput(eventID_, id); }

QString VeskSpriteView::eventAnimation() const { return QString::fromUtf8(rawValue(eventAnimation_)); }

void VeskSpriteView::setEventAnimation(const QString& raw) {
    if (const auto animation = companionAnimation(raw.toStdString())) setInput(eventAnimation_, *animation);
}

void VeskSpriteView::setEventDefersUntilVisible(bool defers) { setInput(eventDefers_, defers); }

void VeskSpriteView::setListening(bool listening) { setInput(isListening_, listening); }

void VeskSpriteView::setEnvironment(PLOVENThemeEnvironment* environment) {
    if (environment == environment_) return;
    // Drops the old environment's connections to this view; otherwise its reduce-motion changes
    // would keep scheduling passes here.
    if (environment_) disconnect(environment_, nullptr, this, nullptr);
    environment_ = environment;
    if (environment_) {
        connect(environment_, &PLOVENThemeEnvironment::reduceMotionChanged, this, &VeskSpriteView::scheduleUpdate);
    }
    emit inputsChanged();
    scheduleUpdate();
}

void VeskSpriteView::requestMotion(const QString& animation, bool defersUntilVisible) {
    setEventAnimation(animation);
    setEventDefersUntilVisible(defersUntilVisible);
    // The fresh id is what makes this a new event, even when the animation is the same as last
    // time. The update is queued, so the pass it triggers sees all three values together.
    setEventID(QString::fromStdString(UUID::random().uuidString()));
}

std::optional<CompanionMotionEvent> VeskSpriteView::currentEvent() const {
    // The event is rebuilt from the inputs on each pass. An id that does not parse as a UUID
    // counts as no event.
    const auto id = UUID::parse(eventID_.toStdString());
    if (!id) return std::nullopt;
    return CompanionMotionEvent{*id, eventAnimation_, eventDefers_};
}

void VeskSpriteView::setClock(std::function<double()> clock) {
    clock_ = std::move(clock);
    // A test drives the steps itself; what runs starts again on the new clock.
    tick_.stop();
    // From here on scheduleTick leaves the timer alone and the caller has to run advance().
    // Running state is dropped because its begin times and deadline were read from the old clock
    // and cannot be compared with the new one.
    manualClock_ = true;
    removeCurrentAnimation();
    scheduleUpdate();
}

void VeskSpriteView::setMotionCache(CompanionMotionCache* cache) { motionCache_ = cache; }

// Several inputs change together from one binding pass; the playback decision runs once after them.
void VeskSpriteView::scheduleUpdate() {
    // Calls before completion can be dropped, since componentComplete decides playback itself.
    // While a pass is queued, further changes join it: the three setters in requestMotion lead to
    // one updatePlayback.
    if (!completed_ || updateScheduled_) return;
    updateScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the pass runs, so that a change made during it can queue another. The
            // view is the call's context object, so Qt discards the call if the view is destroyed
            // first.
            updateScheduled_ = false;
            updatePlayback();
        },
        Qt::QueuedConnection);
}

void VeskSpriteView::componentComplete() {
    QQuickItem::componentComplete();
    // Must be set before updatePlayback, which returns at once on an incomplete view. Both calls
    // run directly, so the first picture does not wait for the event loop.
    completed_ = true;
    installArtwork(outfit_);
    updatePlayback();
}

void VeskSpriteView::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        // Another window, or none: a running event stops for good; the base resumes there.
        removeCurrentAnimation();
        motion_.clearActiveEvent();
        watchWindow(value.window);
        scheduleUpdate();
    } else if (change == ItemVisibleHasChanged) {
        scheduleUpdate();
    }
}

void VeskSpriteView::watchWindow(QQuickWindow* window) {
    // The old window's connections go first, or a view that moved would still react to the window
    // it left. A null window leaves the list empty.
    for (const auto& connection : windowConnections_) disconnect(connection);
    windowConnections_.clear();
    watchedWindow_ = window;
    if (!window) return;
    windowConnections_.push_back(connect(window, &QWindow::visibilityChanged, this, [this] { scheduleUpdate(); }));
    windowConnections_.push_back(connect(window, &QWindow::visibleChanged, this, [this] { scheduleUpdate(); }));
}

// ---- what is on screen -------------------------------------------------------------------------------

const QImage& VeskSpriteView::contentsImage() const {
    // Falls back to the atlas when the sheet's image is not in the cache, and to the placeholder
    // when there is no atlas either.
    if (currentSheet_) {
        if (const QImage* image = sheetImage(*currentSheet_)) return *image;
    }
    return atlas_ ? atlas_->image() : placeholder_;
}

const QImage* VeskSpriteView::sheetImage(const CompanionMotionSheet& sheet) const {
    // Null covers two cases: no result yet, and a result that holds no image. Callers that must
    // tell them apart, such as showGazePose and startWave, look at the cache result first.
    const auto* result = motionCache_->result(sheet);
    if (!result) return nullptr;
    const auto* image = std::get_if<std::shared_ptr<const QImage>>(result);
    return image ? image->get() : nullptr;
}

std::optional<SpriteRect> VeskSpriteView::animatedRect(double time) const {
    // Cells switch in steps, without interpolation: the one shown belongs to the last key at or
    // before the elapsed fraction. With keys 0, 0.5 and 1 over 2 s, 1.2 s is fraction 0.6 and
    // shows the second cell. A time before the start counts as 0. Nullopt, also returned once a
    // one-shot has run out, makes the caller use contentsRect_.
    if (!frames_ || frames_->values.empty() || frames_->duration <= 0) return std::nullopt;
    double elapsed = time - frames_->begin;
    if (elapsed < 0) elapsed = 0;
    if (!frames_->repeats && elapsed >= frames_->duration) return std::nullopt;
    if (frames_->repeats) elapsed = std::fmod(elapsed, frames_->duration);
    const double fraction = elapsed / frames_->duration;
    std::size_t shown = 0;
    // The two lists may differ in length: a wave has one more key than cells, so both sizes bound
    // the index.
    for (std::size_t i = 0; i < frames_->keyTimes.size() && i < frames_->values.size(); ++i) {
        if (frames_->keyTimes[i] <= fraction) shown = i;
    }
    return frames_->values[shown];
}

VeskSpriteView::Presented VeskSpriteView::presented() const {
    Presented result;
    if (!atlas_) {
        result.image = &placeholder_;
        result.source = QRectF(placeholder_.rect());
        return result;
    }
    // One clock reading serves both the cell and the fade, so they describe the same moment.
    const double time = now();
    result.image = &contentsImage();
    result.source = pixelRect(animatedRect(time).value_or(contentsRect_), *result.image);
    if (handoff_ && handoff_->image && time - handoff_->begin < poseHandoffSeconds) {
        // The old sheet lies on top and thins out linearly: 0.02 s into the 0.08 s handoff its
        // opacity is 1 - 0.02 / 0.08 = 0.75.
        result.fadingImage = handoff_->image;
        result.fadingSource = pixelRect(handoff_->rect, *handoff_->image);
        result.fadingOpacity = std::clamp(1.0 - (time - handoff_->begin) / poseHandoffSeconds, 0.0, 1.0);
    }
    return result;
}

void VeskSpriteView::changed() {
    // Changes to the sheet, cell, frames or fade end here, so the repaint and the next timer shot
    // stay in step with the state.
    update();
    scheduleTick();
}

// The one timer: it fires when the next cell is due, an event ends or a fade moves on.
void VeskSpriteView::scheduleTick() {
    if (manualClock_) return;
    const double time = now();
    double next = std::numeric_limits<double>::infinity();
    if (frames_ && frames_->duration > 0) {
        const double elapsed = time - frames_->begin;
        if (elapsed < 0) {
            next = frames_->begin;
        } else if (!frames_->repeats && elapsed >= frames_->duration) {
            // A finished one-shot is due now; the timer soon runs advance(), which removes it.
            next = time;
        } else {
            // Finds the first key after the current position in the running cycle. For a 2 s loop
            // begun at 10 with keys 0, 0.5, 0.75 and 1, time 13.2 lies in the cycle that began at
            // 12, at fraction 0.6, so the next step is due at 12 + 0.75 × 2 = 13.5.
            const double cycles = frames_->repeats ? std::floor(elapsed / frames_->duration) : 0;
            const double cycleStart = frames_->begin + cycles * frames_->duration;
            const double fraction = (time - cycleStart) / frames_->duration;
            for (double key : frames_->keyTimes) {
                // The margin skips a key that has just been reached; rounding could otherwise
                // select it again and cause a needless extra shot.
                if (key > fraction + 1e-9) {
                    next = cycleStart + key * frames_->duration;
                    break;
                }
            }
            if (!std::isfinite(next)) next = cycleStart + frames_->duration;
        }
    }
    if (completionDeadline_) next = std::min(next, *completionDeadline_);
    // A fade changes continuously, so it asks for about 60 steps a second instead of waiting for a
    // key.
    if (handoff_) next = std::min(next, time + 1.0 / 60.0);
    if (!std::isfinite(next)) {
        tick_.stop();
        return;
    }
    // Rounded up so that the timer is not set short of the due time: 12.3 ms becomes 13. The
    // minimum of 1 ms prevents a zero interval, which would fire over and over without pause.
    tick_.start(std::max(1, static_cast<int>(std::ceil((next - time) * 1000.0))));
}

void VeskSpriteView::advance() {
    const double time = now();
    // Expired parts are dropped before the repaint. When frames_ goes, contentsRect_ remains as
    // the resting cell. A finished gaze turn stays in gazeTurn_, so the next showGaze retargets
    // it.
    if (handoff_ && time - handoff_->begin >= poseHandoffSeconds) handoff_.reset();
    if (frames_ && !frames_->repeats && time - frames_->begin >= frames_->duration - 1e-9) frames_.reset();
    if (completionDeadline_ && time >= *completionDeadline_ - 1e-9) {
        completionDeadline_.reset();
        // Only when motion_ confirms the end of the installed event is playback decided afresh,
        // which lets the base animation return.
        if (installedEventID_ && motion_.finish(*installedEventID_)) {
            removeCurrentAnimation();
            updatePlayback();
            return;
        }
    }
    changed();
}

QSGNode* VeskSpriteView::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    QQuickWindow* window = this->window();
    if (!window || width() <= 0 || height() <= 0) {
        // Qt leaves the old node to this function, so it has to be deleted before null is
        // returned.
        delete old;
        return nullptr;
    }
    const Presented shown = presented();
    if (!shown.image || shown.image->isNull()) {
        delete old;
        return nullptr;
    }
    // The cast holds because this function returns no node type other than SpriteNode. Qt blocks
    // the main thread during this call, so presented() can read the view's state from the render
    // thread.
    auto* node = static_cast<SpriteNode*>(old);
    if (!node) node = new SpriteNode(window);
    const QRectF bounds(0, 0, width(), height());
    node->base->setTexture(node->texture(window, *shown.image));
    node->base->setSourceRect(shown.source);
    node->base->setRect(bounds);
    if (shown.fadingImage && !shown.fadingImage->isNull()) {
        node->showFade(window, *shown.fadingImage, shown.fadingSource, bounds, shown.fadingOpacity);
    } else {
        node->hideFade();
    }
    return node;
}

// ---- playback ----------------------------------------------------------------------------------------

void VeskSpriteView::installArtwork(CompanionPlovenOutfit outfit) {
    const bool wasUnavailable = isUnavailable();
    // Has to precede the atlas change: a running handoff may point at the old atlas's image, and
    // this call drops it. The current sheet goes too, since it was drawn for the previous outfit.
    removeCurrentAnimation();
    motion_.clearActiveEvent();
    currentSheet_.reset();
    outfit_ = outfit;
    atlas_ = spriteAtlas(VeskSpriteAtlas::bundled(outfit));
    if (!atlas_) {
        if (placeholder_.isNull()) placeholder_ = placeholderImage();
    } else {
        // Relies on the manifest having at least one idle frame.
        contentsRect_ = atlas_->manifest().frames(CompanionAnimation::idle).front();
    }
    // Announced only when availability flips. A new view has no atlas and counts as unavailable,
    // so the first successful load is announced as well.
    if (wasUnavailable != isUnavailable()) emit presentationChanged();
    changed();
}

void VeskSpriteView::updatePlayback() {
    if (!completed_) return;
    if (!atlas_) {
        removeCurrentAnimation();
        motion_.clearActiveEvent();
        changed();
        return;
    }
    const QQuickWindow* window = this->window();
    const bool inWindow = window != nullptr;
    const bool notVisible = !window || !window->isVisible() || window->visibility() == QWindow::Minimized;
    const bool hidden = !isVisible();
    const bool reduceMotion = environment_ && environment_->reduceMotion();
    const auto event = currentEvent();
    const VeskSpriteManifest& manifest = atlas_->manifest();

    // Listening outranks the rest: the event is passed on as not playable, and whatever was active
    // is cleared so it cannot go on under the pose.
    if (isListening_) {
        motion_.accept(event, false);
        motion_.clearActiveEvent();
        showStatic(manifest.listeningFrame(), false);
        return;
    }
    const bool blocked = !inWindow || !requested_ || notVisible || hidden || reduceMotion;
    // Set by the first pass that may animate and not reset later, so deferral applies only before
    // that. Reduce motion or a view not asked to animate does not hold an event back; it goes to
    // accept as not playable.
    if (!blocked) hasEverBeenVisible_ = true;
    // A deferring event waits, unconsumed, until a view that was never seen first can be.
    const bool deferred = event && event->defersUntilVisible && requested_ && !reduceMotion && !hasEverBeenVisible_ &&
                          (!inWindow || notVisible || hidden);
    const bool accepted = deferred ? false : motion_.accept(event, !blocked);
    if (blocked || deferred) {
        removeCurrentAnimation();
        motion_.clearActiveEvent();
        const auto frames = manifest.frames(currentAnimation_);
        showStatic(frames.empty() ? std::nullopt : std::optional<SpriteRect>(frames.front()), false);
        return;
    }
    const auto& active = motion_.activeEvent();
    // A wave does not interrupt a looping base animation; it is dropped and the loop carries on.
    if (active && active->animation == CompanionAnimation::waving && loopsWhileActive(currentAnimation_)) {
        motion_.clearActiveEvent();
        showBase();
        return;
    }
    if (accepted && active) {
        startEvent(*active);
        return;
    }
    if (!active) {
        showBase();
        return;
    }
    // An active event that is already installed keeps running undisturbed through unrelated input
    // changes. It starts again only if its installed id was cleared, as setClock and the callback
    // in prepare do.
    if (installedEventID_ != active->id) startEvent(*active);
}

void VeskSpriteView::removeCurrentAnimation() {
    // Leaves currentSheet_, contentsRect_ and motion_ alone: the picture rests on its still cell,
    // and callers that want the event gone clear it separately. Clearing pendingWaveID_ also keeps
    // a late wave sheet from restarting a wave that was replaced.
    completionDeadline_.reset();
    frames_.reset();
    handoff_.reset();
    installedAnimation_.reset();
    installedEventID_.reset();
    pendingWaveID_.reset();
    installedStaticRect_.reset();
    gazeTarget_.reset();
    gazeTurn_.reset();
}

void VeskSpriteView::setContents(const std::optional<CompanionMotionSheet>& sheet, bool blend) {
    // Captures the outgoing sheet and its still cell, so it must run before currentSheet_ and
    // contentsRect_ change, and after removeCurrentAnimation, which would erase the handoff.
    if (blend) handoff_ = Handoff{&contentsImage(), contentsRect_, now()};
    currentSheet_ = sheet;
}

void VeskSpriteView::showStatic(std::optional<SpriteRect> rect, bool blend) {
    if (!rect || !atlas_) return;
    // The same still cell is already up. Returning here keeps repeated passes from cutting off a
    // fade in progress.
    if (!currentSheet_ && installedStaticRect_ == rect && !frames_) return;
    removeCurrentAnimation();
    if (currentSheet_ || blend) setContents(std::nullopt, blend);
    contentsRect_ = *rect;
    installedStaticRect_ = rect;
    changed();
}

VeskSpriteView::FrameAnimation VeskSpriteView::frameAnimation(CompanionAnimation animation, bool repeats) const {
    const VeskSpriteManifest& manifest = atlas_->manifest();
    FrameAnimation result;
    result.values = manifest.frames(animation);
    // The first cell is repeated as the closing value. front() needs a non-empty list, which
    // showBase and startEvent check before calling.
    result.values.push_back(result.values.front());
    result.keyTimes = manifest.keyTimes(animation);
    result.duration = manifest.duration(animation);
    result.begin = now();
    result.repeats = repeats;
    return result;
}

void VeskSpriteView::showBase() {
    const VeskSpriteManifest& manifest = atlas_->manifest();
    const auto frames = manifest.frames(currentAnimation_);
    if (frames.empty()) {
        removeCurrentAnimation();
        motion_.clearActiveEvent();
        changed();
        return;
    }
    if (loopsWhileActive(currentAnimation_)) {
        // The loop is already running; installing it again would jump back to its first cell on
        // unrelated input changes.
        if (installedAnimation_ == currentAnimation_ && frames_) return;
        removeCurrentAnimation();
        if (currentSheet_) setContents(std::nullopt, false);
        contentsRect_ = frames.front();
        frames_ = frameAnimation(currentAnimation_, true);
        installedAnimation_ = currentAnimation_;
        changed();
        return;
    }
    if (currentAnimation_ != CompanionAnimation::idle) {
        showStatic(frames.front(), false);
        return;
    }
    SpriteRect pose = frames.front();
    const bool countable = lookSectorCount_ == 16 || lookSectorCount_ == 64;
    // A direction outside the sector count, or a count other than 16 or 64, leaves the plain idle
    // pose.
    if (lookDirection_ && countable && *lookDirection_ < lookSectorCount_) {
        if (showGazePose()) return;
        // The atlas look frames have 16 directions, so 64 sectors are rounded to the nearest of
        // them and wrapped: 5 becomes 1, 6 becomes 2, and 62 becomes 16 % 16 = 0. This pose stands
        // in when the gaze sheet cannot be shown.
        const int direction = lookSectorCount_ == 64 ? ((*lookDirection_ + 2) / 4) % 16 : *lookDirection_;
        pose = manifest.lookFrame(direction).value_or(pose);
    }
    // Coming back from the gaze sheet fades; a wave sheet is replaced at once.
    const bool fromGaze = currentSheet_ && currentSheet_->kind == SheetKind::gaze;
    showStatic(pose, fromGaze);
}

void VeskSpriteView::startEvent(const CompanionMotionEvent& event) {
    const VeskSpriteManifest& manifest = atlas_->manifest();
    const auto frames = manifest.frames(event.animation);
    if (frames.empty()) {
        motion_.clearActiveEvent();
        showBase();
        return;
    }
    removeCurrentAnimation();
    double duration = manifest.duration(event.animation);
    const WaveOutcome wave = event.animation == CompanionAnimation::waving ? startWave(event) : WaveOutcome::declined;
    // No deadline is set while the wave sheet is being prepared. The idle pose stands until the
    // callback in prepare leads back here.
    if (wave == WaveOutcome::waiting) return;
    if (wave == WaveOutcome::installed) {
        // Must match the duration startWave gives its frames, or the event would end before or
        // after the wave does.
        duration = 1.0;
    } else {
        if (currentSheet_) setContents(std::nullopt, false);
        contentsRect_ = frames.front();
        frames_ = frameAnimation(event.animation, false);
    }
    installedEventID_ = event.id;
    completionDeadline_ = now() + duration;
    changed();
}

// ---- motion sheets -----------------------------------------------------------------------------------

bool VeskSpriteView::showGazePose() {
    const CompanionMotionSheet gaze = sheet(SheetKind::gaze);
    const auto* result = motionCache_->result(gaze);
    // No result yet starts the preparation, and a result without an image does not repeat it. Both
    // return false, so showBase uses the atlas pose.
    if (!result) {
        prepare(gaze);
        return false;
    }
    if (!sheetImage(gaze)) return false;
    // Scales the sector to the sheet's 64 cells: of 16 sectors, number 5 becomes cell 4 × 5 = 20,
    // while 64 sectors map one to one. showBase has already checked the direction and count.
    showGaze((64 / lookSectorCount_) * *lookDirection_, gaze);
    return true;
}

void VeskSpriteView::showGaze(int cell, const CompanionMotionSheet& gaze) {
    if (gazeTarget_ == cell) return;
    const double time = now();
    std::optional<CompanionGazeTurn> turn;
    // The turn is worked out before removeCurrentAnimation, which clears both the running turn and
    // the target it starts from. With neither present, the gaze appears directly at its cell.
    if (gazeTurn_) {
        turn = gazeTurn_->retarget(cell, time);
    } else if (gazeTarget_) {
        turn = CompanionGazeTurn(*gazeTarget_, cell, time, 0);
    }
    removeCurrentAnimation();
    if (currentSheet_ != gaze) setContents(gaze, true);
    // The target is the still cell under the turn, so the head rests there once the frames run
    // out.
    contentsRect_ = gaze.frame(cell);
    gazeTarget_ = cell;
    if (turn && turn->indices.size() >= 2) {
        FrameAnimation animation;
        for (int index : turn->indices) animation.values.push_back(gaze.frame(index));
        animation.keyTimes = turn->keyTimes;
        animation.duration = turn->duration;
        animation.begin = turn->started;
        frames_ = std::move(animation);
        gazeTurn_ = std::move(turn);
    }
    changed();
}

VeskSpriteView::WaveOutcome VeskSpriteView::startWave(const CompanionMotionEvent& event) {
    const CompanionMotionSheet wave = sheet(SheetKind::wave);
    const auto* result = motionCache_->result(wave);
    if (!result) {
        const bool fromGaze = currentSheet_ && currentSheet_->kind == SheetKind::gaze;
        showStatic(atlas_->manifest().frames(CompanionAnimation::idle).front(), fromGaze);
        // Set after showStatic, which clears both ids. The installed id keeps later passes from
        // starting the event again while it waits; the pending id lets the callback recognize it.
        installedEventID_ = event.id;
        pendingWaveID_ = event.id;
        prepare(wave);
        return WaveOutcome::waiting;
    }
    if (!sheetImage(wave)) return WaveOutcome::declined;
    FrameAnimation animation;
    for (int i = 0; i < CompanionMotionSheet::waveCellCount; ++i) animation.values.push_back(wave.frame(i));
    // One key more than there are cells: cell j shows from j / count to (j + 1) / count, and the
    // last key, 1, marks the end.
    for (int j = 0; j <= CompanionMotionSheet::waveCellCount; ++j) {
        animation.keyTimes.push_back(static_cast<double>(j) / CompanionMotionSheet::waveCellCount);
    }
    animation.duration = 1.0;
    animation.begin = now();
    const bool fromGaze = currentSheet_ && currentSheet_->kind == SheetKind::gaze;
    if (currentSheet_ != wave) setContents(wave, fromGaze);
    // The last cell stays up if the frames run out shortly before the event is finished.
    contentsRect_ = wave.frame(CompanionMotionSheet::waveCellCount - 1);
    frames_ = std::move(animation);
    return WaveOutcome::installed;
}

void VeskSpriteView::prepare(const CompanionMotionSheet& motionSheet) {
    // A sheet already being prepared is not requested twice. The callback holds a guarded pointer
    // because the view may be gone when it runs.
    if (!preparingSheets_.insert(motionSheet).second) return;
    QPointer<VeskSpriteView> self(this);
    motionCache_->prepare(motionSheet, [self, motionSheet] {
        if (!self) return;
        self->preparingSheets_.erase(motionSheet);
        // An outfit change in the meantime ends the matter.
        if (motionSheet.outfit != self->outfit_) return;
        const auto& active = self->motion_.activeEvent();
        if (motionSheet.kind == SheetKind::wave && self->pendingWaveID_ && active && *self->pendingWaveID_ == active->id) {
            // Makes the waiting wave look uninstalled, so updatePlayback starts it, now with the
            // sheet's result available. With the id left in place, that pass would take the wave
            // for running and do nothing.
            self->installedEventID_.reset();
        }
        self->updatePlayback();
    });
}

}  // namespace ploven
