// The download activity panel over a library with real journals and a scripted installer: what
// holds the slot, the queue rows and notice, and the panel's Resume, which grants no consent.

#include "PLOVENFaldimere/ModelCatalogue/DownloadActivityPresentation.hpp"
#include "PLOVENFaldimere/tests/ModelCatalogue/ModelCatalogueTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/LocalModelLibraryTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::downloadActivityPresentationTests {

using namespace libraryTesting;
using eventLoopTesting::spinUntil;
using Kind = LocalModelState::Kind;

// Drives a real library over three installable models while a scripted installer stands in for the
// transfers. A test changes the library through its own calls or makes the installer fail, spins
// the event loop until the library's state has caught up, and then builds the panel from that
// state. A panel already built is kept as a snapshot for comparison, so every change needs a new
// call to panel(). The first install takes the download slot, and later ones queue behind it even
// while the first is paused.
class DownloadActivityPresentationTests : public catalogueViewTesting::USEnglishTest {
protected:
    void SetUp() override {
        catalogueViewTesting::USEnglishTest::SetUp();
        library_ = fixture_.make(installer_);
        // Gives the event loop a short run, so that work posted while the library was being made
        // can finish before the test body starts.
        eventLoopTesting::spinFor(std::chrono::milliseconds(5));
    }
    void TearDown() override {
        // The library goes first, while the installer and the fixture's folders it was made with
        // still exist.
        library_.reset();
        catalogueViewTesting::USEnglishTest::TearDown();
    }

    const CuratedModel& a() const { return fixture_.model(0); }
    const CuratedModel& b() const { return fixture_.model(1); }
    const CuratedModel& c() const { return fixture_.model(2); }
    // Builds the panel from the library as it is now. The acknowledgement passed in is that of the
    // model holding the slot, since that is the one Resume would act on. With an empty slot the
    // first model stands in, only because a value has to be passed.
    DownloadActivityPresentation panel() const {
        const CuratedModel slot = library_->blockingDownloadModel().value_or(a());
        return DownloadActivityPresentation::make(*library_, *library_->catalogue(), library_->hasAcceptedAcknowledgement(slot));
    }
    // `model` runs, then is paused by the user with some bytes kept.
    void pauseRunning(const CuratedModel& model) {
        // The two flags are the user's consents for this install. Passing false for both, as the
        // panel's Resume does, leaves only the recorded acknowledgement to rely on.
        library_->install(model, true, true);
        ASSERT_TRUE(installer_->isInstalling());
        // The bytes have to be on disk before the pause. These 1000 are what the status texts
        // later show as 24%.
        writeStaging(model, fixture_.root(), 1000);
        library_->pauseInstallation();
        // Waits for both conditions, since the paused state alone does not say that the installer
        // has stopped, and a test that went on too early could meet a transfer still running.
        ASSERT_TRUE(spinUntil([&] { return library_->state(model.id).kind == Kind::paused && !installer_->isInstalling(); }));
    }
    // Lets a test compare a whole row of buttons at once, so a missing, extra or reordered button
    // fails it.
    static std::vector<std::string> texts(const std::vector<ModelRowElement>& elements) {
        std::vector<std::string> texts;
        for (const auto& element : elements) texts.push_back(element.text);
        return texts;
    }

    LibraryFixture fixture_{{catalogueTest::installableModel("CM-A"), catalogueTest::installableModel("CM-B"),
                             catalogueTest::installableModel("CM-C")}};
    std::shared_ptr<ScriptedInstaller> installer_ = std::make_shared<ScriptedInstaller>();
    // Declared last, so it is destroyed before the installer and the fixture even without the
    // reset in TearDown.
    std::unique_ptr<LocalModelLibrary> library_;
};

