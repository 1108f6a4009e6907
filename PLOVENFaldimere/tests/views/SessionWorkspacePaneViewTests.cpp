// The composer placed in the window's session view: typed and sent from the session area, the file
// dialog made only when it is asked for, and the session area as a drop target that takes file URLs
// only, each file once, and nothing on an archived session.

#include "PLOVENCore/tests/AttachmentFileTestSupport.hpp"
#include "PLOVENFaldimere/Composer/ComposerViewModel.hpp"
#include "PLOVENFaldimere/SessionView/WorkspaceViewModel.hpp"
#include "PLOVENFaldimere/Shell/PLOVENMainMenuModel.hpp"
#include "PLOVENFaldimere/Shell/RedactedDiagnosticsExportModel.hpp"
#include "PLOVENFaldimere/Sidebar/WorkspaceSidebarViewModel.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceSendingTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ComposedDetailViewTesting.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QQuickItem>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace ploven::sessionWorkspacePaneViewTests {

using viewtest::ShownView;
using namespace ploven::workspaceTesting;
namespace fs = std::filesystem;

namespace {

const std::string dropNotice =
    "PLOVEN can attach files dropped from the file manager. This drop did not contain a readable file URL.";

QUrl fileURL(const fs::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

}  // namespace

class SessionWorkspacePaneViewTests : public ::testing::Test {
protected:
    SessionWorkspacePaneViewTests() : coordinator_(std::make_shared<UserDefaults>(Locations::configRoot() / "pane-view.conf")) {
        composer_.setSessionID(w_.sessionID);
        QObject::connect(&composer_, &ComposerViewModel::importEnded, [this] { ++importsEnded_; });
    }

    std::unique_ptr<ShownView> show() {
        return viewtest::showComposedDetailView(&coordinator_, &workspace_, &composer_, &windowState_);
    }

    std::unique_ptr<ShownView> showAt(const viewtest::LayoutCondition& condition) {
        coordinator_.setFontSizeRawValue(QString::fromLatin1(condition.fontSize));
        return viewtest::showComposedDetailView(&coordinator_, &workspace_, &composer_, &windowState_, condition.windowSize);
    }

