#include "PLOVENFaldimere/SessionView/SessionExportViewModel.hpp"
#include "PLOVENFaldimere/SessionView/SessionHeaderPresentation.hpp"
#include "PLOVENFaldimere/SessionView/SessionHeaderViewModel.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

namespace ploven::sessionHeaderViewModelTests {
namespace {

namespace fs = std::filesystem;
using namespace ploven::workspaceTesting;

// The session as the store holds it, read by a model of its own.
PLOVENSession stored(const WorkspaceFixture& fixture, WorkspaceModel& model, const UUID& id) {
    drain(model);
    const auto reloaded = fixture.makeScriptedModel();
    const auto session = reloaded->session(id);
    if (!session) throw std::runtime_error("the session is not stored");
    return *session;
}

}  // namespace

TEST(SessionHeaderPresentation, ShowsPinOrRestoreAndTheProjectBadgeByTheSessionsState) {
    struct Case {
        bool isPinned;
        bool isArchived;
        bool canRename;
        bool showsRestore;
        std::string pinTitle;
        std::string pinIcon;
        std::string pinHelp;
    };
    const std::vector<Case> cases{
        {false, false, true, false, "Pin", "pin", "Pin Session"},
        {true, false, true, false, "Unpin", "pin-slash", "Unpin Session"},
        {false, true, false, true, "Pin", "pin", "Pin Session"},
        {true, true, false, true, "Unpin", "pin-slash", "Unpin Session"},
    };
    for (const Case& testCase : cases) {
        PLOVENSession session;
        session.title = "Notes";
        session.isPinned = testCase.isPinned;
        session.isArchived = testCase.isArchived;
        const auto presentation = SessionHeaderPresentation::of(session, std::nullopt);
        EXPECT_EQ(presentation.canRename, testCase.canRename);
        EXPECT_EQ(presentation.showsRestore, testCase.showsRestore);
        EXPECT_EQ(presentation.pinTitle, testCase.pinTitle);
        EXPECT_EQ(presentation.pinIcon, testCase.pinIcon);
        EXPECT_EQ(presentation.pinHelp, testCase.pinHelp);
        EXPECT_FALSE(presentation.projectName);
    }

    const UUID first = UUID::random();
    const UUID second = UUID::random();
    const std::vector<PLOVENProject> projects{{.id = first, .name = "Research"}, {.id = second, .name = "Home"}};
    PLOVENSession session;
    EXPECT_FALSE(SessionHeaderPresentation::sessionProjectName(session, projects));
    session.projectID = UUID::random();  // the project was deleted
    EXPECT_FALSE(SessionHeaderPresentation::sessionProjectName(session, projects));
    session.projectID = second;
    EXPECT_EQ(SessionHeaderPresentation::sessionProjectName(session, projects), "Home");
    EXPECT_EQ(SessionHeaderPresentation::of(session, std::string("Home")).projectAccessibilityLabel, "Project Home");
}

TEST(SessionHeaderViewModel, InlineRenameGoesThroughTheWorkspaceModelAndIsStored) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeScriptedModel();
    const UUID id = *model->createSession();
    SessionHeaderViewModel header(*model);
    header.setSessionID(toQString(id));
    EXPECT_EQ(header.title(), "New Session");
    EXPECT_FALSE(header.isRenaming());

    header.beginRename();
    EXPECT_TRUE(header.isRenaming());
    EXPECT_EQ(header.titleDraft(), "New Session");
    header.setTitleDraft("  Trip plans \n");
    header.commitRename();
    EXPECT_FALSE(header.isRenaming());
    EXPECT_EQ(header.title(), "Trip plans");
    EXPECT_EQ(stored(fixture, *model, id).title, "Trip plans");

    // White space only: the old title stays, and the editor still closes.
    header.beginRename();
    header.setTitleDraft("   ");
    header.commitRename();
    EXPECT_FALSE(header.isRenaming());
    EXPECT_EQ(header.title(), "Trip plans");
    EXPECT_EQ(header.titleDraft(), "   ");
    EXPECT_EQ(stored(fixture, *model, id).title, "Trip plans");

    // Another session starts with the title form again.
    const UUID other = *model->createSession();
    header.beginRename();
    header.setSessionID(toQString(other));
    EXPECT_FALSE(header.isRenaming());
    EXPECT_TRUE(header.titleDraft().isEmpty());
}

TEST(SessionHeaderViewModel, PinAndRestoreAreStoredAndNeverShownTogether) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeScriptedModel();
    const UUID id = *model->createSession();
    SessionHeaderViewModel header(*model);
    header.setSessionID(toQString(id));
    QSignalSpy changes(&header, &SessionHeaderViewModel::presentationChanged);

    header.togglePin();
    EXPECT_EQ(header.pinTitle(), "Unpin");
    EXPECT_TRUE(stored(fixture, *model, id).isPinned);

    // Archiving unpins the session (the workspace model's rule).
    model->archive(id);
    EXPECT_TRUE(header.showsRestore());
    EXPECT_FALSE(header.canRename());
    // Pinning an archived session changes nothing.
    header.togglePin();
    EXPECT_FALSE(stored(fixture, *model, id).isPinned);

    header.restore();
    EXPECT_FALSE(header.showsRestore());
    EXPECT_TRUE(header.canRename());
    EXPECT_EQ(header.pinTitle(), "Pin");
    EXPECT_EQ(model->selectedSessionID(), id);
    EXPECT_FALSE(stored(fixture, *model, id).isArchived);
    header.togglePin();
    EXPECT_TRUE(stored(fixture, *model, id).isPinned);
    EXPECT_GE(changes.count(), 4);

    // Actions on a session that is gone change nothing.
    header.setSessionID(toQString(UUID::random()));
    header.togglePin();
    header.restore();
    EXPECT_TRUE(model->session(id)->isPinned);
}

