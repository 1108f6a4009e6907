// The composer in the window's session view over the shipped service and a tiny installed model: a
// PDF and an image are attached, listed as files to send, the image is taken out again, and the prompt
// typed into the editor is sent with the PDF; the turn appears in the transcript and the service
// answers it from the managed copy.

// The service's test support first: it must precede every Qt header.
#include "PLOVENFaldimere/tests/Workspace/WorkspaceEndToEndTestSupport.hpp"

#include "PLOVENFaldimere/Composer/ComposerViewModel.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/SessionView/WorkspaceViewModel.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"
#include "PLOVENFaldimere/tests/Attachments/AttachmentFixtures.hpp"
#include "PLOVENFaldimere/tests/views/ComposedDetailViewTesting.hpp"
#include "Platform/Media/ImageCodec.hpp"
#include "Platform/Media/RGBImage.hpp"

#include <QQuickItem>

#include <gtest/gtest.h>

#include <fstream>

namespace ploven::composerEndToEndViewTests {

using namespace workspaceEndToEndTesting;
using eventLoopTesting::spinUntil;

namespace {

// Walks one message from picked files to a finished answer. The run folder is prepared first, then
// come the workspace with its session, the picked files, the view models and last the view, each
// built on what precedes it. Importing and answering finish later, so the test spins the event
// loop on a condition before it checks them. Results are read from the window state for pending
// files, from the workspace model for turns and from the shown items. The list below goes both to
// the run's preparation and to the workspace, so the two agree on what the model takes.
const std::vector<PLOVENModelInputModality> textAndImages{PLOVENModelInputModality::text, PLOVENModelInputModality::document,
                                                          PLOVENModelInputModality::image};

}  // namespace

// The order of the locals matters at the end too: they are destroyed in reverse, so the view goes
// before the view models it shows, those before the model, and the folders last.
TEST(ComposerEndToEndView, AttachedFilesAndTheTypedPromptReachTheServiceFromTheWindow) {
    engineTestSupport::InstalledModels models;
    serviceTest::TemporaryFolder temporary;
    const RunFolder folder{temporary.path()};
    prepareRun(folder, models, textAndImages);
    RunEnvironment environment(folder, models.root());
    const auto model = workspaceOver(folder, std::make_shared<CoreDataSessionRepository>(folder.store(), false), 0ms,
                                     textAndImages);
    const UUID sessionID = *model->createSession();

    const fs::path picked = temporary.path() / "picked";
    fs::create_directories(picked);
    platform::RGBImage picture;
    picture.width = 8;
    picture.height = 8;
    // Three bytes a pixel: 8 × 8 × 3 = 192 bytes, all 0x60, which makes a plain grey square.
    picture.pixels.assign(8 * 8 * 3, 0x60);
    const auto png = platform::encodePNG(picture);
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk before the import reads it.
    std::ofstream(picked / "chart.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    std::ofstream(picked / "brief.pdf", std::ios::binary)
        << attachmentFixtures::pdfDocument({attachmentFixtures::textPage("Quarterly brief")});

    WorkspaceWindowState windowState(sessionID, false, nullptr);
    WorkspaceViewModel workspace(*model, windowState);
    ComposerViewModel composer(*model, windowState, [] { return std::int64_t{24}; });
    composer.setSessionID(sessionID);
    PLOVENAppearanceCoordinator coordinator(std::make_shared<UserDefaults>(Locations::configRoot() / "view.conf"));
    const auto shown = viewtest::showComposedDetailView(&coordinator, &workspace, &composer, &windowState);
    viewtest::ShownView& view = *shown;
    ASSERT_NE(view.root(), nullptr);

    bool imported = false;
    // Connected before the import starts, so the signal is caught however early it comes.
    QObject::connect(&composer, &ComposerViewModel::importEnded, [&] { imported = true; });
    // The PDF goes first and the picture second; pending[1] below counts on that order.
    composer.importAttachmentURLs({QUrl::fromLocalFile(QString::fromStdString((picked / "brief.pdf").string())),
                                   QUrl::fromLocalFile(QString::fromStdString((picked / "chart.png").string()))});
    ASSERT_TRUE(spinUntil([&] { return imported; }, guard));
    // A copy, so the picture's id can still be used after its entry has left the window state.
    const auto pending = windowState.pendingAttachments(sessionID);
    ASSERT_EQ(pending.size(), 2u);
    view.settle();
    for (const auto& attachment : pending) {
        EXPECT_TRUE(view.item(QStringLiteral("file-to-send-") + toQString(attachment.id))->isVisible()) << attachment.displayName;
    }
    // The text model cannot read the picture: it goes from the row's button, its copy stays.
    view.click(QStringLiteral("remove-attachment-") + toQString(pending[1].id));
    ASSERT_EQ(windowState.pendingAttachments(sessionID).size(), 1u);

    view.type(QStringLiteral("message-composer"), QStringLiteral("Summarise the brief."));
    ASSERT_TRUE(view.item(QStringLiteral("send-message"))->isEnabled()) << composer.sendHelp().toStdString();
    view.click(QStringLiteral("send-message"));
    // Two turns are the user's and the answer's. The second is there before its text is finished,
    // hence the further wait until the request is no longer active.
    ASSERT_TRUE(spinUntil([&] { return model->session(sessionID)->turns.size() == 2; }, guard))
        << model->errorMessage().value_or("");
    ASSERT_TRUE(spinUntil([&] { return !model->isRequestActive(sessionID); }, guard));
    view.settle();

    const PLOVENSession session = *model->session(sessionID);
    EXPECT_EQ(session.turns.front().text, "Summarise the brief.");
    EXPECT_EQ(session.turns.back().state, PLOVENTurnState::completed) << session.turns.back().errorMessage.value_or("");
    // The snapshot hangs on the user's turn, the front one. It lists one reference because the
    // picture was removed before sending.
    const PLOVENRequestSnapshot& snapshot = *session.turns.front().requestSnapshot;
    ASSERT_EQ(snapshot.attachmentReferences.size(), 1u);
    // The typed prompt does not contain this text, so finding it shows that the PDF's page was
    // read and sent along.
    EXPECT_NE(snapshot.transmittedText.find("[Page 1]\nQuarterly brief"), std::string::npos) << snapshot.transmittedText;
    EXPECT_NE(view.findItem(QStringLiteral("message-text-") + toQString(session.turns.front().id)), nullptr);
    EXPECT_TRUE(composer.draft().isEmpty());
    EXPECT_TRUE(view.item(QStringLiteral("message-composer"))->property("text").toString().isEmpty());
    EXPECT_TRUE(windowState.pendingAttachments(sessionID).empty());
    workspaceTesting::drain(*model);
}

}  // namespace ploven::composerEndToEndViewTests
