/*
 * Checks the view model that connects the sidebar to the workspace and to the state of one window.
 * The fixture holds a scripted workspace, a window state and the sidebar over both, and most tests
 * act through the sidebar with identifiers as text, then read the result from the workspace or the
 * window. They cover the highlighted row, creating sessions, drag and drop, the name sheet, the
 * delete confirmations and the session menu. Several run many steps on one workspace, so the order
 * of the steps is part of the test.
 */
#include "PLOVENFaldimere/Sidebar/WorkspaceSidebarViewModel.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Shell/PLOVENMainMenu.hpp"
#include "PLOVENFaldimere/Sidebar/WorkspaceSidebarRowModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include "PLOVENFaldimere/tests/Sidebar/SidebarTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ploven::workspaceSidebarViewModelTests {
namespace {

using namespace ploven::workspaceTesting;
using sidebarTesting::notebookFolder;
using sidebarTesting::sidebarSession;
using Section = WorkspaceSidebarRowModel::Section;
using Location = SidebarOccurrenceID::Location;

// The sidebar takes identifiers as text, so the tests convert them with this.
QString text(const UUID& id) { return toQString(id); }

// Two notebooks; Work holds Drafts with Inner below it, Trips holds Maps.
class WorkspaceSidebarViewModelTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so the sidebar is already attached when the
    // notebooks, folders and sessions arrive, and it has to follow them.
    WorkspaceSidebarViewModelTest() {
        model_->setProjects({work_, trips_});
        model_->setNotebookFolders({drafts_, inner_, maps_});
        model_->setSessions(sessions_);
    }

    // Gives the session as it was first placed. Its identifier stays valid for lookups, but its
    // fields do not follow later changes, so checks after an action read the workspace through
    // stored.
    const PLOVENSession& plans() const { return sessions_[0]; }
    const PLOVENSession& loose() const { return sessions_[1]; }
    std::optional<PLOVENSession> stored(const UUID& id) const { return model_->session(id); }
    // Empty when the folder is gone. Callers that use the arrow on the result rely on the folder
    // still being there.
    std::optional<PLOVENNotebookFolder> storedFolder(const UUID& id) const {
        return sidebarTesting::storedFolder(*model_, id);
    }

    // The declaration order matters: the fixture makes the model, folders use the notebooks'
    // identifiers, and sessions use the folders'. The sidebar comes last because it refers to the
    // model and the window state, and so it is also destroyed before them.
    WorkspaceFixture fixture_;
    std::unique_ptr<WorkspaceModel> model_ = fixture_.makeScriptedModel();
    PLOVENProject work_ = sidebarTesting::notebook("Work");
    PLOVENProject trips_ = sidebarTesting::notebook("Trips");
    PLOVENNotebookFolder drafts_ = notebookFolder(work_.id, "Drafts");
    PLOVENNotebookFolder inner_ = notebookFolder(work_.id, "Inner", drafts_.id);
    PLOVENNotebookFolder maps_ = notebookFolder(trips_.id, "Maps");
    std::vector<PLOVENSession> sessions_{sidebarSession("Plans", 50, work_.id, drafts_.id, true),
                                         sidebarSession("Loose", 40),
                                         sidebarSession("Old", 10, std::nullopt, std::nullopt, false, true)};
    // The first argument is the selected session, so the window starts with none.
    WorkspaceWindowState state_{std::nullopt, false, nullptr};
    WorkspaceSidebarViewModel sidebar_{*model_, state_};
};

}  // namespace

