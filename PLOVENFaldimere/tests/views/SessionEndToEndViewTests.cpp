// The session view over the shipped service and a tiny installed model of random weights: a prompt
// sent in the window streams into its card, is stopped, and runs again from the card's retry button.

// The service's test support first: it must precede every Qt header.
#include "PLOVENFaldimere/tests/Workspace/WorkspaceEndToEndTestSupport.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/SessionView/SessionWorkspaceViewModel.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/tests/views/SessionWindowTestContext.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace ploven::sessionEndToEndViewTests {

using namespace workspaceEndToEndTesting;
using eventLoopTesting::spinUntil;

// Used twice: it is what the test sends, and what the turn created by the retry must repeat.
const std::string prompt = "say three words";

TEST(SessionEndToEndView, APromptStreamsIntoItsCardIsStoppedAndRunsAgainFromRetry) {
    engineTestSupport::InstalledModels models;
    serviceTest::TemporaryFolder temporary;
    const RunFolder folder{temporary.path()};
    prepareRun(folder, models);
    RunEnvironment environment(folder, models.root());
    const auto model = workspaceOver(folder, std::make_shared<CoreDataSessionRepository>(folder.store(), false));
    const UUID sessionID = *model->createSession();

    viewtest::SessionWindowTestContext window;
    SessionWorkspaceViewModel viewModel(*model, window);
    viewModel.setSessionID(toQString(sessionID));
    PLOVENAppearanceCoordinator coordinator(std::make_shared<UserDefaults>(Locations::configRoot() / "view.conf"));
    // The view is declared after the coordinator and both view models, so it is destroyed before
    // them. The properties carry plain pointers, and QML bindings must not outlive the objects
    // they read.
    viewtest::ShownView view(QByteArray(viewtest::themedSessionView),
                             {{"coordinator", QVariant::fromValue(&coordinator)}, {"sessionViewModel", QVariant::fromValue(&viewModel)}},
                             QSize(900, 700));
    ASSERT_NE(view.root(), nullptr);
    EXPECT_TRUE(view.item(QStringLiteral("session-empty-state"))->isVisible());

    // A long reply: its stream outlasts the stop by far.
    ASSERT_TRUE(model->sendPrompt(prompt, sessionID, PLOVENContextStrategy::noMemory, 1000));
    // Looks the session up again on each call and returns a copy of its last turn, so a result
    // kept from one call does not change as the session grows.
    const auto reply = [&] { return model->session(sessionID)->turns.back(); };
    // A card may not exist yet while the test polls. A missing item gives an empty string, which
    // both waits below read as "not ready" and try again.
    const auto cardText = [&](const PLOVENTurn& turn) {
        QQuickItem* message = view.findItem(QStringLiteral("message-text-") + toQString(turn.id));
        return message ? message->property("text").toString() : QString();
    };
    QString streamed;
    ASSERT_TRUE(spinUntil([&] {
        const auto session = model->session(sessionID);
        // Sending adds two turns, the prompt at index 0 and the reply at index 1. The size is
        // tested first because indexing turns[1] in a shorter list would be undefined.
        if (session->turns.size() != 2 || session->turns[1].state != PLOVENTurnState::streaming || session->turns[1].text.size() < 8) {
            return false;
        }
        streamed = cardText(session->turns[1]);
        // Text in the model is not enough: the card must show something too, and its "Thinking"
        // placeholder does not count as streamed text.
        return !streamed.isEmpty() && !streamed.contains(QStringLiteral("Thinking"));
    }, guard)) << model->errorMessage().value_or("");
    EXPECT_FALSE(view.item(QStringLiteral("session-empty-state"))->isVisible());

    model->cancelGeneration(sessionID);
    // Cancelling is a request that finishes later, so the final state is read only once no request
    // is active.
    ASSERT_TRUE(spinUntil([&] { return !model->hasActiveRequests(); }, guard));
    const PLOVENTurn stopped = reply();
    ASSERT_EQ(stopped.state, PLOVENTurnState::cancelled) << stopped.errorMessage.value_or("");
    view.settle();
    EXPECT_EQ(view.item(QStringLiteral("turn-outcome-") + toQString(stopped.id))->property("text").toString(), "Stopped");
    // The outcome label is named by the turn's id, but the retry button by the id of the request
    // behind it.
    const QString retry = QStringLiteral("retry-") + toQString(stopped.requestID);
    // The model's own answer is asserted before the button, so a failure tells whether the rule or
    // the view's binding is at fault.
    ASSERT_TRUE(model->canRetry(stopped, *model->session(sessionID))) << "the same model stays loaded";
    EXPECT_TRUE(view.item(retry)->isEnabled());

    view.click(retry);
    ASSERT_TRUE(spinUntil([&] {
        const auto session = model->session(sessionID);
        // A retry appends and keeps the stopped pair: indexes 0 and 1 hold the first prompt and
        // reply, 2 the repeated prompt, 3 the new reply.
        return session->turns.size() == 4 && session->turns[3].text.size() >= 8 && !cardText(session->turns[3]).isEmpty();
    }, guard)) << model->errorMessage().value_or("");
    EXPECT_EQ(model->session(sessionID)->turns[2].text, prompt) << "the same prompt again";
    // The second reply is stopped as well, so that no generation is still running when the model
    // is drained and the fixtures are torn down.
    model->cancelGeneration(sessionID);
    ASSERT_TRUE(spinUntil([&] { return !model->hasActiveRequests(); }, guard));
    workspaceTesting::drain(*model);
}

}  // namespace ploven::sessionEndToEndViewTests
