/*
 * Turns QML into a live window and drives it with synthetic mouse and key events. Both ShownView
 * constructors configure an engine, load a component and meet in create(), which hands the root
 * object to show(). A failure on that path is recorded without stopping the test and leaves
 * window_ null, which the later lookups, settle() and grab() check for. The free functions work on
 * any window and report a missing item through their result; ShownView's versions add a test
 * failure and settle() around them, so a caller sees the state after the input took effect.
 */
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include "PLOVENFaldimere/Shell/QmlEnvironment.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace ploven::viewtest {

namespace {

QString errorsOf(const QQmlComponent& component) {
    QString text;
    for (const auto& error : component.errors()) {
        text += error.toString() + QLatin1Char('\n');
    }
    return text;
}

// Searches the visual tree: items declared inside another are its child items, and popups are moved
// into the window's overlay, so QObject parenthood would miss some.
QQuickItem* findInScene(QQuickItem* item, const QString& name) {
    // Depth first, with the item itself before its children: when two items share an objectName,
    // the first one met wins. Invisible items are found too, which is why isShown() checks
    // visibility separately.
    if (item->objectName() == name) {
        return item;
    }
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findInScene(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// The handler that was active before failOnQmlWarning; it stays null until
// failTestsOnQmlWarnings() has run.
QtMessageHandler previousMessageHandler = nullptr;

// Messages of the QML engine: its own categories, or a text located in a QML file.
bool isQmlMessage(const QMessageLogContext& context, const QString& message) {
    // Category and file may be null in a message context, hence the empty fallbacks. The category
    // must match exactly, so a message from another category counts only when its file or its text
    // starts with a QML location, as in "qrc:/qt/qml/...".
    const QLatin1String category(context.category ? context.category : "");
    const QString file = QString::fromUtf8(context.file ? context.file : "");
    return category == QLatin1String("qml") || category == QLatin1String("js") || file.startsWith(QLatin1String("qrc:")) ||
           file.startsWith(QLatin1String("file:")) || message.startsWith(QLatin1String("qrc:")) ||
           message.startsWith(QLatin1String("file:"));
}

void failOnQmlWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (previousMessageHandler) previousMessageHandler(type, context, message);
    if (type != QtDebugMsg && type != QtInfoMsg && isQmlMessage(context, message)) {
        ADD_FAILURE() << "QML warning: " << message.toStdString();
    }
}

// An invisible or fully transparent item ends the walk for its whole subtree, since its children
// do not show either. Having a "truncated" property is what marks an item as a text here; other
// items are only passed through to their children.
void collectUnfittedTexts(QQuickItem* item, QQuickItem* area, std::vector<std::string>& found) {
    if (!item->isVisible() || item->opacity() <= 0) return;
    const QVariant text = item->property("text");
    const QVariant truncated = item->property("truncated");
    if (truncated.isValid() && text.isValid() && !text.toString().isEmpty()) {
        const QRectF bounds = area->mapRectFromItem(item, QRectF(0, 0, item->width(), item->height()));
        // Half a unit of slack on each side absorbs fractional layout: in an area 320 wide, a
        // right edge at 320.4 passes and one at 320.6 is reported.
        const QRectF allowed = QRectF(0, 0, area->width(), area->height()).adjusted(-0.5, -0.5, 0.5, 0.5);
        // Elision is tested first, so a text that is both elided and out of bounds is listed once,
        // as elided.
        if (truncated.toBool()) {
            found.push_back("elided: " + text.toString().toStdString());
        } else if (!allowed.contains(bounds)) {
            found.push_back("outside: " + text.toString().toStdString());
        }
    }
    for (QQuickItem* child : item->childItems()) collectUnfittedTexts(child, area, found);
}

}  // namespace

void scrollIntoView(QQuickItem* item) {
    // Goes from the innermost flickable outwards and maps the item afresh at each one, so an outer
    // flickable works with the position the inner one has just scrolled to. Only the vertical
    // direction is handled.
    for (QQuickItem* ancestor = item->parentItem(); ancestor; ancestor = ancestor->parentItem()) {
        if (!ancestor->inherits("QQuickFlickable")) continue;
        auto* content = ancestor->property("contentItem").value<QQuickItem*>();
        if (!content) continue;
        const QPointF centre = content->mapFromItem(item, QPointF(item->width() / 2, item->height() / 2));
        const double contentY = ancestor->property("contentY").toDouble();
        if (centre.y() < contentY || centre.y() > contentY + ancestor->height()) {
            // Centres the item but stays within the content: with a height of 400, a content
            // height of 1000 and the item's centre at 900, the wanted 700 is clamped to 600.
            // Content shorter than the flickable gives a limit of 0.
            const double limit = std::max(0.0, ancestor->property("contentHeight").toDouble() - ancestor->height());
            ancestor->setProperty("contentY", std::clamp(centre.y() - ancestor->height() / 2, 0.0, limit));
        }
    }
}

// A second call would store failOnQmlWarning as its own predecessor, and the next message would
// recurse without end.
void failTestsOnQmlWarnings() { previousMessageHandler = qInstallMessageHandler(failOnQmlWarning); }

std::vector<std::string> unfittedTexts(QQuickItem* area) {
    std::vector<std::string> found;
    if (area) collectUnfittedTexts(area, area, found);
    return found;
}

// Labels a condition for failure messages, for example "1240x780 at standard".
std::string describe(const LayoutCondition& condition) {
    return std::to_string(condition.windowSize.width()) + "x" + std::to_string(condition.windowSize.height()) + " at " +
           condition.fontSize;
}

ShownView::ShownView(const QString& uri, const QString& typeName, const QVariantMap& properties, QSize size)
    : engine_(std::make_unique<QQmlEngine>()) {
    configureQmlEngine(*engine_);
    QQmlComponent component(engine_.get());
    // The module's files sit in the resource system under its URI's path (cmake/PLOVENQml.cmake).
    QString path = uri;
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    // "PLOVEN.Faldimere.Sidebar" with "WorkspaceSidebarView" becomes
    // qrc:/qt/qml/PLOVEN/Faldimere/Sidebar/WorkspaceSidebarView.qml.
    component.loadUrl(QUrl(QStringLiteral("qrc:/qt/qml/%1/%2.qml").arg(path, typeName)));
    create(component, properties, size);
}

ShownView::ShownView(const QByteArray& qml, const QVariantMap& properties, QSize size)
    : engine_(std::make_unique<QQmlEngine>()) {
    configureQmlEngine(*engine_);
    QQmlComponent component(engine_.get());
    component.setData(qml, QUrl());
    create(component, properties, size);
}

void ShownView::create(QQmlComponent& component, const QVariantMap& properties, QSize size) {
    // Creating from a component that did not compile crashes this Qt; its errors say why instead.
    if (!component.isReady()) {
        ADD_FAILURE() << "the view does not compile: " << errorsOf(component).toStdString();
        return;
    }
    root_ = component.createWithInitialProperties(properties);
    if (root_ == nullptr) {
        ADD_FAILURE() << "cannot create the view: " << errorsOf(component).toStdString();
        return;
    }
    show(size);
}

// A window made by show() is only the visual parent of the root item, not its QObject owner, so
// both are deleted here. When the root is itself the window, ownsWindow_ is false and it is
// deleted once, through root_. The engine is a member and so outlives the objects created from it.
ShownView::~ShownView() {
    if (ownsWindow_) {
        delete window_;
    }
    delete root_;
}

void ShownView::show(QSize size) {
    window_ = qobject_cast<QQuickWindow*>(root_);
    if (window_ == nullptr) {
        auto* item = qobject_cast<QQuickItem*>(root_);
        if (item == nullptr) {
            ADD_FAILURE() << "the view is neither a window nor an item";
            return;
        }
        window_ = new QQuickWindow;
        ownsWindow_ = true;
        item->setParentItem(window_->contentItem());
        item->setSize(size);
    }
    // An item root takes `size` in either case; only the window's resize is skipped when it is
    // empty.
    if (!size.isEmpty()) {
        window_->resize(size);
    }
    window_->show();
    if (!QTest::qWaitForWindowExposed(window_)) {
        ADD_FAILURE() << "the view's window was never exposed";
    }
    settle();
}

void awaitRenderedFrame(QQuickWindow* window) {
    if (!window->isExposed()) {
        return;
    }
    // The spy must exist before the update is requested, or a quick frame could be missed. A
    // timeout is not reported: the caller simply goes on after a second.
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    // update(), not requestUpdate(): the render loop skips a requested frame whose sync changed nothing, and
    // the wait then ran its whole second.
    window->update();
    swapped.wait(1000);
}

QQuickItem* findInWindow(QQuickWindow* window, const QString& name) {
    return window != nullptr ? findInScene(window->contentItem(), name) : nullptr;
}

bool typeInWindow(QQuickWindow* window, const QString& name, const QString& text) {
    QQuickItem* target = findInWindow(window, name);
    if (target == nullptr) {
        return false;
    }
    // Key events sent to the window go to its active focus item, so the focus has to be in place
    // before the first press. The events carry Qt::Key_unknown, so the character is only in their
    // text and handlers that compare key codes do not react.
    target->forceActiveFocus();
    // QTest types only into widgets; a window gets one press and release per character.
    for (const QChar character : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(window, &press);
        QCoreApplication::sendEvent(window, &release);
    }
    return true;
}

bool clickInWindow(QQuickWindow* window, const QString& name) {
    QQuickItem* target = findInWindow(window, name);
    if (target == nullptr) return false;
    // A click lands where the item is on screen: below the fold it would miss.
    scrollIntoView(target);
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return true;
}

QQuickItem* ShownView::findItem(const QString& name) const { return findInWindow(window_, name); }

bool ShownView::isShown(const QString& name) const {
    const QQuickItem* found = findItem(name);
    return found && found->isVisible();
}

QRectF sceneRect(const QQuickItem* item) { return item->mapRectToScene(item->boundingRect()); }

QPoint centreOf(const QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

QQuickItem* ShownView::item(const QString& name) const {
    QQuickItem* found = findItem(name);
    if (found == nullptr) {
        ADD_FAILURE() << "no item named " << name.toStdString();
    }
    return found;
}

void ShownView::click(const QString& name) {
    QQuickItem* target = item(name);
    if (target == nullptr) {
        return;
    }
    // Scrolling and settling first lets the layout catch up with the new position. The click then
    // looks the item up again by name, because settling may have replaced the delegate that
    // `target` points to.
    scrollIntoView(target);
    settle();
    clickInWindow(window_, name);
    settle();
}

void ShownView::type(const QString& name, const QString& text) {
    if (item(name) == nullptr) {
        return;
    }
    typeInWindow(window_, name, text);
    settle();
}

void ShownView::settle() {
    // Queued changes run first so that the frame includes them; the second pass delivers what
    // rendering the frame queued. Without a window only the events are processed.
    QCoreApplication::processEvents();
    if (window_ != nullptr) {
        awaitRenderedFrame(window_);
        QCoreApplication::processEvents();
    }
}

QImage ShownView::grab() {
    return window_ != nullptr ? window_->grabWindow() : QImage();
}

void ShownView::snapshot(const QString& name) {
    const QString folder = qEnvironmentVariable("PLOVEN_VIEW_SNAPSHOTS");
    if (folder.isEmpty()) {
        return;
    }
    QDir().mkpath(folder);
    grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

LinkCatcher::LinkCatcher() {
    // Qt keeps one handler per scheme for the whole process and calls the slot by its name, so
    // "open" must match the slot. Only one catcher should live at a time: a second replaces the
    // first, and destroying either removes the handler.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
}

LinkCatcher::~LinkCatcher() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

std::shared_ptr<AnnouncementFeedFetching> offlineAnnouncementFeed() {
    class Offline final : public AnnouncementFeedFetching {
    public:
        AnnouncementFetchResult fetchFeed(const std::optional<std::string>&) override {
            // Being offline is signalled by an exception, not by a result, so callers go through
            // their transport error path.
            throw AnnouncementTransportError::network("offline");
        }
    };
    return std::make_shared<Offline>();
}

}  // namespace ploven::viewtest
