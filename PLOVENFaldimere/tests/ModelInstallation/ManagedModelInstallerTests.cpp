// The installer against the local HTTPS hub on loopback, with real files.

#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/ModelInstallation/LocalHubTestSupport.hpp"

#include "PLOVENCore/Catalogue/CuratedModelCatalogueError.hpp"
#include "PLOVENCore/Catalogue/ManagedModelInstallationRecord.hpp"
#include "PLOVENCore/Catalogue/ModelAcknowledgementStore.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelDownloadJournal.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelFileTransfer.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelInstaller.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelTransferError.hpp"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>

#include <sys/resource.h>

namespace ploven::managedModelInstallerTests {

namespace fs = std::filesystem;
using namespace localHubTesting;
using eventLoopTesting::runToCompletion;
using eventLoopTesting::spinUntil;
using InstallCode = ManagedModelInstallError::Code;
using JobState = ManagedModelDownloadJobState;
using ::testing::ElementsAre;

// Upper bound handed to the event loop for one whole installation, so a hang fails the test
// instead of blocking the run.
constexpr std::chrono::milliseconds installGuard{60000};
// The headroom the installer demands on top of the bytes still to be fetched; the free space test
// computes its threshold from it.
constexpr std::int64_t gibibyte = std::int64_t{1} << 30;

// What the stage and progress callbacks delivered, in order of arrival, for the most recent call
// of `install`.
struct Reports {
    std::vector<LocalModelInstallStage> stages;
    std::vector<double> progress;
};

// Gives each test its own temporary folder and the helpers to install into it, read the journal
// back and check the result on disk. The installer, the journal and these helpers all derive their
// paths from `root()`, so a test can prepare or damage staged files before an installation and
// inspect them after it.
class ManagedModelInstallerTests : public ::testing::Test {
protected:
    fs::path base() const { return folder_.path().toStdString(); }
    // Named "Models" so that acknowledgements go to the "Compliance" folder beside it.
    fs::path root() const { return base() / "PLOVEN" / "Models"; }
    // The result is dereferenced unchecked, so this is for models whose identity is valid; the
    // test of unsafe identities does not call it.
    fs::path staging(const CuratedModel& model) const { return *ManagedModelInstaller::stagingFolder(model, root()); }

    // A request with full consent whose callbacks write into `reports_`. They hold `this`, so the
    // request must not outlive the test object. Tests pass false when they resume, where the first
    // attempt has already dealt with the acknowledgement.
    ManagedModelInstaller::InstallRequest request(bool recordAcknowledgement = true) {
        return {.acknowledgementVersion = "2026-01",
                .applicationVersion = "1.0",
                .applicationBuild = "100",
                .consent = {.acceptedTerms = true, .authorizedNetworkDownload = true},
                .automaticResumeEnabled = true,
                .recordAcknowledgement = recordAcknowledgement,
                .stage = [this](const LocalModelInstallStage& stage) { reports_.stages.push_back(stage); },
                .progress = [this](double fraction) { reports_.progress.push_back(fraction); }};
    }

    // The error `install` ended with, none on success.
    std::exception_ptr install(ManagedModelInstaller& installer, const CuratedModel& model,
                               std::optional<ManagedModelInstaller::InstallRequest> given = std::nullopt) {
        // Cleared on each call, so after a resume the reports describe the second attempt alone.
        reports_ = {};
        // Kept in a local that lives until the event loop has finished, because the coroutine
        // lambda below reaches it by reference.
        auto arguments = given ? std::move(*given) : request();
        try {
            runToCompletion(
                [&]() -> QCoro::Task<void> { co_await installer.install(model, root(), std::move(arguments)); },
                installGuard);
        } catch (...) {
            // Holding the exception instead of letting it through lets a test look at the disk and
            // the journal before it judges the error. It also means code after `install` runs
            // whatever happened.
            return std::current_exception();
        }
        return nullptr;
    }

    // Turns the outcome of `install` into a comparable error. A success or another kind of
    // exception is recorded as a test failure, and the value returned then is only a filler that
    // lets the caller carry on.
    static ManagedModelInstallError installError(const std::exception_ptr& failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const ManagedModelInstallError& error) {
            return error;
        } catch (const std::exception& error) {
            ADD_FAILURE() << "not an install error: " << error.what();
        }
        ADD_FAILURE() << "the installation did not fail";
        return ManagedModelInstallError(InstallCode::invalidResponse);
    }

    std::optional<ManagedModelDownloadJob> storedJob(const CuratedModel& model) const {
        const auto text = readFile(*ManagedModelDownloadJournal::journalPath(model, root()));
        // Empty text counts as no job, which tells a journal that is absent from one that fails to
        // parse.
        if (text.empty()) return std::nullopt;
        return ManagedModelDownloadJob::fromJSON(parseJSON(text), {.path = {}, .form = JSONForm::document});
    }

