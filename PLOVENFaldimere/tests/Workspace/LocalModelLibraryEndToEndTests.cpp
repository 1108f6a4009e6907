// The library with the real installer against the local hub on loopback: a multi-file install with
// progress, and downloads that stop midway (a quit, a lost network) and resume from what staging
// kept, verified file by file.

#include "PLOVENFaldimere/tests/ModelInstallation/LocalHubTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/LocalModelLibraryTestSupport.hpp"

#include "PLOVENFaldimere/Presentation/ModelCatalogueFormat.hpp"
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupStarterCardPresentation.hpp"

#include <gtest/gtest.h>

namespace ploven::localModelLibraryEndToEndTests {

using namespace libraryTesting;
using eventLoopTesting::spinUntil;
using Kind = LocalModelState::Kind;
using localHubTesting::LocalHub;
using localHubTesting::ModelFile;

// Upper bound on a single wait. It is reached only when something hangs, and the wait then fails
// its test instead of blocking the run.
constexpr auto installGuard = std::chrono::milliseconds(60000);

// 22 + 3,145,728 + 65,536 = 3,211,286 bytes in all. Nearly everything sits in the weights file, so
// a stop after the first MiB falls inside that file and not between two files.
std::vector<ModelFile> modelFiles() {
    return {{"config.json", R"({"model_type":"llama"})"},
            {"model.safetensors", localHubTesting::randomBytes(3 * 1024 * 1024, 7)},
            {"tokenizer.json", localHubTesting::randomBytes(64 * 1024, 8)}};
}

class LocalModelLibraryEndToEndTests : public ::testing::Test {
protected:
    // A slow hub, so that a download can be stopped midway.
    LocalModelLibraryEndToEndTests() : hub_(model_.repository, files_, {"--throttle", "1500000"}) {}

    // Builds a new library and a new installer over the same folder, defaults file and hub. A
    // second call therefore stands for a relaunch: only what is on disk carries over.
    std::unique_ptr<LocalModelLibrary> start() {
        auto library = fixture_.make(ModelInstallation::forInstaller(std::make_unique<ManagedModelInstaller>(hub_.session())));
        eventLoopTesting::spinFor(std::chrono::milliseconds(5));
        return library;
    }
    bool halfway(const LocalModelLibrary& library) const {
        // There may be no entry for the model until progress has been reported, so a missing entry
        // counts as not there yet.
        const auto progress = library.transferProgressByModelID().find(model_.id);
        // 1 MiB of 3,211,286 bytes is about 0.33, which leaves room for the later checks that the
        // fraction is above 0.2.
        return progress != library.transferProgressByModelID().end() && progress->second.completedBytes > 1024 * 1024;
    }
    void expectInstalled(const LocalModelLibrary& library) const {
        EXPECT_EQ(library.state(model_.id), LocalModelState::installed);
        // Comparing digests keeps a failure message to two short strings instead of megabytes of
        // file content.
        for (const ModelFile& file : files_) {
            EXPECT_EQ(SHA256::hex(localHubTesting::readFile(fixture_.root() / model_.id / file.path)), SHA256::hex(file.bytes))
                << file.path;
        }
        // A finished install must leave neither a journal entry nor a staging folder, or a later
        // start could take it for an unfinished download.
        EXPECT_FALSE(ManagedModelDownloadJournal::load(model_, fixture_.root()));
        EXPECT_FALSE(fs::exists(stagingOf(model_, fixture_.root())));
    }
    // True when a request asked for a later part of a file: "bytes=1048577-" counts, while
    // "bytes=0-" or no range at all is a download from the beginning.
    bool resumedWithARange() const {
        const auto requests = hub_.requests();
        return std::any_of(requests.begin(), requests.end(), [](const LocalHub::Request& request) {
            return request.range && request.range->starts_with("bytes=") && *request.range != "bytes=0-";
        });
    }