TEST_F(WorkspaceSidebarViewModelTest, TheHighlightFollowsTheChosenOccurrenceTheSearchAndTheOpenSections) {
    int selectionChanges = 0;
    // Connected before the first selection, so that the count includes it. The count must still be
    // 1 after the pinned row is chosen, which shows that the second step moved only the highlight.
    QObject::connect(&state_, &WorkspaceWindowState::selectedSessionIDChanged, [&] { ++selectionChanges; });
    state_.setSelectedSessionID(plans().id);
    ASSERT_TRUE(sidebar_.selectedSidebarOccurrence());
    // No row has been chosen yet, so History wins, although Plans also has rows under Pinned and
    // in Drafts.
    EXPECT_EQ(sidebar_.selectedSidebarOccurrence()->location, Location::history());

    // Choosing the pinned row of the selected session moves the highlight only.
    sidebar_.selectOccurrence(QStringLiteral("pinned"), text(plans().id));
    EXPECT_EQ(sidebar_.selectedSidebarOccurrence()->location, Location::pinned());
    EXPECT_EQ(selectionChanges, 1);
    EXPECT_EQ(sidebar_.selectedOccurrenceText(), toQString("pinned/" + plans().id.uuidString()));

    // Closing Pinned moves it to History; closing History too, to the session's folder row.
    sidebar_.rows()->setSectionExpanded(Section::Pinned, false);
    EXPECT_EQ(sidebar_.selectedSidebarOccurrence()->location, Location::history());
    sidebar_.rows()->setSectionExpanded(Section::History, false);
    EXPECT_EQ(sidebar_.selectedSidebarOccurrence()->location, Location::folder(drafts_.id));
    sidebar_.rows()->setSectionExpanded(Section::Notebooks, false);
    EXPECT_FALSE(sidebar_.selectedSidebarOccurrence()) << "every section closed: no row, the selection stays";
    EXPECT_EQ(state_.selectedSessionID(), plans().id);
    sidebar_.rows()->setSectionExpanded(Section::Pinned, true);
    EXPECT_EQ(sidebar_.selectedSidebarOccurrence()->location, Location::pinned()) << "the preference is remembered";

    // A title that fails the search shows no highlight while the window keeps the session.
    sidebar_.setSearchText(QStringLiteral("loose"));
    // The search text is kept in the window state, and the sidebar passes it on.
    EXPECT_EQ(state_.sessionSearchText(), "loose");
    EXPECT_FALSE(sidebar_.selectedSidebarOccurrence());
    // A blank search filters nothing, so the highlight returns. Pinned is the only section of
    // Plans that is open at this point.
    sidebar_.setSearchText(QStringLiteral(" "));
    EXPECT_TRUE(sidebar_.selectedSidebarOccurrence());

    // An archived session shows only in Archive, which starts closed.
    state_.setSelectedSessionID(sessions_[2].id);
    EXPECT_FALSE(sidebar_.selectedSidebarOccurrence());
    sidebar_.rows()->setSectionExpanded(Section::Archive, true);
    EXPECT_EQ(sidebar_.selectedSidebarOccurrence()->location, Location::archive());

    // A missing session, and a malformed occurrence, change nothing.
    state_.setSelectedSessionID(UUID::random());
    EXPECT_FALSE(sidebar_.selectedSidebarOccurrence());
    const auto before = state_.selectedSessionID();
    // The first call has a valid session but an unknown place, the second a known place but a
    // malformed session. Each half has to be checked before the selection is touched.
    sidebar_.selectOccurrence(QStringLiteral("somewhere"), text(plans().id));
    sidebar_.selectOccurrence(QStringLiteral("history"), QStringLiteral("not-a-uuid"));
    EXPECT_EQ(state_.selectedSessionID(), before);
}

TEST_F(WorkspaceSidebarViewModelTest, NewSessionsHelpNamesTheMenusKey) {
    std::string key;
    // The key is read from the menu and not written out here, so the help text has to agree with
    // whatever shortcut the menu holds.
    for (const auto& menu : plovenMainMenu()) {
        for (const auto& item : menu.items) {
            if (item.action == PLOVENMenuAction::createSession) key = item.shortcut;
        }
    }
    // Without this an action missing from the menu would go unnoticed as an empty key.
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(WorkspaceSidebarViewModel::newSessionHelp().toStdString(), "Create a new Session (" + key + ")");
}

