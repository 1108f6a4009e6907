/*
 * Adds a project and two sessions to the live workspace model, points four view models at them,
 * and grabs the header, the export notice, the model details and the companion surface in small
 * windows of their own. makeWindow wraps a QML body in a themed window, and the view models reach
 * it as required properties. The windows live only inside their if blocks, so they are gone before
 * the view models they bind to. At the end the model gets its former sessions and projects back.
 */
#include "tools/WindowRenderer/SessionHeaderRenders.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/SessionView/CompanionSurfaceViewModel.hpp"
#include "PLOVENFaldimere/SessionView/SessionExportViewModel.hpp"
#include "PLOVENFaldimere/SessionView/SessionHeaderViewModel.hpp"
#include "PLOVENFaldimere/SessionView/SessionModelDetailsViewModel.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Reader/ReaderService.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace ploven::render {

namespace {

// A window of the given size that shows `body` (QML inside a themed Rectangle) with the properties set.
std::unique_ptr<QQuickWindow> makeWindow(QQmlEngine& engine, const QByteArray& body, const QVariantMap& properties,
                                         QSize size) {
    // The body is pasted in as members of the Window, so its required properties belong to the
    // root and it can use the ids window and environment. Ids are looked up before an object's own
    // properties, which is why "environment: environment" reaches the id, while a root property
    // has to be written as window.header.
    const QByteArray qml = QByteArray(R"(
        import QtQuick
        import QtQuick.Layouts
        import PLOVEN.Faldimere.Theme
        import PLOVEN.Faldimere.SessionView
        Window {
            id: window
            visible: true
            PLOVENThemeEnvironment { id: environment }
            color: environment.theme.canvas
    )") + body + "\n}";
    QQmlComponent component(&engine);
    // The URL names this inline text in error messages and is the base for relative paths in it.
    component.setData(qml, QUrl(QStringLiteral("qrc:/render/SessionHeaderRenders.qml")));
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    if (!window) {
        std::fprintf(stderr, "session header renders: %s\n", qPrintable(component.errorString()));
        return nullptr;
    }
    // Ownership passes from the QObject pointer to a QQuickWindow pointer. Until this point a
    // failed cast leaves whatever was created with object, which deletes it on return.
    object.release();
    window->resize(size);
    return std::unique_ptr<QQuickWindow>(window);
}

}  // namespace

