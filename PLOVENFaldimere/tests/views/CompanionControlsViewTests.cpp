// The companion's shared controls offscreen: the bubble around its content, the hover caption's delay,
// and the round buttons' identifiers, dimming and hit area.
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace ploven::companionControlsViewTests {

using viewtest::centreOf;

namespace {

// The root's properties are the link to the C++ side: tests set voiceChatActive and
// controlsEnabled to drive the buttons, and read exits and sends to count clicks that got through.
// The row starts at (120, 160) to leave room for captions above and to the left; even the largest
// clearance, 112, puts a caption's bottom at 160 - 112 = 48, still inside the window.
constexpr char buttonsQml[] = R"(
    import QtQuick
    import PLOVEN.Faldimere.Theme
    import PLOVEN.Faldimere.CompanionControls
    Item {
        id: root
        property bool voiceChatActive: false
        property bool controlsEnabled: true
        property int exits: 0
        property int sends: 0
        PLOVENThemeEnvironment { id: environment }
        Row {
            x: 120; y: 160
            spacing: 12
            CompanionExitApplicationButton {
                environment: environment
                enabled: root.controlsEnabled
                onClicked: root.exits += 1
            }
            CompanionSettingsWindowButton { environment: environment; hoverTopClearance: 60 }
            CompanionSessionWindowButton {
                environment: environment
                attention: "Voice chat ended."
                hoverEdge: CompanionHoverTrackingView.Leading
                hoverTopClearance: 112
            }
            CompanionVoiceChatSendButton {
                environment: environment
                enabled: root.controlsEnabled
                onClicked: root.sends += 1
            }
            CompanionVoiceChatPauseButton { environment: environment; isPaused: true }
            CompanionVoiceChatButton { environment: environment; isActive: root.voiceChatActive }
        }
    })";

}  // namespace

// The bubble is given a width but no height, so its height has to come from the text. The same sum
// is checked for one short line and again after the text has wrapped.
TEST(CompanionControlsViewTests, TheBubbleGrowsWithItsContentAndKeepsItClearOfTheTail) {
    viewtest::ShownView view(QByteArray(R"(
        import QtQuick
        import PLOVEN.Faldimere.Theme
        import PLOVEN.Faldimere.CompanionControls
        Item {
            id: root
            property string message: "Hello."
            PLOVENThemeEnvironment { id: environment }
            CompanionSpeechBubble {
                objectName: "bubble"
                width: 300
                environment: environment
                contentItem: Text {
                    objectName: "bubble-text"
                    text: root.message
                    wrapMode: Text.Wrap
                }
            }
        })"),
                             {}, QSize(340, 600));
    ASSERT_NE(view.root(), nullptr);
    QQuickItem* bubble = view.item("bubble");
    QQuickItem* text = view.item("bubble-text");
    // Kept as a number, because the bubble itself changes height later in the test.
    const double shortHeight = bubble->height();
    // 16 points above the text and 30 below it make 46, so a text 17 points high needs a bubble of
    // 63.
    EXPECT_DOUBLE_EQ(shortHeight, text->implicitHeight() + 16 + 30);
    // The content sits 16 points in from the edges and 30 above the bottom, where the tail is.
    const QRectF content = text->mapRectToItem(bubble, QRectF(0, 0, text->width(), text->height()));
    // The text's width is the bubble's 300 less 16 on either side, 268, and its height is what
    // remains after the 46 points of padding.
    EXPECT_EQ(content, QRectF(16, 16, 300 - 32, shortHeight - 46));

    // Twelve repeats of a 28-character sentence make 336 characters, far too many for one line of
    // 268 points, so the text has to wrap.
    view.root()->setProperty("message", QString("A longer answer that wraps. ").repeated(12));
    view.settle();
    EXPECT_GT(bubble->height(), shortHeight);
    // The implicit height is read again after wrapping. Text that ran on under the tail, or a
    // bubble that kept its old height, would break this sum.
    EXPECT_DOUBLE_EQ(bubble->height(), text->implicitHeight() + 46);
    view.snapshot(QStringLiteral("companion-speech-bubble"));
}