    // Drags `urls` over the middle of the session area, reports whether the overlay showed while the
    // drag hovered, then drops them; whether the drop was taken.
    bool dragAndDrop(ShownView& view, const QList<QUrl>& urls, bool& overlayShown) {
        QQuickItem* target = view.item(QStringLiteral("session-drop-target"));
        const QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 3)).toPoint();
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.window(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.window(), &move);
        view.settle();
        overlayShown = view.item(QStringLiteral("session-drop-overlay"))->isVisible();
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.window(), &drop);
        view.settle();
        return drop.isAccepted();
    }

    // The primary session window, its sidebar and menu bar included, on the session.
    std::unique_ptr<ShownView> showWindow(QSize size) {
        auto view =
            std::make_unique<ShownView>(QStringLiteral("PLOVEN.Faldimere.Shell"), QStringLiteral("WorkspaceWindow"),
                                        QVariantMap{{"coordinator", QVariant::fromValue(&coordinator_)},
                                                    {"viewModel", QVariant::fromValue(&workspace_)},
                                                    {"sidebarViewModel", QVariant::fromValue(&sidebar_)},
                                                    {"windowState", QVariant::fromValue(&windowState_)},
                                                    {"diagnosticsExport", QVariant::fromValue(&diagnostics_)},
                                                    {"composerViewModel", QVariant::fromValue(&composer_)},
                                                    {"mainMenu", QVariant::fromValue(&menu_)}},
                                        size);
        return view;
    }

    // Turns the mouse wheel over the middle of the composer until it scrolls no further, as a user
    // looking for Send would, then clicks the named button where it is shown: a button the composer
    // does not show, or not whole, fails.
    static void wheelToAndClick(ShownView& view, const QString& name) {
        QQuickItem* scroll = view.item(QStringLiteral("session-composer-scroll"));
        const QRectF area = viewtest::sceneRect(view.item(QStringLiteral("session-composer-area")));
        // Flickable reckons a turn's speed from the time since the turn before.
        static ulong timestamp = 1000;
        for (int turn = 0; turn < 40; ++turn) {
            const double before = scroll->property("contentY").toReal();
            QWheelEvent wheel(area.center(), view.window()->mapToGlobal(area.center()), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            wheel.setTimestamp(timestamp += 250);
            QCoreApplication::sendEvent(view.window(), &wheel);
            // A wheel's turn flicks: the content moves on for a while.
            eventLoopTesting::spinUntil([&] { return !scroll->property("moving").toBool(); });
            view.settle();
            if (scroll->property("contentY").toReal() == before) break;
        }
        const QQuickItem* button = view.item(name);
        const QRectF shown = viewtest::sceneRect(button);
        ASSERT_TRUE(button->isVisible());
        ASSERT_TRUE(area.adjusted(-0.5, -0.5, 0.5, 0.5).contains(shown))
            << name.toStdString() << " ends at " << shown.bottom() << ", the composer at " << area.bottom();
        QTest::mouseClick(view.window(), Qt::LeftButton, Qt::NoModifier, viewtest::centreOf(button));
        view.settle();
    }

    void attachTwoFiles() {
        const int before = importsEnded_;
        composer_.attachmentPickerFinished(
            {fileURL(files_.write("notes.txt", "Remember the milk.\n")), fileURL(files_.write("plan.md", "# Plan\n"))});
        ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return importsEnded_ == before + 1; }));
        ASSERT_EQ(composer_.filesToSendModel()->count(), 2);
    }

    std::vector<std::string> pendingNames() const {
        std::vector<std::string> names;
        for (const auto& attachment : windowState_.pendingAttachments(w_.sessionID)) names.push_back(attachment.displayName);
        return names;
    }

    SendingWorkspace w_;
    PLOVENAppearanceCoordinator coordinator_;
    WorkspaceWindowState windowState_{w_.sessionID, false, nullptr};
    WorkspaceViewModel workspace_{*w_.model, windowState_};
    ComposerViewModel composer_{*w_.model, windowState_, [] { return std::int64_t{0}; }};
    WorkspaceSidebarViewModel sidebar_{*w_.model, windowState_};
    RedactedDiagnosticsExportModel diagnostics_;
    PLOVENMainMenuModel menu_{PLOVENMainMenuModel::Handler{}};
    const testing::TemporaryFolder files_{"PaneDrops"};
    int importsEnded_ = 0;
};

TEST_F(SessionWorkspacePaneViewTests, APromptTypedIntoThePlacedComposerIsSentAsTheSessionsTurn) {
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);
    EXPECT_EQ(view->findItem(QStringLiteral("session-composer-placeholder")), nullptr) << "the composer takes the slot";
    EXPECT_FALSE(view->item(QStringLiteral("session-drop-overlay"))->isVisible());

    view->type(QStringLiteral("message-composer"), QStringLiteral("What changed?"));
    EXPECT_EQ(windowState_.draft(w_.sessionID), "What changed?") << "the draft is the window's, per session";
    ASSERT_TRUE(view->item(QStringLiteral("send-message"))->isEnabled()) << composer_.sendHelp().toStdString();
    view->click(QStringLiteral("send-message"));
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return !w_.session().turns.empty(); }));
    EXPECT_EQ(w_.session().turns.front().text, "What changed?");
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return composer_.draft().isEmpty(); }));
    w_.generation();
    view->settle();
    EXPECT_NE(view->findItem(QStringLiteral("message-text-") + QString::fromStdString(w_.session().turns.front().id.uuidString())),
              nullptr)
        << "the sent prompt shows as a card of the transcript";
}

