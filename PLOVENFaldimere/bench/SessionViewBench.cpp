// The session view's frames: a 1,000-turn session opened and scrolled to its end one wheel step at a
// time, and 2,000 streamed tokens arriving in one card through the request pipeline (a scripted worker,
// each token flushed on its own: the worst case of the 50 ms batching). Each step is timed from the
// change to the frame that shows it (layout, delegates, text, painting), offscreen; the median, the
// 95th percentile and the worst step are printed against the 16 ms of one frame at 60 Hz. Pin it to
// one core: taskset -c 7 PLOVENFaldimereSessionViewBench.
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/SessionView/SessionWorkspaceViewModel.hpp"
#include "PLOVENFaldimere/Shell/QmlEnvironment.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/bench/BenchTiming.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceSendingTestSupport.hpp"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace ploven;
using namespace ploven::benchTiming;
using namespace ploven::workspaceTesting;
using namespace std::chrono_literals;

namespace {

struct BenchWindow final : SessionWindowContext {
    bool isInspectorVisible() const override { return false; }
    void setInspectorVisible(bool) override {}
    std::optional<UUID> inspectorTurnID(const UUID&) const override { return std::nullopt; }
    void selectInspectorTurn(const std::optional<UUID>&, const UUID&) override {}
};

constexpr const char* viewSource = R"(
    import QtQuick
    import PLOVEN.Faldimere.Theme
    import PLOVEN.Faldimere.SessionView
    Window {
        id: window
        required property PLOVENAppearanceCoordinator coordinator
        required property SessionWorkspaceViewModel sessionViewModel
        width: 1000; height: 760; visible: true
        PLOVENThemedRoot {
            anchors.fill: parent
            coordinator: window.coordinator
            content: Component { SessionWorkspaceView { viewModel: window.sessionViewModel } }
        }
    })";

QQuickItem* findItem(QObject* root, const QString& name) { return root->findChild<QQuickItem*>(name); }

// Runs the loop until a frame has been swapped after `since`; the time from `start` to that frame.
double untilNextFrame(QQuickWindow& window, int& frames, Clock::time_point start) {
    const int before = frames;
    window.requestUpdate();
    eventLoopTesting::spinUntil([&] { return frames > before; }, 5s);
    return millisecondsSince(start);
}

std::string report(std::vector<double> steps) {
    std::sort(steps.begin(), steps.end());
    char text[160];
    std::snprintf(text, sizeof text, "median %.2f ms, p95 %.2f ms, worst %.2f ms over %zu frames (goal <= 16 ms: median %.2fx)",
                  steps[steps.size() / 2], steps[steps.size() * 95 / 100], steps.back(), steps.size(),
                  steps[steps.size() / 2] / 16.0);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const QTemporaryDir platformFolder;
    selectOffscreenDesktopPlatform(platformFolder.path().toStdString());
    QGuiApplication application(argc, argv);
    applyQuickControlsStyle();

    SendingWorkspace w([](WorkspaceModel::Dependencies& dependencies) {
        dependencies.streamFlushDelay = 1ms;
        dependencies.generationCheckpointDelay = 300ms;
    });
    w.withoutFallbackModels();
    {
        auto sessions = w.model->sessions();
        auto& session = *std::ranges::find(sessions, w.sessionID, &PLOVENSession::id);
        for (int i = 0; i < 500; ++i) {
            const UUID requestID = UUID::random();
            for (const auto role : {PLOVENTurnRole::user, PLOVENTurnRole::assistant}) {
                PLOVENTurn turn;
                turn.id = UUID::random();
                turn.requestID = requestID;
                turn.role = role;
                turn.text = role == PLOVENTurnRole::user
                                ? "Question " + std::to_string(i) + ": how does this part of the ledger reconcile?"
                                : "## Answer " + std::to_string(i) + "\n\nThe entries **match** their receipts; " +
                                      "three items were *rounded*, and `total = sum(amounts)` holds.\n\n- first point\n- second point";
                turn.modelID = "CM-A";
                turn.modelRevision = catalogueTest::revisionA;
                turn.createdAt = Date::now();
                turn.completedAt = turn.createdAt.addingSeconds(2);
                session.turns.push_back(std::move(turn));
            }
        }
        w.model->setSessions(std::move(sessions));
    }

    BenchWindow windowContext;
    SessionWorkspaceViewModel viewModel(*w.model, windowContext);
    PLOVENAppearanceCoordinator coordinator(std::make_shared<UserDefaults>(Locations::configRoot() / "bench.conf"));
    QQmlEngine engine;
    configureQmlEngine(engine);
    QQmlComponent component(&engine);
    component.setData(viewSource, QUrl());
    const auto openStart = Clock::now();
    std::unique_ptr<QObject> root(component.createWithInitialProperties(
        {{"coordinator", QVariant::fromValue(&coordinator)}, {"sessionViewModel", QVariant::fromValue(&viewModel)}}));
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    int frames = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { ++frames; });
    viewModel.setSessionID(toQString(w.sessionID));
    const double opened = untilNextFrame(*window, frames, openStart);
    eventLoopTesting::spinUntil([] { return false; }, 400ms);
    std::printf("1,000-turn session opened at its end in %.1f ms\n", opened);

    // Scrolling: back to the top, then to the end in wheel steps.
    auto* list = findItem(window, QStringLiteral("session-transcript-list"));
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    eventLoopTesting::spinUntil([] { return false; }, 300ms);
    std::vector<double> scrollSteps;
    for (int step = 0; step < 4000 && !list->property("atYEnd").toBool(); ++step) {
        const auto start = Clock::now();
        list->setProperty("contentY", list->property("contentY").toDouble() + 120);
        scrollSteps.push_back(untilNextFrame(*window, frames, start));
    }
    std::printf("scrolling 1,000 turns to the end in 120-point steps: %s\n", report(scrollSteps).c_str());

    // Streaming: 2,000 tokens into one card, each step timed to the frame that shows its text.
    if (!w.send("Write a long report.")) return 1;
    auto& feed = w.generation();
    std::vector<double> streamSteps;
    const auto replyText = [&] { return w.session().turns.back().text; };
    // The frame that follows the reply row's change is the one that shows the token.
    int changedAtFrame = -1;
    QObject::connect(viewModel.turns(), &QAbstractItemModel::dataChanged, window, [&] { changedAtFrame = frames; });
    for (int token = 0; token < 2000; ++token) {
        const std::string chunk = token % 40 == 39 ? " end.\n\n" : (token % 7 == 0 ? " **word**" : " word");
        changedAtFrame = -1;
        const auto start = Clock::now();
        feed.yield(w.event(RuntimeEventKind::token, chunk));
        if (!eventLoopTesting::spinUntil([&] { return changedAtFrame >= 0 && frames > changedAtFrame; }, 2s)) {
            std::fprintf(stderr, "token %d was never shown\n", token);
            return 1;
        }
        streamSteps.push_back(millisecondsSince(start));
    }
    feed.yield(w.event(RuntimeEventKind::completed));
    eventLoopTesting::spinUntil([&] { return w.isIdle(); }, 5s);
    std::printf("streaming 2,000 tokens into one card (%zu bytes at the end): %s\n", replyText().size(), report(streamSteps).c_str());
    return 0;
}
