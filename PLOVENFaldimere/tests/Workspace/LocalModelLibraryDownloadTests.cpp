// The library's download flow over a scripted installer and real journals: the queue and its gate,
// the outcomes, pause, cancel, discard, automatic resume with its backoff, network loss and
// return, and the two ways the application ends.

#include "PLOVENFaldimere/tests/Workspace/LocalModelLibraryTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::localModelLibraryDownloadTests {

using namespace libraryTesting;
using namespace catalogueTest;
using eventLoopTesting::spinUntil;
using Kind = LocalModelState::Kind;
using InstallError = ManagedModelInstaller::InstallError;

// Drives a real library whose installer is scripted: a test starts an installation, tells the
// installer how it ends, and lets the event loop run until the library has reacted. Journals,
// staging and the queue lie on disk under the fixture's folder, so a restart can pick them up
// again. Three models with accepted terms are ready for requests. Much of the library's work
// happens in later turns of the event loop, so its results are waited for, not read straight after
// the call.
class LocalModelLibraryDownloadTests : public ::testing::Test {
protected:
    LocalModelLibraryDownloadTests() {
        for (const auto& model : {a(), b(), c()}) fixture_.acceptTerms(model);
        library_ = fixture_.make(installer_);
        // The queued start that follows construction has run.
        eventLoopTesting::spinFor(std::chrono::milliseconds(5));
    }

    const CuratedModel& a() const { return fixture_.model(0); }
    const CuratedModel& b() const { return fixture_.model(1); }
    const CuratedModel& c() const { return fixture_.model(2); }
    fs::path root() const { return fixture_.root(); }
    // Read afresh from disk, so a test sees what a restart would find and not what the library
    // holds in memory.
    std::optional<ManagedModelDownloadJob> job(const CuratedModel& model) const { return ManagedModelDownloadJournal::load(model, root()); }
    Kind kind(const CuratedModel& model) const { return library_->state(model.id).kind; }
    // The state alone is not enough: it can change while the installer is still stopping, as when
    // the network is lost. Do not use this where another model starts at once, since an active
    // download keeps it from becoming true.
    bool settles(const CuratedModel& model, Kind expected) {
        return spinUntil([&] { return kind(model) == expected && !installer_->isInstalling() && !library_->activeDownloadModel(); });
    }
    // The installation of `model` runs with some data in staging.
    void startRunning(const CuratedModel& model) {
        // A failed ASSERT leaves this helper but not the test that called it. The 1000 bytes
        // written at the end are what later checks find again as retained bytes and as the
        // fraction 1000 / 4216.
        library_->install(model, true, true);
        ASSERT_TRUE(installer_->isInstalling());
        ASSERT_EQ(library_->activeDownloadModel()->id, model.id);
        writeStaging(model, root(), 1000);
    }
    // Restarts the application over the same folder and defaults.
    void restart() {
        // The old library goes first, so two libraries do not work on the same folder. The new
        // installer starts with an empty list of installs, so counts after a restart begin at zero
        // again.
        library_.reset();
        installer_ = std::make_shared<ScriptedInstaller>();
        library_ = fixture_.make(installer_);
        eventLoopTesting::spinFor(std::chrono::milliseconds(5));
    }
    double secondsUntilRetry(const CuratedModel& model) const {
        // Needs a state with a retry time, so check for retryScheduled before calling it.
        return library_->state(model.id).retryAt->unixSeconds() - Date::now().unixSeconds();
    }

    // Members are destroyed in reverse order, so the library goes before the installer and the
    // fixture it was made from. Keep it last.
    LibraryFixture fixture_{{installableModel("CM-A"), installableModel("CM-B"), installableModel("CM-C")}};
    std::shared_ptr<ScriptedInstaller> installer_ = std::make_shared<ScriptedInstaller>();
    std::unique_ptr<LocalModelLibrary> library_;
};

