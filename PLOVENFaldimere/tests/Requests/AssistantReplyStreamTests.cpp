/*
 * Checks that several reply streams on one workspace model signal the writes of an assistant reply
 * according to the session each was given, while the model's single update handler keeps receiving
 * the same writes. One reply is sent, fed a token and completed through a scripted generation, and
 * the spies and the handler's record are then compared.
 */
#include "PLOVENFaldimere/Requests/AssistantReplyStream.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceSendingTestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::assistantReplyStreamTests {
namespace {

using namespace ploven::workspaceTesting;
using eventLoopTesting::spinUntil;

}  // namespace

TEST(AssistantReplyStream, EveryListenerHearsEachWriteOfTheReplyBesideTheReplyHandler) {
    SendingWorkspace w;
    std::vector<std::string> handled;
    w.model->assistantTurnUpdateHandler = [&](const std::string&, const std::string& text, bool streaming) {
        handled.push_back(text + (streaming ? " ..." : " ."));
    };
    // A stream that is given no session ID hears the reply too, both writes of it, while the one
    // set to a random ID hears none.
    AssistantReplyStream everySession(*w.model);
    AssistantReplyStream thisSession(*w.model);
    AssistantReplyStream otherSession(*w.model);
    thisSession.setSessionID(toQString(w.sessionID));
    otherSession.setSessionID(toQString(UUID::random()));
    QSignalSpy all(&everySession, &AssistantReplyStream::replyUpdated);
    QSignalSpy mine(&thisSession, &AssistantReplyStream::replyUpdated);
    QSignalSpy others(&otherSession, &AssistantReplyStream::replyUpdated);

    ASSERT_TRUE(w.send());
    auto& feed = w.generation();
    feed.yield(w.event(RuntimeEventKind::token, "Once"));
    // This wait puts the streaming write on record before the completion is fed, so the first
    // signal is the write still streaming and the second the final one.
    ASSERT_TRUE(spinUntil([&] { return mine.count() == 1; }));
    feed.yield(w.event(RuntimeEventKind::completed));
    ASSERT_TRUE(spinUntil([&] { return w.isIdle(); }));

    ASSERT_EQ(mine.count(), 2);
    EXPECT_EQ(mine[0][0].toString(), toQString(w.sessionID));
    EXPECT_EQ(mine[0][1].toString(), toQString(w.session().turns.back().id));
    EXPECT_EQ(mine[0][2].toString(), "Once");
    EXPECT_TRUE(mine[0][3].toBool());
    EXPECT_FALSE(mine[1][3].toBool());
    EXPECT_EQ(all.count(), 2);
    EXPECT_EQ(others.count(), 0);
    // The single handler of the shell still hears the same writes.
    EXPECT_EQ(handled, (std::vector<std::string>{"Once ...", "Once ."}));
}

}  // namespace ploven::assistantReplyStreamTests
