#pragma once

// Small attachment files written by the tests themselves: PDFs assembled object by object, PCM WAV
// files, PNG headers, and media encoded by the ffmpeg program.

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

// A page that shows `text` in Helvetica.
inline std::string textPage(const std::string& text) { return "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET"; }
// A page that only paints a 2 x 2 grey image: a scan without a text layer.
inline std::string imagePage() {
    return std::string("q 200 0 0 200 72 500 cm BI /W 2 /H 2 /CS /G /BPC 8 ID ") + std::string("\x10\xf0\xf0\x10", 4) +
           " EI Q";
}

// A PDF of pages with the given content streams; `encrypted` adds a standard security handler whose
// user password is not empty, so the document cannot be opened without it.
inline std::string pdfDocument(const std::vector<std::string>& pageContents, bool encrypted = false) {
    std::vector<std::string> objects;
    std::string kids;
    const std::size_t firstPage = 4;
    for (std::size_t i = 0; i < pageContents.size(); ++i) kids += std::to_string(firstPage + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageContents.size()) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < pageContents.size(); ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                          "/Contents " +
                          std::to_string(firstPage + 2 * i + 1) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(pageContents[i].size()) + " >>\nstream\n" + pageContents[i] +
                          "\nendstream");
    }
    if (encrypted) {
        objects.push_back("<< /Filter /Standard /V 1 /R 2 /O <" + std::string(64, 'a') + "> /U <" + std::string(64, 'b') +
                          "> /P -44 >>");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R";
    if (encrypted) {
        pdf += " /Encrypt " + std::to_string(objects.size()) + " 0 R /ID [<" + std::string(32, 'c') + "> <" +
               std::string(32, 'c') + ">]";
    }
    pdf += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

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
