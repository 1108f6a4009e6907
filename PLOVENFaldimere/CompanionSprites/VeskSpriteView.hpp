#pragma once

// The companion character on screen: one item over a whole decoded sheet (the outfit's atlas, or its
// gaze or wave sheet) of which one cell is visible. Animation only moves that cell: the frames are
// stepped by one timer that fires when the next cell is due, so nothing is drawn while nothing
// changes. A switch between sheets cross-fades for 0.08 s.
//
// In order of precedence it shows: "PLOVEN\nunavailable" when the outfit's atlas failed to load; the
// listening pose; a still first frame whenever it may not animate (not in a shown window, hidden,
// reduce motion, or not asked to animate); a one-shot motion event while one plays; otherwise the base
// animation: a loop for `waiting` and `working`, the look pose for `idle`, the first frame for others.
// Reduce motion is the desktop's setting as the view environment of its host carries it. Main thread.

// moc cannot read the standard library's concepts these headers reach.
#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/Companion/CompanionMotionPlaybackState.hpp"
#include "PLOVENFaldimere/Companion/CompanionMotionSheet.hpp"
#include "PLOVENFaldimere/CompanionSprites/VeskSpriteAtlas.hpp"
#endif
#include "PLOVENFaldimere/Theme/PLOVENThemeEnvironment.hpp"

#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace ploven {

class CompanionMotionCache;

class VeskSpriteView : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // Raw values: "idle", "waving", ...; "original", "giftWrap", "tannenbaum".
    Q_PROPERTY(QString animation READ animation WRITE setAnimation NOTIFY inputsChanged)
    Q_PROPERTY(QString outfit READ outfit WRITE setOutfit NOTIFY inputsChanged)
    Q_PROPERTY(bool isAnimating READ isAnimating WRITE setAnimating NOTIFY inputsChanged)
    // The look sector, -1 when the character looks ahead; counted in `lookSectorCount` (16 or 64).
    Q_PROPERTY(int lookDirection READ lookDirection WRITE setLookDirection NOTIFY inputsChanged)
    Q_PROPERTY(int lookSectorCount READ lookSectorCount WRITE setLookSectorCount NOTIFY inputsChanged)
    // The latest motion event the caller holds: its id (empty for none), animation and deferral.
    Q_PROPERTY(QString eventID READ eventID WRITE setEventID NOTIFY inputsChanged)
    Q_PROPERTY(QString eventAnimation READ eventAnimation WRITE setEventAnimation NOTIFY inputsChanged)
    Q_PROPERTY(bool eventDefersUntilVisible READ eventDefersUntilVisible WRITE setEventDefersUntilVisible NOTIFY
                   inputsChanged)
    Q_PROPERTY(bool isListening READ isListening WRITE setListening NOTIFY inputsChanged)
    // The host's view environment; without one motion is not reduced.
    Q_PROPERTY(ploven::PLOVENThemeEnvironment* environment READ environment WRITE setEnvironment NOTIFY inputsChanged)
    // Whether the outfit's artwork failed and the placeholder shows.
    Q_PROPERTY(bool isUnavailable READ isUnavailable NOTIFY presentationChanged)

public:
    static constexpr double poseHandoffSeconds = 0.08;
    // The cell's aspect: the view is as high as wide × 208 / 192.
    static constexpr double cellAspect = 208.0 / 192.0;

    explicit VeskSpriteView(QQuickItem* parent = nullptr);
    ~VeskSpriteView() override;

    QString animation() const;
    void setAnimation(const QString& raw);
    QString outfit() const;
    void setOutfit(const QString& raw);
    bool isAnimating() const { return requested_; }
    void setAnimating(bool animating);
    int lookDirection() const { return lookDirection_.value_or(-1); }
    void setLookDirection(int direction);
    int lookSectorCount() const { return lookSectorCount_; }
    void setLookSectorCount(int count);
    QString eventID() const { return eventID_; }
    void setEventID(const QString& id);
    QString eventAnimation() const;
    void setEventAnimation(const QString& raw);
    bool eventDefersUntilVisible() const { return eventDefers_; }
    void setEventDefersUntilVisible(bool defers);
    bool isListening() const { return isListening_; }
    void setListening(bool listening);
    PLOVENThemeEnvironment* environment() const { return environment_; }
    void setEnvironment(PLOVENThemeEnvironment* environment);
    bool isUnavailable() const { return atlas_ == nullptr; }

    // What is on screen at a moment of the view's clock: the sheet and its visible cell (pixels).
    struct Presented {
        const QImage* image = nullptr;
        QRectF source;
        // The sheet fading out during a handoff, and its opacity.
        const QImage* fadingImage = nullptr;
        QRectF fadingSource;
        double fadingOpacity = 0;
    };
    Presented presented() const;

    // Asks for a one-shot motion: a new event with a fresh id.
    Q_INVOKABLE void requestMotion(const QString& animation, bool defersUntilVisible);

    // Seams for tests: the clock (seconds), the motion-sheet cache, and the playback step that the
    // view's timer runs.
    void setClock(std::function<double()> clock);
    void setMotionCache(CompanionMotionCache* cache);
    void advance();

    const CompanionMotionPlaybackState& motion() const { return motion_; }
    const std::optional<CompanionMotionSheet>& currentSheet() const { return currentSheet_; }
    const std::optional<int>& gazeTarget() const { return gazeTarget_; }
    const std::optional<CompanionGazeTurn>& gazeTurn() const { return gazeTurn_; }

