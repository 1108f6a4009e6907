// Writes the packaged legal PDFs from their HTML sources and prints each file's SHA-256, the digest the
// application checks the file against:
//   LegalDocuments <folder of the HTML sources> <output folder>
// Run it after changing a text, commit the PDFs under Resources/Legal, and put the printed digests into
// the consent policy (a new version for a changed text, so that users are asked again).
#include "PLOVENCore/Foundation/SHA256.hpp"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>

#include <cstdio>

namespace {

constexpr const char* styleSheet = R"(
    body { font-family: 'Noto Sans', 'DejaVu Sans', sans-serif; font-size: 10.5pt; color: #1d1d1f; }
    h1 { font-size: 20pt; font-weight: 600; margin-bottom: 2pt; color: #111111; }
    h2 { font-size: 12.5pt; font-weight: 600; margin-top: 14pt; margin-bottom: 4pt; color: #111111; }
    p { margin-top: 0; margin-bottom: 7pt; line-height: 135%; }
    li { margin-bottom: 4pt; }
    p.meta { color: #5a5a5f; font-size: 9.5pt; margin-bottom: 14pt; }
    code { font-family: 'Noto Sans Mono', 'DejaVu Sans Mono', monospace; font-size: 9.5pt; }
)";

bool writePdf(const QString& htmlPath, const QString& pdfPath, const QString& title) {
    QFile source(htmlPath);
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(htmlPath));
        return false;
    }
    QPdfWriter writer(pdfPath);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("PLOVEN"));
    writer.setResolution(300);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(22, 22, 22, 24),
                                     QPageLayout::Millimeter));

    QTextDocument document;
    // Laid out at the writer's resolution, so that point sizes are points on the page.
    document.documentLayout()->setPaintDevice(&writer);
    document.setDefaultStyleSheet(QString::fromLatin1(styleSheet));
    document.setHtml(QString::fromUtf8(source.readAll()));
    document.setMetaInformation(QTextDocument::DocumentTitle, title);
    document.setPageSize(writer.pageLayout().paintRectPixels(writer.resolution()).size());
    document.print(&writer);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: LegalDocuments <source folder> <output folder>\n");
        return 2;
    }
    const QDir sources(QString::fromLocal8Bit(argv[1]));
    const QDir output(QString::fromLocal8Bit(argv[2]));
    QDir().mkpath(output.path());
    const struct {
        const char* source;
        const char* file;
        const char* title;
    } documents[] = {
        {"EndUserLicenceAgreement.html", "PLOVEN_End_User_Licence_Agreement.pdf", "PLOVEN End User Licence Agreement"},
        {"PrivacyNotice.html", "PLOVEN_Privacy_Notice.pdf", "PLOVEN Privacy Notice"},
    };
    for (const auto& document : documents) {
        const QString pdf = output.filePath(QLatin1String(document.file));
        if (!writePdf(sources.filePath(QLatin1String(document.source)), pdf, QLatin1String(document.title))) {
            return 1;
        }
        std::printf("%s  %s\n", ploven::SHA256::hexOfFile(pdf.toStdString()).c_str(), document.file);
    }
    return 0;
}