TEST_F(DownloadActivityPresentationTests, TheRunningDownloadAndTheQueueInOrder) {
    EXPECT_FALSE(panel().isVisible) << "nothing in the slot, no queue, no notice";
    library_->install(a(), true, true);
    library_->install(b(), true, true);
    library_->install(c(), true, true);
    DownloadActivityPresentation shown = panel();
    EXPECT_TRUE(shown.isVisible);
    // The count leaves out the model in the slot: three installs, one downloading, two waiting.
    EXPECT_EQ(shown.waitingText, "2 waiting");
    ASSERT_TRUE(shown.summary);
    EXPECT_EQ(shown.summary->name, "Tiny CM-A");
    ASSERT_TRUE(shown.summary->status);
    EXPECT_EQ(shown.summary->status->kind, ModelRowElement::Kind::progress);
    EXPECT_EQ(shown.summary->status->text, "Downloading config.json");
    EXPECT_EQ(texts(shown.summary->buttons), (std::vector<std::string>{"Pause", "Cancel"}));
    ASSERT_EQ(shown.queue.size(), 2u);
    EXPECT_EQ(shown.queue[0].text, "1. Tiny CM-B");
    EXPECT_EQ(shown.queue[1].text, "2. Tiny CM-C");

    // A queued model the catalogue no longer lists has no row but keeps its place in the count.
    CuratedModelCatalogue withoutB = *library_->catalogue();
    // Index 1 is CM-B. Only this copy loses it, and the library still has the model in its queue.
    // CM-C keeps the number 2 because the rows are numbered by their place in the queue, not by
    // the rows shown.
    withoutB.models.erase(withoutB.models.begin() + 1);
    const auto partial = DownloadActivityPresentation::make(*library_, withoutB, true);
    EXPECT_EQ(partial.waitingText, "2 waiting");
    ASSERT_EQ(partial.queue.size(), 1u);
    EXPECT_EQ(partial.queue[0].text, "2. Tiny CM-C");

    library_->removeFromDownloadQueue(b());
    EXPECT_EQ(panel().notice, "Tiny CM-B was removed from the download queue.");
}

TEST_F(DownloadActivityPresentationTests, ResumeIsOfferedOnlyWhileTheAcknowledgementHolds) {
    pauseRunning(a());
    const DownloadActivityPresentation accepted = panel();
    ASSERT_TRUE(accepted.summary && accepted.summary->status);
    EXPECT_EQ(accepted.summary->status->text, "Paused at 24%.") << "nothing is queued behind it";
    ASSERT_EQ(texts(accepted.summary->buttons), (std::vector<std::string>{"Resume", "Cancel"}));
    EXPECT_TRUE(accepted.summary->buttons[0].isEnabled);
    library_->install(b(), true, true);
    // The paused download still holds the slot, so the second install is queued instead of
    // started, and the status text gains its second half.
    ASSERT_EQ(library_->downloadQueue().size(), 1u);
    EXPECT_EQ(panel().summary->status->text, "Paused at 24%; queued downloads are waiting.");
    // The queued model's consent is written in the background: removing the records under it would race.
    ASSERT_TRUE(spinUntil([&] { return library_->hasAcceptedAcknowledgement(b()); }));
    library_->removeFromDownloadQueue(b());

    // The acknowledgement record goes (as when the terms change): the consents no longer hold.
    fs::remove_all(fixture_.root().parent_path() / "Compliance");
    library_->refreshAcknowledgements();
    // Makes sure that the consent is really gone before the next panel is built, otherwise the
    // disabled button would prove nothing.
    ASSERT_FALSE(library_->hasAcceptedAcknowledgement(a()));
    const DownloadActivityPresentation stale = panel();
    ASSERT_TRUE(stale.summary);
    // Resume stays in the row and is only disabled, so Cancel keeps its index 1.
    EXPECT_FALSE(stale.summary->buttons[0].isEnabled) << "Resume would be refused";
    EXPECT_TRUE(stale.summary->buttons[1].isEnabled) << "discarding is never gated";

    // And the library itself refuses it, keeping the retained download.
    const double retained = library_->state(a().id).fraction;
    // Both values are taken before the refused call, so the checks after it compare against what
    // was there.
    const std::size_t started = installer_->installs.size();
    // The same call the failed-download test makes with success. There the acknowledgement still
    // holds, here it does not.
    library_->install(*library_->blockingDownloadModel(), false, false);
    EXPECT_EQ(library_->state(a().id), LocalModelState::paused(retained));
    EXPECT_EQ(installer_->installs.size(), started) << "nothing started";
    EXPECT_EQ(library_->errorMessage(), "Review the model terms and authorize its Hugging Face download before installing it.");
}