    // A finished installation has three marks: every manifest file with its exact bytes, a record
    // that names the model it came from, and neither staging folder nor journal left behind. The
    // last matters because a leftover journal would describe a download that is already complete.
    void expectInstalled(const CuratedModel& model, const std::vector<ModelFile>& files) const {
        const fs::path destination = root() / model.id;
        for (const auto& file : files) EXPECT_EQ(readFile(destination / file.path), file.bytes) << file.path;
        const auto record = ManagedModelInstallationRecord::fromJSON(
            parseJSON(readFile(destination / "PLOVENInstallation.json")));
        EXPECT_EQ(record.modelID, model.id);
        EXPECT_EQ(record.repository, model.repository);
        EXPECT_EQ(record.revision, *model.revision);
        EXPECT_FALSE(fs::exists(staging(model)));
        EXPECT_FALSE(fs::exists(*ManagedModelDownloadJournal::journalPath(model, root())));
    }

    void expectNothingInstalled(const CuratedModel& model) const { EXPECT_FALSE(fs::exists(root() / model.id)); }

    // Deletes the folder with all its contents when the test ends, so no staged file or journal
    // reaches the next test.
    QTemporaryDir folder_;
    Reports reports_;
};

// One tiny file and two large ones, the large ones in a subfolder so that nested paths are covered
// too. The extra 17 bytes keep the second file off a round size, and the different seeds give the
// two large files different contents.
std::vector<ModelFile> threeFiles() {
    return {{"config.json", R"({"model_type": "llama"})"},
            {"weights/model-00001-of-00002.safetensors", randomBytes(3 * 1024 * 1024 + 17, 1)},
            {"weights/model-00002-of-00002.safetensors", randomBytes(2 * 1024 * 1024, 2)}};
}

TEST_F(ManagedModelInstallerTests, InstallsEveryFileInOrderWithStagesProgressRecordAndAcknowledgement) {
    const auto files = threeFiles();
    const auto model = curatedModel(files);
    LocalHub hub(model.repository, files);
    ManagedModelInstaller installer(hub.session());

    ASSERT_EQ(install(installer, model), nullptr);

    expectInstalled(model, files);
    // Each file is verified before the next one starts, and registering comes once, after the last
    // verification. The match is exact, so a repeated or missing stage fails it.
    EXPECT_THAT(reports_.stages,
                ElementsAre(LocalModelInstallStage::preparing(), LocalModelInstallStage::downloading(files[0].path),
                            LocalModelInstallStage::verifying(files[0].path),
                            LocalModelInstallStage::downloading(files[1].path),
                            LocalModelInstallStage::verifying(files[1].path),
                            LocalModelInstallStage::downloading(files[2].path),
                            LocalModelInstallStage::verifying(files[2].path), LocalModelInstallStage::registering()));
    // Progress is a fraction of the bytes of all files together, not of the number of files.
    const double total = static_cast<double>(files[0].bytes.size() + files[1].bytes.size() + files[2].bytes.size());
    ASSERT_GE(reports_.progress.size(), 4U);
    // Progress must never step back, not even where one file ends and the next begins.
    EXPECT_TRUE(std::is_sorted(reports_.progress.begin(), reports_.progress.end()));
    // The exact share of the first file has to be reported once it is complete, before the second
    // file adds to it.
    EXPECT_THAT(reports_.progress, ::testing::Contains(static_cast<double>(files[0].bytes.size()) / total));
    // Completion is reported twice at the end, so a receiver has to accept a repeated 1.0.
    EXPECT_EQ(reports_.progress[reports_.progress.size() - 2], 1.0);
    EXPECT_EQ(reports_.progress.back(), 1.0);

    const auto requests = hub.requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[1].path, "/test-owner/Test-Model-1B-4bit/resolve/" + std::string(revision) +
                                    "/weights/model-00001-of-00002.safetensors?download=true");
    // Nothing was staged beforehand, so each file is asked for whole.
    for (const auto& request : requests) EXPECT_FALSE(request.range);

    const fs::path acknowledgements = base() / "PLOVEN" / "Compliance" / "ModelAcknowledgements" / model.id;
    ASSERT_TRUE(fs::is_directory(acknowledgements));
    // One installation leaves exactly one entry in the model's acknowledgement folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(acknowledgements), fs::directory_iterator()), 1);
}