TEST_F(LocalModelLibraryDownloadTests, RequestsRunOneAtATimeInQueueOrder) {
    // A quarter of 120 + 4096 = 4216 bytes is 1054, the completed bytes expected below.
    installer_->progressAtStart = 0.25;
    library_->install(a(), true, true);
    EXPECT_EQ(installer_->installs, std::vector<std::string>{"CM-A"});
    EXPECT_EQ(library_->state(a().id), LocalModelState::downloading(0.25));
    EXPECT_EQ(library_->installStageByModelID().at("CM-A"), LocalModelInstallStage::downloading("config.json"));
    EXPECT_EQ(library_->transferProgressByModelID().at("CM-A").completedBytes, (120 + 4096) / 4);
    EXPECT_TRUE(library_->downloadQueue().empty());

    library_->install(b(), true, true);
    EXPECT_EQ(library_->downloadQueueNotice(),
              "Tiny CM-B was added to download queue position 1. It will start when the current download completes.");
    library_->install(b(), true, true);
    EXPECT_EQ(library_->downloadQueueNotice(), "Tiny CM-B is already in download queue position 1.");
    library_->install(c(), true, true);
    // Clears the notice about C, so that the next check can tell whether the request for the
    // running model sets one of its own.
    library_->clearDownloadQueueNotice();
    library_->install(a(), true, true);
    EXPECT_EQ(library_->downloadQueueNotice(), std::nullopt) << "the running model is neither queued nor noticed";
    EXPECT_EQ(library_->queuePosition(c()), 2);
    EXPECT_EQ(ManagedModelDownloadQueueStore::read(root())->size(), 2u);

    // Ending A is what starts B: the library takes the head of the queue by itself, which leaves C
    // alone in the stored queue.
    installer_->finish();
    ASSERT_TRUE(spinUntil([&] { return kind(a()) == Kind::installed && installer_->installs.size() == 2; }));
    EXPECT_EQ(installer_->installs.back(), "CM-B");
    EXPECT_EQ(library_->downloadQueueNotice(), "Starting queued download: Tiny CM-B.");
    EXPECT_FALSE(library_->transferProgressByModelID().contains("CM-A"));
    EXPECT_FALSE(library_->installStageByModelID().contains("CM-A"));
    EXPECT_EQ(ManagedModelDownloadQueueStore::read(root())->size(), 1u) << "the start was written through";

    library_->removeFromDownloadQueue(c());
    EXPECT_EQ(library_->downloadQueueNotice(), "Tiny CM-C was removed from the download queue.");
    EXPECT_TRUE(ManagedModelDownloadQueueStore::read(root())->empty());
}

// Each round runs A with B queued behind it and ends A in one way. Cancelling gives A up and lets
// B start; a failure or a pause keeps A's job, and B has to wait until the user decides about A.
TEST_F(LocalModelLibraryDownloadTests, OutcomesBecomeStatesAndOnlySuccessAdvancesTheQueue) {
    struct Case {
        const char* name;
        std::function<void()> end;
        Kind kind;
        std::string message;
        bool queueAdvances;
    };
    const std::vector<Case> cases = {
        {"verification fails",
         [this] { installer_->fail(root(), a(), InstallError::hashMismatch("model.safetensors")); }, Kind::failed,
         "Downloaded content did not match the approved manifest for model.safetensors.", false},
        {"the disk is full", [this] { installer_->fail(root(), a(), InstallError(InstallError::Code::insufficientDisk)); },
         Kind::failed, "There is not enough free disk space for this installation.", false},
        {"cancelled", [this] { library_->cancelInstallation(); }, Kind::notInstalled, "", true},
        {"paused", [this] { library_->pauseInstallation(); }, Kind::paused, "", false},
    };
    for (const Case& test : cases) {
        // Each round needs its own installer, because the check for an advanced queue counts
        // installs: one for A, and a second if B started.
        restart();
        library_->setErrorMessage(std::nullopt);
        startRunning(a());
        library_->install(b(), true, true);
        test.end();
        // settles() would not do here: after a cancel B becomes active at once, so the library is
        // not idle. It is enough that A has its state and is no longer the active model.
        ASSERT_TRUE(spinUntil([&] {
            const auto active = library_->activeDownloadModel();
            return kind(a()) == test.kind && (!active || active->id != a().id);
        })) << test.name;
        EXPECT_EQ(library_->state(a().id).message, test.message) << test.name;
        if (test.kind == Kind::failed) {
            EXPECT_EQ(library_->errorMessage(), test.message) << test.name;
        }
        EXPECT_EQ(installer_->installs.size() == 2, test.queueAdvances) << test.name;
        // A failed or paused model keeps its job and holds the queue.
        if (!test.queueAdvances) {
            EXPECT_EQ(library_->blockingDownloadModel()->id, a().id) << test.name;
        }
        if (test.kind == Kind::paused) {
            EXPECT_NEAR(library_->state(a().id).fraction, 1000.0 / (120 + 4096), 1e-9);
            EXPECT_EQ(job(a())->state, ManagedModelDownloadJobState::pausedByUser);
            EXPECT_FALSE(job(a())->automaticResumeEnabled);
        }
        if (test.kind == Kind::notInstalled) {
            EXPECT_FALSE(fs::exists(stagingOf(a(), root()))) << test.name;
            EXPECT_FALSE(job(a())) << test.name;
        }
        // Where the queue advanced, B is still running. It is brought to its end before the folder
        // is deleted under it.
        if (installer_->isInstalling()) {
            installer_->finish();
            ASSERT_TRUE(settles(b(), Kind::installed));
            fs::remove_all(root() / b().id);
        }
        // Takes the journals, staging and queue of this round away, so that the next restart does
        // not find A interrupted.
        fs::remove_all(root());
    }
}

