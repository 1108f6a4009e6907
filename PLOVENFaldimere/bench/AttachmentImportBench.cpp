// The attachment import of two large files, each in a child process of its own so that its peak
// memory is its own: a 200 MB video (a short clip followed by a 200 MB free box, as recorders pad
// files) and a 500-page text PDF. Reports wall time against a plain streamed copy of the same file
// (the machine's own disk limit) and the peak resident memory against an idle child's. Files are
// written to a temporary folder and removed afterwards.
//   PLOVENAttachmentImportBench

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"
#include "PLOVENFaldimere/bench/BenchTiming.hpp"
#include "Platform/tests/PDFTestWriter.hpp"

#include <QProcess>
#include <QStringList>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace ploven;

constexpr std::uint64_t paddingBytes = 200ull * 1024 * 1024;

struct ChildRun {
    double milliseconds = 0;
    double peakMebibytes = 0;
    bool succeeded = false;
};

// Runs `work` in a child; its wall time (measured inside) and its peak resident set (from the kernel).
ChildRun inChild(const std::function<bool()>& work) {
    int pipe[2];
    if (::pipe(pipe) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        const auto start = benchTiming::Clock::now();
        const bool ok = work();
        const double elapsed = benchTiming::millisecondsSince(start);
        const double report[2] = {elapsed, ok ? 1.0 : 0.0};
        [[maybe_unused]] const auto written = ::write(pipe[1], report, sizeof report);
        ::_exit(0);
    }
    ::close(pipe[1]);
    double report[2] = {0, 0};
    [[maybe_unused]] const auto got = ::read(pipe[0], report, sizeof report);
    ::close(pipe[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    return {report[0], static_cast<double>(usage.ru_maxrss) / 1024.0, report[1] == 1.0};
}

std::string pdfOf(int pages) {
    std::vector<std::string> contents;
    for (int page = 0; page < pages; ++page) {
        std::string content;
        for (int line = 0; line < 40; ++line) {
            content += "BT /F1 11 Tf 72 " + std::to_string(740 - 17 * line) + " Td (Page " + std::to_string(page + 1) +
                       ", line " + std::to_string(line + 1) + ": the quarterly figures in words.) Tj ET\n";
        }
        contents.push_back(std::move(content));
    }
    return platform::testing::pdfDocument(contents);
}

bool writeVideo(const fs::path& file) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=30:duration=20",
                  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", QString::fromStdString(file.string())});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) return false;
    // A free box after the clip: the container says to skip it, every byte is still hashed and copied.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    const std::uint64_t boxBytes = paddingBytes + 16;
    const unsigned char header[16] = {0, 0, 0, 1, 'f', 'r', 'e', 'e', static_cast<unsigned char>(boxBytes >> 56),
                                      static_cast<unsigned char>(boxBytes >> 48), static_cast<unsigned char>(boxBytes >> 40),
                                      static_cast<unsigned char>(boxBytes >> 32), static_cast<unsigned char>(boxBytes >> 24),
                                      static_cast<unsigned char>(boxBytes >> 16), static_cast<unsigned char>(boxBytes >> 8),
                                      static_cast<unsigned char>(boxBytes)};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    const std::vector<char> zeros(1 << 20, 0);
    for (std::uint64_t written = 0; written < paddingBytes; written += zeros.size()) out.write(zeros.data(), zeros.size());
    return static_cast<bool>(out);
}

// The machine's own limit: the file streamed into a new file in 1 MiB pieces.
bool plainCopy(const fs::path& from, const fs::path& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) out.write(buffer.data(), in.gcount());
    out.flush();
    ::sync();
    return static_cast<bool>(out);
}

void report(const char* name, const fs::path& file, PLOVENModelInputModality modality) {
    const double mebibytes = static_cast<double>(fs::file_size(file)) / 1048576.0;
    const fs::path root = file.parent_path() / ("root-" + UUID::random().uuidString());
    const ChildRun idle = inChild([] { return true; });
    const ChildRun baseline = inChild([&] { return plainCopy(file, file.string() + ".copy"); });
    fs::remove(file.string() + ".copy");
    const ChildRun import = inChild([&] {
        const auto result = AttachmentImportService::performImport({file}, UUID::random(), {}, {modality}, std::nullopt, false, root);
        return result.accepted.size() == 1;
    });
    fs::remove_all(root);
    std::printf("%s (%.1f MiB): import %.0f ms, %.2f x a plain streamed copy (%.0f ms); peak resident %.1f MiB, %.1f MiB "
                "above an idle child (%.1f MiB)%s\n",
                name, mebibytes, import.milliseconds, import.milliseconds / baseline.milliseconds, baseline.milliseconds,
                import.peakMebibytes, import.peakMebibytes - idle.peakMebibytes, idle.peakMebibytes,
                import.succeeded ? "" : " -- NOT ACCEPTED");
}

}  // namespace

int main() {
    const fs::path folder = fs::temp_directory_path() / ("PLOVENAttachmentImportBench-" + UUID::random().uuidString());
    fs::create_directories(folder);
    const fs::path video = folder / "recording.mp4";
    const fs::path pdf = folder / "report.pdf";
    std::ofstream(pdf, std::ios::binary) << pdfOf(500);
    if (!writeVideo(video)) {
        std::fprintf(stderr, "The ffmpeg program could not write the video.\n");
        fs::remove_all(folder);
        return 1;
    }
    report("Video", video, PLOVENModelInputModality::video);
    report("500-page PDF", pdf, PLOVENModelInputModality::document);
    fs::remove_all(folder);
    return 0;
}
