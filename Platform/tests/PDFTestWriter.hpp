#pragma once

// Small PDF documents written by the tests, object by object: pages of Helvetica text or of a tiny
// grey picture without a text layer, optionally behind a password.

#include <cstdio>
#include <string>
#include <vector>

namespace platform::testing {

// A page that shows `text` in Helvetica.
inline std::string textPage(const std::string& text) { return "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET"; }
// A page that only paints a 2 x 2 grey image: a scan without a text layer.
inline std::string imagePage() {
    return std::string("q 200 0 0 200 72 500 cm BI /W 2 /H 2 /CS /G /BPC 8 ID ") + std::string("\x10\xf0\xf0\x10", 4) +
           " EI Q";
}

// A PDF of pages with the given content streams; `encrypted` adds a standard security handler whose
// user password is not empty, so the document cannot be opened without it. Every page has `mediaBox`.
inline std::string pdfDocument(const std::vector<std::string>& pageContents, bool encrypted = false,
                               const std::string& mediaBox = "0 0 612 792") {
    std::vector<std::string> objects;
    std::string kids;
    const std::size_t firstPage = 4;
    for (std::size_t i = 0; i < pageContents.size(); ++i) kids += std::to_string(firstPage + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageContents.size()) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < pageContents.size(); ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + mediaBox + "] /Resources << /Font << /F1 3 0 R >> >> "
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

}  // namespace platform::testing