TEST_F(LocalModelLibraryDownloadTests, AnInterruptedDownloadHoldsTheQueueUntilResumedOrDiscarded) {
    startRunning(a());
    library_->install(b(), true, true);
    library_->pauseInstallation();
    ASSERT_TRUE(settles(a(), Kind::paused));
    // C joins behind B although no download is running, because the paused A stands in front of
    // the queue.
    library_->install(c(), true, true);
    EXPECT_EQ(installer_->installs, std::vector<std::string>{"CM-A"}) << "nothing starts past the paused model";
    EXPECT_EQ(library_->queuePosition(c()), 2);

    // The user's resume is an ordinary request of the paused model, which starts it at once.
    library_->install(a(), false, false);
    // The second install is A again and not B, the head of the queue: a request for the paused
    // model itself passes the hold.
    EXPECT_EQ(installer_->installs.size(), 2u);
    EXPECT_EQ(library_->state(a().id), LocalModelState::downloading(1000.0 / (120 + 4096))) << "shows its earlier progress";
    library_->pauseInstallation();
    ASSERT_TRUE(settles(a(), Kind::paused));

    // Discarding removes A's staging and with it the hold, so the third install is B, without a
    // new request for it.
    library_->discardPausedInstallation(a());
    ASSERT_TRUE(spinUntil([&] { return installer_->installs.size() == 3; }));
    EXPECT_EQ(kind(a()), Kind::notInstalled);
    EXPECT_FALSE(fs::exists(stagingOf(a(), root())));
    EXPECT_EQ(installer_->installs.back(), "CM-B");
}

// A download waiting for the hub keeps saying why, and holds back no request for another model: that
// one starts at once, and the waiting one resumes after it.
TEST_F(LocalModelLibraryDownloadTests, AWaitingDownloadSaysWhyAndLetsAnotherModelStartFirst) {
    startRunning(a());
    // A recoverable network error does not count as a failure state: the library keeps the data
    // and schedules a retry.
    installer_->fail(root(), a(), InstallError::recoverableNetwork("Could not connect to the server."));
    ASSERT_TRUE(spinUntil([&] { return kind(a()) == Kind::retryScheduled; }));
    EXPECT_EQ(library_->state(a().id).message, "Could not connect to the server.");

    library_->install(b(), true, true);
    ASSERT_EQ(installer_->installs, (std::vector<std::string>{"CM-A", "CM-B"})) << "started, not queued";
    EXPECT_EQ(library_->queuePosition(b()), std::nullopt);
    // The expected state takes its fraction from the actual one, so this compares the kind and the
    // message. A went from a scheduled retry back to waiting, and would otherwise compete with B.
    EXPECT_EQ(library_->state(a().id),
              LocalModelState::waitingForNetwork(library_->state(a().id).fraction, "Could not connect to the server."))
        << "its retry gave way";

    installer_->finish();
    ASSERT_TRUE(settles(b(), Kind::installed));
    EXPECT_EQ(kind(a()), Kind::retryScheduled) << "the waiting download resumes next";
    EXPECT_EQ(library_->state(a().id).message, "Could not connect to the server.");

    // A paused download is the user's to resume: it still holds the queue.
    library_->pauseAutomaticResume(a());
    library_->install(c(), true, true);
    EXPECT_EQ(library_->queuePosition(c()), 1);
    EXPECT_EQ(installer_->installs.size(), 2u);
}