TEST_F(ManagedModelInstallerTests, ADroppedConnectionWaitsForTheNetworkAndTheNextInstallResumesWithARange) {
    const std::vector<ModelFile> files{{"model.safetensors", randomBytes(4 * 1024 * 1024, 3)}};
    const auto model = curatedModel(files);
    // The hub cuts the first transfer after 1500000 of 4194304 bytes, and the single fault leaves
    // the second attempt undisturbed.
    LocalHub hub(model.repository, files, {"--drop-after", "1500000", "--faults", "1"});
    ManagedModelInstaller installer(hub.session());

    const auto dropped = installError(install(installer, model));
    EXPECT_EQ(dropped, ManagedModelInstallError::recoverableNetwork("The network connection was lost."));
    const auto job = storedJob(model);
    ASSERT_TRUE(job);
    // A lost connection is a state the job can leave by itself, unlike `needsAttention`, which the
    // redirect and certificate tests expect.
    EXPECT_EQ(job->state, JobState::waitingForNetwork);
    EXPECT_EQ(job->retryCount, 1);
    EXPECT_EQ(job->lastError, "The network connection was lost.");
    // The journal and the staged file must agree on 1500000, since the resume starts from that
    // byte.
    EXPECT_EQ(job->retainedBytes, 1500000);
    EXPECT_EQ(fs::file_size(staging(model) / "model.safetensors"), 1500000U);

    // The same installer picks up the staged part. The acknowledgement is switched off, as this
    // continues an installation already begun.
    ASSERT_EQ(install(installer, model, request(false)), nullptr);
    expectInstalled(model, files);
    const auto requests = hub.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_FALSE(requests[0].range);
    // The open range asks for everything from the first missing byte: bytes 0 to 1499999 are on
    // disk, so it starts at 1500000.
    EXPECT_EQ(requests[1].range, "bytes=1500000-");
}

// The file is verified from the disk as a whole: a staged part that went bad is found after the resume.
TEST_F(ManagedModelInstallerTests, AResumedFileWhoseStagedPartChangedFailsVerification) {
    const std::vector<ModelFile> files{{"model.safetensors", randomBytes(4 * 1024 * 1024, 6)}};
    const auto model = curatedModel(files);
    LocalHub hub(model.repository, files, {"--drop-after", "1500000", "--faults", "1"});
    ManagedModelInstaller installer(hub.session());
    ASSERT_NE(install(installer, model), nullptr);
    std::string staged = files[0].bytes.substr(0, 1500000);
    // One flipped bit, with the length unchanged. The size gives no hint of the damage, so the
    // resume goes ahead as usual and only the digest can reveal it.
    staged[1000] = static_cast<char>(staged[1000] ^ 1);
    writeFile(staging(model) / "model.safetensors", staged);

    EXPECT_EQ(installError(install(installer, model, request(false))),
              ManagedModelInstallError::hashMismatch("model.safetensors"));
    // Shows that the transfer really resumed. Had the file been fetched again from the start, the
    // damaged part would have been replaced and the digest would match.
    EXPECT_EQ(hub.requests().back().range, "bytes=1500000-");
}

TEST_F(ManagedModelInstallerTests, AServerIgnoringTheRangeRestartsTheFileFromItsFirstByte) {
    const std::vector<ModelFile> files{{"model.safetensors", randomBytes(3 * 1024 * 1024, 4)}};
    const auto model = curatedModel(files);
    // A partial file whose bytes differ from the server's: only a true restart makes the digest match.
    writeFile(staging(model) / "model.safetensors", randomBytes(1024 * 1024, 99));
    LocalHub hub(model.repository, files, {"--ignore-range"});
    ManagedModelInstaller installer(hub.session());

    ASSERT_EQ(install(installer, model), nullptr);

    expectInstalled(model, files);
    const auto requests = hub.requests();
    // The restart uses the body of the answer already received. The one request still carried the
    // range, so the installer learned from the answer, and not beforehand, that it had to begin
    // again.
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].range, "bytes=1048576-");
}

TEST_F(ManagedModelInstallerTests, AWrongByteFailsVerificationAndDeletesEveryStagedFile) {
    const std::vector<ModelFile> files{{"config.json", "{}"}, {"model.safetensors", randomBytes(2 * 1024 * 1024, 5)}};
    const auto model = curatedModel(files);
    // The body has the right length with one byte changed in the second file, so the size check
    // passes and the digest has to catch it.
    LocalHub hub(model.repository, files, {"--wrong-byte", "1500000"});
    ManagedModelInstaller installer(hub.session());

    EXPECT_EQ(installError(install(installer, model)), ManagedModelInstallError::hashMismatch("model.safetensors"));

    expectNothingInstalled(model);
    // The first file was already verified, yet it goes as well, together with the journal. After a
    // mismatch there is nothing left to resume, in contrast to a dropped connection or a full
    // disk.
    EXPECT_FALSE(fs::exists(staging(model)));
    EXPECT_FALSE(fs::exists(*ManagedModelDownloadJournal::journalPath(model, root())));
}

