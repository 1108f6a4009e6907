// The composer column as the user meets it offscreen: typing into the editor, Return and Shift+Return
// for line breaks, Ctrl+Return to send, the send button's state, and the rejection panel's rows.

#include "PLOVENFaldimere/Composer/ComposerViewModel.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceSendingTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

namespace ploven::composerViewTests {

using viewtest::ShownView;
using namespace ploven::workspaceTesting;

namespace {

// Puts ComposerColumn in a themed root and works it with synthetic keys and clicks. What is typed
// goes from the editor into the view model's draft and, on sending, into the session's turns.
// Rejections and installed models travel the other way, from the workspace into the view. The
// tests therefore check the models as well as the items, and settle the view before they look for
// a change that has to reach it.
constexpr const char* composerWindow = R"(
    import QtQuick
    import PLOVEN.Faldimere.Theme
    import PLOVEN.Faldimere.Composer
    PLOVENThemedRoot {
        id: root
        required property ComposerViewModel viewModel
        content: Component {
            ComposerColumn { viewModel: root.viewModel }
        }
    })";

}  // namespace

// The order of the members is a rule: composer_ is built from the model in w_ and from
// windowState_, so both must be declared above it. The views are locals of the tests and so are
// gone before these members are destroyed.
class ComposerViewTests : public ::testing::Test {
protected:
    ComposerViewTests() : coordinator_(std::make_shared<UserDefaults>(Locations::configRoot() / "composer-view.conf")) {
        composer_.setSessionID(w_.sessionID);
    }

    // The keys must match the required properties by name; `coordinator` belongs to
    // PLOVENThemedRoot, `viewModel` to the QML above. A test that needs state in place from the
    // start sets it before calling this.
    std::unique_ptr<ShownView> show() {
        return std::make_unique<ShownView>(QByteArray(composerWindow),
                                           QVariantMap{{"coordinator", QVariant::fromValue(&coordinator_)},
                                                       {"viewModel", QVariant::fromValue(&composer_)}},
                                           QSize(900, 420));
    }
    // The key goes to the window, not to a named item, so whatever holds the focus receives it.
    // The tests type into the editor first to put the focus there.
    static void press(ShownView& view, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(view.window(), key, modifiers);
        view.settle();
    }

    SendingWorkspace w_;
    PLOVENAppearanceCoordinator coordinator_;
    WorkspaceWindowState windowState_{std::nullopt, false, nullptr};
    ComposerViewModel composer_{*w_.model, windowState_, [] { return std::int64_t{0}; }};
};

TEST_F(ComposerViewTests, ReturnBreaksTheLineAndCtrlReturnSendsTheDraft) {
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);
    QQuickItem* send = view->item(QStringLiteral("send-message"));
    EXPECT_FALSE(send->isEnabled()) << "nothing to send yet";

    view->type(QStringLiteral("message-composer"), QStringLiteral("first line"));
    press(*view, Qt::Key_Return);
    // Return and Shift+Return add one break each, and the second type() carries on at the cursor:
    // "first line", two breaks and "last" make 16 characters.
    press(*view, Qt::Key_Return, Qt::ShiftModifier);
    view->type(QStringLiteral("message-composer"), QStringLiteral("last"));
    EXPECT_EQ(composer_.draft(), QStringLiteral("first line\n\nlast"));
    EXPECT_FALSE(w_.model->pendingSubmission(w_.sessionID)) << "Return alone never sends";
    EXPECT_TRUE(send->isEnabled());

    press(*view, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return !w_.model->session(w_.sessionID)->turns.empty(); }));
    EXPECT_EQ(w_.model->session(w_.sessionID)->turns.front().text, "first line\n\nlast");
    // Waited for separately, as the turn may appear before the draft has been emptied.
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return composer_.draft().isEmpty(); }));
    view->settle();
    EXPECT_TRUE(view->item(QStringLiteral("message-composer"))->property("text").toString().isEmpty());
    view->snapshot(QStringLiteral("composer-sent"));
}

TEST_F(ComposerViewTests, RejectionsAreListedAndDismissedFromThePanel) {
    // The rejection is put straight into the model, with no file behind it. Its random id also
    // ends the name of the dismiss button, which is how the test finds its row.
    const PLOVENRejectedAttachment refused{UUID::random(), "tool.exe", PLOVENAttachmentReason::executableContent,
                                           "Executable files are not accepted."};
    w_.model->appendAttachmentRejections({refused}, w_.sessionID);
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);
    const QString dismiss = QStringLiteral("dismiss-attachment-rejection-") + QString::fromStdString(refused.id.uuidString());
    ASSERT_TRUE(view->item(dismiss)->isVisible());
    view->snapshot(QStringLiteral("composer-rejections"));
    view->click(dismiss);
    EXPECT_TRUE(w_.model->session(w_.sessionID)->attachmentRejections.empty());
    view->settle();
    EXPECT_EQ(view->findItem(dismiss), nullptr);
}

// A model installed ahead of the session's in the list must not take its place in the picker: the
// next send runs on the session's model.
TEST_F(ComposerViewTests, ThePickerShowsTheSessionsModelWhenAModelIsInstalledAheadOfIt) {
    // CM-A is taken out before the view is made, so that installing it later changes a picker
    // already on show.
    w_.runtime.library->setState("CM-A", LocalModelState::notInstalled);
    const UUID sessionID = sessionUsing(*w_.model, WorkspaceRuntime::model("CM-B"));
    composer_.setSessionID(sessionID);
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);
    // The same item is read before and after the installation, so a picker that drifts while its
    // list changes is noticed.
    QQuickItem* picker = view->item(QStringLiteral("composer-model-picker"));
    EXPECT_EQ(picker->property("displayText").toString(), QStringLiteral("Tiny CM-B"));

    w_.runtime.library->setState("CM-A", LocalModelState::installed);
    // Whatever else refreshes the composer meanwhile.
    w_.model->setRuntimeStatus(WorkspaceModel::RuntimeStatus::ready);
    view->settle();
    ASSERT_EQ(composer_.modelOptions().size(), 3);
    // The view model's choice and the picker's are checked apart: the first can stay right while
    // the control shows another row.
    EXPECT_EQ(composer_.selectedModelID(), QStringLiteral("CM-B"));
    EXPECT_EQ(picker->property("displayText").toString(), QStringLiteral("Tiny CM-B"));
    // Index 1 of 3 means one entry now stands ahead of CM-B. A picker that stayed on the first row
    // would show that entry's name.
    EXPECT_EQ(picker->property("currentIndex").toInt(), 1);
}

}  // namespace ploven::composerViewTests