// The banner of a failure stays while its cause may, and goes when the model's retry starts.
TEST_F(LocalModelLibraryDownloadTests, AFailuresBannerGoesWhenTheModelsRetryStarts) {
    startRunning(a());
    installer_->fail(root(), a(), InstallError::insufficientDisk(3 * (std::int64_t{1} << 30), 512 << 20, root()));
    ASSERT_TRUE(settles(a(), Kind::failed));
    // Copied before the retry, which replaces the state and its message.
    const std::string failure = library_->state(a().id).message;
    EXPECT_EQ(library_->errorMessage(), failure);
    // The banner shows the same text as A's failure, so the retry takes it down. Below, the banner
    // is given another text before the retry and has to stay.
    library_->install(a(), true, true);
    EXPECT_EQ(kind(a()), Kind::downloading);
    EXPECT_EQ(library_->errorMessage(), std::nullopt);

    // Another message (not this model's failure) is left for the user to read.
    installer_->fail(root(), a(), InstallError::hashMismatch("model.safetensors"));
    ASSERT_TRUE(settles(a(), Kind::failed));
    library_->setErrorMessage("PLOVEN could not save the model download queue: disk full");
    library_->install(a(), true, true);
    EXPECT_EQ(library_->errorMessage(), "PLOVEN could not save the model download queue: disk full");
    installer_->finish();
    ASSERT_TRUE(settles(a(), Kind::installed));
}

TEST_F(LocalModelLibraryDownloadTests, DiscardActsOnInterruptedModelsOnlyAndReportsItsFailure) {
    startRunning(a());
    // A is running and not interrupted, so this must do nothing. The proof comes after the
    // restart, where A's journal is still there and brings it back as waiting.
    library_->discardPausedInstallation(a());
    fixture_.install(c());
    restart();
    library_->discardPausedInstallation(c());
    EXPECT_EQ(kind(c()), Kind::installed);
    EXPECT_EQ(kind(a()), Kind::waitingForNetwork) << "a running journal comes back waiting";

    // The installer is told to refuse the deletion. The outcome arrives later, so the state is
    // waited for; the reason then appears both in the model's state and in the banner.
    installer_->discardFailure = "The staging folder could not be deleted.";
    library_->discardPausedInstallation(a());
    ASSERT_TRUE(spinUntil([&] { return kind(a()) == Kind::failed; }));
    EXPECT_EQ(library_->state(a().id).message, "The staging folder could not be deleted.");
    EXPECT_EQ(library_->errorMessage(), "The staging folder could not be deleted.");
}

TEST_F(LocalModelLibraryDownloadTests, RefusedRequestsSayWhyAndChangeNothing) {
    const CuratedModel unaccepted = installableModel("CM-NEW");
    const CuratedModel blocked = blockedModel();
    // The catalogue is rewritten before the restart, so that the new library is built with the two
    // extra models.
    fixture_.writeCatalogue({a(), b(), c(), unaccepted, blocked});
    restart();

    // The memory rule holds whether the request would start at once or join the queue.
    // It asks for a raise where the machine permits one, and for more memory only where it does not.
    library_->localMemoryBudgetGiBProvider = [] { return std::int64_t{4}; };
    // A needs 5 GiB and the budget is 4. With a permitted maximum of 4 the message asks for
    // another computer; once the maximum is 19, it asks for a higher budget instead.
    library_->install(a(), true, true);
    EXPECT_EQ(library_->errorMessage(),
              "Tiny CM-A requires 5 GiB of local memory, beyond the current budget of 4 GiB. This computer permits a Local "
              "memory budget of at most 4 GiB, so a system with more system memory is required to support this model.");
    library_->maximumLocalMemoryBudgetGiBProvider = [] { return std::int64_t{19}; };
    const std::string tooLarge =
        "Tiny CM-A requires 5 GiB of local memory, beyond the current budget of 4 GiB. This computer permits a Local memory "
        "budget of up to 19 GiB: raise it to 5 GiB or more in Settings \u2192 Models \u2192 Memory.";
    library_->install(a(), true, true);
    EXPECT_EQ(library_->errorMessage(), tooLarge);
    EXPECT_TRUE(installer_->installs.empty());
    // A budget of 5 just covers the need, so B starts. With B running, the next request for A
    // would go to the queue, and it has to meet the same refusal there.
    library_->localMemoryBudgetGiBProvider = [] { return std::int64_t{5}; };
    library_->install(b(), true, true);
    library_->localMemoryBudgetGiBProvider = [] { return std::int64_t{4}; };
    library_->install(a(), true, true);
    EXPECT_EQ(library_->errorMessage(), tooLarge);
    EXPECT_TRUE(library_->downloadQueue().empty());
    library_->localMemoryBudgetGiBProvider = nullptr;

    // The second consent is missing and no acceptance is on record. B is still running, so this is
    // the queue's path, and the queue must stay empty.
    library_->install(unaccepted, true, false);
    EXPECT_EQ(library_->errorMessage(),
              "Review the model terms and authorize its Hugging Face download before adding it to the queue.");
    EXPECT_TRUE(library_->downloadQueue().empty());

    // A blocked model is refused on the direct path with a message, and never queued.
    installer_->finish();
    ASSERT_TRUE(settles(b(), Kind::installed));
    library_->setErrorMessage(std::nullopt);
    library_->install(blocked, true, true);
    EXPECT_TRUE(library_->errorMessage().has_value());
    // The one install is B's from above.
    EXPECT_EQ(installer_->installs.size(), 1u);
}