TEST_F(ManagedModelInstallerTests, ABodyLongerThanTheApprovedFileNeverPassesItsApprovedSize) {
    // The hub serves 3 MiB where the manifest approves the first 1 MiB.
    const std::vector<ModelFile> served{{"model.safetensors", randomBytes(3 * 1024 * 1024, 8)}};
    const auto model = curatedModel(served);
    const std::string approvedBytes = served[0].bytes.substr(0, 1024 * 1024);
    // The digest belongs to the approved first 1 MiB, so those bytes alone would be accepted. What
    // must be refused is the surplus after them.
    const CuratedModelFile approved{.path = "model.safetensors",
                                    .sizeBytes = static_cast<std::int64_t>(approvedBytes.size()),
                                    .sha256 = SHA256::hex(approvedBytes)};
    // With a Content-Length of 3145728 the answer is refused before any byte of its body is
    // written. Without one the surplus shows only while the body arrives, and up to 1048576 bytes
    // may be on disk by then.
    const struct {
        const char* name;
        QStringList switches;
        std::uintmax_t mostWritten;
    } cases[] = {
        {"refused at the head by its Content-Length", {}, 0},
        {"stopped in the body without one", {"--no-length"}, approvedBytes.size()},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        LocalHub hub(model.repository, served, testCase.switches);
        // Emptied for each case, so that the file size checked below comes from this transfer
        // alone.
        fs::remove_all(staging(model));
        fs::create_directories(staging(model));
        const auto session = hub.session();
        const std::string url = ManagedModelFileTransfer::downloadURL(session, std::nullopt, approved, model, revision);
        try {
            // Runs the transfer directly. The installer would delete the staging folder after a
            // failure like this, and the partial file has to stay for its size to be read.
            ManagedModelFileTransfer::run(session, approved, url, staging(model), 0, 1, [](const LocalModelInstallStage&) {},
                                          [](double) {}, nullptr);
            ADD_FAILURE() << "accepted";
        } catch (const ManagedModelInstallError& error) {
            EXPECT_EQ(error, ManagedModelInstallError::sizeMismatch("model.safetensors"));
        }
        // `file_size` throws when the file is missing, so even the answer refused at its head must
        // leave an empty file here.
        EXPECT_LE(fs::file_size(staging(model) / "model.safetensors"), testCase.mostWritten);
    }
}

TEST_F(ManagedModelInstallerTests, BusyServerAnswersAreRecoverableWithTheServersDelay) {
    struct Case {
        QStringList switches;
        std::string message;
        std::optional<double> delay;
    };
    // The middle case has no Retry-After and must give no delay instead of a made-up one. In the
    // last, 86400 seconds are cut to one hour.
    const std::vector<Case> cases{
        {{"--status", "429", "--retry-after", "120"}, "The model server returned HTTP 429.", 120.0},
        {{"--status", "500"}, "The model server returned HTTP 500.", std::nullopt},
        {{"--status", "503", "--retry-after", "86400"}, "The model server returned HTTP 503.", 3600.0},
    };
    const std::vector<ModelFile> files{{"model.safetensors", randomBytes(4096, 6)}};
    const auto model = curatedModel(files);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.message);
        LocalHub hub(model.repository, files, testCase.switches);
        // Each case gets a new installer on the same root, so whatever carries over between them
        // can come only from the journal on disk.
        ManagedModelInstaller installer(hub.session());
        // Taken before the installation, because the retry time is counted from a moment during
        // it. The tolerance of 5 seconds below covers the time the attempt takes.
        const Date before = Date::now();

        EXPECT_EQ(installError(install(installer, model)),
                  ManagedModelInstallError::recoverableNetwork(testCase.message, testCase.delay));

        const auto job = storedJob(model);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->state, JobState::waitingForNetwork);
        EXPECT_EQ(job->lastError, testCase.message);
        // Asserted before the retry time is read, which would otherwise dereference an empty
        // value. Without a delay from the server the journal must not hold a retry time either.
        ASSERT_EQ(job->nextRetryAt.has_value(), testCase.delay.has_value());
        if (testCase.delay) {
            EXPECT_NEAR(job->nextRetryAt->secondsSinceReferenceDate() - before.secondsSinceReferenceDate(),
                        *testCase.delay, 5);
        }
        expectNothingInstalled(model);
    }
    // Each failure counted once more against the same job.
    EXPECT_EQ(storedJob(model)->retryCount, 3);
}

TEST_F(ManagedModelInstallerTests, RedirectsAreFollowedToHTTPSOnly) {
    const std::vector<ModelFile> files{{"model.safetensors", randomBytes(100000, 7)}};
    const auto model = curatedModel(files);
    {
        // The inner block ends this hub before the next one starts, and leaves the outer names
        // free for the second half.
        LocalHub hub(model.repository, files, {"--redirect", "https"});
        ManagedModelInstaller installer(hub.session());
        ASSERT_EQ(install(installer, model), nullptr);
        expectInstalled(model, files);
        // The original address and the redirect target both count as requests, so one file takes
        // two.
        ASSERT_EQ(hub.requests().size(), 2U);
        EXPECT_THAT(hub.requests()[1].path, ::testing::StartsWith("/cdn/"));
    }
    // The destination must be gone again, or the second installation would stop at the existing
    // folder and never reach the redirect.
    fs::remove_all(root() / model.id);
    LocalHub hub(model.repository, files, {"--redirect", "http"});
    ManagedModelInstaller installer(hub.session());

    const auto failure = install(installer, model);
    try {
        std::rethrow_exception(failure);
    } catch (const ManagedModelTransferError& error) {
        EXPECT_EQ(error.code(), ManagedModelTransferError::Code::insecureRedirect);
    }
    expectNothingInstalled(model);
    // The single request is the one answered with the redirect; the insecure target is not asked
    // for.
    EXPECT_EQ(hub.requests().size(), 1U);
    const auto job = storedJob(model);
    ASSERT_TRUE(job);
    // Trying again by itself would meet the same redirect, so the job waits for the user and not
    // for the network.
    EXPECT_EQ(job->state, JobState::needsAttention);
    EXPECT_EQ(job->lastError, "The model server redirected the download to an address that is not secure.");
}

