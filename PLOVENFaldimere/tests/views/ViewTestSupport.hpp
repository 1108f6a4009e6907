#pragma once

// Helpers of the view tests: a view is created from its QML module with its required properties, shown
// in a window of its own offscreen, found and driven by objectName (the accessibility identifier).

#include "PLOVENAnnouncements/AnnouncementTransport.hpp"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <string>
#include <vector>

namespace ploven::viewtest {

// One view under test: its engine, the created root object and the window that shows it (the root
// itself when it is a window, else a window made for it). Destroys all of them on destruction.
class ShownView {
public:
    // Creates `typeName` of the QML module `uri` with `properties` as its initial (required) properties,
    // shows it at `size` (a window root keeps its own size when `size` is empty) and waits until it has been exposed and rendered once. A creation error fails
    // the current test and leaves `root()` null.
    ShownView(const QString& uri, const QString& typeName, const QVariantMap& properties, QSize size);
    // Same for inline QML text.
    ShownView(const QByteArray& qml, const QVariantMap& properties, QSize size);
    ~ShownView();
    ShownView(const ShownView&) = delete;
    ShownView& operator=(const ShownView&) = delete;

    QQmlEngine& engine() { return *engine_; }
    QObject* root() const { return root_; }
    QQuickWindow* window() const { return window_; }

    // The item whose objectName is `name` anywhere below the root; fails the test when there is none.
    QQuickItem* item(const QString& name) const;
    // Like item(), but nullptr without failing.
    QQuickItem* findItem(const QString& name) const;
    // The named item is there and visible.
    bool isShown(const QString& name) const;

    // Clicks the centre of the named item with the left button, then lets the scene settle.
    void click(const QString& name);
    // Gives the named item the keyboard focus and types `text` into it.
    void type(const QString& name, const QString& text);
    // Lets queued events, bindings and one frame run.
    void settle();
    QImage grab();
    // With PLOVEN_VIEW_SNAPSHOTS naming a folder, writes the window's picture there as <name>.png, for
    // a reviewer to look at; otherwise nothing.
    void snapshot(const QString& name);

private:
    void create(QQmlComponent& component, const QVariantMap& properties, QSize size);
    void show(QSize size);

    std::unique_ptr<QQmlEngine> engine_;
    QObject* root_ = nullptr;
    QQuickWindow* window_ = nullptr;
    bool ownsWindow_ = false;
};

// The item's rectangle in its window.
QRectF sceneRect(const QQuickItem* item);
// The item's centre in its window, in whole pixels, where a click on it lands.
QPoint centreOf(const QQuickItem* item);

// Makes every QML warning or error (a failed binding, an unknown property, an image a provider refused)
// fail the test that is running, after printing it as before. Installed once, by the views' main.
void failTestsOnQmlWarnings();

// The visible texts below `area` that do not show whole: elided, or reaching past the area's bounds (by
// more than half a point). Each is described by its text; empty when everything fits.
std::vector<std::string> unfittedTexts(QQuickItem* area);

// The window sizes and font sizes at which a layout must hold: the smallest supported window and the
// whole screen, at the standard and the largest font size.
struct LayoutCondition {
    QSize windowSize;
    const char* fontSize;  // a raw value of PLOVENFontSize
};
inline constexpr LayoutCondition layoutConditions[] = {
    {{1240, 780}, "standard"}, {{1240, 780}, "extra-large"}, {{1600, 1000}, "standard"}, {{1600, 1000}, "extra-large"}};
std::string describe(const LayoutCondition& condition);

// Waits (up to a second) for one rendered frame of an exposed window, whose polish lays out what the last
// input changed (a list's new delegates too): a fixed wait was too short on a loaded machine.
void awaitRenderedFrame(QQuickWindow* window);
// The item named `name` in any window's scene (windows the application made itself); nullptr when none.
QQuickItem* findInWindow(QQuickWindow* window, const QString& name);
// Scrolls every flickable around `item` so that the item's centre shows, as a user would before a click.
void scrollIntoView(QQuickItem* item);
// Clicks the centre of the named item of a window with the left button, scrolled into view first; false
// when there is none.
bool clickInWindow(QQuickWindow* window, const QString& name);
// Gives the named item of a window the keyboard focus and types `text` into it; false when there is none.
bool typeInWindow(QQuickWindow* window, const QString& name, const QString& text);

// A feed transport that never reaches a network: every check fails at once, as offline.
std::shared_ptr<AnnouncementFeedFetching> offlineAnnouncementFeed();

// Receives the https links the views hand to the desktop while it lives, so that no browser starts.
class LinkCatcher : public QObject {
    Q_OBJECT

public:
    LinkCatcher();
    ~LinkCatcher() override;

    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

}  // namespace ploven::viewtest