TEST_F(LocalModelLibraryDownloadTests, AQueuedModelWaitsForItsAcknowledgementAndLeavesWhenItsTermsChange) {
    const CuratedModel fresh = installableModel("CM-NEW");
    fixture_.writeCatalogue({a(), b(), c(), fresh});
    restart();
    startRunning(a());
    // This model's terms were not accepted beforehand. The request is queued straight away on its
    // two consents, and the record of them is written a little later, hence the wait.
    library_->install(fresh, true, true);
    ASSERT_EQ(library_->queuePosition(fresh), 1);
    ASSERT_TRUE(spinUntil([&] { return library_->hasAcceptedAcknowledgement(fresh); })) << "recorded from the two consents";
    library_->install(b(), true, true);

    // The terms of the first queued model change before its turn: it leaves, the next one starts.
    fs::remove_all(ManagedModelInstaller::complianceFolder(root()) / "ModelAcknowledgements" / fresh.id);
    // Deleting the record on disk is not noticed by itself; the refresh makes the library read it
    // again. It has to come before A finishes, because that is when the head of the queue is
    // examined.
    library_->refreshAcknowledgements();
    installer_->finish();
    ASSERT_TRUE(spinUntil([&] { return installer_->installs.size() == 2; }));
    EXPECT_EQ(installer_->installs.back(), "CM-B");
    EXPECT_EQ(library_->queuePosition(fresh), std::nullopt);
}

TEST_F(LocalModelLibraryDownloadTests, AutomaticResumeBacksOffAndStopsAfterEightFailures) {
    struct Case {
        std::int64_t retryCount;
        std::optional<double> delay;  // none: the retry limit
    };
    // The delay doubles with each counted retry and stops growing at 32 seconds: a count of 3
    // gives 8, 5 gives 32, and 7 would give 128 but stays at 32. At 8 no further retry is
    // scheduled.
    const std::vector<Case> cases = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, 32}, {7, 32}, {8, std::nullopt}};
    for (const Case& test : cases) {
        // The library is gone before the journal is written, so the prepared job is not touched by
        // a living one. The restart then reads it as if the application had ended in that state.
        library_.reset();
        fs::create_directories(stagingOf(a(), root()));
        ManagedModelDownloadJournal::save(jobOf(a(), ManagedModelDownloadJobState::waitingForNetwork, true, test.retryCount), root());
        restart();
        // A restored job stays waiting until the network is reported as available; this report
        // schedules the retry.
        library_->networkPathDidChange(true);
        if (test.delay) {
            ASSERT_EQ(kind(a()), Kind::retryScheduled) << test.retryCount;
            // Half a second of tolerance still tells neighbouring delays apart, as the closest two
            // are 1 and 2 seconds.
            EXPECT_NEAR(secondsUntilRetry(a()), *test.delay, 0.5) << test.retryCount;
            EXPECT_EQ(job(a())->state, ManagedModelDownloadJobState::retryScheduled);
            // The journal keeps whole seconds.
            EXPECT_NEAR(job(a())->nextRetryAt->unixSeconds(), library_->state(a().id).retryAt->unixSeconds(), 1.0);
        } else {
            EXPECT_EQ(library_->state(a().id),
                      LocalModelState::failed("Automatic retry stopped after repeated failures. Select Resume to try again."));
            EXPECT_EQ(job(a())->state, ManagedModelDownloadJobState::needsAttention);
        }
    }
}