TEST_F(ManagedModelInstallerTests, AHubOutsideTheTrustedAuthoritiesIsRefused) {
    const std::vector<ModelFile> files{{"model.safetensors", randomBytes(1000, 8)}};
    const auto model = curatedModel(files);
    LocalHub hub(model.repository, files);
    auto session = hub.session();
    // The hub's session names the authority that vouches for its certificate. Without that file
    // the handshake has to fail, although address and hub are the same as in the tests that
    // succeed.
    session.certificateAuthorityFile.reset();
    ManagedModelInstaller installer(session);

    const auto failure = install(installer, model);
    try {
        std::rethrow_exception(failure);
    } catch (const ManagedModelTransferError& error) {
        EXPECT_EQ(error.code(), ManagedModelTransferError::Code::serverCertificateUntrusted);
    }
    expectNothingInstalled(model);
    // Counted as a problem for the user to look at, not as a passing network failure that is
    // retried.
    EXPECT_EQ(storedJob(model)->state, JobState::needsAttention);
}

TEST_F(ManagedModelInstallerTests, UnsafeIdentitiesAndManifestPathsAreRefusedBeforeAnythingIsWritten) {
    const std::vector<ModelFile> files{{"model.safetensors", "weights"}};
    LocalHub hub("test-owner/Test-Model-1B-4bit", files);
    ManagedModelInstaller installer(hub.session());
    std::vector<CuratedModel> models;
    // Covers climbing out of the folder, an absolute path, a backslash, an empty path, and empty
    // or dot components. The case `a/` ends in an empty component and so names no file.
    for (const std::string path : {"../x", "a/../../x", "/etc/passwd", "a\\b", "", "a//b", "./x", "a/"}) {
        auto model = curatedModel(files);
        // Added behind a valid file, so one bad path has to refuse the whole model and not just
        // its own entry.
        model.files.push_back(CuratedModelFile{.path = path, .sizeBytes = 1, .sha256 = std::string(64, '0')});
        models.push_back(model);
    }
    models.push_back(curatedModel(files, "../evil"));
    models.push_back(curatedModel(files, "CM-TEST", "owner/name/../../x"));
    models.push_back(curatedModel(files));
    // A branch name can point to other contents tomorrow, so it does not pin the files as a commit
    // does. The model after it has no revision at all.
    models.back().revision = "main";
    models.push_back(curatedModel(files));
    models.back().revision.reset();

    for (const auto& model : models) {
        SCOPED_TRACE(model.id + " " + model.repository + " " + model.files.back().path);
        const auto failure = install(installer, model);
        try {
            std::rethrow_exception(failure);
        } catch (const CuratedModelCatalogueError& error) {
            EXPECT_EQ(error.code(), CuratedModelCatalogueError::Code::invalidInstallableRecord);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    }
    // Not even the parent folder may exist. That proves the check comes before staging, journal
    // and acknowledgement, since each of them would have created something below it.
    EXPECT_FALSE(fs::exists(base() / "PLOVEN"));
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ManagedModelInstallerTests, FreeSpaceCountsOnlyTheMissingBytesPlusHeadroom) {
    const std::vector<ModelFile> files{{"model.safetensors", randomBytes(3 * 1024 * 1024, 9)}};
    const auto model = curatedModel(files);
    const std::int64_t kept = 1024 * 1024;
    // 3145728 bytes in the file, less 1048576 already staged, plus 1073741824 of headroom makes
    // 1075838976. Counting the whole file again would refuse an installation that fits.
    const std::int64_t needed = static_cast<std::int64_t>(files[0].bytes.size()) - kept + gibibyte;
    LocalHub hub(model.repository, files);
    std::vector<fs::path> asked;

    // One byte too few is refused and the exact amount is enough, so the limit itself is allowed.
    // An unknown capacity does not stop the installation.
    for (const auto& [reported, installs] : std::vector<std::pair<std::optional<std::int64_t>, bool>>{
             {needed - 1, false}, {needed, true}, {std::nullopt, true}}) {
        // A plain local copy that the lambda can capture by value, so it does not refer to the
        // loop's binding.
        const std::optional<std::int64_t> capacity = reported;
        fs::remove_all(base() / "PLOVEN");
        // The staged part holds the true first bytes, so the cases that go through can resume from
        // it and still pass verification. It is written again for each case because the folder was
        // just cleared.
        writeFile(staging(model) / "model.safetensors", files[0].bytes.substr(0, kept));
        ManagedModelInstaller installer(hub.session(), std::nullopt, [&, capacity](const fs::path& folder) {
            asked.push_back(folder);
            return capacity;
        });
        const auto failure = install(installer, model);
        if (installs) {
            EXPECT_EQ(failure, nullptr);
            expectInstalled(model, files);
        } else {
            const ManagedModelInstallError error = installError(failure);
            EXPECT_EQ(error.code(), InstallCode::insufficientDisk);
            // Needed and free differ by a single byte here, so both round to 1.0 GiB in the
            // sentence. The comparison must therefore use the exact numbers and not the printed
            // ones.
            EXPECT_EQ(std::string(error.what()),
                      "There is not enough free disk space for this installation. It needs 1.0 GiB in " +
                          root().string() +
                          ", where 1.0 GiB is free. Free some space on that "
                          "disk, then retry.");
            // A refusal for lack of space keeps the staged part, so a retry after freeing space
            // has no more to fetch than before.
            EXPECT_EQ(fs::file_size(staging(model) / "model.safetensors"), static_cast<std::uintmax_t>(kept));
        }
    }
    // The question goes to the parent of the models folder, while the sentence shown to the user
    // names the models folder itself.
    EXPECT_THAT(asked, ::testing::Each(base() / "PLOVEN"));
}

TEST_F(ManagedModelInstallerTests, AFullDiskFailsTheFileAndKeepsWhatWasVerified) {
    const std::vector<ModelFile> files{{"config.json", randomBytes(64 * 1024, 10)},
                                       {"model.safetensors", randomBytes(3 * 1024 * 1024, 11)}};
    const auto model = curatedModel(files);
    LocalHub hub(model.repository, files);
    ManagedModelInstaller installer(hub.session());

    // No file of this process may grow past 1 MiB: the volume is full for the large file only.
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with EFBIG instead, which the installer can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // Only the soft limit is lowered. An unprivileged process could not raise the hard limit
    // again, and the old value has to be restored below.
    limited.rlim_cur = 1024 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // `install` hands the error back as a value, so the limit and the signal handler are restored
    // before any check runs. The journal and the test output must not be written under the limit
    // for longer than necessary.
    const auto failure = install(installer, model);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
        // The original system error must come through with its code, not as the install error for
        // a full disk; `meansDiskFull` answers false for EFBIG.
        EXPECT_EQ(error.code().value(), EFBIG) << error.what();
    }
    expectNothingInstalled(model);
    EXPECT_EQ(readFile(staging(model) / "config.json"), files[0].bytes);
    const auto job = storedJob(model);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->state, JobState::needsAttention);
    // 65536 bytes of the verified small file plus the 1048576 that fitted of the large one:
    // 1114112 bytes are kept for a later attempt.
    EXPECT_EQ(job->retainedBytes, static_cast<std::int64_t>(files[0].bytes.size() + 1024 * 1024));
}