// Files to send and refused files never take the transcript's room: the composer keeps to half the
// column and its files and notices scroll inside it. Only where its settings, editor, status and Send
// alone need more does it take more, never so much that the transcript falls below its least height,
// and then it scrolls as a whole: the editor and Send are reached, never cut off.
TEST_F(SessionWorkspacePaneViewTests, AnAttachmentAndARejectionLeaveTheTranscriptHalfTheColumn) {
    ASSERT_TRUE(w_.model->sendPrompt("An earlier question", w_.sessionID, PLOVENContextStrategy::noMemory, 64, {}));
    w_.generation().yield(w_.event(RuntimeEventKind::completed, "An earlier answer"));
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return w_.isIdle(); }));
    const fs::path notes = files_.write("notes.txt", "Remember the milk.\n");
    composer_.attachmentPickerFinished({fileURL(notes)});
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return importsEnded_ == 1; }));
    const UUID refusal = UUID::random();
    w_.model->appendAttachmentRejections({{refusal, "installer.exe", PLOVENAttachmentReason::executableContent,
                                           "Executable files are not accepted as attachments."}},
                                         w_.sessionID);
    ASSERT_EQ(composer_.filesToSendModel()->count(), 1);
    // A request of another session running: the status beside Send is a two-line sentence then.
    const UUID other = sessionUsing(*w_.model, WorkspaceRuntime::model("CM-A"));
    ASSERT_TRUE(w_.model->sendPrompt("Tell me a story", other, PLOVENContextStrategy::noMemory, 64, {}));
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return w_.model->requests().activeSessionIDs().contains(other); }));
    ASSERT_TRUE(composer_.statusText().startsWith("Another Session")) << composer_.statusText().toStdString();
    // The window sizes, and the session column the smallest window leaves beside the sidebar and below
    // the menu bar and the toolbar, without and with the inspector open.
    std::vector<viewtest::LayoutCondition> conditions(std::begin(viewtest::layoutConditions), std::end(viewtest::layoutConditions));
    // The 900 x 600 window leaves a column of 600 x 496.
    for (const QSize size : {QSize(940, 676), QSize(600, 676), QSize(600, 496)}) {
        for (const char* fontSize : {"standard", "extra-large"}) conditions.push_back({size, fontSize});
    }
    for (const auto& condition : conditions) {
        SCOPED_TRACE(viewtest::describe(condition));
        const auto view = showAt(condition);
        ASSERT_NE(view->root(), nullptr);
        const QQuickItem* session = view->item(QStringLiteral("session-workspace"));
        const QQuickItem* composer = view->item(QStringLiteral("session-composer-area"));
        const QQuickItem* details = view->item(QStringLiteral("composer-attachment-details"));
        EXPECT_TRUE(details->isVisible());
        EXPECT_GT(details->height(), 0);
        QQuickItem* scroll = view->item(QStringLiteral("session-composer-scroll"));
        // Scrolled as a whole, the composer shows its files at their height.
        if (composer->height() > session->height() / 2 + 0.5 && !scroll->property("scrollsWhole").toBool()) {
            EXPECT_LT(details->height() + 0.5, details->property("contentHeight").toReal()) << "the files gave up their room first";
        }
        // The refusal is read whole, what to do about it and its reason included, without scrolling.
        const QQuickItem* refused =
            view->item(QStringLiteral("attachment-rejection-text-") + QString::fromStdString(refusal.uuidString()));
        EXPECT_LE(viewtest::sceneRect(refused).bottom(), viewtest::sceneRect(details).bottom() + 0.5)
            << "the refusal is cut at " << details->height() << " points";
        // The summary's note wraps inside the files' box rather than running past its edge.
        const QQuickItem* safeguards = view->item(QStringLiteral("files-to-send-safeguards"));
        EXPECT_LE(safeguards->mapRectToScene(safeguards->boundingRect()).right(),
                  details->mapRectToScene(details->boundingRect()).right() + 0.5);
        const QQuickItem* transcript = view->item(QStringLiteral("session-transcript"));
        const double scale = std::string(condition.fontSize) == "extra-large" ? 1.3 : 1.0;
        EXPECT_TRUE(transcript->isVisible());
        EXPECT_GE(transcript->height() + 0.5, 160 * scale) << "the transcript keeps its least height";
        // The files scroll, and the composer as a whole where even that is not enough; scrolled to its
        // end, the editor and the Send button are shown whole.
        scroll->setProperty("contentY", std::max(0.0, scroll->property("contentHeight").toReal() - scroll->height()));
        view->settle();
        const QRectF area = composer->mapRectToScene(composer->boundingRect());
        for (const char* name : {"message-composer", "send-message"}) {
            const QQuickItem* item = view->item(QString::fromLatin1(name));
            const QRectF shown = item->mapRectToScene(item->boundingRect());
            EXPECT_TRUE(area.adjusted(-0.5, -0.5, 0.5, 0.5).contains(shown)) << name << " ends at " << shown.bottom()
                                                                            << ", the composer at " << area.bottom();
        }
        view->snapshot(QStringLiteral("composer-attachment-and-rejection-") + QString::fromStdString(viewtest::describe(condition)));
    }
}