TEST_F(WorkspaceSidebarViewModelTest, NewSessionSelectsTheNewSessionAndARefusalKeepsTheSelection) {
    // Starting from Loose makes the change of selection visible. The new session is expected at
    // the front of the workspace's list.
    state_.setSelectedSessionID(loose().id);
    sidebar_.createSession();
    EXPECT_EQ(state_.selectedSessionID(), model_->sessions().front().id);
    EXPECT_NE(state_.selectedSessionID(), loose().id);

    // Without the packaged configuration session creation is refused with the build's one statement.
    WorkspaceModel::Dependencies unconfigured;
    // The folder is a subfolder name under the fixture's own configuration folder, used only by
    // this second model.
    unconfigured.configurationFolder = fixture_.configurationFolder() / "missing";
    const auto refusing = fixture_.makeScriptedModel(std::move(unconfigured));
    refusing->setSessions({sessions_[1]});
    // A second window and sidebar are needed, because the fixture's own are tied to the model that
    // can create sessions.
    WorkspaceWindowState state{loose().id, false, nullptr};
    WorkspaceSidebarViewModel sidebar(*refusing, state);
    sidebar.createSession();
    EXPECT_EQ(state.selectedSessionID(), loose().id);
    EXPECT_EQ(refusing->sessions().size(), 1u);
    // The first refusal may have left its error behind. Clearing it shows that the second attempt
    // reports the refusal again.
    refusing->setConfigurationError(std::nullopt);
    sidebar.createSession();
    // Two empty optionals would compare equal, so the statement must be known to exist before the
    // next line means anything.
    ASSERT_TRUE(refusing->buildUnavailableMessage());
    EXPECT_EQ(refusing->configurationError(), refusing->buildUnavailableMessage());
    EXPECT_NE(refusing->configurationError()->find("scripts/run --local-hub"), std::string::npos);
}

