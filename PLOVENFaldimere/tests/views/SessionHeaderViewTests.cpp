// The session header, the export notice and the model details, offscreen: controls found by their
// accessibility identifiers and driven as a user would.
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/SessionView/SessionExportPDFWriter.hpp"
#include "PLOVENFaldimere/SessionView/SessionExportViewModel.hpp"
#include "PLOVENFaldimere/SessionView/SessionHeaderViewModel.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace ploven::sessionHeaderViewTests {
namespace {

using namespace ploven::workspaceTesting;

// The two required properties must keep the names used as keys in HeaderFixture::properties(). The
// notice's visibility is bound here, by this host item, to the exporter's hasNotice.
constexpr const char* headerQML = R"(
    import QtQuick
    import PLOVEN.Faldimere.Theme
    import PLOVEN.Faldimere.SessionView
    Item {
        id: root
        required property SessionHeaderViewModel header
        required property SessionExportViewModel exporter
        PLOVENThemeEnvironment { id: environment }
        Column {
            width: parent.width
            SessionHeader { width: parent.width; environment: environment; header: root.header; exporter: root.exporter }
            SessionExportNotice {
                width: parent.width
                visible: root.exporter.hasNotice
                environment: environment
                exporter: root.exporter
            }
        }
    })";

// Member order matters. Both view models are built over *model, so model is declared before them
// and destroyed after them, and the workspace that made the model outlives all three.
struct HeaderFixture {
    WorkspaceFixture workspace;
    std::unique_ptr<WorkspaceModel> model;
    UUID sessionID;
    std::unique_ptr<SessionHeaderViewModel> header;
    std::unique_ptr<SessionExportViewModel> exporter;

    HeaderFixture() {
        model = workspace.makeScriptedModel();
        sessionID = *model->createSession();
        header = std::make_unique<SessionHeaderViewModel>(*model);
        exporter = std::make_unique<SessionExportViewModel>(*model);
        // The header and the exporter each hold their own session id; both are given the same one
        // so that the controls act on a single session.
        header->setSessionID(toQString(sessionID));
        exporter->setSessionID(toQString(sessionID));
    }
    // Hands out plain pointers while the fixture keeps ownership, so a test must declare its
    // fixture before the view that receives these properties.
    QVariantMap properties() const {
        return {{QStringLiteral("header"), QVariant::fromValue(header.get())},
                {QStringLiteral("exporter"), QVariant::fromValue(exporter.get())}};
    }
};

}  // namespace

TEST(SessionHeaderViewTests, RenameInPlaceWithReturnOrSaveAndPinThroughTheModel) {
    HeaderFixture fixture;
    viewtest::ShownView view(QByteArray(headerQML), fixture.properties(), QSize(720, 160));
    ASSERT_NE(view.root(), nullptr);
    EXPECT_EQ(view.item("session-title")->property("text").toString(), "New Session");
    EXPECT_FALSE(view.isShown("session-title-field"));
    EXPECT_FALSE(view.isShown("session-project"));
    EXPECT_FALSE(view.isShown("restore-session"));

    // Return in the field commits.
    view.click("rename-session");
    ASSERT_TRUE(view.isShown("session-title-field"));
    EXPECT_FALSE(view.isShown("session-title"));
    EXPECT_FALSE(view.isShown("rename-session"));
    // The surrounding spaces are deliberate: "  Lisbon trip " must come back as "Lisbon trip",
    // which shows that the title is trimmed on commit.
    view.type("session-title-field", "  Lisbon trip ");
    // The key goes to the window rather than to the field, so it commits the rename only while the
    // field still has keyboard focus.
    QTest::keyClick(view.window(), Qt::Key_Return);
    view.settle();
    EXPECT_FALSE(view.isShown("session-title-field"));
    EXPECT_EQ(view.item("session-title")->property("text").toString(), "Lisbon trip");

    // The Save button commits the same way; the field starts with the title selected.
    view.click("rename-session");
    EXPECT_EQ(view.item("session-title-field")->property("text").toString(), "Lisbon trip");
    view.type("session-title-field", "Lisbon notes");
    view.click("save-session-rename");
    EXPECT_EQ(view.item("session-title")->property("text").toString(), "Lisbon notes");
    // Pending work is drained before the store is read. The new repository is opened on the same
    // store, so the title it returns was persisted and not just held in the model's memory.
    drain(*fixture.model);
    EXPECT_EQ(CoreDataSessionRepository(fixture.workspace.storeURL()).sessions().at(0).title, "Lisbon notes");

    view.click("pin-session");
    // The label names what the next click would do, so "Unpin" is the sign of a session that is
    // now pinned.
    EXPECT_EQ(view.item("pin-session")->property("text").toString(), "Unpin");
    EXPECT_EQ(view.item("pin-session")->property("help").toString(), "Unpin Session");
    EXPECT_TRUE(fixture.model->session(fixture.sessionID)->isPinned);

    // Archiving goes straight to the model, with no click in the view, so the view is settled
    // before its controls are read. Restore then takes the place of pin, and rename is disabled.
    fixture.model->archive(fixture.sessionID);
    view.settle();
    EXPECT_TRUE(view.isShown("restore-session"));
    EXPECT_FALSE(view.isShown("pin-session"));
    EXPECT_FALSE(view.item("rename-session")->isEnabled());
    view.click("restore-session");
    EXPECT_FALSE(view.isShown("restore-session"));
    EXPECT_TRUE(view.isShown("pin-session"));
    EXPECT_FALSE(fixture.model->session(fixture.sessionID)->isArchived);
    view.snapshot(QStringLiteral("session-header"));
}