    // Members are initialised in this order, and each of the later ones uses earlier ones: the
    // model describes the files, the fixture holds the model, and the hub serves both. Reordering
    // them would read unconstructed members.
    std::vector<ModelFile> files_ = modelFiles();
    CuratedModel model_ = localHubTesting::installableHubModel(files_);
    LibraryFixture fixture_{{model_}};
    LocalHub hub_;
};

TEST_F(LocalModelLibraryEndToEndTests, PauseQuitAndRestartResumeTheDownloadWhereItStopped) {
    auto library = start();
    library->install(model_, true, true);
    ASSERT_EQ(library->state(model_.id).kind, Kind::downloading);
    ASSERT_TRUE(spinUntil([&] { return halfway(*library); }, installGuard));
    EXPECT_EQ(library->transferProgressByModelID().at(model_.id).totalBytes, LocalModelLibrary::declaredInstalledBytes(model_));

    // The stop has to run to its end before the library is destroyed, so that the pause is on disk
    // for the next start.
    eventLoopTesting::runToCompletion([&] { return library->stopDownloadsForApplicationTermination(); }, installGuard);
    const LocalModelState paused = library->state(model_.id);
    ASSERT_EQ(paused.kind, Kind::paused);
    EXPECT_GT(paused.fraction, 0.2);
    library->prepareForApplicationTermination();
    library.reset();

    library = start();
    EXPECT_EQ(library->state(model_.id).kind, Kind::paused);
    // The new library has downloaded nothing yet, so this fraction can only come from what the
    // first one left on disk.
    EXPECT_NEAR(library->state(model_.id).fraction, paused.fraction, 1e-9);
    EXPECT_TRUE(library->hasAcceptedAcknowledgement(model_)) << "recorded by the first install";
    library->networkPathDidChange(true);
    EXPECT_EQ(library->state(model_.id).kind, Kind::paused) << "a quit's pause waits for the user";

    // Both flags are false this time; the acceptance recorded by the first install is enough.
    library->install(model_, false, false);
    // Waits for any state other than downloading, so a failed install ends the wait at once and is
    // reported by expectInstalled, not by a timeout.
    ASSERT_TRUE(spinUntil([&] { return library->state(model_.id).kind != Kind::downloading; }, installGuard));
    expectInstalled(*library);
    EXPECT_TRUE(resumedWithARange());
}

TEST_F(LocalModelLibraryEndToEndTests, ALostNetworkHoldsTheDownloadAndItsReturnResumesIt) {
    auto library = start();
    library->install(model_, true, true);
    ASSERT_TRUE(spinUntil([&] { return halfway(*library); }, installGuard));
    library->networkPathDidChange(false);
    EXPECT_EQ(library->state(model_.id).kind, Kind::waitingForNetwork);
    // The state changes at once, but the transfer still has to wind down. The journal is read only
    // after no download is active.
    ASSERT_TRUE(spinUntil([&] { return !library->activeDownloadModel(); }, installGuard));
    const auto job = ManagedModelDownloadJournal::load(model_, fixture_.root());
    ASSERT_TRUE(job);
    EXPECT_EQ(job->state, ManagedModelDownloadJobState::waitingForNetwork);
    EXPECT_GT(job->retainedBytes, 1024 * 1024);

    // Nothing calls install again: the return of the network alone schedules the retry that
    // finishes the download.
    library->networkPathDidChange(true);
    EXPECT_EQ(library->state(model_.id).kind, Kind::retryScheduled);
    ASSERT_TRUE(spinUntil([&] { return library->state(model_.id).kind == Kind::installed; }, installGuard));
    expectInstalled(*library);
    EXPECT_TRUE(resumedWithARange());
}

// The hub goes away midway and stays away over several retries: each waiting state says why it waits
// and when it tries next, Pause and Cancel stay offered, and the download resumes when the hub returns.
TEST_F(LocalModelLibraryEndToEndTests, AHubThatGoesAwaySaysWhyItWaitsAndResumesWhenItReturns) {
    auto library = start();
    library->install(model_, true, true);
    ASSERT_TRUE(spinUntil([&] { return halfway(*library); }, installGuard));
    hub_.goAway();

    // The first retry finds nothing listening: that is the reason the next wait gives.
    ASSERT_TRUE(spinUntil(
        [&] {
            // Both conditions are needed, because an earlier wait, from the transfer that was cut
            // off, may carry a different message.
            const LocalModelState state = library->state(model_.id);
            return state.kind == Kind::retryScheduled && state.message == "Could not connect to the server.";
        },
        installGuard))
        << library->state(model_.id).message;
    // One copy serves all the checks below, so the card and the expected text describe the same
    // moment even if the library moves on.
    const LocalModelState waiting = library->state(model_.id);
    ASSERT_TRUE(waiting.retryAt);
    EXPECT_GT(waiting.fraction, 0.2);
    const auto card = PLOVENSetupStarterCardPresentation::controls(model_, {.state = waiting, .stage = std::nullopt});
    // The expected text uses the same formatters as the application, so the check does not depend
    // on rounding or on how a time is written.
    EXPECT_EQ(card.statusText, "Retry scheduled from " + ModelCatalogueFormat::percent(waiting.fraction) +
                                   ". Could not connect to the server. Next try at " +
                                   ModelCatalogueFormat::timeOfDay(*waiting.retryAt) + ".");
    EXPECT_TRUE(card.showsPause);
    EXPECT_TRUE(card.showsCancel);

    hub_.comeBack();
    ASSERT_TRUE(spinUntil([&] { return library->state(model_.id).kind == Kind::installed; }, installGuard));
    expectInstalled(*library);
    EXPECT_TRUE(resumedWithARange());
}

}  // namespace ploven::localModelLibraryEndToEndTests