// The smallest session window, 900 x 600, with two files to send: at every text size the mouse reaches
// Send, and Stop while the reply is written (with two files attached for the next message), whatever the
// composer has to scroll for it.
TEST_F(SessionWorkspacePaneViewTests, SendAndStopAreReachedInTheSmallestWindowAtEveryTextSize) {
    for (const char* fontSize : {"small", "standard", "large", "extra-large"}) {
        SCOPED_TRACE(fontSize);
        coordinator_.setFontSizeRawValue(QString::fromLatin1(fontSize));
        attachTwoFiles();
        const auto view = showWindow({900, 600});
        ASSERT_NE(view->root(), nullptr);
        const std::size_t turns = w_.session().turns.size();
        view->type(QStringLiteral("message-composer"), QStringLiteral("What changed?"));
        ASSERT_TRUE(composer_.isSendEnabled()) << composer_.sendHelp().toStdString();
        view->snapshot(QStringLiteral("session-window-minimum-send-") + QString::fromLatin1(fontSize));
        wheelToAndClick(*view, QStringLiteral("send-message"));
        ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return w_.session().turns.size() > turns; }))
            << "Send took the click";
        w_.generation();
        attachTwoFiles();
        view->settle();
        ASSERT_TRUE(view->isShown("stop-generation"));
        view->snapshot(QStringLiteral("session-window-minimum-stop-") + QString::fromLatin1(fontSize));
        wheelToAndClick(*view, QStringLiteral("stop-generation"));
        EXPECT_TRUE(eventLoopTesting::spinUntil([&] {
            return std::ranges::any_of(w_.worker().calls,
                                       [](const std::string& call) { return call.starts_with("cancel "); });
        })) << "Stop took the click";
        w_.generation().yield(w_.event(RuntimeEventKind::cancelled));
        ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return w_.isIdle(); }));
        w_.worker().calls.clear();
        for (const auto& attachment : windowState_.pendingAttachments(w_.sessionID)) {
            composer_.removeFileToSend(QString::fromStdString(attachment.id.uuidString()));
        }
    }
}

// The session's title shows whole while the header has room for it, at every size and font size.
TEST_F(SessionWorkspacePaneViewTests, TheSessionTitleIsNotElidedWithRoomToSpare) {
    for (const auto& condition : viewtest::layoutConditions) {
        SCOPED_TRACE(viewtest::describe(condition));
        const auto view = showAt(condition);
        ASSERT_NE(view->root(), nullptr);
        QQuickItem* title = view->item(QStringLiteral("session-title"));
        EXPECT_EQ(title->property("text").toString(), QStringLiteral("New Session"));
        EXPECT_FALSE(title->property("truncated").toBool()) << "shown " << title->width() << " of " << title->implicitWidth();
        EXPECT_EQ(viewtest::unfittedTexts(view->item(QStringLiteral("session-header"))), std::vector<std::string>{});
    }
}

