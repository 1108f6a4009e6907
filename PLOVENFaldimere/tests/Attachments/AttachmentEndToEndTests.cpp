// Attachments on their whole road: a PDF and an image dropped on the composer are imported into the
// managed storage and sent with a prompt to the shipped service over a tiny text model; the service
// opens the managed copy the request names and checks it before it reads it, and the PDF's text
// reaches the model.

// The service's headers (through the end-to-end support) come before every Qt header, whose keyword
// macro would empty a member name of theirs.
#include "PLOVENFaldimere/tests/Workspace/WorkspaceEndToEndTestSupport.hpp"

#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"
#include "PLOVENFaldimere/Composer/ComposerViewModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"
#include "PLOVENFaldimere/tests/Attachments/AttachmentFixtures.hpp"
#include "Platform/Media/ImageCodec.hpp"
#include "Platform/Media/RGBImage.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace ploven::attachmentEndToEndTests {

namespace {

using namespace workspaceEndToEndTesting;
using eventLoopTesting::spinUntil;

const std::vector<PLOVENModelInputModality> textAndImages{PLOVENModelInputModality::text, PLOVENModelInputModality::document,
                                                          PLOVENModelInputModality::image};

// What the latest request of the session ended with: the failure's text, or none when its reply completed.
std::optional<std::string> outcome(const WorkspaceModel& model, const UUID& sessionID) {
    if (const auto pending = model.pendingSubmission(sessionID); pending && pending->failureMessage) return pending->failureMessage;
    const auto session = model.session(sessionID);
    if (session && !session->turns.empty() && session->turns.back().state == PLOVENTurnState::failed) {
        return session->turns.back().errorMessage.value_or("failed");
    }
    return std::nullopt;
}

class AttachmentEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { prepareRun(folder_, models_, textAndImages); }

    engineTestSupport::InstalledModels models_;
    serviceTest::TemporaryFolder temporary_;
    RunFolder folder_{temporary_.path()};
};

}  // namespace

TEST_F(AttachmentEndToEnd, TheServiceReadsTheManagedCopiesTheComposerSentAndRefusesOneThatChanged) {
    RunEnvironment environment(folder_, models_.root());
    const auto model = workspaceOver(folder_, std::make_shared<CoreDataSessionRepository>(folder_.store(), false), 0ms,
                                     textAndImages);
    const UUID sessionID = *model->createSession();
    ASSERT_TRUE(model->canSend(sessionID));

    platform::RGBImage picture;
    picture.width = 8;
    picture.height = 8;
    picture.pixels.assign(8 * 8 * 3, 0x60);
    const auto png = platform::encodePNG(picture);
    const fs::path files = temporary_.path() / "picked";
    fs::create_directories(files);
    std::ofstream(files / "chart.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                               static_cast<std::streamsize>(png.size()));
    std::ofstream(files / "brief.pdf", std::ios::binary)
        << attachmentFixtures::pdfDocument({attachmentFixtures::textPage("Quarterly brief")});

    WorkspaceWindowState windowState(sessionID, false, nullptr);
    ComposerViewModel composer(*model, windowState, [] { return std::int64_t{24}; });
    composer.setSessionID(sessionID);
    bool imported = false;
    QObject::connect(&composer, &ComposerViewModel::importEnded, [&] { imported = true; });
    ASSERT_TRUE(composer.dropFiles({QUrl::fromLocalFile(QString::fromStdString((files / "brief.pdf").string())),
                                    QUrl::fromLocalFile(QString::fromStdString((files / "chart.png").string()))}));
    ASSERT_TRUE(spinUntil([&] { return imported; }, guard));
    const auto pending = windowState.pendingAttachments(sessionID);
    ASSERT_EQ(pending.size(), 2u) << model->session(sessionID)->attachmentRejections.front().message;
    const PLOVENAcceptedAttachment image = pending[1];
    ASSERT_EQ(image.format, PLOVENAttachmentFormat::image);

    // The image reaches the service as its managed reference: the service verifies the copy and hands
    // its pixels to the model, which reads text only and says so.
    composer.setDraft(QStringLiteral("Describe the chart."));
    ASSERT_TRUE(composer.isSendEnabled()) << composer.sendHelp().toStdString();
    composer.submitCurrentRequest();
    ASSERT_TRUE(spinUntil([&] { return !composer.isPreparingAttachmentsForSend(); }, guard));
    ASSERT_TRUE(spinUntil([&] { return !model->isRequestActive(sessionID); }, guard));
    const auto intact = outcome(*model, sessionID);
    ASSERT_TRUE(intact);
    EXPECT_NE(intact->find("media item"), std::string::npos) << *intact;
    EXPECT_EQ(composer.attachmentVerifications().size(), 2u);

    // The same reference after its copy changed on disk: the service checks the copy and never reads it.
    const fs::path copy = *AttachmentImportService::managedAttachmentsDirectory(sessionID) / image.id.uuidString() / "chart.png";
    std::ofstream(copy, std::ios::binary | std::ios::app) << "changed";
    ASSERT_TRUE(model->sendPrompt("Describe it again.", sessionID, PLOVENContextStrategy::noMemory, 24, {image}));
    ASSERT_TRUE(spinUntil([&] { return !model->isRequestActive(sessionID); }, guard));
    const auto refused = outcome(*model, sessionID);
    ASSERT_TRUE(refused) << "a changed managed copy must not be read";
    EXPECT_EQ(refused->find("media item"), std::string::npos) << *refused;

    // The PDF travels as its extracted text, and the reply completes.
    const PLOVENAcceptedAttachment pdf = pending[0];
    ASSERT_EQ(pdf.format, PLOVENAttachmentFormat::searchablePDF);
    ASSERT_TRUE(model->sendPrompt("Summarise the brief.", sessionID, PLOVENContextStrategy::noMemory, 24, {pdf}));
    ASSERT_TRUE(spinUntil([&] { return !model->isRequestActive(sessionID); }, guard));
    const auto session = *model->session(sessionID);
    ASSERT_EQ(session.turns.size(), 2u) << outcome(*model, sessionID).value_or("");
    EXPECT_EQ(session.turns.back().state, PLOVENTurnState::completed);
    const PLOVENRequestSnapshot& snapshot = *session.turns.front().requestSnapshot;
    ASSERT_EQ(snapshot.attachmentReferences.size(), 1u);
    EXPECT_NE(snapshot.transmittedText.find("[Page 1]\nQuarterly brief"), std::string::npos) << snapshot.transmittedText;
}

}  // namespace ploven::attachmentEndToEndTests
