#include "PLOVENFaldimere/SessionView/CompanionSurfaceViewModel.hpp"

#include "PLOVENFaldimere/SessionView/CompanionSurfacePresentation.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ploven::companionSurfaceViewModelTests {
namespace {

using namespace ploven::workspaceTesting;

struct SurfaceFixture {
    WorkspaceFixture workspace;
    std::unique_ptr<WorkspaceModel> model;
    UUID sessionID;
    std::unique_ptr<CompanionSurfaceViewModel> surface;

    SurfaceFixture() {
        model = workspace.makeScriptedModel();
        sessionID = *model->createSession();
        surface = std::make_unique<CompanionSurfaceViewModel>(*model);
        surface->setSessionID(toQString(sessionID));
    }
};

}  // namespace

TEST(CompanionSurfaceViewModel, DropsHandOnlyCanonicalFileURLsToTheImport) {
    SurfaceFixture fixture;
    CompanionSurfaceViewModel& surface = *fixture.surface;
    QSignalSpy imports(&surface, &CompanionSurfaceViewModel::importAttachmentURLs);
    QSignalSpy notices(&surface, &CompanionSurfaceViewModel::attachmentNoticeRequested);

    EXPECT_TRUE(surface.dropFiles({QUrl("file:///home/me/./a.txt"), QUrl("https://example.com/b.txt"),
                                   QUrl("file:///home/me/a.txt"), QUrl("file:///home/me/docs/../c.pdf")}));
    ASSERT_EQ(imports.count(), 1);
    EXPECT_EQ(imports.at(0).at(0).value<QList<QUrl>>(),
              (QList<QUrl>{QUrl("file:///home/me/a.txt"), QUrl("file:///home/me/c.pdf")}));
    EXPECT_EQ(imports.at(0).at(1).toString(), toQString(fixture.sessionID));
    EXPECT_EQ(notices.count(), 0);

    // Web links alone: refused with the notice, nothing imported.
    EXPECT_FALSE(surface.dropFiles({QUrl("https://example.com/b.txt")}));
    EXPECT_EQ(imports.count(), 1);
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(),
              "PLOVEN can attach files dropped from the file manager. This drop did not contain a readable file URL.");

    // An archived session refuses every drop silently.
    fixture.model->archive(fixture.sessionID);
    EXPECT_FALSE(surface.dropFiles({QUrl("file:///home/me/a.txt")}));
    EXPECT_EQ(imports.count(), 1);
    EXPECT_EQ(notices.count(), 1);
}

TEST(CompanionSurfaceViewModel, FollowsTheSessionAndTheCompanionsRecordedPresentation) {
    SurfaceFixture fixture;
    CompanionSurfaceViewModel& surface = *fixture.surface;
    // Without a companion state: its own issue, no dictation controls, greeting without a source.
    EXPECT_EQ(surface.feedbackKind(), "greeting");
    EXPECT_EQ(surface.companionModelIssue(), "Open Companion Mode again to start a conversation.");
    EXPECT_FALSE(surface.hasCompanionState());
    EXPECT_FALSE(surface.canCopy());
    EXPECT_EQ(surface.messageIssue(), "Open Companion Mode again to start a conversation.");
    EXPECT_TRUE(surface.hasMessageStatus());

    surface.setHasCompanionState(true);
    surface.setGreetingSourceID("companion-greeting-S-1");
    surface.setUserFriendlyName(" Ada ");
    EXPECT_EQ(surface.companionModelIssue(),
              "Choose a model in the Companion\u2019s Model and message options or Settings \u2192 Companion.");
    EXPECT_TRUE(surface.visibleGreeting().startsWith("Hello, Ada."));
    EXPECT_TRUE(surface.canCopy());
    EXPECT_EQ(surface.copyHelp(), QString::fromUtf8("Copy PLOVEN\u2019s greeting"));

    // The send control follows the window draft, not the displayed text.
    EXPECT_EQ(surface.sendForm(), "hidden");
    surface.setWindowDraft("  ");
    EXPECT_EQ(surface.sendForm(), "hidden");
    EXPECT_EQ(surface.displayedDraft(), "  ");
    surface.setWindowDraft("");
    surface.setHasDictationCapture(true);
    surface.setVoiceContextSessionID(toQString(fixture.sessionID));
    surface.setDictationDraft("recognised words");
    EXPECT_EQ(surface.displayedDraft(), "recognised words");
    EXPECT_EQ(surface.sendForm(), "hidden");
    EXPECT_FALSE(surface.isEditorEditable());
    EXPECT_FALSE(surface.areOptionsEnabled());
    // Another session's dictation leaves this editor with its own draft.
    surface.setVoiceContextSessionID(toQString(UUID::random()));
    EXPECT_EQ(surface.displayedDraft(), "");

    // The editor writes the window's draft through the host.
    surface.setHasDictationCapture(false);
    QSignalSpy edits(&surface, &CompanionSurfaceViewModel::draftEdited);
    surface.editDraft("Hi there");
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.at(0).at(0).toString(), "Hi there");
}

// The friendly name as the user typed it, normalised; a name of nothing but spaces is no name.
TEST(CompanionSurfacePresentation, TheOpeningGreetingNamesTheUserWhenThereIsAName) {
    const std::string sentence = " I\u2019m PLOVEN, your personal AI Assistant. Systems ready. What can we explore?";
    const struct {
        std::optional<std::string> name;
        std::string greeting;
    } cases[] = {
        {std::nullopt, "Hello," + sentence},
        {"", "Hello," + sentence},
        {"   ", "Hello," + sentence},
        {"Ada", "Hello, Ada." + sentence},
        {"  Ada \n\t Lovelace  ", "Hello, Ada Lovelace." + sentence},
        {"A\u200Bda", "Hello, Ada." + sentence},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompanionSurfacePresentation::openingGreeting(c.name), c.greeting) << c.name.value_or("(none)");
    }
}

}  // namespace ploven::companionSurfaceViewModelTests