TEST_F(SessionWorkspacePaneViewTests, TheFileDialogExistsOnlyWhileTheWindowAsksForIt) {
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);
    QObject* column = view->item(QStringLiteral("composer-column"));
    EXPECT_EQ(column->property("attachmentDialog").value<QObject*>(), nullptr);

    view->click(QStringLiteral("attach-files"));
    EXPECT_TRUE(windowState_.showsAttachmentImporter());
    QObject* dialog = column->property("attachmentDialog").value<QObject*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->property("visible").toBool());
    EXPECT_EQ(dialog->property("fileMode").toInt(), 1) << "several files at once: OpenFiles";
    EXPECT_EQ(QDir(dialog->property("currentFolder").toUrl().toLocalFile()).canonicalPath(),
              QDir(ComposerViewModel::attachmentDialogFolder().toLocalFile()).canonicalPath());

    // Dismissed, the dialog goes and the window no longer asks; the window withdrawing its ask closes it too.
    QMetaObject::invokeMethod(dialog, "reject");
    view->settle();
    EXPECT_FALSE(windowState_.showsAttachmentImporter());
    EXPECT_EQ(column->property("attachmentDialog").value<QObject*>(), nullptr);
    windowState_.setShowsAttachmentImporter(true);
    ASSERT_NE(column->property("attachmentDialog").value<QObject*>(), nullptr);
    windowState_.setShowsAttachmentImporter(false);
    EXPECT_EQ(column->property("attachmentDialog").value<QObject*>(), nullptr);
}

TEST_F(SessionWorkspacePaneViewTests, DropsOnTheSessionAreaImportOnlyCanonicalFileURLs) {
    const fs::path notes = files_.write("notes.txt", "Remember the milk.\n");
    const fs::path plan = files_.write("plan.md", "# Plan\n");
    const QUrl notesURL = fileURL(notes);
    const QUrl notesAgain = fileURL(notes.parent_path() / "." / notes.filename());
    const QUrl web(QStringLiteral("https://example.com/report.pdf"));

    struct Row {
        const char* name;
        QList<QUrl> urls;
        bool accepted;
        std::vector<std::string> pending;
        std::string notice;
    };
    const std::vector<Row> rows{
        {"web links only", {web, QUrl(QStringLiteral("mailto:someone@example.com"))}, false, {}, dropNotice},
        {"the same file twice, once through a dot segment", {notesURL, notesAgain}, true, {"notes.txt"}, ""},
        {"a file beside a web link", {web, fileURL(plan)}, true, {"notes.txt", "plan.md"}, ""},
    };
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int before = importsEnded_;
        bool overlay = false;
        EXPECT_EQ(dragAndDrop(*view, row.urls, overlay), row.accepted);
        EXPECT_TRUE(overlay) << "a drag with URLs shows the drop overlay";
        if (row.accepted) {
            ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return importsEnded_ == before + 1; }));
        }
        view->settle();
        EXPECT_FALSE(view->item(QStringLiteral("session-drop-overlay"))->isVisible());
        EXPECT_EQ(pendingNames(), row.pending);
        EXPECT_EQ(windowState_.attachmentNotice().value_or(""), row.notice);
        if (!row.notice.empty()) {
            EXPECT_TRUE(view->item(QStringLiteral("attachment-notice"))->isVisible());
        }
    }
}

TEST_F(SessionWorkspacePaneViewTests, AnArchivedSessionRefusesDropsWithoutOverlayOrNotice) {
    w_.model->archive(w_.sessionID);
    drain(*w_.model);
    const auto view = show();
    ASSERT_NE(view->root(), nullptr);
    bool overlay = true;
    EXPECT_FALSE(dragAndDrop(*view, {fileURL(files_.write("notes.txt", "text"))}, overlay));
    EXPECT_FALSE(overlay);
    QCoreApplication::processEvents();
    EXPECT_EQ(importsEnded_, 0);
    EXPECT_TRUE(windowState_.pendingAttachments(w_.sessionID).empty());
    EXPECT_FALSE(windowState_.attachmentNotice());
    EXPECT_FALSE(view->item(QStringLiteral("session-composer-column"))->isEnabled());
}

}  // namespace ploven::sessionWorkspacePaneViewTests