TEST(ManagedModelInstallerDiskWords, AFullDiskSaysWhatIsNeededWhatIsFreeAndWhere) {
    struct Case {
        std::int64_t needed;
        std::optional<std::int64_t> available;
        std::string words;
    };
    const std::string lead = "There is not enough free disk space for this installation. It needs ";
    // From one GiB up the amount has one decimal, below that it is in whole MiB. The need is
    // rounded up: one byte over 1 MiB reads as 2 MiB, so the user is not told too little. Zero
    // free space is stated, while an unknown amount drops that part of the sentence.
    const std::vector<Case> cases = {
        {(std::int64_t{5} << 30) / 2, std::int64_t{300} << 20,
         lead + "2.5 GiB in /data/Models, where 300 MiB is free. Free some space on that disk, then retry."},
        {(std::int64_t{1} << 20) + 1, 0,
         lead + "2 MiB in /data/Models, where 0 MiB is free. Free some space on that disk, then retry."},
        {std::int64_t{4} << 30, std::nullopt,
         lead + "4.0 GiB in /data/Models. Free some space on that disk, then retry."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(ManagedModelInstallError::insufficientDisk(c.needed, c.available, "/data/Models").what()),
                  c.words);
    }

    // A write the disk refused reads the same; other write failures keep their own words.
    const auto failure = [](int code) {
        return std::make_exception_ptr(
            std::system_error(code, std::generic_category(), "Could not write the staging file"));
    };
    // No space left and an exhausted quota both count as a full disk, since freeing space helps
    // with either. A file size limit or a missing permission does not.
    EXPECT_TRUE(ManagedModelInstaller::meansDiskFull(failure(ENOSPC)));
    EXPECT_TRUE(ManagedModelInstaller::meansDiskFull(failure(EDQUOT)));
    EXPECT_FALSE(ManagedModelInstaller::meansDiskFull(failure(EFBIG)));
    EXPECT_FALSE(ManagedModelInstaller::meansDiskFull(failure(EACCES)));
    // The decision rests on the type and code of the error, so a matching text in another
    // exception is not enough.
    EXPECT_FALSE(ManagedModelInstaller::meansDiskFull(std::make_exception_ptr(std::runtime_error("No space left"))));
}

