/*
 * Gives the render areas their event processing, window grabs, simulated input and seeded
 * sessions. The waits pump events by hand in short rounds, either until a condition holds or for a
 * fixed time. Grabs settle first and report failure through their return value, so callers can
 * carry on and combine the results.
 */
#include "tools/WindowRenderer/RenderSupport.hpp"

#include "PLOVENFaldimere/Theme/FileChooser.hpp"

#include <QCoreApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <cstdio>

namespace ploven::render {

namespace {

// The tool never enters exec(), and outside it deleteLater() waits for a loop that never starts: a
// replaced page, its open alerts and retired windows would stay on screen in later renders.
void processRenderEvents() {
    // One round handles pending events for at most 20 ms, so the callers get to check their
    // deadlines often.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

bool spinUntil(const std::function<bool()>& condition) {
    const QDeadlineTimer deadline(10000);
    // The condition is tested before the deadline, so one that already holds returns at once
    // without processing events.
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        processRenderEvents();
    }
    return true;
}

void settle() {
    const QDeadlineTimer deadline(400);
    while (!deadline.hasExpired()) processRenderEvents();
}

bool render(QQuickWindow* window, const QString& folder, const char* name) {
    if (!window) {
        std::fprintf(stderr, "%s: no window to render\n", name);
        return false;
    }
    settle();
    const QString path = folder + QStringLiteral("/") + QLatin1String(name) + QStringLiteral(".png");
    // A save that fails, for instance because the folder does not exist, is reported on stderr and
    // returned as false.
    const bool saved = window->grabWindow().save(path);
    std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "wrote" : "could not write", path.toUtf8().constData());
    return saved;
}

bool renderFileChooser(QQuickWindow* window, QObject* chooser, const QString& shown, const std::vector<int>& rows,
                       int modifiers, const QString& folder, const char* name) {
    auto* rules = chooser ? chooser->findChild<FileChooser*>() : nullptr;
    if (!rules) {
        std::fprintf(stderr, "%s: no file chooser to render\n", name);
        return false;
    }
    chooser->setProperty("currentFolder", QUrl::fromLocalFile(shown));
    QMetaObject::invokeMethod(chooser, "choose");
    const auto listed = [&] {
        QQuickItem* list = findItem(window->contentItem(), QStringLiteral("file-chooser-rows"));
        // The count must reach the number of rows to click: three rows wait for at least three
        // entries. With no rows, it is enough that the list item exists.
        return list && list->property("count").toInt() >= static_cast<int>(rows.size());
    };
    bool ok = spinUntil(listed);
    // Runs even after a timeout: the chooser is still grabbed and closed, and the false in ok is
    // what the caller gets.
    settle();
    for (std::size_t index = 0; index < rows.size(); ++index) rules->click(rows[index], index == 0 ? 0 : modifiers, false);
    ok &= render(window, folder, name);
    QMetaObject::invokeMethod(chooser, "reject");
    settle();
    return ok;
}

QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (!item) return nullptr;
    // The item itself is tested before its children, so an outer match wins over one nested in it.
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
}

void rightClick(QQuickItem* item) {
    QQuickWindow* window = item->window();
    // The centre in the item's own coordinates, so an item of 200 by 40 is clicked at (100, 20),
    // then mapped to the window and the screen.
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointF global = window->mapToGlobal(at);
    // A context menu opens where the pointer is; the pointer goes back after the click, so that it hovers
    // nothing in the renders that follow.
    const QPoint pointer = QCursor::pos();
    QCursor::setPos(global.toPoint());
    QMouseEvent press(QEvent::MouseButtonPress, at, at, global, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    // The buttons argument is the state after the event, so the press carries the right button and
    // the release carries none.
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, global, Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &release);
    QCursor::setPos(pointer);
}

PLOVENSession seededSession(std::string title, double updatedAt, std::vector<std::pair<PLOVENTurnRole, std::string>> turns) {
    PLOVENSession session;
    session.id = UUID::random();
    session.title = std::move(title);
    // The session starts 100 seconds before its update, so 9500 gives 9400, and all its turns
    // share that creation time.
    session.createdAt = Date::fromSecondsSinceReferenceDate(updatedAt - 100);
    session.updatedAt = Date::fromSecondsSinceReferenceDate(updatedAt);
    for (auto& [role, text] : turns) {
        PLOVENTurn turn;
        turn.id = UUID::random();
        turn.role = role;
        turn.text = text;
        turn.state = PLOVENTurnState::completed;
        turn.createdAt = session.createdAt;
        session.turns.push_back(std::move(turn));
    }
    return session;
}

}  // namespace ploven::render
