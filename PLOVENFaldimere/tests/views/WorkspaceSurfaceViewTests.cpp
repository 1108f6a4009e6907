// The workspace's list and view models, handed to a view as typed required properties from their
// QML modules: the types resolve, rows and properties bind, and a change reaches the view.
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Requests/SessionRequestViewModel.hpp"
#include "PLOVENFaldimere/SessionView/TurnListModel.hpp"
#include "PLOVENFaldimere/Sidebar/NotebookTreeModel.hpp"
#include "PLOVENFaldimere/Sidebar/SessionListModel.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace ploven::workspaceSurfaceViewTests {

TEST(WorkspaceSurfaceViewTests, ViewsBindToTheSessionListTheTranscriptAndTheRequestState) {
    workspaceTesting::WorkspaceFixture fixture;
    const auto model = fixture.makeScriptedModel();
    const UUID sessionID = *model->createSession();
    SessionListModel sessions(*model);
    NotebookTreeModel notebooks(*model);
    TurnListModel transcript(*model);
    SessionRequestViewModel request(*model);
    transcript.setSessionID(toQString(sessionID));
    request.setSessionID(toQString(sessionID));

    // The view is declared after the models and so is destroyed before them, which matters because
    // the properties carry plain pointers to these locals. Each property is `required`, so the
    // root item can only be created when every name and type matches. No binding reads
    // `notebooks`: for that one the test covers just the type and the assignment.
    viewtest::ShownView view(QByteArray(R"(
        import QtQuick
        import PLOVEN.Faldimere.Sidebar
        import PLOVEN.Faldimere.SessionView
        import PLOVEN.Faldimere.Requests
        Item {
            id: root
            required property SessionListModel sessions
            required property NotebookTreeModel notebooks
            required property TurnListModel transcript
            required property SessionRequestViewModel request
            readonly property bool idle: root.request.phase === SessionRequestViewModel.Phase.Idle
            ListView {
                objectName: "session-list"
                width: 300; height: 200
                model: root.sessions
                delegate: Text { objectName: "session-row-" + index; text: model.title; textFormat: Text.PlainText }
            }
            Text { objectName: "turn-count"; text: root.transcript.count }
        })"),
        {{QStringLiteral("sessions"), QVariant::fromValue(&sessions)},
         {QStringLiteral("notebooks"), QVariant::fromValue(&notebooks)},
         {QStringLiteral("transcript"), QVariant::fromValue(&transcript)},
         {QStringLiteral("request"), QVariant::fromValue(&request)}},
        QSize(320, 240));
    // The checks below dereference the root, so a null one has to end the test here.
    ASSERT_NE(view.root(), nullptr);
    // `idle` is a strict comparison with the enum as QML names it; an enum name that did not
    // resolve would leave it false.
    EXPECT_TRUE(view.root()->property("idle").toBool());
    EXPECT_EQ(view.item(QStringLiteral("session-row-0"))->property("text").toString(), "New Session");
    EXPECT_EQ(view.item(QStringLiteral("turn-count"))->property("text").toString(), "0");

    // The rename goes to the workspace model, not to the list model, so the new title must travel
    // through `sessions` to the delegate's binding. The row is looked up again by name afterwards,
    // so it may be updated in place or rebuilt.
    model->renameSession(sessionID, "Renamed");
    view.settle();
    EXPECT_EQ(view.item(QStringLiteral("session-row-0"))->property("text").toString(), "Renamed");
}

}  // namespace ploven::workspaceSurfaceViewTests