// The delay is tested from both sides: a hover that is too short must leave nothing pending, and a
// long enough one must not show the caption early.
TEST(CompanionControlsViewTests, TheHoverCaptionShowsAfterItsDelayAndNeverAfterThePointerLeft) {
    viewtest::ShownView view(QByteArray(buttonsQml), {}, QSize(560, 260));
    ASSERT_NE(view.root(), nullptr);
    QQuickItem* settings = view.item("companion-toggle-settings-window");
    const QString caption = QStringLiteral("companion-toggle-settings-window-hover-label");
    // The label exists from the start and is merely not shown, so findItem and isShown give
    // different answers for it.
    ASSERT_TRUE(view.findItem(caption));
    EXPECT_FALSE(view.isShown(caption));

    // Leaving after 0.2 s: no caption, however long one waits.
    QTest::mouseMove(view.window(), centreOf(settings));
    // 200 ms is short of the 350 ms delay. The 500 ms wait after leaving brings the total to 700
    // ms since the pointer entered, well past the moment at which a timer left running would have
    // shown the caption.
    QTest::qWait(200);
    QTest::mouseMove(view.window(), QPoint(10, 10));
    QTest::qWait(500);
    EXPECT_FALSE(view.isShown(caption));

    // Resting: the caption shows only once 0.35 s have passed, 60 points above the button.
    QElapsedTimer rested;
    // The clock starts before the pointer moves, so the measured time covers the whole delay. The
    // limit of 345 leaves 5 ms of slack for the timer.
    rested.start();
    QTest::mouseMove(view.window(), centreOf(settings));
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return view.isShown(caption); }));
    EXPECT_GE(rested.elapsed(), 345);
    QQuickItem* label = view.item(caption);
    const QRectF placed = label->mapRectToItem(settings, QRectF(0, 0, label->width(), label->height()));
    // The rectangle is in the button's own coordinates, where y grows downwards, so -60 is 60
    // points above its top edge: the hoverTopClearance set in the scene. A left of 0 lines the
    // caption up with the button's left edge.
    EXPECT_DOUBLE_EQ(placed.bottom(), -60);
    EXPECT_DOUBLE_EQ(placed.left(), 0);
    EXPECT_EQ(label->property("color").value<QColor>(), QColor::fromRgbF(0, 0, 0, 0.9));
    view.snapshot(QStringLiteral("companion-hover-label"));

    // Leaving hides it at once.
    QTest::mouseMove(view.window(), QPoint(10, 10));
    view.settle();
    EXPECT_FALSE(view.isShown(caption));
}

// A caption belongs to one rest of the pointer. Changing the button's text or hiding the window
// ends that rest, although the pointer itself has not moved.
TEST(CompanionControlsViewTests, ANewTextOrAHiddenWindowHidesTheCaptionUntilTheNextRest) {
    viewtest::ShownView view(QByteArray(buttonsQml), {}, QSize(560, 260));
    ASSERT_NE(view.root(), nullptr);
    // This pointer stays usable after the chat starts: the button is the same item under a new
    // name, so it still gives the place to hover.
    QQuickItem* voiceChat = view.item("companion-start-voice-chat");
    QTest::mouseMove(view.window(), centreOf(voiceChat));
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return view.isShown("companion-start-voice-chat-hover-label"); }));

    // The chat starts under the pointer: the caption goes, and the new one waits for the next hover.
    view.root()->setProperty("voiceChatActive", true);
    view.settle();
    const QString endCaption = QStringLiteral("companion-end-voice-chat-hover-label");
    EXPECT_FALSE(view.isShown(endCaption));
    // Longer than the 350 ms delay and with the pointer still on the button, so a text change that
    // restarted the timer would show the new caption here.
    QTest::qWait(500);
    EXPECT_FALSE(view.isShown(endCaption));
    // The pointer has to leave and come back, since a move within the button would not begin a new
    // hover.
    QTest::mouseMove(view.window(), QPoint(10, 10));
    QTest::mouseMove(view.window(), centreOf(voiceChat));
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return view.isShown(endCaption); }));
    EXPECT_EQ(view.item(endCaption)->childItems().at(0)->property("text").toString(), "End voice chat");

    // Hiding the window hides the caption; it stays hidden when the window comes back.
    view.window()->hide();
    view.settle();
    EXPECT_FALSE(view.isShown(endCaption));
    view.window()->show();
    view.settle();
    EXPECT_FALSE(view.isShown(endCaption));
}