TEST_F(WorkspaceSidebarViewModelTest, DropsFileSessionsAndMoveFoldersOnlyWhereTheModelAllows) {
    // An empty text stands for no target. With neither notebook nor folder, the drop is onto
    // History.
    const QString none;
    const QString plansPayload = toQString("session:" + plans().id.uuidString());
    const QString loosePayload = toQString("session:" + loose().id.uuidString());
    const auto folderPayload = [](const PLOVENNotebookFolder& f) { return toQString("folder:" + f.id.uuidString()); };
    // The check runs straight after its own drop, since later cases move the same sessions and
    // folders again.
    struct Case {
        const char* name;
        QStringList items;
        QString notebook;
        QString targetFolder;
        bool taken;
        std::function<void()> check;
    };
    // The cases run in this order on one workspace, and each starts from what the last one left.
    // Loose goes from unfiled to Work, then into Inner, and stays there when the next drop is
    // refused. Drafts cannot go into Inner while Inner lies below it, but once Inner has become
    // top-level the same drop is taken. Moving or inserting a case can change the result of those
    // after it.
    const std::vector<Case> cases{
        {"a session onto a notebook files it at the top level", {loosePayload}, text(work_.id), none, true,
         [&] {
             EXPECT_EQ(stored(loose().id)->projectID, work_.id);
             EXPECT_FALSE(stored(loose().id)->folderID);
         }},
        {"a session onto a folder files it there", {loosePayload}, text(work_.id), text(inner_.id), true,
         [&] { EXPECT_EQ(stored(loose().id)->folderID, inner_.id); }},
        {"a session onto History leaves its notebook and folder", {plansPayload}, none, none, true,
         [&] {
             // Plans starts in Drafts of Work, so both fields have something to lose. The next
             // case repeats the drop when nothing is left to change, and it still counts as taken.
             EXPECT_FALSE(stored(plans().id)->projectID);
             EXPECT_FALSE(stored(plans().id)->folderID);
         }},
        {"an unfiled session onto History is still taken", {plansPayload}, none, none, true, [] {}},
        {"a folder of another notebook is refused", {loosePayload}, text(trips_.id), text(drafts_.id), false,
         [&] { EXPECT_EQ(stored(loose().id)->folderID, inner_.id); }},
        {"a folder onto History is refused", {folderPayload(inner_)}, none, none, false,
         [&] { EXPECT_EQ(storedFolder(inner_.id)->parentFolderID, drafts_.id); }},
        {"a folder onto its own descendant is refused", {folderPayload(drafts_)}, text(work_.id), text(inner_.id), false,
         [&] { EXPECT_FALSE(storedFolder(drafts_.id)->parentFolderID); }},
        {"a folder onto itself is refused", {folderPayload(drafts_)}, text(work_.id), text(drafts_.id), false, [] {}},
        {"a folder onto another notebook is refused", {folderPayload(inner_)}, text(trips_.id), none, false,
         [&] { EXPECT_EQ(storedFolder(inner_.id)->notebookID, work_.id); }},
        {"a folder onto a folder of another notebook is refused", {folderPayload(inner_)}, text(trips_.id), text(maps_.id), false,
         [] {}},
        {"a folder onto its own notebook becomes top-level", {folderPayload(inner_)}, text(work_.id), none, true,
         [&] { EXPECT_FALSE(storedFolder(inner_.id)->parentFolderID); }},
        {"a folder onto a sibling becomes its subfolder", {folderPayload(drafts_)}, text(work_.id), text(inner_.id), true,
         [&] { EXPECT_EQ(storedFolder(drafts_.id)->parentFolderID, inner_.id); }},
        {"one session among invalid strings moves and is taken",
         {QStringLiteral("bogus"), text(plans().id), QStringLiteral("file:///etc/passwd"), plansPayload}, text(trips_.id), none,
         true, [&] { EXPECT_EQ(stored(plans().id)->projectID, trips_.id); }},
        {"an unknown session is refused", {toQString("session:" + UUID::random().uuidString())}, text(work_.id), none, false, [] {}},
        {"a malformed target takes nothing", {loosePayload}, QStringLiteral("../Work"), none, false,
         [&] { EXPECT_EQ(stored(loose().id)->projectID, work_.id); }},
    };
    for (const Case& c : cases) {
        // The return value and the workspace are separate checks. A list counts as taken when one
        // of its strings can be moved: of the four strings in the mixed case only plansPayload
        // can, since a bare identifier has no prefix.
        EXPECT_EQ(sidebar_.moveDraggedItems(c.items, c.notebook, c.targetFolder), c.taken) << c.name;
        c.check();
    }
}

