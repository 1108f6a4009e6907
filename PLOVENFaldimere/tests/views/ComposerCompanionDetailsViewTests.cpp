// The companion's message-options pop-over offscreen: the composer's details inside it, and Attach
// Files closing it before the window is asked for its file dialog.
#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Composer/ComposerViewModel.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/SessionView/CompanionSurfaceViewModel.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace ploven::composerCompanionDetailsViewTests {

using namespace ploven::workspaceTesting;
using namespace ploven::catalogueTest;

// Drives the companion's input bar with clicks over a workspace that has one installed local model
// and a companion conversation. The composer and the surface are pointed at the same conversation.
// Whether the pop-over is open is kept in the surface, while the request for the file dialog is
// kept in the companion's window state. After the clicks on the options button and Attach Files
// the test reads those flags, first with a model chosen for the companion and then with none.
TEST(ComposerCompanionDetailsViewTests, ThePopOverShowsTheDetailsAndAttachFilesClosesIt) {
    const WorkspaceFixture fixture;
    fixture.write(PublicBuildConfigurationLoader::featureCatalogueFileName,
                  documentText(featureCatalogueOf({featureRecord("session.create"), featureRecord("provider.localMLX", {}, {"mlx"}),
                                                   featureRecord("session.companion")})
                                   .toJSON()));
    fixture.writeProfile();
    auto library = std::make_shared<LocalModelLibrary>(catalogueOf({installableModel()}));
    // The id has to match the one given to setModelChoice below: the first round needs the
    // companion's choice to name a model that is installed.
    library->setState("CM-TINY-1B-4B", LocalModelState::installed);
    WorkspaceModel::Dependencies dependencies;
    dependencies.localModels = library;
    const auto model = fixture.makeLoadedModel(nullptr, std::move(dependencies));
    CompanionPreferences preferences(UserDefaults(fixture.configurationFolder() / "companion.conf"));
    preferences.setModelChoice(CompanionModelChoice{"CM-TINY-1B-4B", revisionA}, CompanionCharacter::ploven);
    // The state gets `preferences` and opens the same companion.conf. The choice cleared on
    // `preferences` near the end is expected to count for this already built state.
    CompanionDesktopState state(UserDefaults(fixture.configurationFolder() / "companion.conf"), preferences);
    const UUID conversation = *state.ensureConversation(*model);

    // The composer works on the companion's own window state, which is why the importer flag is
    // read from state.windowState() further down.
    ComposerViewModel composer(*model, state.windowState(), [] { return std::int64_t(0); });
    composer.setSessionID(conversation);
    composer.setPresentation(ComposerViewModel::Presentation::Companion, &state);
    CompanionSurfaceViewModel surface(*model);
    surface.setSessionID(toQString(conversation));
    surface.setHasCompanionState(true);
    // ComposerDetails just signals dismissRequested. The handler in this QML turns that into
    // isCompanionDetailsPresented = false, so the closing checked below runs through it. The map's
    // keys must match the required properties, or the root is not created.
    viewtest::ShownView view(QByteArray(R"(
        import QtQuick
        import PLOVEN.Faldimere.Theme
        import PLOVEN.Faldimere.SessionView
        import PLOVEN.Faldimere.Composer
        Item {
            id: root
            required property CompanionSurfaceViewModel surface
            required property ComposerViewModel composer
            PLOVENThemeEnvironment { id: shownEnvironment }
            CompanionInputBar {
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
                environment: shownEnvironment
                surface: root.surface
                details: Component {
                    ComposerDetails {
                        width: 470
                        environment: shownEnvironment
                        viewModel: root.composer
                        companionDetails: true
                        onDismissRequested: root.surface.isCompanionDetailsPresented = false
                    }
                }
            }
        })"),
                             {{QStringLiteral("surface"), QVariant::fromValue(&surface)},
                              {QStringLiteral("composer"), QVariant::fromValue(&composer)}},
                             QSize(540, 560));
    ASSERT_NE(view.root(), nullptr);
    // The details are handed over as a Component, so before the first opening there is no such
    // item to find, not merely a hidden one.
    EXPECT_FALSE(view.findItem("companion-composer-details"));

    view.click("companion-composer-options");
    ASSERT_TRUE(surface.isCompanionDetailsPresented());
    QQuickItem* details = view.item("companion-composer-details");
    ASSERT_NE(details, nullptr);
    EXPECT_TRUE(details->isVisible());
    EXPECT_TRUE(view.item("attach-files")->isEnabled());
    EXPECT_EQ(view.item("selected-model-supported-input")->property("text").toString(), "Supported input: text, document");
    EXPECT_FALSE(view.item("archived-session-read-only")->isVisible());
    view.snapshot(QStringLiteral("companion-message-options"));

    view.click("attach-files");
    EXPECT_FALSE(surface.isCompanionDetailsPresented());
    EXPECT_TRUE(state.windowState().showsAttachmentImporter());
    // No window here answers the request, so the flag is lowered by hand. Left up, it would fail
    // the second round, which expects that no dialog was asked for.
    state.windowState().setShowsAttachmentImporter(false);

    // When the companion's model cannot be put in place the pop-over stays and the notice says why.
    preferences.setModelChoice(std::nullopt, CompanionCharacter::ploven);
    view.click("companion-composer-options");
    ASSERT_TRUE(surface.isCompanionDetailsPresented());
    view.click("attach-files");
    EXPECT_TRUE(surface.isCompanionDetailsPresented());
    EXPECT_FALSE(state.windowState().showsAttachmentImporter());
    EXPECT_EQ(view.item("attachment-notice")->property("text").toString(),
              QString::fromUtf8("⚠ Choose a model in the Companion’s Model and message options or Settings → Companion."));
    view.snapshot(QStringLiteral("companion-message-options-notice"));
}

}  // namespace ploven::composerCompanionDetailsViewTests
