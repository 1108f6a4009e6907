// Download throughput of the model installer from the local HTTPS hub over loopback, every file
// verified by SHA-256 as in a real installation, against the curl program fetching the same file
// from the same hub. Three runs each, interleaved; the medians and their ratio are printed beside the
// goal (at least 0.9 of curl's own throughput).
//   PLOVENModelDownloadBench [size in MiB, default 512]
#include "PLOVENFaldimere/ModelInstallation/ManagedModelInstaller.hpp"
#include "PLOVENFaldimere/bench/BenchTiming.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/LocalHubTestSupport.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace ploven;
using namespace ploven::benchTiming;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
    const std::vector<localHubTesting::ModelFile> files{
        {"model.safetensors", localHubTesting::randomBytes(mebibytes * 1024 * 1024, 7)}};
    const CuratedModel model = localHubTesting::curatedModel(files);
    const localHubTesting::LocalHub hub(model.repository, files);
    const QTemporaryDir folder;
    const fs::path root = fs::path(folder.path().toStdString()) / "Models";
    ManagedModelInstaller installer(hub.session());
    const std::string url = installer.downloadURL(model.files[0], model, *model.revision);
    const double bytes = static_cast<double>(files[0].bytes.size());

    std::vector<double> installerMs;
    std::vector<double> curlMs;
    for (int run = 0; run < 3; ++run) {
        fs::remove_all(root);
        auto start = Clock::now();
        ManagedModelInstaller::InstallRequest request{.acknowledgementVersion = "bench",
                                                      .applicationVersion = "1",
                                                      .applicationBuild = "1",
                                                      .consent = {true, true},
                                                      .automaticResumeEnabled = false,
                                                      .recordAcknowledgement = false,
                                                      .stage = {},
                                                      .progress = {}};
        eventLoopTesting::runToCompletion(
            [&]() -> QCoro::Task<void> { co_await installer.install(model, root, std::move(request)); },
            std::chrono::minutes(10));
        installerMs.push_back(millisecondsSince(start));

        const QString output = folder.path() + "/curl.out";
        start = Clock::now();
        const int status = QProcess::execute(
            "curl", {"--silent", "--fail", "--cacert", QString::fromStdString(hub.certificateAuthority().string()),
                     "--output", output, QString::fromStdString(url)});
        curlMs.push_back(millisecondsSince(start));
        if (status != 0) {
            std::fprintf(stderr, "curl failed with %d\n", status);
            return 1;
        }
        std::filesystem::remove(output.toStdString());
    }
    std::sort(installerMs.begin(), installerMs.end());
    std::sort(curlMs.begin(), curlMs.end());
    const double installerRate = bytes / (installerMs[1] / 1000) / (1024 * 1024);
    const double curlRate = bytes / (curlMs[1] / 1000) / (1024 * 1024);
    std::printf("download of %zu MiB from the local hub over loopback\n", mebibytes);
    std::printf("  installer (transfer + SHA-256 + move): %s, %.0f MiB/s\n", summary(installerMs).c_str(), installerRate);
    std::printf("  curl program (transfer only):         %s, %.0f MiB/s\n", summary(curlMs).c_str(), curlRate);
    std::printf("  ratio %.2f (goal >= 0.90)\n", installerRate / curlRate);
    return 0;
}
