// Download throughput of the model installer from the local HTTPS hub over loopback, every file
// verified by SHA-256 as in a real installation, against the curl program fetching the same file
// from the same hub into the same folder.
//   PLOVENModelDownloadBench [size in MiB, default 512] [rounds, default 7]
// One untimed round warms the hub, the file's pages and the connection set-up; then each round runs
// both sides, the installer first in even rounds and curl first in odd ones, so that a drift of the
// machine's load falls on both alike. Before every timed run the previous output is deleted and the
// folder's file system synced, so that no side pays for the other's writeback; neither side syncs its
// own file (the installer does not), so no sync is counted on either. Printed: each side's median
// and spread, its CPU time (a side that needs more CPU loses more on a busy machine), the ratio of the
// medians, the median and spread of each round's own ratio, and the load average around the runs.
#include "PLOVENFaldimere/ModelInstallation/ManagedModelInstaller.hpp"
#include "PLOVENFaldimere/bench/BenchTiming.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/ModelInstallation/LocalHubTestSupport.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace ploven;
using namespace ploven::benchTiming;
namespace fs = std::filesystem;

namespace {

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double childrenCPUMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Writes back whatever the previous run left dirty on the folder's file system.
void syncFileSystem(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

struct Measurement {
    double wallMs;
    double cpuMs;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const std::vector<localHubTesting::ModelFile> files{
        {"model.safetensors", localHubTesting::randomBytes(mebibytes * 1024 * 1024, 7)}};
    const CuratedModel model = localHubTesting::curatedModel(files);
    const localHubTesting::LocalHub hub(model.repository, files);
    const QTemporaryDir folder;
    const fs::path base(folder.path().toStdString());
    const fs::path root = base / "Models";
    const fs::path curlOutput = base / "curl.out";
    ManagedModelInstaller installer(hub.session());
    const std::string url = installer.downloadURL(model.files[0], model, *model.revision);
    const double bytes = static_cast<double>(files[0].bytes.size());

    const auto prepare = [&] {
        fs::remove_all(root);
        fs::remove(curlOutput);
        syncFileSystem(base);
    };
    const auto runInstaller = [&]() -> Measurement {
        prepare();
        const double cpuStart = processCPUMilliseconds();
        const auto start = Clock::now();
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
        return {millisecondsSince(start), processCPUMilliseconds() - cpuStart};
    };
    const auto runCurl = [&]() -> Measurement {
        prepare();
        const double cpuStart = childrenCPUMilliseconds();
        const auto start = Clock::now();
        const int status = QProcess::execute(
            "curl", {"--silent", "--fail", "--cacert", QString::fromStdString(hub.certificateAuthority().string()),
                     "--output", QString::fromStdString(curlOutput.string()), QString::fromStdString(url)});
        const Measurement measured{millisecondsSince(start), childrenCPUMilliseconds() - cpuStart};
        if (status != 0) {
            std::fprintf(stderr, "curl failed with %d\n", status);
            std::exit(1);
        }
        return measured;
    };

    const std::string loadBefore = loadAverage();
    runInstaller();
    runCurl();
    std::vector<double> installerMs, curlMs, installerCPU, curlCPU, roundRatios;
    for (int round = 0; round < rounds; ++round) {
        Measurement ours{}, theirs{};
        if (round % 2 == 0) {
            ours = runInstaller();
            theirs = runCurl();
        } else {
            theirs = runCurl();
            ours = runInstaller();
        }
        installerMs.push_back(ours.wallMs);
        installerCPU.push_back(ours.cpuMs);
        curlMs.push_back(theirs.wallMs);
        curlCPU.push_back(theirs.cpuMs);
        roundRatios.push_back(theirs.wallMs / ours.wallMs);
    }
    prepare();

    const auto rate = [bytes](double ms) { return bytes / (ms / 1000) / (1024 * 1024); };
    std::printf("download of %zu MiB from the local hub over loopback, %d rounds after one warm-up\n", mebibytes,
                rounds);
    std::printf("  installer (transfer + SHA-256 + move): %s, %.0f MiB/s, CPU median %.0f ms\n",
                summary(installerMs).c_str(), rate(median(installerMs)), median(installerCPU));
    std::printf("  curl program (transfer only):         %s, %.0f MiB/s, CPU median %.0f ms\n", summary(curlMs).c_str(),
                rate(median(curlMs)), median(curlCPU));
    std::sort(roundRatios.begin(), roundRatios.end());
    std::printf("  ratio of the medians %.2f; each round's ratio median %.2f (%.2f-%.2f) (goal >= 0.90)\n",
                median(curlMs) / median(installerMs), median(roundRatios), roundRatios.front(), roundRatios.back());
    std::printf("  load average before %s, after %s\n", loadBefore.c_str(), loadAverage().c_str());
    return 0;
}