// The scene sets neither an edge nor a clearance on the send button, so what is measured is that
// button's own placing.
TEST(CompanionControlsViewTests, ATrailingCaptionWiderThanItsButtonGrowsToTheLeft) {
    viewtest::ShownView view(QByteArray(buttonsQml), {}, QSize(560, 260));
    ASSERT_NE(view.root(), nullptr);
    QQuickItem* send = view.item("companion-send-spoken-turn");
    QTest::mouseMove(view.window(), centreOf(send));
    const QString caption = QStringLiteral("companion-send-spoken-turn-hover-label");
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return view.isShown(caption); }));
    QQuickItem* label = view.item(caption);
    const QRectF placed = label->mapRectToItem(send, QRectF(0, 0, label->width(), label->height()));
    // A caption exactly as wide as the button would line up on both sides and prove nothing, so it
    // has to be wider first. One 100 points wide would then run from -56 to 44.
    EXPECT_GT(placed.width(), 44);
    EXPECT_DOUBLE_EQ(placed.right(), 44);
    // The caption ends 8 points above the button, where the settings button asks for 60.
    EXPECT_DOUBLE_EQ(placed.bottom(), -8);
}

// The buttons' names are their state: the paused button answers to the resume name, and the
// voice-chat button changes from start to end. Clicks are judged by the root's counters and not by
// how a button looks.
TEST(CompanionControlsViewTests, ButtonsNameTheirStateDimOnlyWhereAskedAndTakeClicksOnlyOnTheCircle) {
    viewtest::ShownView view(QByteArray(buttonsQml), {}, QSize(560, 260));
    ASSERT_NE(view.root(), nullptr);
    EXPECT_TRUE(view.findItem("companion-resume-voice-chat"));
    EXPECT_TRUE(view.isShown("companion-show-session-window-attention-badge"));
    QQuickItem* voiceChat = view.item("companion-start-voice-chat");
    EXPECT_EQ(voiceChat->property("width").toDouble(), 44);
    view.root()->setProperty("voiceChatActive", true);
    view.settle();
    EXPECT_FALSE(view.findItem("companion-start-voice-chat"));
    // Comparing pointers shows that the button was renamed in place. A replaced item would have
    // lost the hover state that the caption depends on.
    EXPECT_EQ(view.findItem("companion-end-voice-chat"), voiceChat);

    view.root()->setProperty("controlsEnabled", false);
    view.settle();
    // One flag disables both buttons, yet the send button fades to 0.4 while the exit button keeps
    // full opacity, so dimming cannot be taken as the sign of a disabled button.
    EXPECT_DOUBLE_EQ(view.item("companion-send-spoken-turn")->opacity(), 0.4);
    EXPECT_DOUBLE_EQ(view.item("companion-exit-ploven")->opacity(), 1);
    view.click("companion-send-spoken-turn");
    EXPECT_EQ(view.root()->property("sends").toInt(), 0);

    // Enabled again before the corner is tried, or a click there would be ignored for the wrong
    // reason.
    view.root()->setProperty("controlsEnabled", true);
    view.settle();
    QQuickItem* exit = view.item("companion-exit-ploven");
    // The corner of the 44-point square lies outside the circle.
    QTest::mouseClick(view.window(), Qt::LeftButton, {}, exit->mapToScene(QPointF(2, 2)).toPoint());
    view.settle();
    EXPECT_EQ(view.root()->property("exits").toInt(), 0);
    view.click("companion-exit-ploven");
    // A count of exactly 1 shows that the button was working all along and that the corner click
    // failed because of its place.
    EXPECT_EQ(view.root()->property("exits").toInt(), 1);
    view.snapshot(QStringLiteral("companion-panel-buttons"));
}

}  // namespace ploven::companionControlsViewTests