TEST_F(WorkspaceSidebarViewModelTest, TheNameSheetSavesInTheModeItsOpenerChoseAndCancelChangesNothing) {
    // Opening a rename fills the draft with the current name, which the steps below change and
    // then abandon.
    sidebar_.openRenameFolder(text(drafts_.id));
    EXPECT_TRUE(sidebar_.isNameSheetPresented());
    EXPECT_EQ(sidebar_.nameSheetTitle(), "Rename Folder");
    EXPECT_EQ(sidebar_.projectDraft(), "Drafts");
    sidebar_.setProjectDraft(QStringLiteral("Changed"));
    sidebar_.closeNameSheet();
    EXPECT_EQ(storedFolder(drafts_.id)->name, "Drafts") << "Cancel renames nothing";

    // Then New Notebook creates a notebook, trimmed.
    sidebar_.openNewNotebook();
    EXPECT_EQ(sidebar_.nameSheetTitle(), "New Notebook");
    sidebar_.setProjectDraft(QStringLiteral(" \n "));
    EXPECT_FALSE(sidebar_.canSaveName());
    // Saving is called directly although canSaveName is false, so the save itself has to refuse a
    // blank name.
    sidebar_.saveNameSheet();
    EXPECT_EQ(model_->projects().size(), 2u) << "a blank name is not saved";
    sidebar_.setProjectDraft(QStringLiteral("  Reading  "));
    sidebar_.saveNameSheet();
    EXPECT_FALSE(sidebar_.isNameSheetPresented());
    ASSERT_EQ(model_->projects().size(), 3u);
    // A new notebook goes to the front of the list, which leaves Trips at the back for the rename
    // at the end of this test.
    EXPECT_EQ(model_->projects().front().name, "Reading");

    // New Subfolder of a notebook is top-level; of a folder, inside it.
    for (const auto& [parent, expectedParent] : {std::pair{QString(), std::optional<UUID>()},
                                                 std::pair{text(inner_.id), std::optional<UUID>(inner_.id)}}) {
        sidebar_.openNewSubfolder(text(work_.id), parent);
        EXPECT_EQ(sidebar_.nameSheetTitle(), "New Subfolder");
        EXPECT_EQ(sidebar_.projectDraft(), "");
        sidebar_.setProjectDraft(QStringLiteral("Fresh"));
        sidebar_.saveNameSheet();
        // New folders are added at the end of the list, unlike notebooks.
        const auto& made = model_->notebookFolders().back();
        EXPECT_EQ(made.name, "Fresh");
        EXPECT_EQ(made.notebookID, work_.id);
        EXPECT_EQ(made.parentFolderID, expectedParent);
    }

    sidebar_.openRenameNotebook(text(trips_.id));
    EXPECT_EQ(sidebar_.nameSheetTitle(), "Rename Notebook");
    sidebar_.setProjectDraft(QStringLiteral("Travel"));
    sidebar_.saveNameSheet();
    // Trips keeps its place at the back when it is renamed.
    EXPECT_EQ(model_->projects().back().name, "Travel");
}

TEST_F(WorkspaceSidebarViewModelTest, DeletingANotebookThroughTheSidebarRemovesItsFoldersAndUnfilesItsSessions) {
    // The filter is set to a folder inside the notebook, not to the notebook itself, so the
    // deletion has to clear it through the folder.
    sidebar_.chooseFolder(text(inner_.id));
    EXPECT_EQ(sidebar_.projectFilter(), toQString("folder:" + inner_.id.uuidString()));
    sidebar_.requestDeleteNotebook(text(work_.id));
    EXPECT_TRUE(sidebar_.isNotebookDeletePresented());
    EXPECT_EQ(sidebar_.notebookDeleteMessage(),
              "Work will be deleted. Its Sessions, turns, attachments, and artifacts will remain available in Sessions.");
    sidebar_.cancelNotebookDelete();
    EXPECT_FALSE(sidebar_.isNotebookDeletePresented());
    EXPECT_EQ(model_->projects().size(), 2u);

    // Cancelling ended the first request, so the notebook has to be named again before it can be
    // confirmed.
    sidebar_.requestDeleteNotebook(text(work_.id));
    sidebar_.confirmNotebookDelete();
    drain(*model_);
    EXPECT_FALSE(sidebar_.isNotebookDeletePresented());
    EXPECT_EQ(sidebar_.projectFilter(), "all") << "the filter named a folder of the deleted notebook";
    ASSERT_EQ(model_->projects().size(), 1u);
    // There were three folders. Drafts and Inner go together with Work, and Maps belongs to Trips.
    EXPECT_EQ(model_->notebookFolders().size(), 1u) << "only the other notebook's folder is left";
    EXPECT_FALSE(stored(plans().id)->projectID);
    EXPECT_FALSE(stored(plans().id)->folderID);
    // The session is still listed and selectable in History.
    state_.setSelectedSessionID(plans().id);
    // Plans is still pinned, but no row was chosen in this test, so History comes before Pinned.
    EXPECT_EQ(sidebar_.selectedSidebarOccurrence()->location, Location::history());
    // A drop into a folder of the deleted notebook is refused.
    EXPECT_FALSE(sidebar_.moveDraggedItems({toQString("session:" + loose().id.uuidString())}, text(work_.id), text(drafts_.id)));
}