TEST_F(LocalModelLibraryDownloadTests, AServersRetryAfterLengthensTheDelayAndARetryResumesTheDownload) {
    startRunning(a());
    installer_->fail(root(), a(), InstallError::recoverableNetwork("The connection was reset.", 120));
    ASSERT_TRUE(spinUntil([&] { return kind(a()) == Kind::retryScheduled; }));
    // The backoff after a first failure would be 2 seconds, so the server's longer 120 decides.
    EXPECT_NEAR(secondsUntilRetry(a()), 120, 0.5);
    EXPECT_EQ(library_->errorMessage(), std::nullopt) << "an interruption is not shown as an error";

    // Holding the automatic resume keeps the data; the user's resume continues it.
    library_->pauseAutomaticResume(a());
    EXPECT_EQ(kind(a()), Kind::paused);
    EXPECT_FALSE(job(a())->automaticResumeEnabled);
    EXPECT_EQ(job(a())->nextRetryAt, std::nullopt);
    library_->install(a(), true, true);
    EXPECT_EQ(installer_->installs.size(), 2u);
}

TEST_F(LocalModelLibraryDownloadTests, ARetryThatComesDueStartsTheDownloadAgain) {
    startRunning(a());
    installer_->fail(root(), a(), InstallError::recoverableNetwork("The connection was reset."));
    ASSERT_TRUE(spinUntil([&] { return kind(a()) == Kind::retryScheduled; }));
    EXPECT_NEAR(secondsUntilRetry(a()), 2, 0.5) << "the failure counted one retry";
    // Waits in real time for the delay of 2 seconds, so the limit has to be well above that.
    ASSERT_TRUE(spinUntil([&] { return installer_->installs.size() == 2; }, std::chrono::milliseconds(4000)));
    EXPECT_EQ(kind(a()), Kind::downloading);
}

TEST_F(LocalModelLibraryDownloadTests, ALostNetworkHoldsTheDownloadUntilItReturns) {
    startRunning(a());
    library_->networkPathDidChange(false);
    // Checked without running the event loop: the state changes within the call, while the
    // installer may still be stopping. The next line waits for that to end.
    EXPECT_EQ(kind(a()), Kind::waitingForNetwork) << "at once";
    ASSERT_TRUE(settles(a(), Kind::waitingForNetwork));
    EXPECT_EQ(job(a())->state, ManagedModelDownloadJobState::waitingForNetwork);
    EXPECT_EQ(job(a())->retryCount, 0) << "a lost network counts no retry";
    eventLoopTesting::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(kind(a()), Kind::waitingForNetwork) << "no retry while the network is down";

    // Measured from before the call, which writes the journal: a slow disk must not shorten the backoff seen.
    const double returned = Date::now().unixSeconds();
    library_->networkPathDidChange(true);
    // The retry count is still 0, so the backoff is the shortest, one second.
    ASSERT_EQ(kind(a()), Kind::retryScheduled) << "after its backoff, not at once";
    EXPECT_GE(library_->state(a().id).retryAt->unixSeconds() - returned, 0.999) << "a backoff of a whole second";
}

TEST_F(LocalModelLibraryDownloadTests, OnlyTheFirstInterruptedDownloadResumesAndPausedOnesNever) {
    for (const auto& model : {a(), b()}) {
        fs::create_directories(stagingOf(model, root()));
        ManagedModelDownloadJournal::save(jobOf(model, ManagedModelDownloadJobState::waitingForNetwork), root());
    }
    fs::create_directories(stagingOf(c(), root()));
    ManagedModelDownloadJournal::save(jobOf(c(), ManagedModelDownloadJobState::pausedByUser, false), root());
    // The library made by the fixture had read the folder before these journals existed; the
    // restart makes a new one read them.
    restart();
    library_->networkPathDidChange(true);
    // Both A and B could resume, but one retry is scheduled at a time. B stays waiting behind A,
    // and C was paused with its automatic resume off.
    EXPECT_EQ(kind(a()), Kind::retryScheduled);
    EXPECT_EQ(kind(b()), Kind::waitingForNetwork);
    EXPECT_EQ(kind(c()), Kind::paused);

    // Switching the setting off cancels the pending retry and says why in the job; on again resumes.
    library_->setAutomaticallyResumesInterruptedDownloads(false);
    EXPECT_EQ(kind(a()), Kind::waitingForNetwork);
    EXPECT_EQ(job(a())->lastError, "Automatic resume is disabled in Settings.");
    // The setting is stored as well, so it outlasts this library.
    EXPECT_EQ(fixture_.defaults()->boolean(LocalModelLibrary::automaticallyResumeInterruptedDownloadsKey), false);
    library_->setAutomaticallyResumesInterruptedDownloads(true);
    EXPECT_EQ(job(a())->lastError, std::nullopt);
    EXPECT_EQ(kind(a()), Kind::retryScheduled);
    EXPECT_EQ(kind(c()), Kind::paused) << "a job the user paused is never resumed by itself";
    EXPECT_EQ(job(c())->state, ManagedModelDownloadJobState::pausedByUser);
}

