#include "PLOVENFaldimere/Requests/WorkspaceErrors.hpp"

#include "PLOVENFaldimere/tests/Workspace/WorkspaceStopTestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ploven::workspaceErrorsTests {
namespace {

using namespace ploven::workspaceTesting;

}  // namespace

TEST(WorkspaceErrors, TheSameSentenceRaisedTwiceNotifiesTwiceWithTwoSerials) {
    StoppingWorkspace w;
    WorkspaceErrors errors(*w.model);
    QSignalSpy raised(&errors, &WorkspaceErrors::errorRaised);
    QSignalSpy changed(&errors, &WorkspaceErrors::errorChanged);
    const auto textChanges = countEmissions(*w.model, &WorkspaceModel::errorMessageChanged);
    w.streamWith("Once");

    // Deleting a session while it streams is refused, each time with the same sentence.
    w.model->deleteSession(w.sessionID);
    w.model->deleteSession(w.sessionID);
    ASSERT_EQ(raised.count(), 2);
    EXPECT_EQ(raised[0][1].toString(), "Stop the active Local response before deleting this Session.");
    EXPECT_EQ(raised[1][1].toString(), raised[0][1].toString());
    EXPECT_LT(raised[0][0].toLongLong(), raised[1][0].toLongLong());
    EXPECT_EQ(errors.errorSerial(), raised[1][0].toLongLong());
    EXPECT_EQ(changed.count(), 2);
    // The text itself changed once: a view bound to it alone would have missed the second refusal.
    EXPECT_EQ(*textChanges, 1);

    errors.dismissError();
    EXPECT_TRUE(errors.errorMessage().isEmpty());
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(raised.count(), 2);

    w.model->setFallbackNoticeMessage(std::string("A fallback answered."));
    EXPECT_EQ(errors.fallbackNoticeMessage(), "A fallback answered.");
    errors.dismissFallbackNotice();
    EXPECT_TRUE(errors.fallbackNoticeMessage().isEmpty());
}

}  // namespace ploven::workspaceErrorsTests
