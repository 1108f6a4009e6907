/*
 * Lays the text out as one document in the system's general font and prints it through a PDF
 * writer. Failures come back as exceptions, so a normal return means a file exists at the
 * destination.
 */
#include "PLOVENFaldimere/SessionView/SessionExportPDFWriter.hpp"

#include "PLOVENFaldimere/Export/PLOVENSessionExportService.hpp"

#include <QFontDatabase>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

namespace ploven {

void writeSessionExportPDF(const std::string& text, const std::filesystem::path& destination) {
    QPdfWriter writer(QString::fromStdString(destination.string()));
    const QPageLayout layout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(54, 54, 54, 54),
                             QPageLayout::Point);
    if (!writer.setPageLayout(layout)) throw PLOVENSessionExportError(PLOVENSessionExportError::Case::cannotCreatePDF);
    writer.setResolution(72);
    QTextDocument document;
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(10);
    document.setDefaultFont(font);
    document.setPlainText(QString::fromStdString(text));
    // Empty text stops here, before printing starts.
    if (document.isEmpty()) throw PLOVENSessionExportError(PLOVENSessionExportError::Case::cannotPaginatePDF);
    document.print(&writer);
    // print() returns no result, so a missing file is what counts as a failed write.
    if (!std::filesystem::exists(destination)) {
        throw PLOVENSessionExportError(PLOVENSessionExportError::Case::cannotCreatePDF);
    }
}

}  // namespace ploven