signals:
    void inputsChanged();
    void presentationChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;

private:
    // The frame animation the sprite may carry: a base loop, an event or a head turn.
    struct FrameAnimation {
        std::vector<SpriteRect> values;
        std::vector<double> keyTimes;
        double duration = 0;
        double begin = 0;
        bool repeats = false;
    };
    struct Handoff {
        const QImage* image = nullptr;
        SpriteRect rect;
        double begin = 0;
    };

    // Stores an input; a change is announced and the playback decided again.
    template <typename T>
    void setInput(T& field, T value) {
        if (field == value) return;
        field = std::move(value);
        emit inputsChanged();
        scheduleUpdate();
    }
    double now() const { return clock_(); }
    const QImage& contentsImage() const;
    std::optional<SpriteRect> animatedRect(double time) const;
    void scheduleUpdate();
    void scheduleTick();
    void changed();
    void watchWindow(QQuickWindow* window);

    // The playback rules.
    void installArtwork(CompanionPlovenOutfit outfit);
    void updatePlayback();
    void removeCurrentAnimation();
    void showStatic(std::optional<SpriteRect> rect, bool blend);
    void showBase();
    void startEvent(const CompanionMotionEvent& event);
    void setContents(const std::optional<CompanionMotionSheet>& sheet, bool blend);
    FrameAnimation frameAnimation(CompanionAnimation animation, bool repeats) const;
    std::optional<CompanionMotionEvent> currentEvent() const;

    // The motion sheets.
    bool showGazePose();
    enum class WaveOutcome { installed, waiting, declined };
    WaveOutcome startWave(const CompanionMotionEvent& event);
    void showGaze(int cell, const CompanionMotionSheet& sheet);
    void prepare(const CompanionMotionSheet& sheet);
    CompanionMotionSheet sheet(CompanionMotionSheet::Kind kind) const {
        return {CompanionCharacter::ploven, outfit_, kind};
    }
    const QImage* sheetImage(const CompanionMotionSheet& sheet) const;

    std::function<double()> clock_;
    CompanionMotionCache* motionCache_;
    std::shared_ptr<const VeskSpriteAtlas> atlas_;
    QImage placeholder_;
    CompanionPlovenOutfit outfit_ = CompanionPlovenOutfit::original;
    bool outfitSet_ = false;
    CompanionAnimation currentAnimation_ = CompanionAnimation::idle;
    std::optional<int> lookDirection_;
    int lookSectorCount_ = 16;
    QString eventID_;
    CompanionAnimation eventAnimation_ = CompanionAnimation::waving;
    bool eventDefers_ = false;
    bool isListening_ = false;
    bool requested_ = false;
    QPointer<PLOVENThemeEnvironment> environment_;

    // What the sprite shows: the sheet in the contents (none: the atlas), its still cell, the
    // frame animation over it and a cross-fade from the previous sheet.
    std::optional<CompanionMotionSheet> currentSheet_;
    SpriteRect contentsRect_;
    std::optional<FrameAnimation> frames_;
    std::optional<Handoff> handoff_;

    std::optional<int> gazeTarget_;
    std::optional<CompanionGazeTurn> gazeTurn_;
    std::set<CompanionMotionSheet> preparingSheets_;
    std::optional<UUID> pendingWaveID_;
    CompanionMotionPlaybackState motion_;
    std::optional<CompanionAnimation> installedAnimation_;
    std::optional<UUID> installedEventID_;
    std::optional<SpriteRect> installedStaticRect_;
    // When the installed event ends (seconds on the clock).
    std::optional<double> completionDeadline_;
    bool hasEverBeenVisible_ = false;

    bool completed_ = false;
    bool updateScheduled_ = false;
    QTimer tick_;
    QPointer<QQuickWindow> watchedWindow_;
    std::vector<QMetaObject::Connection> windowConnections_;
    bool manualClock_ = false;
};

}  // namespace ploven