TEST_F(ManagedModelInstallerTests, RefusalsBeforeStagingLeaveNoStagingFolderOrAcknowledgement) {
    const std::vector<ModelFile> files{{"model.safetensors", "weights"}};
    const auto model = curatedModel(files);
    // There is no hub behind this session, and the unknown capacity keeps the disk check from
    // interfering. Both refusals have to come without any transfer.
    ManagedModelInstaller installer(ManagedModelTransferSession{}, std::nullopt,
                                    [](const fs::path&) { return std::optional<std::int64_t>(); });

    // An empty folder is enough to count as an existing destination. This request would record an
    // acknowledgement, so the check at the end shows that the refusal came first.
    fs::create_directories(root() / model.id);
    EXPECT_EQ(installError(install(installer, model)), ManagedModelInstallError(InstallCode::destinationExists));
    // Removed so that the second refusal comes from the missing consent and not from the
    // destination again.
    fs::remove_all(root() / model.id);

    auto unconsented = request(false);
    // Accepting the terms alone is not enough; the download needs its own consent, even when no
    // acknowledgement is to be recorded.
    unconsented.consent.authorizedNetworkDownload = false;
    try {
        std::rethrow_exception(install(installer, model, std::move(unconsented)));
    } catch (const ModelAcknowledgementError& error) {
        EXPECT_EQ(error.code(), ModelAcknowledgementError::Code::consentRequired);
    }
    EXPECT_FALSE(fs::exists(staging(model)));
    EXPECT_FALSE(fs::exists(base() / "PLOVEN" / "Compliance"));
}

TEST_F(ManagedModelInstallerTests, AFolderAppearingAtTheDestinationBeforeTheMoveIsNeverReplaced) {
    const std::vector<ModelFile> files{{"model.safetensors", randomBytes(1000, 12)}};
    const auto model = curatedModel(files);
    LocalHub hub(model.repository, files);
    ManagedModelInstaller installer(hub.session());
    auto arguments = request();
    arguments.stage = [&](const LocalModelInstallStage& stage) {
        // Registering is announced after the check for an existing destination and before the
        // move, so creating the folder here hits exactly the gap between them. This callback
        // replaces the one that fills `reports_`.
        if (stage.kind == LocalModelInstallStage::Kind::registering) fs::create_directories(root() / model.id);
    };

    try {
        std::rethrow_exception(install(installer, model, std::move(arguments)));
    } catch (const std::system_error& error) {
        // The code depends on how the move finds the folder, so either answer is accepted. The
        // folder is empty on purpose: a plain POSIX rename of a directory would replace an empty
        // one without an error.
        EXPECT_TRUE(error.code().value() == EEXIST || error.code().value() == ENOTEMPTY) << error.what();
    }
    EXPECT_TRUE(fs::is_empty(root() / model.id));
    // All files were verified and the record was already written, so the complete staging folder
    // stays and the download is not lost.
    EXPECT_EQ(readFile(staging(model) / "model.safetensors"), files[0].bytes);
    EXPECT_TRUE(fs::exists(staging(model) / "PLOVENInstallation.json"));
}

TEST_F(ManagedModelInstallerTests, AnUnsafeStagingFolderStartsAfreshSoNothingUnverifiedIsInstalled) {
    const std::vector<ModelFile> files{{"config.json", "{}"}, {"model.safetensors", randomBytes(200000, 15)}};
    const auto model = curatedModel(files);
    // A link where a manifest file belongs, pointing outside, and a file no manifest names.
    writeFile(base() / "outside.bin", "keep me");
    fs::create_directories(staging(model));
    // Writing or resuming through this link would change a file outside the staging folder, and
    // moving it would install a link in place of the model's file.
    fs::create_symlink(base() / "outside.bin", staging(model) / "model.safetensors");
    writeFile(staging(model) / "run.sh", "#!/bin/sh\n");
    LocalHub hub(model.repository, files);
    ManagedModelInstaller installer(hub.session());

    ASSERT_EQ(install(installer, model), nullptr);

    expectInstalled(model, files);
    // Proves that starting afresh removed the link itself and did not follow it to its target.
    EXPECT_EQ(readFile(base() / "outside.bin"), "keep me");
    // `expectInstalled` looks only at files the manifest names, so the folder is listed in full to
    // show that `run.sh` did not come along.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root() / model.id)) names.push_back(entry.path().filename());
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("config.json", "model.safetensors", "PLOVENInstallation.json"));
}

// ---- Cancellation during a transfer ----

