#pragma once

// Small attachment files written by the tests themselves: PDFs assembled object by object, PCM WAV
// files, PNG headers, and media encoded by the ffmpeg program.

#include "Platform/tests/PDFTestWriter.hpp"

#include <QProcess>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace ploven::attachmentFixtures {

using platform::testing::imagePage;
using platform::testing::pdfDocument;
using platform::testing::textPage;

inline void putLittleEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// 16-bit PCM of `frames` frames of silence.
inline std::string wavFile(std::uint32_t frames, std::uint32_t sampleRate, std::uint16_t channels = 1) {
    const std::uint32_t dataBytes = frames * channels * 2;
    std::string wav = "RIFF";
    putLittleEndian(wav, 36 + dataBytes, 4);
    wav += "WAVEfmt ";
    putLittleEndian(wav, 16, 4);
    putLittleEndian(wav, 1, 2);
    putLittleEndian(wav, channels, 2);
    putLittleEndian(wav, sampleRate, 4);
    putLittleEndian(wav, sampleRate * channels * 2, 4);
    putLittleEndian(wav, channels * 2, 2);
    putLittleEndian(wav, 16, 2);
    wav += "data";
    putLittleEndian(wav, dataBytes, 4);
    wav += std::string(dataBytes, '\0');
    return wav;
}

// The signature and header chunk of a PNG declaring width x height; no pixel data follows, which
// an examination of the header never reads.
inline std::string pngHeader(std::uint32_t width, std::uint32_t height) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    png += std::string("\0\0\0\x0dIHDR", 8);
    for (const std::uint32_t value : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>((value >> shift) & 0xff));
    }
    png += std::string("\x08\x02\0\0\0", 5);
    png += std::string(4, '\0');
    return png;
}

inline bool hasFFmpeg() {
    return QProcess::execute(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-version")}) == 0;
}

// Runs ffmpeg with the arguments (an argument vector, no shell) writing `output`; false when it failed.
inline bool ffmpeg(const QStringList& arguments, const std::filesystem::path& output) {
    QStringList all{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")};
    all += arguments;
    all.push_back(QString::fromStdString(output.string()));
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), all);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace ploven::attachmentFixtures
