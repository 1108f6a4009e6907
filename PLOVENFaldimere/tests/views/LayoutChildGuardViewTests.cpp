// A guarded layout whose child leaves it and is deleted before the layout's next polish: the move and
// resize that follow (the layout pass this Qt runs with the items it arranged last) arrange only the
// children the layout still has, for each kind of layout and each way a child goes, in a shown and in a
// hidden window; and in the windows of the application, every layout that holds a Repeater is guarded
// and survives a child leaving it that way. Under the sanitizer a freed child that is arranged again is
// a use after free.
#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopController.hpp"
#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopPanel.hpp"
#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopViewModel.hpp"
#include "PLOVENFaldimere/SessionView/CompanionSurfaceViewModel.hpp"
#include "PLOVENFaldimere/SessionView/SessionWorkspaceViewModel.hpp"
#include "PLOVENFaldimere/Theme/PLOVENLayoutChildGuard.hpp"
#include "PLOVENFaldimere/tests/views/SettingsWindowTesting.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace ploven::layoutChildGuardViewTests {

using viewtest::findInWindow;
using viewtest::ShownView;

namespace {

// A plain cell of 10 × 10 points, three such cells a Repeater makes from `names` and three from the
// list model `rows`, laid out without spacing; `leave(how)` makes one of them go.
QByteArray layoutView(const char* layoutType, const char* spacing) {
    return QByteArray(R"(
        import QtQuick
        import QtQuick.Layouts
        import PLOVEN.Faldimere.Theme
        Item {
            id: root
            property var names: ["a", "b", "c"]
            function leave(how) {
                if (how === "model") root.names = ["b", "c"];
                else if (how === "row") rows.remove(0);
                else plain.destroy();
            }
            ListModel {
                id: rows
                ListElement { name: "d" }
                ListElement { name: "e" }
                ListElement { name: "f" }
            }
            )") + layoutType + R"( {
                objectName: "layout"
                PLOVENLayoutChildGuard.enabled: true
                )" + spacing + R"(
                Rectangle { id: plain; objectName: "cell-plain"; implicitWidth: 10; implicitHeight: 10 }
                Repeater {
                    model: root.names
                    delegate: Rectangle { objectName: "cell-" + modelData; implicitWidth: 10; implicitHeight: 10 }
                }
                Repeater {
                    model: rows
                    delegate: Rectangle { objectName: "cell-" + name; implicitWidth: 10; implicitHeight: 10 }
                }
            }
        })";
}

}  // namespace

TEST(LayoutChildGuardViewTests, AChildThatLeftIsNeverArrangedAfterItsDeletion) {
    const struct {
        const char* layoutType;
        const char* spacing;
        // The coordinate along the layout's flow, and its extent across it.
        const char* flowProperty;
        const char* crossExtent;
    } layouts[] = {{"ColumnLayout", "spacing: 0", "y", "width"},
                   {"RowLayout", "spacing: 0", "x", "height"},
                   {"GridLayout", "columns: 1; rowSpacing: 0; columnSpacing: 0", "y", "width"}};
    const struct {
        const char* how;
        const char* gone;
        const char* next;  // the cell after the one that goes
    } leavings[] = {{"model", "cell-a", "cell-b"}, {"row", "cell-d", "cell-e"}, {"destroy", "cell-plain", "cell-a"}};
    for (const auto& layout : layouts) {
        for (const auto& leaving : leavings) {
            for (const bool hidden : {false, true}) {
                SCOPED_TRACE(std::string(layout.layoutType) + ", " + leaving.how + (hidden ? ", hidden window" : ""));
                ShownView view(layoutView(layout.layoutType, layout.spacing), {}, QSize(200, 200));
                ASSERT_NE(view.root(), nullptr);
                QQuickItem* layoutItem = view.item("layout");
                const double before = view.item(leaving.next)->property(layout.flowProperty).toDouble();
                if (hidden) view.window()->hide();
                QMetaObject::invokeMethod(view.root(), "leave", Q_ARG(QVariant, QString::fromLatin1(leaving.how)));
                // The deletion, and no frame (so no polish) before the layout pass.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                if (hidden) QCoreApplication::processEvents();
                EXPECT_EQ(view.findItem(leaving.gone), nullptr);
                layoutItem->setY(layoutItem->y() + 1);
                layoutItem->setProperty(layout.crossExtent, layoutItem->property(layout.crossExtent).toDouble() + 10);
                EXPECT_EQ(view.item(leaving.next)->property(layout.flowProperty).toDouble(), before - 10)
                    << "the cells after the one that went take its place";
            }
        }
    }
}