class ManagedModelInstallerCancellationTests : public ManagedModelInstallerTests {
protected:
    // Starts an installation from a slow hub and cancels it, after `dispose`, once the second file is
    // on its way; answers the error `install` ended with and how long the cancellation took.
    std::pair<std::exception_ptr, std::chrono::milliseconds> cancelDuringSecondFile(
        const std::function<void(ManagedModelInstaller&)>& dispose) {
        LocalHub hub(model_.repository, files_, {"--throttle", "2000000"});
        ManagedModelInstaller installer(hub.session());
        auto arguments = request();
        // Holds whether the installation has ended and the error it ended with. The coroutine
        // shares ownership, so the pair stays valid for it even if waiting below runs out of time
        // and this function returns.
        auto outcome = std::make_shared<std::pair<bool, std::exception_ptr>>(false, nullptr);
        const AsyncTask task = AsyncTask::start([&, outcome]() -> QCoro::Task<void> {
            try {
                co_await installer.install(model_, root(), std::move(arguments));
            } catch (...) {
                outcome->second = std::current_exception();
            }
            // Set last and on success too, so whoever sees the flag can rely on the error being in
            // place.
            outcome->first = true;
        });
        // The first file makes up 200000 of 16977216 bytes, about 0.0118. Waiting for a hundredth
        // more, about 0.0218, means some 170000 bytes of the second file have arrived, so the
        // cancellation falls in the middle of it.
        const double firstFraction = 200000.0 / static_cast<double>(200000 + files_[1].bytes.size());
        EXPECT_TRUE(spinUntil(
            [&] { return !reports_.progress.empty() && reports_.progress.back() > firstFraction + 0.01; },
            std::chrono::seconds(20)));
        // Must come before the cancellation: the installer has to know by then whether to keep the
        // staged files or discard them.
        dispose(installer);
        // Started after `dispose`, so the time covers only the path from the cancellation to the
        // end of the installation.
        const auto start = std::chrono::steady_clock::now();
        task.cancel();
        EXPECT_TRUE(spinUntil([&] { return outcome->first; }, std::chrono::seconds(20)));
        return {outcome->second, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)};
    }

    // The small file is complete before the cancellation, and the large one on a throttled hub
    // leaves plenty of time to be interrupted.
    std::vector<ModelFile> files_{{"config.json", randomBytes(200000, 13)},
                                  {"model.safetensors", randomBytes(16 * 1024 * 1024, 14)}};
    // Built from `files_`, and members are initialised in the order they are declared, so it has
    // to stay below it.
    CuratedModel model_ = curatedModel(files_);
};

TEST_F(ManagedModelInstallerCancellationTests, APauseKeepsStagingAndRecordsThePausedJobPromptly) {
    // The pause only states the intention; the transfer stops when the task is cancelled right
    // after it.
    const auto [failure, took] = cancelDuringSecondFile([](auto& installer) { installer.pauseActiveInstallation(); });

    EXPECT_EQ(installError(failure), ManagedModelInstallError(InstallCode::paused));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    const auto job = storedJob(model_);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->state, JobState::pausedByUser);
    // The request had automatic resume switched on. A pause by the user turns it off, so the
    // download does not start again by itself.
    EXPECT_FALSE(job->automaticResumeEnabled);
    // The journal has to agree with what is counted from the staged files themselves. More than
    // 200000 bytes means the unfinished second file is included.
    EXPECT_EQ(job->retainedBytes, ManagedModelInstaller::resumableRetainedBytes(model_, root()));
    EXPECT_GT(job->retainedBytes, 200000);
    EXPECT_EQ(readFile(staging(model_) / "config.json"), files_[0].bytes);
    expectNothingInstalled(model_);
}

TEST_F(ManagedModelInstallerCancellationTests, ANetworkLossKeepsStagingAndWaitsForTheNetwork) {
    const auto [failure, took] = cancelDuringSecondFile([](auto& installer) { installer.suspendForNetworkLoss(); });

    EXPECT_EQ(installError(failure),
              ManagedModelInstallError::recoverableNetwork("The network connection is unavailable."));
    const auto job = storedJob(model_);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->state, JobState::waitingForNetwork);
    EXPECT_EQ(job->lastError, "The network connection is unavailable.");
    // Stopping for a lost network is no failed attempt, so the count stays at 0; a connection
    // dropped during a transfer raises it to 1.
    EXPECT_EQ(job->retryCount, 0);
    EXPECT_TRUE(fs::exists(staging(model_) / "model.safetensors"));
}

TEST_F(ManagedModelInstallerCancellationTests, ACancellationWithoutDispositionDiscardsEverything) {
    // Neither pause nor network loss is announced, so the cancellation means the user gave the
    // installation up. The bare cancellation comes through, and even the verified first file is
    // deleted with the journal.
    const auto [failure, took] = cancelDuringSecondFile([](auto&) {});

    EXPECT_THROW(std::rethrow_exception(failure), TaskCancelled);
    EXPECT_FALSE(fs::exists(staging(model_)));
    EXPECT_FALSE(fs::exists(*ManagedModelDownloadJournal::journalPath(model_, root())));
    expectNothingInstalled(model_);
}

}  // namespace ploven::managedModelInstallerTests