TEST_F(LocalModelLibraryDownloadTests, AnOrderlyQuitPausesTheDownloadForTheUserToResume) {
    startRunning(a());
    // The quit is asynchronous, so the event loop runs until it is complete. By then the job is on
    // disk as paused by the user, which keeps the next start from resuming it by itself.
    eventLoopTesting::runToCompletion([&] { return library_->stopDownloadsForApplicationTermination(); });
    EXPECT_EQ(kind(a()), Kind::paused);
    EXPECT_FALSE(library_->activeDownloadModel());
    EXPECT_EQ(job(a())->state, ManagedModelDownloadJobState::pausedByUser);
    library_->networkPathDidChange(false);
    EXPECT_TRUE(library_->networkAvailable()) << "network reports are ignored while quitting";
    // Without the stop before it, this call would record an active download as waiting, as the
    // next test shows. Here none is active, so the paused job must stay as it is.
    library_->prepareForApplicationTermination();
    EXPECT_EQ(job(a())->state, ManagedModelDownloadJobState::pausedByUser) << "nothing was active any more";

    restart();
    EXPECT_EQ(kind(a()), Kind::paused);
    library_->networkPathDidChange(true);
    EXPECT_EQ(kind(a()), Kind::paused);
    library_->install(a(), true, true);
    EXPECT_EQ(installer_->installs, std::vector<std::string>{"CM-A"}) << "the user's resume continues it";
}

TEST_F(LocalModelLibraryDownloadTests, AnAbruptEndRecordsTheDownloadAndTheNextStartResumesIt) {
    startRunning(a());
    // This call has to write the journal before it returns, because the process may end right
    // after it; the checks follow without running the event loop. The 1000 retained bytes are
    // those in staging.
    library_->prepareForApplicationTermination();
    EXPECT_EQ(job(a())->state, ManagedModelDownloadJobState::waitingForNetwork);
    EXPECT_EQ(job(a())->lastError, "PLOVEN closed before the download completed.");
    EXPECT_EQ(job(a())->retainedBytes, 1000);

    restart();
    EXPECT_EQ(kind(a()), Kind::waitingForNetwork);
    library_->networkPathDidChange(true);
    ASSERT_EQ(kind(a()), Kind::retryScheduled);
    // The resume needs no request: the network report scheduled it, and the installer begins when
    // the backoff runs out. A finished installation then leaves no job behind.
    ASSERT_TRUE(spinUntil([&] { return installer_->installs.size() == 1; }, std::chrono::milliseconds(3000)));
    installer_->finish();
    ASSERT_TRUE(settles(a(), Kind::installed));
    EXPECT_FALSE(job(a()));
}

TEST_F(LocalModelLibraryDownloadTests, TheRestoredQueueStartsOnceTheLibraryIsBuilt) {
    library_->install(a(), true, true);
    library_->install(b(), true, true);
    // Ends the library with A still running, so A's job is written as waiting and B stays in the
    // stored queue.
    library_->prepareForApplicationTermination();
    // The application ended with B queued behind A; A's journal holds the queue at the next start
    // until A is resumed.
    restart();
    EXPECT_EQ(library_->queuePosition(b()), 1);
    // The restored queue does not overtake an interrupted download by itself, even though a new
    // request for another model may start ahead of a waiting one.
    EXPECT_TRUE(installer_->installs.empty());
    // With A discarded nothing holds the queue, and the new installer's first and sole install is
    // B.
    library_->discardPausedInstallation(a());
    ASSERT_TRUE(spinUntil([&] { return installer_->installs == std::vector<std::string>{"CM-B"}; }));
}

}  // namespace ploven::localModelLibraryDownloadTests