TEST(SessionHeaderViewTests, TheExportNoticeShowsItsStateAndDismissRemovesIt) {
    HeaderFixture fixture;
    const testing::TemporaryStoreFolder folder;
    std::filesystem::create_directories(folder.root());
    PLOVENSessionExportService service;
    // Managed storage is placed under the temporary folder, so this test's export works inside a
    // folder of its own.
    service.managedStorageRoot = folder.root() / "Managed";
    fixture.exporter->setService(service);
    int revealed = 0;
    // The callback only counts, which lets the reveal button be checked without opening anything
    // on the desktop. It refers to the local counter, so it must not run after the test body ends.
    fixture.exporter->setReveal([&revealed](const std::filesystem::path&) { ++revealed; });
    viewtest::ShownView view(QByteArray(headerQML), fixture.properties(), QSize(720, 200));
    ASSERT_NE(view.root(), nullptr);
    EXPECT_FALSE(view.isShown("session-export-notice"));

    // The panel asks for the formats first; Cancel leaves everything as it was.
    view.click("export-session");
    ASSERT_TRUE(view.isShown("session-export-options"));
    // Reads the label anew on each call, because its text follows the ticked formats.
    const auto folderMessage = [&] { return view.item("export-folder-message")->property("text").toString(); };
    EXPECT_EQ(folderMessage(), "PLOVEN will create a portable Session folder with Markdown, HTML, PDF, a verified manifest, "
                               "schema, and available attachments.");
    // All three formats start ticked, so these clicks clear them. With none left there is nothing
    // to export: Continue is disabled and the folder message is hidden.
    view.click("export-format-markdown");
    view.click("export-format-html");
    view.click("export-format-pdf");
    EXPECT_FALSE(view.item("export-options-continue")->isEnabled());
    EXPECT_FALSE(view.item("export-folder-message")->isVisible());
    // PDF is ticked again before HTML, yet the message must list HTML first. Markdown stays
    // cleared and so drops out of the text.
    view.click("export-format-pdf");
    view.click("export-format-html");
    EXPECT_TRUE(view.item("export-options-continue")->isEnabled());
    // The formats in their own order, whatever the order they were ticked in.
    EXPECT_EQ(folderMessage(), "PLOVEN will create a portable Session folder with HTML, PDF, a verified manifest, schema, "
                               "and available attachments.");
    view.click("export-options-cancel");
    EXPECT_FALSE(view.isShown("session-export-notice"));

    // The spy is connected before the export starts; a signal emitted earlier would not be counted
    // and the wait below would run out.
    QSignalSpy finished(fixture.exporter.get(), &SessionExportViewModel::exportFinished);
    // The export is started on the view model with a folder and a format list, so no folder has to
    // be picked in a dialog.
    fixture.exporter->exportSession(QUrl::fromLocalFile(QString::fromStdString(folder.root().string())), {"html"});
    // Read at once: the bindings follow synchronously, and a settle could let a quick export finish first.
    EXPECT_TRUE(view.isShown("session-export-notice"));
    EXPECT_FALSE(view.item("export-session")->isEnabled());
    // While the export runs, its notice cannot be dismissed and a second export cannot be started;
    // both become possible once it has finished.
    EXPECT_FALSE(view.isShown("dismiss-export-notice"));
    ASSERT_TRUE(eventLoopTesting::spinUntil([&finished] { return finished.count() > 0; }));
    view.settle();
    EXPECT_TRUE(view.item("export-session")->isEnabled());
    // Only the start of the message is compared, since what follows depends on the temporary
    // folder.
    EXPECT_TRUE(view.item("session-export-notice-text")->property("text").toString().startsWith("Exported the Session to "));
    view.click("reveal-session-export");
    EXPECT_EQ(revealed, 1);
    view.snapshot(QStringLiteral("session-export-notice"));
    view.click("dismiss-export-notice");
    EXPECT_FALSE(view.isShown("session-export-notice"));
}

TEST(SessionHeaderViewTests, ThePDFExportPaginatesLongText) {
    const testing::TemporaryStoreFolder folder;
    std::filesystem::create_directories(folder.root());
    // Counts page objects by searching the raw bytes. The newline in the pattern keeps "/Type
    // /Pages", the page tree's node, from being counted. If the writer laid out its dictionaries
    // differently, both counts would be zero and the comparison at the end would fail.
    const auto pageCount = [](const std::string& pdf) {
        std::size_t count = 0;
        for (std::size_t at = pdf.find("/Type /Page\n"); at != std::string::npos; at = pdf.find("/Type /Page\n", at + 1)) {
            ++count;
        }
        return count;
    };
    writeSessionExportPDF("Short session", folder.root() / "short.pdf");
    const std::string shortPDF = testing::fileBytes(folder.root() / "short.pdf");
    EXPECT_TRUE(shortPDF.starts_with("%PDF-"));
    std::string longText;
    // Four hundred short lines are meant to overflow one page. The test compares the two page
    // counts instead of expecting a fixed number, because how many lines fit depends on font and
    // layout.
    for (int line = 0; line < 400; ++line) longText += "Line " + std::to_string(line) + " of a long reply\n";
    writeSessionExportPDF(longText, folder.root() / "long.pdf");
    const std::string longPDF = testing::fileBytes(folder.root() / "long.pdf");
    EXPECT_GT(pageCount(longPDF), pageCount(shortPDF));
}

}  // namespace ploven::sessionHeaderViewTests