TEST(SessionExportViewModel, ShowsTheRunningExportThenItsOutcomeUntilDismissed) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeScriptedModel();
    const UUID id = *model->createSession();
    model->renameSession(id, "Weekly / notes");
    const testing::TemporaryStoreFolder folder;
    fs::create_directories(folder.root());
    SessionExportViewModel exporter(*model);
    PLOVENSessionExportService service;
    service.managedStorageRoot = folder.root() / "Managed";
    exporter.setService(service);
    std::vector<fs::path> revealed;
    exporter.setReveal([&revealed](const fs::path& path) { revealed.push_back(path); });
    exporter.setSessionID(toQString(id));
    QSignalSpy finished(&exporter, &SessionExportViewModel::exportFinished);

    // Not a local folder, or no known format: nothing starts.
    exporter.exportSession(QUrl("https://example.com/"), {"markdown"});
    exporter.exportSession(QUrl::fromLocalFile(QString::fromStdString(folder.root().string())), {"docx"});
    EXPECT_FALSE(exporter.hasNotice());

    exporter.exportSession(QUrl::fromLocalFile(QString::fromStdString(folder.root().string())), {"markdown", "html"});
    EXPECT_TRUE(exporter.isExporting());
    EXPECT_EQ(exporter.notice(), QString::fromUtf8("Exporting Weekly / notes\u2026"));
    EXPECT_EQ(exporter.noticeIcon(), "arrow-circlepath");
    // A second press while one runs is ignored.
    exporter.exportSession(QUrl::fromLocalFile(QString::fromStdString(folder.root().string())), {"html"});
    ASSERT_TRUE(eventLoopTesting::spinUntil([&finished] { return finished.count() > 0; }));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(exporter.isExporting());
    const fs::path directory = exporter.exportedDirectory().toStdString();
    EXPECT_EQ(directory.parent_path(), folder.root());
    EXPECT_TRUE(directory.filename().string().starts_with("PLOVEN-Session-Weekly-notes-"));
    EXPECT_TRUE(fs::exists(directory / "session.md"));
    EXPECT_EQ(exporter.notice().toStdString(), "Exported the Session to " + directory.string() + ".");
    EXPECT_EQ(exporter.noticeIcon(), "checkmark-circle");
    exporter.revealExportedDirectory();
    EXPECT_EQ(revealed, std::vector<fs::path>{directory});

    exporter.dismiss();
    EXPECT_FALSE(exporter.hasNotice());
    EXPECT_TRUE(exporter.exportedDirectory().isEmpty());

    // A failing export forgets the folder and says why.
    exporter.exportSession(QUrl::fromLocalFile(QString::fromStdString((folder.root() / "missing").string())), {"html"});
    ASSERT_TRUE(eventLoopTesting::spinUntil([&finished] { return finished.count() > 1; }));
    EXPECT_TRUE(exporter.notice().startsWith("Export failed: "));
    EXPECT_TRUE(exporter.exportedDirectory().isEmpty());
    EXPECT_EQ(exporter.noticeIcon(), "checkmark-circle");
}

TEST(SessionExportViewModel, SuccessNoticeNamesTheSessionAndCountsItsAttachmentsInWords) {
    const struct {
        int copied;
        int unavailable;
        std::string_view notice;
    } cases[] = {
        {0, 0, "Exported the Session to /home/user/Exports/PLOVEN-Session-A."},
        {1, 0, "Exported the Session to /home/user/Exports/PLOVEN-Session-A, with 1 attachment."},
        {2, 0, "Exported the Session to /home/user/Exports/PLOVEN-Session-A, with 2 attachments."},
        {2, 1,
         "Exported the Session to /home/user/Exports/PLOVEN-Session-A, with 2 attachments. 1 attachment was listed but "
         "unavailable; the manifest names it."},
        {0, 3,
         "Exported the Session to /home/user/Exports/PLOVEN-Session-A. 3 attachments were listed but unavailable; the "
         "manifest names them."},
    };
    for (const auto& expected : cases) {
        PLOVENSessionExportResult result;
        result.exportDirectory = "/home/user/Exports/PLOVEN-Session-A";
        result.copiedAttachmentCount = expected.copied;
        result.unavailableAttachmentCount = expected.unavailable;
        EXPECT_EQ(SessionExportViewModel::successNotice(result), expected.notice);
    }
}

}  // namespace ploven::sessionHeaderViewModelTests