TEST_F(DownloadActivityPresentationTests, AFailedDownloadOffersTheResumeItsMessageNames) {
    library_->install(a(), true, true);
    writeStaging(a(), fixture_.root(), 1000);
    // An ordinary exception ends in the failed state. The recoverable network error in the next
    // test leads to a scheduled retry instead.
    installer_->fail(fixture_.root(), a(), std::runtime_error("Automatic retry stopped after repeated failures. Select Resume to try again."));
    ASSERT_TRUE(spinUntil([&] { return library_->state(a().id).kind == Kind::failed; }));
    // A failed download keeps the slot, which is why the panel still has a summary to show for it.
    ASSERT_EQ(library_->blockingDownloadModel()->id, a().id);
    const DownloadActivityPresentation failed = panel();
    ASSERT_TRUE(failed.summary && failed.summary->status);
    EXPECT_EQ(failed.summary->status->text,
              "Needs attention: Automatic retry stopped after repeated failures. Select Resume to try again.");
    EXPECT_EQ(failed.summary->status->colour, ModelRowColour::red);
    ASSERT_EQ(texts(failed.summary->buttons), (std::vector<std::string>{"Resume", "Cancel"}));
    EXPECT_TRUE(failed.summary->buttons[0].isEnabled);

    library_->install(a(), false, false);
    EXPECT_EQ(library_->state(a().id).kind, Kind::downloading) << "the panel's Resume goes on under the acknowledgement";
}

// A download waiting for the hub says why, and the panel holds or ends it: the hold keeps its data.
TEST_F(DownloadActivityPresentationTests, AWaitingDownloadSaysWhyAndOffersPauseAndCancel) {
    library_->install(a(), true, true);
    writeStaging(a(), fixture_.root(), 1000);
    installer_->fail(fixture_.root(), a(),
                     ManagedModelInstaller::InstallError::recoverableNetwork("Could not connect to the server."));
    ASSERT_TRUE(spinUntil([&] { return library_->state(a().id).kind == Kind::retryScheduled; }));
    const DownloadActivityPresentation waiting = panel();
    ASSERT_TRUE(waiting.summary && waiting.summary->status);
    // Only the two ends are compared, because the delay between them depends on when the text is
    // made.
    EXPECT_TRUE(waiting.summary->status->text.starts_with("Retry scheduled from 24% in "));
    EXPECT_TRUE(waiting.summary->status->text.ends_with(". Could not connect to the server."))
        << waiting.summary->status->text;
    ASSERT_EQ(texts(waiting.summary->buttons), (std::vector<std::string>{"Pause", "Cancel"}));
    // The labels are those of a running download, but no transfer is active, so Pause stops the
    // automatic retry and Cancel discards the data kept so far.
    EXPECT_EQ(waiting.summary->buttons[0].action, ModelRowAction::pauseAutomaticResume);
    EXPECT_EQ(waiting.summary->buttons[1].action, ModelRowAction::discardPausedInstallation);

    library_->networkPathDidChange(false);
    // The waiting state is set by hand with the fraction of the scheduled retry, so the text goes
    // on saying 24%.
    library_->setState(a().id, LocalModelState::waitingForNetwork(library_->state(a().id).fraction,
                                                                  "The network connection is unavailable."));
    EXPECT_EQ(panel().summary->status->text, "Waiting for network at 24%. The network connection is unavailable.");
    EXPECT_EQ(texts(panel().summary->buttons), (std::vector<std::string>{"Pause", "Cancel"}));
}

}  // namespace ploven::downloadActivityPresentationTests