namespace {

// The item's class and the names of it and its named ancestors, for a failure's message.
std::string describe(const QQuickItem* item) {
    std::string text = item->metaObject()->className();
    for (const QQuickItem* at = item; at; at = at->parentItem()) {
        if (!at->objectName().isEmpty()) text += " in " + at->objectName().toStdString();
    }
    return text;
}

void forEachItem(QQuickItem* item, const std::function<void(QQuickItem*)>& visit) {
    visit(item);
    for (QQuickItem* child : item->childItems()) forEachItem(child, visit);
}

bool holdsARepeater(const QQuickItem* item) {
    for (const QQuickItem* child : item->childItems()) {
        if (child->inherits("QQuickRepeater")) return true;
    }
    return false;
}

}  // namespace

// The settings window on each page, the session window, and the companion with its bubble, input bar
// and input bar options open.
class ApplicationLayoutChildGuardViewTests : public settingsWindowTesting::SettingsWindowTest {
protected:
    void SetUp() override {
        writeFeaturesWithReaderAndCompanion();
        SettingsWindowTest::SetUp();
    }

    // Every layout of the window that holds a Repeater is guarded, and a child that joins it, is laid
    // out, leaves and is deleted is not arranged again by the layout's next move. Returns how many.
    int checkLayouts(QQuickWindow* window, const std::string& where) {
        int checked = 0;
        std::vector<QQuickItem*> layouts;
        forEachItem(window->contentItem(), [&](QQuickItem* item) {
            if (item->inherits("QQuickLayout") && holdsARepeater(item)) layouts.push_back(item);
        });
        for (QQuickItem* layout : layouts) {
            SCOPED_TRACE(where + ": " + describe(layout));
            const auto* guard = qobject_cast<PLOVENLayoutChildGuardAttached*>(
                qmlAttachedPropertiesObject<PLOVENLayoutChildGuard>(layout, false));
            EXPECT_TRUE(guard && guard->enabled()) << "a layout that holds a Repeater is guarded";
            if (!guard || !guard->enabled()) continue;
            auto* child = new QQuickItem;
            child->setImplicitWidth(1);
            child->setImplicitHeight(1);
            child->setParentItem(layout);
            layout->ensurePolished();
            child->setParentItem(nullptr);
            child->deleteLater();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            layout->setY(layout->y() + 1);
            layout->setY(layout->y() - 1);
            ++checked;
        }
        return checked;
    }
};

TEST_F(ApplicationLayoutChildGuardViewTests, EveryLayoutThatHoldsARepeaterIsGuarded) {
    int checked = 0;
    for (const char* category : {"general", "personalisation", "models", "maintenance", "reader", "companion", "advanced", "info"}) {
        QQuickWindow* window = open(category);
        ASSERT_NE(window, nullptr) << category;
        checked += checkLayouts(window, std::string("settings, ") + category);
    }

    QQuickWindow* workspace = delegate_->workspaceWindow();
    ASSERT_NE(workspace, nullptr);
    checked += checkLayouts(workspace, "session window");

    delegate_->toggleConfiguredCompanion();
    CompanionDesktopController& controller = delegate_->companionDesktopController();
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return controller.panel() && controller.panel()->isVisible(); }));
    QQuickWindow* panel = dynamic_cast<CompanionDesktopPanel&>(*controller.panel()).window();
    delegate_->companionState().requestComposerFocus();
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return findInWindow(panel, "companion-speech-bubble") != nullptr; }));
    panel->property("viewModel").value<CompanionDesktopViewModel*>()->sessionView()->companion()->setCompanionDetailsPresented(true);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return findInWindow(panel, "companion-message-options") != nullptr; }));
    const int companion = checkLayouts(panel, "companion");
    EXPECT_GE(companion, 2) << "the surface's bubble and the options' files";
    checked += companion;
    EXPECT_GE(checked, 10);
}

}  // namespace ploven::layoutChildGuardViewTests