TEST_F(WorkspaceSidebarViewModelTest, TheSessionDeleteConfirmationClosesWhicheverButtonIsPressed) {
    sidebar_.requestDeleteSession(text(loose().id));
    EXPECT_TRUE(sidebar_.isSessionDeletePresented());
    EXPECT_EQ(sidebar_.sessionDeleteMessage(),
              "\u201CLoose\u201D and its transcript will be permanently deleted from PLOVEN. Closing a window never performs "
              "this action.");
    sidebar_.cancelSessionDelete();
    EXPECT_FALSE(sidebar_.isSessionDeletePresented());
    // The drain used after a confirmed deletion runs here too, so both outcomes are read at the
    // same point.
    drain(*model_);
    EXPECT_TRUE(stored(loose().id));

    sidebar_.requestDeleteSession(text(loose().id));
    sidebar_.confirmSessionDelete();
    // The dialog closes as soon as the button is pressed. The session's removal is checked only
    // after the drain.
    EXPECT_FALSE(sidebar_.isSessionDeletePresented());
    drain(*model_);
    EXPECT_FALSE(stored(loose().id));
}

TEST_F(WorkspaceSidebarViewModelTest, TheMenusNotebookChoicesMarkTheSessionsNotebookAndAssigningLeavesItsFolder) {
    const QVariantList choices = sidebar_.notebookChoices(text(plans().id));
    // The entries are read by index below, so the test stops here if there are not two. They come
    // in the order of the notebooks, Work and then Trips.
    ASSERT_EQ(choices.size(), 2);
    EXPECT_EQ(choices[0].toMap().value("name").toString(), "Work");
    EXPECT_TRUE(choices[0].toMap().value("containsSession").toBool()) << "checked while the session sits in one of its folders";
    EXPECT_FALSE(choices[1].toMap().value("containsSession").toBool());

    // Plans is already in Work, so this is not a change of notebook. Assigning names no folder,
    // and that alone takes the session out of Drafts.
    sidebar_.assignToNotebook(text(plans().id), text(work_.id));
    EXPECT_EQ(stored(plans().id)->projectID, work_.id);
    EXPECT_FALSE(stored(plans().id)->folderID) << "the same notebook again takes it out of its folder";
    // An empty notebook text takes the session out of its notebook altogether.
    sidebar_.assignToNotebook(text(plans().id), QString());
    EXPECT_FALSE(stored(plans().id)->projectID);

    sidebar_.togglePin(text(loose().id));
    EXPECT_TRUE(stored(loose().id)->isPinned);
    sidebar_.archive(text(loose().id));
    EXPECT_TRUE(stored(loose().id)->isArchived);
    // The pin set just above is dropped by archiving, so a session does not stay in Pinned and
    // Archive at once.
    EXPECT_FALSE(stored(loose().id)->isPinned);
    sidebar_.unarchive(text(loose().id));
    EXPECT_FALSE(stored(loose().id)->isArchived);
}

TEST(WorkspaceSidebarCompanionAnimation, FollowsTheSelectedSessionsRequestPhase) {
    using P = WorkspaceSessionRequestPhase;
    struct Case {
        bool applies;
        P phase;
        const char* animation;
    };
    // ReleasingModel shares the waiting animation, while the preparing and preflighting phases
    // already count as working. When the request does not apply, the result is idle even during
    // Generating, so the flag is decided before the phase.
    for (const Case& c : std::vector<Case>{{true, P{P::Idle{}}, "idle"},
                                           {true, P{P::Waiting{}}, "waiting"},
                                           {true, P{P::ReleasingModel{}}, "waiting"},
                                           {true, P{P::PreparingModel{}}, "working"},
                                           {true, P{P::Preflighting{}}, "working"},
                                           {true, P{P::Generating{}}, "working"},
                                           {false, P{P::Generating{}}, "idle"}}) {
        // The phase is printed on failure as the index of its alternative.
        EXPECT_EQ(WorkspaceSidebarViewModel::companionAnimation(c.applies, c.phase), c.animation) << c.phase.value.index();
    }
}

}  // namespace ploven::workspaceSidebarViewModelTests