bool renderSessionHeaderWindows(RenderContext& context) {
    auto& delegate = context.delegate;
    WorkspaceModel& model = delegate.model();
    using R = PLOVENTurnRole;
    PLOVENSession session = seededSession("Lisbon trip planning", 9500,
                                          {{R::user, "Which neighbourhoods suit a first visit?"},
                                           {R::assistant, "Alfama for its lanes and views, Baixa for walking, and "
                                                          "Príncipe Real for its gardens and cafés."}});
    // Both turns, the user's too, get a model and a request snapshot, which seededSession does not
    // set. This has to happen before the session is copied into the model's list, as later changes
    // to the local copy would not reach it.
    for (PLOVENTurn& turn : session.turns) {
        turn.modelID = "CM-TINY-1B-4B";
        turn.modelRevision = "7c1f0e2d3b4a59687766554433221100ffeeddcc";
        turn.requestSnapshot = PLOVENRequestSnapshot::directTextNoMemory(turn.requestID, turn.createdAt, turn.modelID,
                                                                         turn.modelRevision, "prompt", 512, std::nullopt);
    }
    const PLOVENProject travel{.id = UUID::random(), .name = "Travel"};
    session.projectID = travel.id;
    // Kept unchanged so that the project list can be put back at the end; the added project goes
    // into a second copy.
    const std::vector<PLOVENProject> projects = model.projects();
    std::vector<PLOVENProject> withTravel = projects;
    withTravel.push_back(travel);
    model.setProjects(withTravel);
    PLOVENSession companion = seededSession("PLOVEN · Companion", 9600,
                                            {{R::user, "What should I pack for three days?"},
                                             {R::assistant, "Light layers, comfortable shoes for the hills, a "
                                                            "compact umbrella and a reusable water bottle."}});
    companion.companionCharacter = PLOVENCompanionCharacter::ploven;
    // The two seeded sessions must stay the last entries of this copy, because the restore at the
    // end cuts off exactly two.
    std::vector<PLOVENSession> sessions = model.sessions();
    sessions.push_back(session);
    sessions.push_back(companion);
    model.setSessions(sessions);

    SessionHeaderViewModel header(model);
    SessionExportViewModel exporter(model);
    SessionModelDetailsViewModel details(model);
    CompanionSurfaceViewModel surface(model);
    // The ids are set once the model holds the sessions. The first three view models share the
    // trip session, and the surface takes the companion one.
    header.setSessionID(toQString(session.id));
    exporter.setSessionID(toQString(session.id));
    details.setSessionID(toQString(session.id));
    surface.setSessionID(toQString(companion.id));
    surface.setWindowDraft(QStringLiteral("And where should we eat tonight?"));
    surface.setHasCompanionState(true);
    surface.setGreetingSourceID(QStringLiteral("companion-greeting-render-1"));

    bool ok = true;
    // Renaming starts before the window exists, so the first grab already shows the title being
    // edited, with the draft in place of the old title.
    header.beginRename();
    header.setTitleDraft(QStringLiteral("Lisbon trip – three days in May"));
    if (auto window = makeWindow(delegate.engine(), R"(
            required property SessionHeaderViewModel header
            required property SessionExportViewModel exporter
            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: headerRow.implicitHeight + 2 * environment.theme.panelPadding
                    color: environment.theme.surface
                    SessionHeader {
                        id: headerRow
                        anchors.fill: parent
                        anchors.margins: environment.theme.panelPadding
                        environment: environment
                        header: window.header
                        exporter: window.exporter
                    }
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: environment.theme.border }
                SessionExportNotice {
                    visible: window.exporter.hasNotice
                    Layout.fillWidth: true
                    Layout.leftMargin: environment.theme.panelPadding
                    Layout.rightMargin: environment.theme.panelPadding
                    Layout.topMargin: 6
                    Layout.bottomMargin: 6
                    environment: environment
                    exporter: window.exporter
                }
                Item { Layout.fillHeight: true }
            })",
                                 {{QStringLiteral("header"), QVariant::fromValue(&header)},
                                  {QStringLiteral("exporter"), QVariant::fromValue(&exporter)}},
                                 QSize(820, 90))) {
        ok &= render(window.get(), context.folder, "session-header-rename");
        // The same window serves the next grab, now with the rename committed.
        header.commitRename();
        ok &= render(window.get(), context.folder, "session-header");
        // The export writes into a temporary directory, which is deleted with its contents when
        // this block ends.
        QTemporaryDir exports;
        bool finished = false;
        // Connected before the export starts, so that a finish signalled straight away is not
        // missed.
        QObject::connect(&exporter, &SessionExportViewModel::exportFinished, [&finished] { finished = true; });
        exporter.exportSession(QUrl::fromLocalFile(exports.path()), {QStringLiteral("markdown"), QStringLiteral("html")});
        // The height grows from 90 to 170 to make room for the notice, which is visible only while
        // the exporter has one.
        window->resize(QSize(820, 170));
        // The grab waits for the export to finish, up to the time limit of spinUntil; running out
        // of time makes the result false, but the grab is still taken.
        ok &= spinUntil([&finished] { return finished; });
        ok &= render(window.get(), context.folder, "session-header-export-notice");
    } else {
        ok = false;
    }

    // The section is created expanded, so one grab shows its content without a click.
    if (auto window = makeWindow(delegate.engine(), R"(
            required property SessionModelDetailsViewModel details
            SessionModelDetails {
                id: section
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
                environment: environment
                details: window.details
                isExpanded: true
            })",
                                 {{QStringLiteral("details"), QVariant::fromValue(&details)}}, QSize(640, 300))) {
        ok &= render(window.get(), context.folder, "session-model-details");
    } else {
        ok = false;
    }

    if (auto window = makeWindow(delegate.engine(), R"(
            required property CompanionSurfaceViewModel surface
            CompanionSurface {
                anchors.fill: parent
                environment: environment
                surface: window.surface
            })",
                                 {{QStringLiteral("surface"), QVariant::fromValue(&surface)}}, QSize(420, 420))) {
        ok &= render(window.get(), context.folder, "companion-surface-reply");
        // The reply read aloud, with its pause control and progress.
        surface.setReader(&delegate.reader());
        // Index 1 is the assistant's reply and index 0 the user's question, in the order given to
        // seededSession. The turn's id ties the playback to that reply.
        delegate.reader().start(companion.turns[1].id.uuidString(), companion.turns[1].text, false);
        ok &= render(window.get(), context.folder, "companion-surface-reading");
        // Playback is stopped before the surface lets go of the reader, so the greeting grab shows
        // no reading and the delegate's shared reader is not left running.
        delegate.reader().stop(ReaderPlaybackCompletion::Outcome::interrupted);
        surface.setReader(nullptr);
        // The two ids name the turns already in the session, marking them as older than the
        // presentation; with that the same surface goes from its reply to its greeting.
        surface.setAssistantTurnIDBeforePresentation(toQString(companion.turns[1].id));
        surface.setUserTurnIDBeforePresentation(toQString(companion.turns[0].id));
        surface.setUserFriendlyName(QStringLiteral("Ada"));
        ok &= render(window.get(), context.folder, "companion-surface-greeting");
    } else {
        ok = false;
    }

    // Drops the two sessions appended above: with 4 sessions before, the copy holds 6 and the
    // first 4 go back. The copy was taken before any grab, so the rename does not touch what is
    // restored.
    model.setSessions(std::vector<PLOVENSession>(sessions.begin(), sessions.end() - 2));
    model.setProjects(projects);
    return ok;
}

}  // namespace ploven::render
