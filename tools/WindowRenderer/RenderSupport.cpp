#include "tools/WindowRenderer/RenderSupport.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QQuickWindow>

#include <cstdio>

namespace ploven::render {

bool spinUntil(const std::function<bool()>& condition) {
    const QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void settle() {
    const QDeadlineTimer deadline(400);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool render(QQuickWindow* window, const QString& folder, const char* name) {
    if (!window) {
        std::fprintf(stderr, "%s: no window to render\n", name);
        return false;
    }
    settle();
    const QString path = folder + QStringLiteral("/") + QLatin1String(name) + QStringLiteral(".png");
    const bool saved = window->grabWindow().save(path);
    std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "wrote" : "could not write", path.toUtf8().constData());
    return saved;
}

PLOVENSession seededSession(std::string title, double updatedAt, std::vector<std::pair<PLOVENTurnRole, std::string>> turns) {
    PLOVENSession session;
    session.id = UUID::random();
    session.title = std::move(title);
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
